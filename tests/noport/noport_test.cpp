// The PC without ports that the converters run on: a timer on virtual time
// and a contract failure for every other port.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform.h"
#include "tarnik.h"
#include "trk_time.h"

namespace {

// Virtual time moves 64 input clocks per access, so the counts are exact:
// a reading is three accesses, 384 steps of the standard channel (mode 3),
// however long the host takes between them.
TEST(NoPortTest, TimerCountsInVirtualTime) {
  std::uint16_t last = TRK_TIMER();
  for (int i = 0; i < 20000; ++i) {
    const std::uint16_t now = TRK_TIMER();
    ASSERT_EQ(static_cast<std::uint16_t>(last - now), 384) << "reading " << i;
    last = now;
  }
}

// The BIOS clock ticks once per 65536 input clocks of the same virtual
// time: every 341 or 342 readings of 192 clocks, and never in between.
TEST(NoPortTest, BiosClockTicksWithTheAccesses) {
  const auto readings_to_next_tick = [] {
    const long start = bios_clock();
    int readings = 0;
    while (bios_clock() == start && readings < 100000) {
      TRK_TIMER();
      ++readings;
    }
    EXPECT_EQ(bios_clock(), start + 1);
    return readings;
  };
  readings_to_next_tick();  // to the start of a tick
  for (int tick = 0; tick < 3; ++tick) {
    const int readings = readings_to_next_tick();
    EXPECT_TRUE(readings == 341 || readings == 342) << readings;
  }
}

// TRK_NEW calibrates as everywhere: the standard channel needs no
// reprogramming, shows only even counts and the 600 ms pass the clock check.
TEST(NoPortTest, CalibrationPassesOnTheStandardChannel) {
  const long before = bios_clock();
  EXPECT_EQ(TRK_TIME_INIT(), 0);
  EXPECT_EQ(TRK_ticks_per_ms, 2386);
  // The 600 ms wait (715 800 input clocks, 10.9 ticks) after the rollover
  // check (85 readings) and the mode detection (1024 readings) at 192 clocks
  // a reading: 14.2 ticks of virtual time in all.
  const long ticks = bios_clock() - before;
  EXPECT_GE(ticks, 14);
  EXPECT_LE(ticks, 15);

  TRK_STRUCT* device = TRK_NEW(8, 1, 0, 0, 0, 1);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(TRK_DELETE(device), 1);
}

struct PortCase {
  const char* name;
  std::uint16_t port;
  bool write;
};

const PortCase kNotTheTimer[] = {
    {"converter's port 0, written", 0x000, true},
    {"converter's port 0, read", 0x000, false},
    {"port 1 data", 0x378, true},
    {"port 1 status", 0x379, false},
    {"port 0 data", 0x3BC, true},
    {"port 2 status", 0x279, false},
    {"timer channel 1", 0x41, false},
    {"timer channel 2", 0x42, true},
};

TEST(NoPortDeathTest, EveryOtherPortIsABrokenContract) {
  const std::string report =
      "^Assertion failed: \\(port == 0x40\\) \\|\\| \\(port == 0x43\\), file noport_pc\\.cpp, "
      "line [0-9]+\n$";
  for (const PortCase& c : kNotTheTimer) {
    SCOPED_TRACE(c.name);
    if (c.write) {
      EXPECT_EXIT(port_write(c.port, 0x07), testing::ExitedWithCode(3), report);
    } else {
      EXPECT_EXIT(port_read(c.port), testing::ExitedWithCode(3), report);
    }
  }
}

// Driving a device through the library reaches the port and stops there.
TEST(NoPortDeathTest, ReadingADeviceIdStopsAtThePort) {
  EXPECT_EXIT(
      {
        TRK_STRUCT* device = TRK_NEW(8, 1, 0, 0x379, 0x378, 1);
        TRK_GET_ID(device);
      },
      testing::ExitedWithCode(3), "^Assertion failed: \\(port == 0x40\\)");
}

}  // namespace
