// The run's pin rate: its text, what decides it, and how long a line state
// lasts at it.
#include "pin_rate.h"

#include <gtest/gtest.h>

#include <string>

#include "scoped_env.h"

namespace {

TEST(PinRate, TextsAndTheirRates) {
  // A rate is shown in its shortest exact form: 250000 divides by 1000 and becomes 250k, while
  // 2943 doesn't and keeps its digits.
  const struct {
    const char* text;
    std::uint32_t rate;
    const char* shown;  // pin_rate_text of the rate
  } cases[] = {
      {"1M", 1000000, "1M"},    {"1000000", 1000000, "1M"},
      {"100k", 100000, "100k"}, {"250000", 250000, "250k"},
      {"10000", 10000, "10k"},  {"007k", 7000, "7k"},
      {"2943", 2943, "2943"},   {"1", 1, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t rate = 0;
    std::string why;
    EXPECT_TRUE(parse_pin_rate(c.text, rate, why)) << why;
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(pin_rate_text(rate), c.shown);
  }
  // The last three are numbers past the most. 18446744073709551617 is 2^64 + 1, which 64-bit
  // arithmetic that wrapped would take for a valid rate of 1.
  for (const char* text : {"", "k", "M", "1m", "1G", "-5", "+5", " 5", "5 ", "1e6", "0", "0k", "2M",
                           "1000001", "1001k", "18446744073709551617"}) {
    SCOPED_TRACE(text);
    // A value no case gives, so that a refused text which still wrote to the rate would show.
    std::uint32_t rate = 77;
    std::string why;
    EXPECT_FALSE(parse_pin_rate(text, rate, why));
    EXPECT_EQ(rate, 77u) << "left as it was";
    EXPECT_FALSE(why.empty());
  }
}

// Rounded up to whole timer clocks, so that no state is shorter than the
// rate allows; nothing added at the most.
TEST(PinRate, ALineStateLastsAtLeastWhatTheRateAllows) {
  EXPECT_EQ(line_state_clocks(kPinRateMax), 0u);
  // 1193182 / 999999 is about 1.19 clocks, rounded up to 2.
  EXPECT_EQ(line_state_clocks(999999), 2u);
  EXPECT_EQ(line_state_clocks(100000), 12u);  // 11.93
  // Rounding up alone would give 1 here; a rate above the most adds nothing either.
  EXPECT_EQ(line_state_clocks(1193182), 0u);
  EXPECT_EQ(line_state_clocks(1), 1193182u);
}

TEST(PinRate, TheOptionOverTheVariableOverTheMost) {
  std::uint32_t rate = 0;
  std::string error;
  {
    ScopedEnv unset("TARNIK_PIN_RATE", nullptr);
    EXPECT_TRUE(pin_rate_for_run(rate, error));
    EXPECT_EQ(rate, kPinRateMax);
  }
  {
    // A variable set but empty counts as one not set, not as a wrong text.
    ScopedEnv empty("TARNIK_PIN_RATE", "");
    EXPECT_TRUE(pin_rate_for_run(rate, error));
    EXPECT_EQ(rate, kPinRateMax);
  }
  ScopedEnv variable("TARNIK_PIN_RATE", "50k");
  EXPECT_TRUE(pin_rate_for_run(rate, error));
  EXPECT_EQ(rate, 50000u);
  set_pin_rate(20000);
  EXPECT_TRUE(pin_rate_for_run(rate, error));
  EXPECT_EQ(rate, 20000u);
  // A number set above the most is cut down to it, whereas a text such as 2M is refused.
  set_pin_rate(5000000);
  EXPECT_TRUE(pin_rate_for_run(rate, error));
  EXPECT_EQ(rate, kPinRateMax);
  set_pin_rate(0);
  EXPECT_TRUE(pin_rate_for_run(rate, error));
  EXPECT_EQ(rate, 50000u) << "0 hands the choice back to the variable";

  ScopedEnv wrong("TARNIK_PIN_RATE", "fast");
  EXPECT_FALSE(pin_rate_for_run(rate, error));
  EXPECT_EQ(error,
            "TARNIK_PIN_RATE: not a pin rate: 'fast'; give line states a second, e.g. 100k, 1M "
            "or 10000 (k: thousands, M: millions)");
  set_pin_rate(100000);
  EXPECT_TRUE(pin_rate_for_run(rate, error)) << "a rate set is the run's, whatever the variable";
  EXPECT_EQ(rate, 100000u);
  // The set rate outlives this test, so it is cleared for whatever runs next in the same process.
  set_pin_rate(0);
}

}  // namespace
