// Real time on the Linux PC: the timer channel's count and the BIOS clock.
// Bounds come from the wall clock read around each measurement, so a busy
// machine makes them wider, never wrong.
#include "pc/real_time.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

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

// The counted time must never run ahead of real time. A count read after a
// BIOS reading may have begun up to one input clock before it; a wait
// starts on a clock's edge and lasts at least what it counts.
double counted_seconds(double clocks) {
  return (clocks - 1) / kInputClockHz;
}
double wait_seconds(std::int16_t milliseconds) {
  return milliseconds * 1193 / kInputClockHz;
}

struct Spin {
  std::uint32_t steps = 0;    // the count's fall, reading to reading, added up
  std::uint16_t largest = 0;  // the largest fall between two readings
  bool odd_seen = false;
  double wall = 0.0;  // from before the first reading to after the last
};

// Reads the count again and again until it has fallen by `steps` in all.
Spin spin_until_fallen(std::uint32_t steps) {
  Spin spin;
  // Level with real time, as a wait starts: until the time base has caught
  // up after a gap, it counts faster than real time.
  bios_clock();
  const double start = wall_seconds();
  std::uint16_t last = latched_count();
  while (spin.steps < steps && wall_seconds() - start < 5.0) {
    const std::uint16_t now = latched_count();
    const auto fall = static_cast<std::uint16_t>(last - now);
    spin.steps += fall;
    spin.largest = std::max(spin.largest, fall);
    spin.odd_seen = spin.odd_seen || (now & 1) != 0;
    last = now;
  }
  spin.wall = wall_seconds() - start;
  return spin;
}

// The count follows real time: 2 ms of counting take at least 2 ms, and
// no two readings are further apart than the time base's step, however
// long the process was held up between them.
TEST(PcTimer, RateGeneratorCountsOneStepPerInputClock) {
  set_channel(0x34);  // mode 2: a period is 54.9 ms
  const Spin spin = spin_until_fallen(2386);
  EXPECT_GE(spin.steps, 2386u);
  EXPECT_GE(spin.wall, counted_seconds(spin.steps));
  EXPECT_LE(spin.largest, pc::kTimerStepLimit);
  EXPECT_TRUE(spin.odd_seen);
}

TEST(PcTimer, SquareWaveCountsTwoStepsPerInputClockInEvenValues) {
  set_channel(0x36);  // mode 3: the count sweeps down every 27.5 ms
  const Spin spin = spin_until_fallen(2 * 2386);
  EXPECT_GE(spin.steps, 2u * 2386);
  EXPECT_GE(spin.wall, counted_seconds(spin.steps / 2.0));
  EXPECT_LE(spin.largest, 2 * pc::kTimerStepLimit);
  EXPECT_FALSE(spin.odd_seen);
}

// After a stretch with no reading the count moves on by one step only:
// a count that jumped by the stretch could alias a wait piece.
TEST(PcTimer, AReadingAfterAQuietStretchMovesTheCountOneStep) {
  set_channel(0x34);
  const std::uint16_t before = latched_count();
  sleep_seconds(0.030);  // more than half the period of 54.9 ms
  const auto fall = static_cast<std::uint16_t>(before - latched_count());
  EXPECT_EQ(fall, pc::kTimerStepLimit);
}

// A second with no reading leaves the time base far behind: the mode check
// then reads a count catching up, which in mode 2 must still show odd
// values, or the rate would come out doubled and the calibration fail.
TEST(PcTimer, CalibrationAfterAQuietSecondStillFindsTheRateGenerator) {
  set_channel(0x34);
  latched_count();
  sleep_seconds(1.0);
  EXPECT_EQ(TRK_TIME_INIT(), 0);
  EXPECT_EQ(TRK_ticks_per_ms, 1193);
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

// A wait counts from its own start, however long ago the counter was last
// read: the time base is brought level with real time when a wait begins.
TEST(PcTimer, CalibrationPassesAndWaitsLastAtLeastTheirLength) {
  set_channel(0x36);
  const std::int16_t result = TRK_TIME_INIT();
  // Reads this fast may miss the count's lower half in the first check, so
  // the channel may be set anew (2); the timing itself must be good.
  EXPECT_TRUE(result == 0 || result == 2) << result;
  EXPECT_EQ(TRK_ticks_per_ms, 2386);
  for (const double quiet : {0.0, 0.050}) {
    sleep_seconds(quiet);
    const double start = wall_seconds();
    TRK_WAIT(20);
    // 20 ms are counted as 20 x 1193 input clocks.
    EXPECT_GE(wall_seconds() - start, wait_seconds(20)) << quiet;
  }
}

// What a child process that calibrates and waits found wrong, one line
// each, written to `out`: empty when all went well.
void calibrate_and_wait(int rounds, int out) {
  std::string faults;
  for (int round = 0; round < rounds; ++round) {
    const std::int16_t result = TRK_TIME_INIT();
    if (result == 1)
      faults += "round " + std::to_string(round) + ": the calibration failed\n";
    for (const std::int16_t milliseconds : {85, 1, 110, 1, 1, 20}) {
      const double start = wall_seconds();
      TRK_WAIT(milliseconds);
      const double lasted = wall_seconds() - start;
      if (lasted < wait_seconds(milliseconds))
        faults += "round " + std::to_string(round) + ": TRK_WAIT(" + std::to_string(milliseconds) +
                  ") lasted " + std::to_string(lasted * 1e3) + " ms\n";
    }
  }
  const ssize_t written = write(out, faults.data(), faults.size());
  _exit(written == static_cast<ssize_t>(faults.size()) ? 0 : 2);
}

// A loaded machine holds a process up for any length of time at any
// moment. Stopped and continued again and again, for 1 to 200 ms at random
// moments, the calibration never fails and no wait is shorter in real time
// than it counts.
TEST(PcTimer, HoldsWhileTheProcessIsStoppedAndContinuedAtRandom) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_ends[0]);
    calibrate_and_wait(5, pipe_ends[1]);
  }
  close(pipe_ends[1]);
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> milliseconds(1, 200);
  int stops = 0;
  int status = 0;
  for (;;) {
    sleep_seconds(milliseconds(random) * 1e-3);
    if (waitpid(child, &status, WNOHANG) == child)
      break;
    kill(child, SIGSTOP);
    ++stops;
    sleep_seconds(milliseconds(random) * 1e-3);
    kill(child, SIGCONT);
  }
  std::string faults;
  char buffer[512];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    faults.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(faults, "") << "seed " << seed;
  EXPECT_GE(stops, 10);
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
