# The shipped programs on an FT232H gadget at high speed (dummy_hcd's
# UDC at 480 Mb/s, 512-byte packets).
set -eu
. /tests/common.sh
plug_ftdi a ft232h KTK0H1
port=ftdi:serial=KTK0H1
speed=$(cat "$dev_a/speed")
[ "$speed" = 480 ] || fail "the FT232H gadget runs at $speed Mb/s, not 480"
export TARNIK_PORT1=$port
whole_runs "$port"
[ -c "/dev/$tty_a" ] || fail "ftdi_sio did not get the adapter back: no /dev/$tty_a"
stop_chip a
