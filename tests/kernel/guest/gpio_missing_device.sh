# No device on the GPIO lines: every program says so and fails.
set -eu
. /tests/common.sh
make_gpio_chip
export TARNIK_PORT1="gpiod:chip=$chip,sdi=0,sclk=1,mode=2,sdo=3"
start_board /tests/ppdev_missing_device.sim
expect 1 tarnik blank-check
contains err "no device answers (SDO stays high)"
expect 255 trk_prog /work/design.isp
contains out "expected device id 8, found 255"
expect 1 trk_read back.isp
contains out "Device ID is incorrect, found 255, expected 8"
stop_board
