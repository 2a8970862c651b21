# SCLK held by another program, then let go.
set -eu
. /tests/common.sh
make_gpio_chip
export TARNIK_PORT1="gpiod:chip=$chip,sdi=0,sclk=1,mode=2,sdo=3"
mkfifo held
tarnik_kernel_hold_gpio_line "/dev/$chip" 1 >held &
holder=$!
read -r word <held
[ "$word" = held ] || fail "the other program did not hold the line"
start_board
expect 2 tarnik blank-check
contains err "a line is in use by another program or driver"
kill "$holder"
wait "$holder" || true
expect 0 tarnik blank-check
stop_board
