# A device with a stuck cell behind an FT232R gadget: blank-check and
# programming find it.
set -eu
. /tests/common.sh
plug_ftdi a ft232r KTK001 /tests/ppdev_stuck_cell.sim
export TARNIK_PORT1=ftdi:serial=KTK001
expect 1 tarnik blank-check
contains out "not blank: 1 of 5960 cells read 0"
expect 1 tarnik program /work/design.isp
contains err "row 3: 1 fuse differs"
contains err "link 311, column 7"
contains err "the device did not verify after programming"
stop_chip a
