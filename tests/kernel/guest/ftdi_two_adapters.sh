# Two FT232R gadgets, each on its own dummy UDC and bus with its own
# board: told apart by serial and by place, never chosen between.
set -eu
. /tests/common.sh
plug_ftdi a ft232r KTK001
plug_ftdi b ft232r KTK002 /tests/ppdev_stuck_cell.sim
[ "$tty_a" != "$tty_b" ] || fail "both adapters on /dev/$tty_a"
export TARNIK_PORT1=ftdi
expect 0 tarnik ports
contains out "ftdi:serial=KTK001"
contains out "ftdi:serial=KTK002"
expect 2 tarnik blank-check
contains err "2 FTDI devices found"
contains err "choose one with serial= or usb="
expect 0 tarnik blank-check --port=ftdi:serial=KTK001
expect 1 tarnik blank-check --port=ftdi:serial=KTK002
contains out "not blank: 1 of 5960 cells read 0"
expect 1 tarnik blank-check --port="ftdi:usb=$usb_b"
contains out "not blank: 1 of 5960 cells read 0"
export TARNIK_PORT1=ftdi:serial=KTK001
expect 0 trk_prog /work/design.isp
[ -c "/dev/$tty_a" ] && [ -c "/dev/$tty_b" ] || fail "ftdi_sio did not get both adapters back"
stop_chip a
stop_chip b
