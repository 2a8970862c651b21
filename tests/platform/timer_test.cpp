// Timer calibration and waits, on the virtual PC.
#include "trk_time.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/sim_pc.h"

namespace {

using sim::Access;
using sim::PortAccess;

class TimerTest : public testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override { sim::reset(); }
};

// Counts the counter readings (latch commands) in the record.
int latches(const std::vector<PortAccess>& record) {
  int n = 0;
  for (const PortAccess& a : record) {
    if (a.kind == Access::write && a.port == 0x43 && a.value == 0x00)
      ++n;
  }
  return n;
}

TEST_F(TimerTest, ReadingLatchesWithInterruptsOffAroundIt) {
  sim::record(true);
  // At power-on the standard channel (mode 3) has gone down two steps by
  // the time the latch command arrives: 0xFFFE, low byte first.
  EXPECT_EQ(TRK_TIMER(), 0xFFFE);
  const std::vector<PortAccess> expected = {
      {Access::interrupts_off, 0, 0, 0}, {Access::write, 0x43, 0x00, 0},
      {Access::read, 0x40, 0xFE, 0},     {Access::read, 0x40, 0xFF, 0},
      {Access::interrupts_on, 0, 0, 0},
  };
  EXPECT_EQ(sim::accesses(), expected);
}

TEST_F(TimerTest, TimerReturnsHighTimes256PlusLow) {
  sim::script_timer_counts({0x1234, 0xBEEF});
  EXPECT_EQ(TRK_TIMER(), 0x1234);
  EXPECT_EQ(TRK_TIMER(), 0xBEEF);
}

TEST_F(TimerTest, ModeTwoGives1193TicksPerMs) {
  sim::set_timer_mode(2, 0x4000);
  EXPECT_EQ(TRK_TIME_INIT(), 0);
  EXPECT_EQ(TRK_ticks_per_ms, 1193);
}

TEST_F(TimerTest, ModeThreeGives2386TicksPerMs) {
  sim::set_timer_mode(3, 0x4000);
  EXPECT_EQ(TRK_TIME_INIT(), 0);
  EXPECT_EQ(TRK_ticks_per_ms, 2386);
}

TEST_F(TimerTest, ModeTwoThatNeverReachesTheLowerHalfIsReprogrammed) {
  // Counting down by one, 8096 readings of three clocks each don't get
  // from the top below 0x8000: the channel is put back to mode 3.
  sim::set_timer_mode(2, 0xFFFF);
  EXPECT_EQ(TRK_TIME_INIT(), 2);
  EXPECT_EQ(TRK_ticks_per_ms, 2386);
}

TEST_F(TimerTest, StuckChannelIsReprogrammedWithStandardSetting) {
  sim::set_timer_stuck(0xFFFF);
  sim::record(true);
  EXPECT_EQ(TRK_TIME_INIT(), 2);
  EXPECT_EQ(TRK_ticks_per_ms, 2386);

  const std::vector<PortAccess>& seen = sim::accesses();
  // 8096 readings of five recorded events each, then the reprogramming.
  const std::size_t at = 8096 * 5;
  ASSERT_GT(seen.size(), at + 5);
  EXPECT_EQ(latches(std::vector<PortAccess>(seen.begin(), seen.begin() + at)), 8096);
  const std::vector<PortAccess> reprogram(seen.begin() + at, seen.begin() + at + 5);
  const std::vector<PortAccess> expected = {
      {Access::interrupts_off, 0, 0, 0}, {Access::write, 0x43, 0x36, 0},
      {Access::write, 0x40, 0x00, 0},    {Access::write, 0x40, 0x00, 0},
      {Access::interrupts_on, 0, 0, 0},
  };
  EXPECT_EQ(reprogram, expected);
}

TEST_F(TimerTest, ReprogrammedChannelWithFailingClockGivesOne) {
  sim::set_timer_stuck(0xFFFF);
  sim::set_bios_clock([](std::uint64_t) { return 42L; });  // a clock that stands still
  EXPECT_EQ(TRK_TIME_INIT(), 1);
}

TEST_F(TimerTest, BiosClockTicksAcrossTheWaitDecide) {
  struct Case {
    long ticks;
    std::int16_t expected;
  };
  const Case cases[] = {{9, 1}, {10, 0}, {21, 0}, {22, 1}};
  for (const Case& c : cases) {
    sim::reset();
    int calls = 0;
    sim::set_bios_clock(
        [&calls, &c](std::uint64_t) { return calls++ == 0 ? 1000L : 1000L + c.ticks; });
    EXPECT_EQ(TRK_TIME_INIT(), c.expected) << c.ticks << " ticks";
    EXPECT_EQ(calls, 2) << "the clock is read once before and once after the wait";
  }
}

TEST_F(TimerTest, CalibrationWaitsSixHundredMillisecondsOfVirtualTime) {
  const std::uint64_t start = sim::now();
  EXPECT_EQ(TRK_TIME_INIT(), 0);
  const double seconds = static_cast<double>(sim::now() - start) / 1193182.0;
  EXPECT_GE(seconds, 0.6);
  EXPECT_LT(seconds, 0.63);  // the wait and the readings of the rollover and mode checks
}

// TRK_WAIT against scripted counts: each case says how many readings the
// wait takes before it returns, which shows where its pieces begin.
TEST_F(TimerTest, WaitCutsItsTicksIntoPieces) {
  struct Case {
    const char* what;
    std::int16_t ticks_per_ms;
    std::int16_t milliseconds;
    std::vector<std::uint16_t> counts;
  };
  const std::vector<Case> cases = {
      {"zero ticks: two readings", 1193, 0, {0x5000, 0x5000}},
      {"exactly 0x8000: one piece", 2048, 16, {0x9000, 0x1001, 0x1000}},
      {"0x8001: a piece of 1, then one of 0x8000",
       3,
       10923,
       {0x9000, 0x8FFF, 0xF000, 0x7001, 0x7000}},
      {"a count wrapping from 0x0003 to 0xFFFE counts 5", 5, 1, {0x0003, 0x0000, 0xFFFE}},
      {"one ms at 1193", 1193, 1, {0x6000, 0x6000 - 1192, 0x6000 - 1193}},
  };
  for (const Case& c : cases) {
    sim::reset();
    TRK_ticks_per_ms = c.ticks_per_ms;
    sim::script_timer_counts(c.counts);
    sim::record(true);
    TRK_WAIT(c.milliseconds);
    EXPECT_EQ(latches(sim::accesses()), static_cast<int>(c.counts.size())) << c.what;
  }
}

TEST_F(TimerTest, WaitLastsAtLeastItsTime) {
  sim::set_timer_mode(2, 0x1000);
  TRK_ticks_per_ms = 1193;
  const std::uint64_t start = sim::now();
  TRK_WAIT(85);
  const std::uint64_t clocks = sim::now() - start;
  EXPECT_GE(clocks, 85u * 1193u);
  EXPECT_LT(clocks, 85u * 1193u + 3 * 16);  // a few readings of three accesses each
}

}  // namespace
