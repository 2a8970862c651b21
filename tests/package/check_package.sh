#!/usr/bin/env bash
# The package as a user gets it: made by CPack from the build under test,
# its file list, lintian, the programs run from an unpacked copy, and the
# bash completion loaded from that copy.
#   check_package.sh <build dir> <source dir> <scratch dir> <libexec dir>
# where <libexec dir> is the build's own (/usr/libexec in scripts/package).
set -euo pipefail
build=$1 source=$2 scratch=$3 libexec=$4
expected_files=$source/tests/package/files.txt

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/tarnik-tools_*.deb)
tgzs=("$scratch"/tarnik-tools-*.tar.gz)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in $scratch"
[ ${#tgzs[@]} -eq 1 ] && [ -f "${tgzs[0]}" ] || fail "no single .tar.gz in $scratch"
deb=${debs[0]} tgz=${tgzs[0]}

echo "== file list"
# Every file and link of the package (directories follow from them).
dpkg-deb --contents "$deb" |
  awk '$1 !~ /^d/ { path = $6; sub(/^\./, "", path); line = path;
                    if ($7 == "->") line = line " -> " $8; print line }' |
  sort >"$scratch/files.txt"
if ! diff -u <(grep -v '^#' "$expected_files" | sort) "$scratch/files.txt"; then
  fail "the package's files differ from $expected_files (+ in the package, - expected)"
fi
# The archive holds the same files, relative to its top directory.
tar -tzf "$tgz" | awk '!/\/$/ { sub(/^[^\/]*\//, "/usr/"); print }' | sort >"$scratch/tgz.txt"
diff -u <(sed 's/ -> .*//' "$scratch/files.txt") "$scratch/tgz.txt" ||
  fail "the .tar.gz holds other files than the .deb"

echo "== control"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
case "$depends" in *libc6*) ;; *) fail "Depends doesn't name libc6: shlibdeps didn't run" ;; esac

echo "== lintian"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$scratch/lintian.log" ||
  true
if grep -q '^E: ' "$scratch/lintian.log"; then
  fail "lintian reports errors"
fi
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian fails the package"

echo "== the unpacked programs"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin sim=$root/usr/libexec/tarnik-sim doc=$root/usr/share/doc/tarnik-tools
for program in $(grep -o '^/usr/bin/[^ ]*' "$expected_files" | sed 's|/usr/bin/||'); do
  for built in "$bin/$program" "$sim/$program"; do
    file -b "$built" | grep -q ', stripped' || fail "$built is not stripped"
    if ldd "$built" | grep -q 'not found'; then fail "$built misses a library"; fi
    if [ "$program" = trk_map ] || [ "$program" = tarnik ]; then
      # A modern command line: no operand is a usage error (exit 2, on the
      # error stream, as cmp and diff have it); --help shows the usage.
      status=0
      out=$("$built" </dev/null 2>&1) || status=$?
      [ $status -eq 2 ] || fail "$built without arguments: exit $status"
      case "$out" in *--help*) ;; *) fail "$built without arguments names no --help: $out" ;; esac
      out=$("$built" --help) || fail "$built --help: exit $?"
    else
      # Without arguments every program shows its usage and ends with 0.
      out=$("$built" </dev/null) || fail "$built without arguments: exit $?"
    fi
    case "$out" in *Usage:*) ;; *) fail "$built shows no usage: $out" ;; esac
  done
  gzip -t "$root/usr/share/man/man1/$program.1.gz" || fail "man page of $program"
  zcat "$root/usr/share/man/man1/$program.1.gz" | grep -q "^\.TH ${program^^} 1" ||
    fail "man page of $program has no title line"
done

# The installed documents name the installed virtual-board programs, not
# a placeholder or a build directory.
for page in "$root"/usr/share/man/man*/*.gz; do
  if zgrep -q '<prefix>' "$page"; then fail "$page names <prefix> instead of /usr"; fi
done
zgrep -q "$libexec/tarnik-sim" "$root/usr/share/man/man1/trk_prog.1.gz" ||
  fail "trk_prog's man page doesn't say where the virtual-board programs are"
grep -q '/usr/libexec/tarnik-sim' "$doc/virtual-board.md" ||
  fail "virtual-board.md doesn't say where the virtual-board programs are"
for picture in "$doc"/wiring/*.svg; do
  xmllint --noout "$picture" || fail "$picture is not well-formed"
done

work=$scratch/work
mkdir -p "$work"
cd "$work"
export SOURCE_DATE_EPOCH=1700000000
# The real-PC converters (no port needed), and the whole loop on the
# virtual board with the demo design from the documents.
"$bin/fusetostrm" "$doc/examples/demo.jed" demo.isp HELLO >/dev/null
"$bin/strmtofuse" demo.isp pc.jed >/dev/null
"$sim/strmtofuse" demo.isp sim.jed >/dev/null
cmp pc.jed sim.jed || fail "real-PC and virtual-board strmtofuse differ"
"$sim/trk_prog" demo.isp >prog.log || fail "virtual-board trk_prog: exit $?"
"$sim/trk_read" back.isp >read.log || fail "virtual-board trk_read: exit $?"
grep -q HELLO read.log || fail "trk_read doesn't show the UES HELLO"
"$sim/strmtofuse" back.isp back.jed >/dev/null
cmp back.jed pc.jed || fail "the device read back converts to another JEDEC file"
fuses=$("$source/scripts/jedec-fuses" back.jed)
demo_fuses=$("$source/scripts/jedec-fuses" "$doc/examples/demo.jed")
[ "${fuses:0:5828}" = "${demo_fuses:0:5828}" ] || fail "the fuses read back are not the demo's"
[ -f tarnik.sim ] || fail "the virtual board left no board file"
"$bin/trk_map" demo.isp back.isp >map.log ||
  fail "trk_map: the device read back differs from what was programmed: $(cat map.log)"
# tarnik from the documents' JEDEC file in one step, on a board of its own.
mkdir tarnik && cd tarnik
"$sim/tarnik" program "$doc/examples/demo.jed" --ues=HELLO >program.log ||
  fail "virtual-board tarnik program: exit $?: $(cat program.log)"
"$sim/tarnik" verify ../demo.isp >verify.log || fail "tarnik verify: exit $?: $(cat verify.log)"
"$sim/tarnik" read back.jed >/dev/null || fail "tarnik read: exit $?"
cmp back.jed ../back.jed || fail "tarnik read writes another JEDEC file than trk_read and strmtofuse"
cd ..

echo "== the unpacked programs through the fake kernel"
# The whole runs of the shipped trk_prog and trk_read through the fake
# kernel's parallel ports and GPIO chips, on the package's own programs,
# built with the package's flags (the sanitizer build's tests skip them).
for test in preload_test gpiochip_test; do
  TARNIK_PC_PROGRAMS=$bin "$build/tests/pc/$test" --gtest_brief=1 >"$scratch/$test.log" 2>&1 ||
    { cat "$scratch/$test.log" >&2; fail "$test on the unpacked programs"; }
done

echo "== bash completion"
mkdir "$scratch/complete"
cd "$scratch/complete"
touch a.isp b.jed notes.txt
mkdir sub
# Completes `words` (the line so far, the word being completed last) the
# way bash-completion loads it: by the command's name from the unpacked tree.
complete_line() {
  XDG_DATA_DIRS=$root/usr/share BASH_COMPLETION_USER_DIR=/nonexistent \
    bash --norc --noprofile -c '
      source /usr/share/bash-completion/bash_completion
      __load_completion "$1" || { echo "no completion for $1"; exit 1; }
      registered=$(complete -p "$1") || exit 1
      function=${registered#*-F }; function=${function%% *}
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
      COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$@"
}
expect_completion() {
  local want=$1; shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
}
expect_completion "0 1 2 r s " trk_prog a.isp ""
expect_completion "s " trk_prog a.isp s
expect_completion "s " trk_prog a.isp 2 ""
expect_completion "a.isp sub " trk_prog ""
expect_completion "a.isp sub " trk_read ""
expect_completion "a.isp sub " strmtofuse ""
expect_completion "b.jed sub " strmtofuse a.isp ""
expect_completion "b.jed sub " fusetostrm ""
expect_completion "a.isp sub " fusetostrm b.jed ""
expect_completion "" fusetostrm b.jed a.isp ""
expect_completion "--help --version " trk_read -
expect_completion "--version " strmtofuse --v
expect_completion "--help --quiet --svg= --version " trk_map --
expect_completion "a.isp b.jed sub " trk_map ""
expect_completion "a.isp b.jed sub " trk_map a.isp ""
# tarnik: the command first, then its options, --port values, files by kind.
expect_completion "blank-check doctor erase id ports program read verify " tarnik ""
expect_completion "--help --version " tarnik -
expect_completion "a.isp b.jed sub " tarnik program ""
expect_completion \
  "--force --help --json --log= --pin-rate= --port= --ports=all --quiet --secure --serial= --trace= --ues= --verbose " \
  tarnik program --
# read takes one port; a log and a serial file are any files.
expect_completion "--format= --help --json --log= --pin-rate= --port= --quiet --trace= --verbose " \
  tarnik read --
expect_completion "--format= " tarnik read --f
expect_completion "100k 10k " tarnik id --pin-rate 10
expect_completion "--help --json --quiet --values --verbose " tarnik ports --
expect_completion "--help --json --pin-rate= --port= --quiet --verbose " tarnik doctor --
# A word with '=' reaches the completion split, as bash splits it.
complete_split() {
  XDG_DATA_DIRS=$root/usr/share BASH_COMPLETION_USER_DIR=/nonexistent \
    bash --norc --noprofile -c '
      source /usr/share/bash-completion/bash_completion
      line=$1; shift
      __load_completion "$1" || exit 1
      registered=$(complete -p "$1") || exit 1
      function=${registered#*-F }; function=${function%% *}
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
      COMP_LINE=$line; COMP_POINT=${#COMP_LINE}
      "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
      [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$@"
}
got=$(complete_split "tarnik read --format=" tarnik read --format = "")
[ "$got" = "isp jed " ] || fail "completing --format=: got '$got'"
got=$(complete_split "tarnik id --ports=" tarnik id --ports = "")
[ "$got" = "all " ] || fail "completing --ports=: got '$got'"
got=$(complete_split "tarnik id --port=" tarnik id --port = "")
case "$got" in *"0 1 2 ftdi "*"gpiod:chip= ") ;; *) fail "completing --port=: got '$got'" ;; esac
got=$(complete_split "tarnik id --log=" tarnik id --log = "")
[ "$got" = "a.isp b.jed notes.txt sub " ] || fail "completing --log=: got '$got'"
got=$(complete_split "tarnik erase --ports=" tarnik erase --ports = "")
[ "$got" = "all " ] || fail "completing --ports=: got '$got'"
# The ports there are come first, as `tarnik ports --values` gives them:
# here a stand-in tarnik on PATH plays a machine with one FTDI cable.
mkdir "$scratch/present"
printf '#!/bin/sh\n[ "$*" = "ports --values" ] && echo ftdi:serial=A1\n' >"$scratch/present/tarnik"
chmod +x "$scratch/present/tarnik"
got=$(PATH=$scratch/present:$PATH complete_split "tarnik id --port=ftdi:s" tarnik id --port = ftdi:s)
[ "$got" = "ftdi:serial=A1 " ] || fail "completing --port=ftdi:s with a cable there: got '$got'"
got=$(complete_split "tarnik id --port=g" tarnik id --port = g)
[ "$got" = "gpiod:chip= " ] || fail "completing --port=g: got '$got'"
echo "== install, upgrade and purge with dpkg"
status=0
"$source/tests/package/check_install.sh" "$deb" || status=$?
[ $status -eq 0 ] || [ $status -eq 77 ] || fail "the maintainer scripts under dpkg"

echo "package checked: $(basename "$deb"), $(basename "$tgz")"
