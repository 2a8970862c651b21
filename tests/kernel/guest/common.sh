# Sourced by the guest's tests: each step's command shown, its exit code
# and output checked, the first thing wrong named and the test ended.
fail() {
  echo "FAILED: $*"
  exit 1
}

# What the far sides recorded of each program run (their checks, the line
# states around a fault), and for an FTDI chip its control requests and
# the kernel's last words: a failure's reason. The parallel port's far
# side is on the host: the runner prints its record after the guest.
show_far_sides() {
  for f in far/runs far-*/runs; do
    [ -f "$f" ] || continue
    echo "== $f: each program run as the far side saw it (last 40 lines)"
    tail -n 40 "$f"
  done
  for f in far-*/err; do
    [ -f "$f" ] || continue
    echo "== $f (last 30 lines)"
    tail -n 30 "$f"
  done
  ls far-*/err >/dev/null 2>&1 || return 0
  echo "== dmesg (last 20 lines)"
  dmesg | tail -n 20
}

# Names the program about to run to every far side, which checks each run
# on its own: the guest's (far/, far-NAME/) read it from DIR/program as
# the program takes the lines; the host's (QEMU's parallel port) takes a
# mark on the debug console, in step with the port's accesses.
# The rate the environment asks for is part of the name: the far sides
# hold the run to it.
name_run() {
  run_name=$*
  [ -z "${TARNIK_PIN_RATE:-}" ] || run_name="TARNIK_PIN_RATE=$TARNIK_PIN_RATE $run_name"
  for d in far far-*; do
    [ -d "$d" ] && echo "$run_name" >"$d/program"
  done
  if [ -e /tests/marks-to-host ]; then
    tarnik_kernel_mark start "$run_name" || fail "the mark of '$run_name' did not reach the host"
  fi
}

# The far side's record of the runs in DIR: fails on a run that failed a
# check, or on none at all.
runs_passed() {
  [ -s "$1/runs" ] || fail "$1: the far side recorded no program run"
  echo "== $1/runs"
  grep '^run ' "$1/runs"
  if grep -q FAILED "$1/runs"; then
    grep -A 9 FAILED "$1/runs" | head -n 60
    fail "$1: runs failed the far side's checks (above)"
  fi
}

# expect CODE COMMAND...: runs it (standard output to out, errors to err)
# and fails unless it exits with CODE.
expect() {
  want=$1
  shift
  echo "+ $*"
  name_run "$@"
  set +e
  "$@" >out 2>err
  got=$?
  set -e
  cat out err | head -n 40
  [ "$got" = "$want" ] || {
    show_far_sides
    fail "'$*' exited $got, not $want"
  }
  # Every program lets its lines go before it ends: a run its far side
  # still holds open is ended now and judged (left driven, or a request
  # the kernel refused part way).
  for d in far far-*; do
    [ -f "$d/running" ] || continue
    if [ "$d" = far ]; then far_pid=$board_pid; else eval "far_pid=\$chip_${d#far-}"; fi
    kill -USR2 "$far_pid"
    tries=0
    while [ -f "$d/running" ]; do
      tries=$((tries + 1))
      [ $tries -lt 600 ] || fail "$d: the far side did not end the run of '$*' within 600 looks"
      sleep 0.05
    done
    if tail -n 20 "$d/runs" | grep -q FAILED; then
      show_far_sides
      fail "'$*' ended without letting its lines go (see $d/runs above)"
    fi
  done
}

# contains FILE TEXT: fails unless FILE holds TEXT.
contains() {
  grep -qF -- "$2" "$1" || fail "$1 lacks '$2'"
}

# has_line FILE LINE: fails unless FILE has LINE, whole.
has_line() {
  grep -qxF -- "$2" "$1" || fail "$1 has no line '$2': $(cat "$1")"
}

# same FILE1 FILE2: fails unless they are byte for byte the same.
same() {
  cmp "$1" "$2" || fail "$1 and $2 differ"
}

# On a port with no device: every program says so and fails.
no_device_runs() {
  expect 1 tarnik blank-check
  contains err "no device answers (SDO stays high)"
  expect 255 trk_prog /work/design.isp
  contains out "expected device id 8, found 255"
  expect 1 trk_read back.isp
  contains out "Device ID is incorrect, found 255, expected 8"
}

# On a device that answers with another id (7): no line swapped or
# written the wrong way passes for a TARNIK.
wrong_id_runs() {
  expect 1 tarnik blank-check
  contains err "the id reads 7, not 8"
  expect 255 trk_prog /work/design.isp
  contains out "expected device id 8, found 7"
  expect 1 trk_read back.isp
  contains out "Device ID is incorrect, found 7, expected 8"
}

# On a device with a stuck cell (board file ppdev_stuck_cell.sim):
# blank-check and programming find it.
stuck_cell_runs() {
  expect 1 tarnik blank-check
  contains out "not blank: 1 of 5960 cells read 0"
  expect 1 tarnik program /work/design.isp
  contains err "row 3: 1 fuse differs"
  contains err "link 311, column 7"
  contains err "the device did not verify after programming"
}

# The whole runs of the shipped programs on one port: trk_prog with its pin
# trace, trk_read, and tarnik's commands, on a device that starts blank.
whole_runs() {
  port=$1
  expect 0 tarnik blank-check --port="$port"
  expect 0 trk_prog /work/design.isp r
  contains out "Programming Complete"
  same trk_prog.dbg /work/virtual-board.dbg
  expect 0 trk_read back.isp
  same back.isp /work/virtual-board.isp
  expect 0 tarnik verify --port="$port" /work/design.isp
  expect 0 tarnik read --port="$port" again.isp
  same again.isp /work/virtual-board.isp
  expect 0 tarnik erase --port="$port"
  expect 0 tarnik blank-check --port="$port"
  expect 1 tarnik verify --port="$port" /work/design.isp
  expect 0 tarnik program --port="$port" /work/design.isp
  # A rate asked for: the far side holds the run to it (10 us a state).
  # Not on GPIO, where under emulation every state outlasts that anyway.
  case $port in
    gpiod:*) ;;
    *)
      expect 0 tarnik id --port="$port" --pin-rate=100k
      contains out "id 8: a TARNIK"
      ;;
  esac
}

# A simulated GPIO chip of 8 lines, the board's four named, made live; its
# device is /dev/$chip.
make_gpio_chip() {
  bank=/sys/kernel/config/gpio-sim/tarnik/gpio-bank0
  mkdir /sys/kernel/config/gpio-sim/tarnik "$bank"
  echo 8 >"$bank/num_lines"
  n=0
  for name in tarnik-sdi tarnik-sclk tarnik-mode tarnik-sdo; do
    mkdir "$bank/line$n"
    echo "$name" >"$bank/line$n/name"
    n=$((n + 1))
  done
  echo 1 >/sys/kernel/config/gpio-sim/tarnik/live
  chip=$(cat "$bank/chip_name")
  [ -c "/dev/$chip" ] || fail "gpio-sim made no /dev/$chip"
}

# The board on lines 0 to 3 (SDI, SCLK, MODE, SDO) of /dev/$chip, from
# board file $1 if given, until stop_board; far/lineinfo then tells the
# lines as the kernel showed them at the first read.
start_board() {
  mkdir -p far
  [ -z "${1:-}" ] || cp "$1" far/board.sim
  mkfifo far/started
  tarnik_kernel_gpio_board far 0 1 2 3 "/dev/$chip" >far/started 2>far/err &
  board_pid=$!
  read -r word <far/started || true
  [ "$word" = ready ] || fail "the board model did not start: $(cat far/err)"
}

# Stops the board and checks what it saw: no timing violation, and the
# lines parked low, then made inputs.
stop_board() {
  kill -TERM "$board_pid"
  wait "$board_pid" || fail "the board model failed: $(cat far/err)"
  runs_passed far
  grep -q '^violations 0$' far/board.sim ||
    fail "the board saw timing violations: $(grep violations far/board.sim)"
  # From the last state with all three driven: low, then let go.
  end=$(awk '!/-/ { end = "" } { end = end $0 ";" } END { print end }' far/lines)
  case $end in
    "sdi=0 sclk=0 mode=0;"*"sdi=- sclk=- mode=-;") ;;
    *) fail "the lines ended as '$end', not parked low then inputs" ;;
  esac
  case $end in *=1*) fail "a line went high after the park: '$end'" ;; esac
}

# An FTDI adapter plugged in: a configfs gadget NAME of chip $2 (ft232r at
# full speed, ft232h) with serial $3, its chip (tarnik_kernel_ftdi_chip)
# behind FunctionFS on the next free dummy UDC, the board from file $4 if
# given; further arguments go to the chip program. Waits until ftdi_sio has
# bound it; its tty is then in tty_NAME, its place (BUS:PORT) in usb_NAME,
# its sysfs directory in dev_NAME.
udcs_used=0
plug_ftdi() {
  name=$1 kind=$2 serial=$3 board=${4:-}
  shift 3
  [ $# -eq 0 ] || shift
  case $kind in
    ft232r) pid=0x6001 bcd=0x0600 product="FT232R USB UART" ;;
    ft232h) pid=0x6014 bcd=0x0900 product="Single RS232-HS" ;;
  esac
  g=/sys/kernel/config/usb_gadget/$name
  mkdir "$g" "$g/strings/0x409" "$g/configs/c.1" "$g/functions/ffs.$name"
  echo 0x0403 >"$g/idVendor"
  echo $pid >"$g/idProduct"
  echo $bcd >"$g/bcdDevice"
  echo FTDI >"$g/strings/0x409/manufacturer"
  echo "$product" >"$g/strings/0x409/product"
  echo "$serial" >"$g/strings/0x409/serialnumber"
  echo 90 >"$g/configs/c.1/MaxPower"
  ln -s "$g/functions/ffs.$name" "$g/configs/c.1/"
  mkdir -p "/tmp/ffs/$name" "far-$name"
  mount -t functionfs "$name" "/tmp/ffs/$name"
  [ -z "$board" ] || cp "$board" "far-$name/board.sim"
  mkfifo "far-$name/started"
  udc=$(ls /sys/class/udc | sed -n "$((udcs_used + 1))p")
  [ -n "$udc" ] || fail "no free UDC for adapter $name (dummy_hcd num=$udcs_used?)"
  udcs_used=$((udcs_used + 1))
  tarnik_kernel_ftdi_chip "far-$name" "/tmp/ffs/$name" "$kind" "$@" >"far-$name/started" \
    2>"far-$name/err" &
  eval "chip_$name=\$!"
  read -r word <"far-$name/started" || true
  [ "$word" = ready ] || fail "the chip of adapter $name did not start: $(cat "far-$name/err")"
  echo "$udc" >"$g/UDC"
  # Enumeration and ftdi_sio's probe, under emulation: bounded, not timed.
  tries=0
  while :; do
    for d in /sys/bus/usb/devices/*; do
      [ "$(cat "$d/serial" 2>/dev/null)" = "$serial" ] || continue
      tty=$(ls "$d/$(basename "$d"):1.0" 2>/dev/null | grep '^ttyUSB' | head -n 1)
      if [ -n "$tty" ]; then
        [ -c "/dev/$tty" ] || fail "ftdi_sio bound adapter $name but there is no /dev/$tty"
        eval "tty_$name=$tty"
        eval "usb_$name=$(cat "$d/busnum"):$(cat "$d/devpath") dev_$name=$d"
        return 0
      fi
    done
    tries=$((tries + 1))
    [ $tries -lt 600 ] || fail "adapter $name ($serial on $udc) was not bound by ftdi_sio within 600 looks: $(dmesg | tail -n 20)"
    sleep 0.1
  done
}

# Stops the chip of adapter $1 and checks what its board saw: no timing
# violation, and from the last state with all three lines driven: low,
# then inputs, then the chip reset to a serial port (TXD and RTS# high,
# RXD an input), as $2 says ("parked", the default, or "unplugged": the
# lines dead, driven by nothing).
stop_chip() {
  name=$1 ending=${2:-parked}
  eval "pid=\$chip_$name"
  kill -TERM "$pid"
  wait "$pid" || fail "the chip of adapter $name failed: $(cat "far-$name/err")"
  runs_passed "far-$name"
  grep -q '^violations 0$' "far-$name/board.sim" ||
    fail "adapter $name: the board saw timing violations: $(grep violations "far-$name/board.sim")"
  end=$(awk '!/-/ { end = "" } { end = end $0 ";" } END { print end }' "far-$name/lines")
  case $ending in
    parked) want="sdi=0 sclk=0 mode=0;sdi=- sclk=- mode=-;sdi=1 sclk=- mode=1;" ;;
    unplugged) want="*;sdi=- sclk=- mode=-;" ;;
  esac
  # shellcheck disable=SC2254 # $want is a pattern
  case $end in
    $want) ;;
    *) fail "adapter $name: the lines ended as '$end', not '$want'" ;;
  esac
  contains "far-$name/end" "unplugged $([ "$ending" = unplugged ] && echo 1 || echo 0)"
}
