# A device with a stuck cell, through parport_pc and ppdev: blank-check and
# programming both find it.
set -eu
. /tests/common.sh
export TARNIK_PORT1=/dev/parport0
stuck_cell_runs
