#include "pc/real_time.h"

#include "pit/pit.h"

namespace pc {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

timespec monotonic_now() {
  timespec now{};
  // CLOCK_MONOTONIC always exists on Linux; its reading cannot fail here.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

}  // namespace

std::uint64_t input_clocks_between(const timespec& start, const timespec& now) {
  std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) - start.tv_sec;
  std::int64_t nanoseconds = static_cast<std::int64_t>(now.tv_nsec) - start.tv_nsec;
  if (nanoseconds < 0) {
    nanoseconds += kNanosecondsPerSecond;
    --seconds;
  }
  if (seconds < 0)
    return 0;
  // Below one second the product stays under 2^51.
  return static_cast<std::uint64_t>(seconds) * pit::kInputClockHz +
         static_cast<std::uint64_t>(nanoseconds) * pit::kInputClockHz / kNanosecondsPerSecond;
}

std::uint64_t input_clocks_now() {
  static const timespec start = monotonic_now();
  return input_clocks_between(start, monotonic_now());
}

}  // namespace pc
