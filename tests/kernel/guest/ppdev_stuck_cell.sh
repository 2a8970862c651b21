# A device with a stuck cell, through parport_pc and ppdev: blank-check and
# programming both find it.
set -eu
. /tests/common.sh
export TARNIK_PORT1=/dev/parport0
expect 1 tarnik blank-check
contains out "not blank: 1 of 5960 cells read 0"
expect 1 tarnik program /work/design.isp
contains err "row 3: 1 fuse differs"
contains err "link 311, column 7"
contains err "the device did not verify after programming"
