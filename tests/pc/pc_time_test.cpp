// Real time on the Linux PC: the timer channel's count and the BIOS clock.
// Bounds come from the wall clock read around each measurement, so a busy
// machine makes them wider, never wrong.
#include "pc/real_time.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>

#include "platform.h"
#include "trk_time.h"
#include "wall_clock.h"

namespace {

void sleep_seconds(double seconds) {
  const long nanoseconds = static_cast<long>(seconds * 1e9);
  timespec request{nanoseconds / 1000000000, nanoseconds % 1000000000};
  while (nanosleep(&request, &request) != 0) {
  }
}

// Channel 0 set as the timer module would set it: mode command, reload 65536.
void set_channel(std::uint8_t mode_command) {
  port_write(0x43, mode_command);
  port_write(0x40, 0x00);
  port_write(0x40, 0x00);
}

std::uint16_t latched_count() {
  port_write(0x43, 0x00);
  const std::uint8_t low = port_read(0x40);
  const std::uint8_t high = port_read(0x40);
  return static_cast<std::uint16_t>(high * 256 + low);
}

struct Measurement {
  std::uint16_t steps;  // earlier count minus later count, modulo 65536
  double wall;          // an upper bound of the time between the two latches
};

// Two latched counts around a sleep; retried until the whole measurement
// took less than `max_wall`, so that the count can't have wrapped unseen.
Measurement count_across_sleep(double sleep, double max_wall) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const double start = wall_seconds();
    const std::uint16_t first = latched_count();
    sleep_seconds(sleep);
    const std::uint16_t second = latched_count();
    const double wall = wall_seconds() - start;
    if (wall < max_wall)
      return {static_cast<std::uint16_t>(first - second), wall};
  }
  ADD_FAILURE() << "no measurement finished within " << max_wall << " s";
  return {0, 0.0};
}

TEST(PcTimer, RateGeneratorCountsOneStepPerInputClock) {
  set_channel(0x34);  // mode 2: a period is 54.9 ms
  const Measurement m = count_across_sleep(0.002, 0.040);
  EXPECT_GE(m.steps, static_cast<std::uint16_t>(0.002 * kInputClockHz));
  EXPECT_LE(m.steps, m.wall * kInputClockHz + 2);
}

TEST(PcTimer, SquareWaveCountsTwoStepsPerInputClockInEvenValues) {
  set_channel(0x36);  // mode 3: the count sweeps down every 27.5 ms
  const Measurement m = count_across_sleep(0.002, 0.020);
  EXPECT_GE(m.steps, static_cast<std::uint16_t>(2 * 0.002 * kInputClockHz));
  EXPECT_LE(m.steps, 2 * (m.wall * kInputClockHz + 2));
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(latched_count() % 2, 0) << i;
}

TEST(PcTimer, BiosClockTicksWithRealTime) {
  const double start = wall_seconds();
  const long first = bios_clock();
  sleep_seconds(0.120);
  const long second = bios_clock();
  const double wall = wall_seconds() - start;
  // 120 ms are 2.18 ticks of 65536 input clocks.
  EXPECT_GE(second - first, 2);
  EXPECT_LE(second - first, static_cast<long>(wall * kInputClockHz / 65536) + 1);
}

TEST(PcTimer, CalibrationPassesAndWaitsLastAtLeastTheirLength) {
  set_channel(0x36);
  const std::int16_t result = TRK_TIME_INIT();
  // Reads this fast may miss the count's lower half in the first check, so
  // the channel may be set anew (2); the timing itself must be good.
  EXPECT_TRUE(result == 0 || result == 2) << result;
  EXPECT_EQ(TRK_ticks_per_ms, 2386);
  const double start = wall_seconds();
  TRK_WAIT(20);
  // 20 ms are counted as 20 x 1193 input clocks; the first reading may
  // come up to one input clock after the count it shows began.
  EXPECT_GE(wall_seconds() - start, (20 * 1193 - 1) / kInputClockHz);
}

TEST(PcRealTime, InputClocksFromSecondsAndNanosecondsApart) {
  const struct {
    timespec start;
    timespec now;
    std::uint64_t clocks;
  } cases[] = {
      {{7, 250}, {7, 250}, 0},
      {{0, 0}, {1, 0}, 1193182},
      {{10, 900000000}, {11, 100000000}, 238636},  // nanoseconds borrow a second
      {{0, 0}, {10800, 500000000}, 12886962191},   // three hours
      {{5, 0}, {8640005, 999999999}, 10309093673181},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pc::input_clocks_between(c.start, c.now), c.clocks) << c.now.tv_sec;
  }
}

}  // namespace
