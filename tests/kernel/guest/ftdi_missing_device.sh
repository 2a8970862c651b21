# No device on the FT232R gadget's pins: every program says so and fails.
set -eu
. /tests/common.sh
plug_ftdi a ft232r KTK001 /tests/ppdev_missing_device.sim
export TARNIK_PORT1=ftdi:serial=KTK001
no_device_runs
stop_chip a
