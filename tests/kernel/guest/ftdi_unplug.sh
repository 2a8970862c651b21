# The adapter pulled out (its gadget unbound) in the middle of
# programming: the run fails, its line names the adapter and says it is
# gone, and the program ends.
set -eu
. /tests/common.sh
plug_ftdi a ft232r KTK001 "" 6000 /sys/kernel/config/usb_gadget/a/UDC
export TARNIK_PORT1=ftdi:serial=KTK001
expect 1 trk_prog /work/design.isp
# One line, whichever transfer the unplug met: the adapter left the bus.
# Nothing is said of the pins of an adapter that no longer exists.
[ "$(wc -l <err)" -eq 1 ] || fail "not one line about the unplug"
has_line err "FTDI adapter (TARNIK_PORT1): the adapter is gone (unplugged?); plug it in again and run again"
[ ! -e "$dev_a" ] || fail "the adapter is still on the bus"
expect 2 tarnik blank-check
contains err "no FTDI device found"
stop_chip a unplugged
