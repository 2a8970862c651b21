# The adapter pulled out (its gadget unbound) in the middle of
# programming: the run fails, its lines name the adapter and say that
# its pins may still be driven, and the program ends.
set -eu
. /tests/common.sh
plug_ftdi a ft232r KTK001 "" 6000 /sys/kernel/config/usb_gadget/a/UDC
export TARNIK_PORT1=ftdi:serial=KTK001
expect 1 trk_prog /work/design.isp
# One line for the transfer that failed (whichever the unplug met), one
# for the pins nothing can reach.
[ "$(wc -l <err)" -eq 2 ] || fail "not two lines about the unplug"
head -n 1 err | grep -q '^FTDI adapter (TARNIK_PORT1): USB \(write\|read\) failed' ||
  fail "the first line is not about a failed transfer"
has_line err "FTDI adapter (TARNIK_PORT1): the lines may still be driven, at levels not known; check the adapter before touching the board"
[ ! -e "$dev_a" ] || fail "the adapter is still on the bus"
expect 2 tarnik blank-check
contains err "no FTDI device found"
stop_chip a unplugged
