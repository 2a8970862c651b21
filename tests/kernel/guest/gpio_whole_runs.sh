# The shipped programs through gpiolib's character device on gpio-sim.
set -eu
. /tests/common.sh
make_gpio_chip
port="gpiod:chip=$chip,sdi=0,sclk=1,mode=2,sdo=3"
export TARNIK_PORT1=$port
start_board
expect 0 tarnik ports
contains out "$chip"
contains out "label 'gpio-sim.0-node0', 8 lines"
whole_runs "$port"
stop_board
