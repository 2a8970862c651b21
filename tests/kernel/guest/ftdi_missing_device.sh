# No device on the FT232R gadget's pins: every program says so and fails;
# then, on a second adapter, a device that answers with another id, which
# they tell from a TARNIK.
set -eu
. /tests/common.sh
plug_ftdi a ft232r KTK001 /tests/ppdev_missing_device.sim
export TARNIK_PORT1=ftdi:serial=KTK001
no_device_runs
stop_chip a
plug_ftdi b ft232r KTK002 /tests/wrong_id.sim
export TARNIK_PORT1=ftdi:serial=KTK002
wrong_id_runs
stop_chip b
