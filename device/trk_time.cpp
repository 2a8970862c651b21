// The interval timer: counter reads, calibration and busy waits.
#include "trk_time.h"

#include "platform.h"

std::int16_t TRK_ticks_per_ms = 0;

namespace {

constexpr std::uint16_t kTimerData = 0x40;
constexpr std::uint16_t kTimerCommand = 0x43;
constexpr int kRolloverReadings = 8096;
constexpr int kModeReadings = 1024;
constexpr std::uint32_t kPiece = 0x8000;

}  // namespace

void TRK_pause() {}

// Every wait and the calibration are readings one after another: the
// platform's port accesses are built into this one function (where the
// build links them in one optimisation), not called from it.
[[gnu::flatten]] std::uint16_t TRK_TIMER() {
  interrupts_off();
  port_write(kTimerCommand, 0x00);  // latch channel 0
  TRK_pause();
  const std::uint8_t low = port_read(kTimerData);
  TRK_pause();
  const std::uint8_t high = port_read(kTimerData);
  interrupts_on();
  return static_cast<std::uint16_t>(high * 256 + low);
}

bool TRK_TIME_KEPT = false;

std::int16_t TRK_TIME_MODE() {
  bool rollover_okay = false;
  bool changed_rollover = false;
  for (int i = 0; i < kRolloverReadings; ++i) {
    if (TRK_TIMER() < 0x8000) {
      rollover_okay = true;
      break;
    }
  }
  if (!rollover_okay) {
    // The count never ran through the lower half: put channel 0 back to
    // the PC's standard setting, mode 3 with reload 65536.
    interrupts_off();
    port_write(kTimerCommand, 0x36);
    TRK_pause();
    port_write(kTimerData, 0x00);
    TRK_pause();
    port_write(kTimerData, 0x00);
    interrupts_on();
    changed_rollover = true;
  }

  // Mode 3 counts down by two and only ever shows even values.
  int timer_mode = 3;
  for (int i = 0; i < kModeReadings; ++i) {
    if ((TRK_TIMER() & 1) != 0) {
      timer_mode = 2;
      break;
    }
  }
  TRK_ticks_per_ms = timer_mode == 2 ? 1193 : 2386;
  return changed_rollover ? 2 : 0;
}

std::int16_t TRK_TIME_INIT() {
  if (TRK_TIME_KEPT && TRK_ticks_per_ms != 0)
    return 0;
  const std::int16_t mode_result = TRK_TIME_MODE();

  const std::int32_t start_ticks = static_cast<std::int32_t>(bios_clock());
  TRK_WAIT(600);
  const std::int32_t end_ticks = static_cast<std::int32_t>(bios_clock());
  const std::int32_t elapsed_ticks = end_ticks - start_ticks;
  const float seconds = static_cast<float>(elapsed_ticks) / 18.2f;
  const bool timing_okay = seconds >= 0.54f && seconds <= 1.2f;

  if (!timing_okay)
    return 1;
  return mode_result;
}

void TRK_WAIT(std::int16_t milliseconds) {
  std::uint32_t ticks = static_cast<std::uint32_t>(std::int32_t{milliseconds} * TRK_ticks_per_ms);
  wait_begins(ticks);
  std::uint32_t reps = 1;
  while (ticks > kPiece) {
    ticks -= kPiece;
    ++reps;
  }
  // The short remainder first, then whole pieces of 0x8000 ticks; a piece
  // never exceeds half the counter's range, so a wrap can't hide one.
  std::uint32_t piece = ticks;
  for (std::uint32_t rep = 0; rep < reps; ++rep) {
    const std::uint16_t start = TRK_TIMER();
    for (;;) {
      const std::uint16_t elapsed = static_cast<std::uint16_t>(start - TRK_TIMER());
      if (elapsed >= piece)
        break;
    }
    piece = kPiece;
  }
}
