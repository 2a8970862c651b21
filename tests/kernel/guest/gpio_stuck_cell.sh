# A device with a stuck cell on gpio-sim: blank-check and programming find it.
set -eu
. /tests/common.sh
make_gpio_chip
export TARNIK_PORT1="gpiod:chip=$chip,sdi=0,sclk=1,mode=2,sdo=3"
start_board /tests/ppdev_stuck_cell.sim
expect 1 tarnik blank-check
contains out "not blank: 1 of 5960 cells read 0"
expect 1 tarnik program /work/design.isp
contains err "row 3: 1 fuse differs"
contains err "link 311, column 7"
stop_board
