# A device with a stuck cell on gpio-sim: blank-check and programming find it.
set -eu
. /tests/common.sh
make_gpio_chip
export TARNIK_PORT1="gpiod:chip=$chip,sdi=0,sclk=1,mode=2,sdo=3"
start_board /tests/ppdev_stuck_cell.sim
stuck_cell_runs
stop_board
