# The shipped programs through libftdi1, usbfs and ftdi_sio on an FT232R
# gadget at full speed: opened by its serial, taken from ftdi_sio for each
# run and given back after it.
set -eu
. /tests/common.sh
plug_ftdi a ft232r KTK001
port=ftdi:serial=KTK001
export TARNIK_PORT1=$port
expect 0 tarnik ports
contains out "$port"
whole_runs "$port"
[ -c "/dev/$tty_a" ] || fail "ftdi_sio did not get the adapter back: no /dev/$tty_a"
ls "/sys/bus/usb/drivers/ftdi_sio" | grep -q ':1.0$' || fail "ftdi_sio holds no adapter after the runs"
stop_chip a
