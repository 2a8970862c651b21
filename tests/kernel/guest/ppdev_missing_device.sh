# No device on the port, through parport_pc and ppdev: every program says
# so and fails; then another board on the port, a device that answers with
# another id, which they tell from a TARNIK.
set -eu
. /tests/common.sh
export TARNIK_PORT1=/dev/parport0
no_device_runs
tarnik_kernel_mark board wrong_id.sim
wrong_id_runs
