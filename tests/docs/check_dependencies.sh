#!/usr/bin/env bash
# The packages the documents name are scripts/deps' own, its one list:
# docs/development.md's line for everything is exactly `scripts/deps list
# test`, and every apt-get line of the README and the docs names only
# packages scripts/deps lists.
#   check_dependencies.sh ROOT
set -euo pipefail
root=$1
deps=$root/scripts/deps
everything=$("$deps" list test)
known=" $everything $("$deps" list kernel) "

failed=0
expected="    sudo apt-get install $everything"
grep -qxF -- "$expected" "$root/docs/development.md" || {
  echo "docs/development.md: no line '$expected' (scripts/deps list test)" >&2
  failed=1
}
while IFS=: read -r file line text; do
  packages=${text#*apt-get install }
  packages=${packages%%\`*}
  for pkg in $packages; do
    case $known in
      *" $pkg "*) ;;
      *) echo "$file:$line: $pkg is not in scripts/deps" >&2; failed=1 ;;
    esac
  done
done < <(cd "$root" && grep -n -H 'apt-get install [a-z]' README.md docs/*.md)
exit $failed
