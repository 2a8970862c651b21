# The shipped programs through parport_pc and ppdev, /dev/parport0 at 0x378.
set -eu
. /tests/common.sh
contains /proc/sys/dev/parport/parport0/base-addr 888
export TARNIK_PORT1=/dev/parport0
expect 0 tarnik ports
contains out /dev/parport0
whole_runs /dev/parport0
