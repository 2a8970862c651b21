# The adapter pulled out (its gadget unbound) in the middle of
# programming: one line names the adapter, the run fails, and the
# program ends.
set -eu
. /tests/common.sh
plug_ftdi a ft232r KTK001 "" 6000 /sys/kernel/config/usb_gadget/a/UDC
export TARNIK_PORT1=ftdi:serial=KTK001
expect 1 trk_prog /work/design.isp
contains err "FTDI adapter (TARNIK_PORT1): "
[ "$(wc -l <err)" -eq 1 ] || fail "not one line about the unplug"
[ ! -e "$dev_a" ] || fail "the adapter is still on the bus"
expect 2 tarnik blank-check
contains err "no FTDI device found"
stop_chip a unplugged
