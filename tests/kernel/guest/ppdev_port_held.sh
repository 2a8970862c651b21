# The port held by another program (ppdev's exclusive claim), then let go.
set -eu
. /tests/common.sh
export TARNIK_PORT1=/dev/parport0
mkfifo held
tarnik_kernel_hold_parport /dev/parport0 >held &
holder=$!
read -r word <held
[ "$word" = held ] || fail "the other program did not hold the port"
expect 2 tarnik blank-check
contains err "/dev/parport0 is held by another program or a driver such as lp"
expect 1 trk_read back.isp
kill "$holder"
wait "$holder" || true
expect 0 tarnik blank-check
