// The software timer channel: counting, wrap, latch and reprogramming.
#include "pit/pit.h"

#include <gtest/gtest.h>

namespace {

std::uint16_t latched_count(pit::Channel0& channel, std::uint64_t now) {
  pit::write(channel, pit::kCommandPort, 0x00, now);
  const std::uint8_t low = pit::read(channel, pit::kDataPort, now);
  const std::uint8_t high = pit::read(channel, pit::kDataPort, now);
  return static_cast<std::uint16_t>(high * 256 + low);
}

struct CountCase {
  int mode;
  std::uint32_t reload;
  std::uint64_t clocks;
  std::uint16_t expected;
};

TEST(PitTest, CountsDownByModeAndWraps) {
  const CountCase cases[] = {
      {3, 65536, 0, 0},          // the standard setting starts at the top of its range
      {3, 65536, 1, 65534},      // mode 3 steps by two
      {3, 65536, 16384, 32768},  // half way down the first sweep
      {3, 65536, 32768, 0},      // a sweep takes half a period
      {3, 65536, 32769, 65534},  // and starts again from the top
      {2, 65536, 1, 65535},      // mode 2 steps by one
      {2, 65536, 65535, 1},     {2, 65536, 65536, 0},
      {2, 1000, 999, 1},  // a short reload wraps at its own value
      {2, 1000, 1000, 1000},
  };
  for (const CountCase& c : cases) {
    pit::Channel0 channel;
    channel.mode = c.mode;
    channel.reload = c.reload;
    EXPECT_EQ(pit::count(channel, c.clocks), c.expected)
        << "mode " << c.mode << " reload " << c.reload << " after " << c.clocks;
  }
}

TEST(PitTest, LatchFreezesTheCountForOneLowAndOneHighRead) {
  pit::Channel0 channel;
  pit::write(channel, pit::kCommandPort, 0x00, 100);  // count 65536 - 200 = 0xFF38
  EXPECT_EQ(pit::read(channel, pit::kDataPort, 5000), 0x38);
  EXPECT_EQ(pit::read(channel, pit::kDataPort, 6000), 0xFF);
  // After the pair the live count shows again.
  EXPECT_EQ(latched_count(channel, 1000), static_cast<std::uint16_t>(65536 - 2000));
}

TEST(PitTest, ModeCommandAndReloadReprogramTheChannel) {
  pit::Channel0 channel;
  channel.counting = false;
  channel.stuck_count = 0xFFFF;
  EXPECT_EQ(latched_count(channel, 500), 0xFFFF);

  pit::write(channel, pit::kCommandPort, 0x34, 1000);  // mode 2, low then high
  pit::write(channel, pit::kDataPort, 0x10, 1001);
  EXPECT_FALSE(channel.counting) << "nothing changes before the high byte";
  pit::write(channel, pit::kDataPort, 0x27, 1002);  // reload 0x2710 = 10000
  EXPECT_TRUE(channel.counting);
  EXPECT_EQ(channel.mode, 2);
  EXPECT_EQ(latched_count(channel, 1002 + 3), 10000 - 3);

  pit::write(channel, pit::kCommandPort, 0x36, 2000);  // mode 3, reload 0 = 65536
  pit::write(channel, pit::kDataPort, 0x00, 2001);
  pit::write(channel, pit::kDataPort, 0x00, 2002);
  EXPECT_EQ(channel.mode, 3);
  EXPECT_EQ(channel.reload, 65536u);
  EXPECT_EQ(latched_count(channel, 2002 + 10), 65536 - 20);
}

}  // namespace
