# A device with a stuck cell behind an FT232R gadget: blank-check and
# programming find it.
set -eu
. /tests/common.sh
plug_ftdi a ft232r KTK001 /tests/ppdev_stuck_cell.sim
export TARNIK_PORT1=ftdi:serial=KTK001
stuck_cell_runs
stop_chip a
