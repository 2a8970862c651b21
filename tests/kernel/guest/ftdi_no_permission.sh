# A user without the udev rule: usbfs's device node is root's alone, so
# the open is refused and the remedy named; ftdi_sio keeps the adapter.
set -eu
. /tests/common.sh
plug_ftdi a ft232r KTK001
export TARNIK_PORT1=ftdi
as_nobody() { su -s /bin/sh nobody -c "cd /tmp && $*"; }
expect 2 as_nobody tarnik blank-check
contains err "no permission to open the USB device; install the udev rule 60-tarnik-ftdi.rules"
expect 1 as_nobody trk_read /tmp/back.isp
contains err "no permission to open the USB device"
[ -c "/dev/$tty_a" ] || fail "ftdi_sio lost the adapter to a refused open: no /dev/$tty_a"
expect 0 tarnik blank-check
stop_chip a
