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
# The chip chosen by the label tarnik ports shows.
expect 0 tarnik verify --port="gpiod:chip=gpio-sim.0-node0,sdi=0,sclk=1,mode=2,sdo=3" /work/design.isp
stop_board
# What gpiolib made of the request: SDO an input pulled down, the others
# outputs, all four the program's, under the names the chip gave them.
has_line far/lineinfo "0 name=tarnik-sdi consumer=tarnik flags=used,output"
has_line far/lineinfo "1 name=tarnik-sclk consumer=tarnik flags=used,output"
has_line far/lineinfo "2 name=tarnik-mode consumer=tarnik flags=used,output"
has_line far/lineinfo "3 name=tarnik-sdo consumer=tarnik flags=used,input,bias-pull-down"
