# No device on the GPIO lines: every program says so and fails; then a
# device that answers with another id, which they tell from a TARNIK.
set -eu
. /tests/common.sh
make_gpio_chip
export TARNIK_PORT1="gpiod:chip=$chip,sdi=0,sclk=1,mode=2,sdo=3"
start_board /tests/ppdev_missing_device.sim
no_device_runs
stop_board
mv far far-no-device
start_board /tests/wrong_id.sim
wrong_id_runs
stop_board
