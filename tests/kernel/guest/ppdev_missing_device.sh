# No device on the port, through parport_pc and ppdev: every program says
# so and fails.
set -eu
. /tests/common.sh
export TARNIK_PORT1=/dev/parport0
no_device_runs
