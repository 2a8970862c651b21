# Sourced by the guest's tests: each step's command shown, its exit code
# and output checked, the first thing wrong named and the test ended.
fail() {
  echo "FAILED: $*"
  exit 1
}

# expect CODE COMMAND...: runs it (standard output to out, errors to err)
# and fails unless it exits with CODE.
expect() {
  want=$1
  shift
  echo "+ $*"
  set +e
  "$@" >out 2>err
  got=$?
  set -e
  cat out err | head -n 40
  [ "$got" = "$want" ] || fail "'$*' exited $got, not $want"
}

# contains FILE TEXT: fails unless FILE holds TEXT.
contains() {
  grep -qF -- "$2" "$1" || fail "$1 lacks '$2'"
}

# same FILE1 FILE2: fails unless they are byte for byte the same.
same() {
  cmp "$1" "$2" || fail "$1 and $2 differ"
}

# The whole runs of the shipped programs on one port: trk_prog with its pin
# trace, trk_read, and tarnik's commands, on a device that starts blank.
whole_runs() {
  port=$1
  expect 0 tarnik blank-check --port="$port"
  expect 0 trk_prog /work/design.isp r
  contains out "Programming Complete"
  same trk_prog.dbg /work/virtual-board.dbg
  expect 0 trk_read back.isp
  same back.isp /work/virtual-board.isp
  expect 0 tarnik verify --port="$port" /work/design.isp
  expect 0 tarnik read --port="$port" again.isp
  same again.isp /work/virtual-board.isp
  expect 1 tarnik blank-check --port="$port"
  expect 0 tarnik erase --port="$port"
  expect 0 tarnik blank-check --port="$port"
  expect 1 tarnik verify --port="$port" /work/design.isp
  expect 0 tarnik program --port="$port" /work/design.isp
  expect 0 tarnik verify --port="$port" /work/design.isp
}
