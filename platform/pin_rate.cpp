/*
 * Reads a pin rate, in line states a second, from text, settles the rate a run uses and turns it
 * into the shortest time a line state may last. A rate set by the program goes before the
 * environment variable, and with neither the run gets kPinRateMax.
 */
#include "pin_rate.h"

#include <cstdlib>

#include "pit/pit.h"
#include "quoted_text.h"

namespace {

// 0 while nothing set it: TARNIK_PIN_RATE then decides.
std::uint32_t rate_set = 0;

}  // namespace

bool parse_pin_rate(const std::string& text, std::uint32_t& rate, std::string& why) {
  const std::string form =
      "; give line states a second, e.g. 100k, 1M or 10000 (k: thousands, M: millions)";
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // More than the most a rate can be already: no need to read on.
    if (value <= kPinRateMax)
      value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    // Counted even once value has stopped growing, so that the suffix starts after the last digit.
    ++digits;
  }
  const std::string suffix = text.substr(digits);
  std::uint64_t scale = 1;
  if (suffix == "k")
    scale = 1000;
  else if (suffix == "M")
    scale = 1000000;
  // A suffix that left scale at 1 is neither k nor M.
  if (digits == 0 || (!suffix.empty() && scale == 1)) {
    why = "not a pin rate: " + quoted_text(text) + form;
    return false;
  }
  value *= scale;
  if (value == 0) {
    why = "a pin rate of 0 never changes the lines" + form;
    return false;
  }
  if (value > kPinRateMax) {
    why = quoted_text(text) +
          " is faster than the device's timing allows: at most 1M line states a second";
    return false;
  }
  rate = static_cast<std::uint32_t>(value);
  return true;
}

void set_pin_rate(std::uint32_t rate) {
  // A rate of 0 hands the choice back to the environment variable.
  rate_set = rate > kPinRateMax ? kPinRateMax : rate;
}

bool pin_rate_for_run(std::uint32_t& rate, std::string& error) {
  if (rate_set != 0) {
    rate = rate_set;
    return true;
  }
  const char* value = std::getenv(kPinRateVariable);
  if (value == nullptr || *value == '\0') {
    rate = kPinRateMax;
    return true;
  }
  std::string why;
  if (!parse_pin_rate(value, rate, why)) {
    error = std::string(kPinRateVariable) + ": " + why;
    return false;
  }
  return true;
}

std::string pin_rate_text(std::uint32_t rate) {
  // Only whole multiples are shortened: 1500000 comes out as 1500k.
  if (rate != 0 && rate % 1000000 == 0)
    return std::to_string(rate / 1000000) + "M";
  if (rate != 0 && rate % 1000 == 0)
    return std::to_string(rate / 1000) + "k";
  return std::to_string(rate);
}

std::uint64_t line_state_clocks(std::uint32_t rate) {
  if (rate == 0 || rate >= kPinRateMax)
    return 0;
  // Rounded up, so that no state is shorter than the rate allows: 100k gives 12 clocks, not 11.
  return (pit::kInputClockHz + rate - 1) / rate;
}
