# No device on the port, through parport_pc and ppdev: every program says
# so and fails.
set -eu
. /tests/common.sh
export TARNIK_PORT1=/dev/parport0
expect 1 tarnik blank-check
contains err "no device answers (SDO stays high)"
expect 255 trk_prog /work/design.isp
contains out "expected device id 8, found 255"
expect 1 trk_read back.isp
contains out "Device ID is incorrect, found 255, expected 8"
