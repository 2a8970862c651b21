#!/usr/bin/env bash
# Every man page as man shows it: groff finds nothing to warn about, and no
# roff request or font escape shows up as text (a request that is not at
# the start of its line is printed, not obeyed).
#   check_man_pages.sh <page> ...
set -euo pipefail
status=0
for page in "$@"; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "FAIL: groff warns about $page:" >&2
    echo "$warnings" >&2
    status=1
  fi
  shown=$(MANWIDTH=80 man -l "$page" 2>/dev/null | grep -nE \
    '(^|[ (])\.(B|I|R|BR|BI|IR|RB|RI|IB|TP|PP|LP|IP|SH|SS|RS|RE|TH|nf|fi|br|sp|EX|EE)( |$)|\\f[BIRP]' || true)
  if [ -n "$shown" ]; then
    echo "FAIL: $page shows roff markup as text:" >&2
    echo "$shown" >&2
    status=1
  fi
done
[ $status -ne 0 ] || echo "man pages checked: $#"
exit $status
