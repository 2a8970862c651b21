#include "pc/real_time.h"

#include <cerrno>

#include "pit/pit.h"
#include "program_clock.h"

namespace pc {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// The last part of an announced wait is spun through: waking from a sleep
// takes tens of microseconds, and the readings after it must catch up with
// the slept time before the count can end the wait.
constexpr std::uint64_t kSpinnedEnd = 358;  // 300 us
// A sleep is at most this long, so that what it leaves to catch up stays
// a few microseconds of spinning.
constexpr std::uint64_t kLongestSleep = 4773;  // 4 ms
// The step in which the time base catches up with a sleep of its own.
constexpr std::uint64_t kSleepCatchUpStep = 2;

timespec monotonic_now() {
  timespec now{};
  // CLOCK_MONOTONIC always exists on Linux; its reading cannot fail here.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// The instant from which input_clocks_now counts.
const timespec& origin() {
  static const timespec start = monotonic_now();
  return start;
}

// The CLOCK_MONOTONIC instant `clocks` input clocks after the origin, at
// or before it to the nanosecond.
timespec instant_at(std::uint64_t clocks) {
  const std::uint64_t seconds = clocks / pit::kInputClockHz;
  const std::uint64_t rest = clocks % pit::kInputClockHz;
  timespec at = origin();
  at.tv_sec += static_cast<time_t>(seconds);
  at.tv_nsec += static_cast<long>(rest * kNanosecondsPerSecond / pit::kInputClockHz);
  if (at.tv_nsec >= kNanosecondsPerSecond) {
    at.tv_nsec -= kNanosecondsPerSecond;
    ++at.tv_sec;
  }
  return at;
}

void sleep_until(std::uint64_t clocks) {
  const timespec at = instant_at(clocks);
  // A signal that is handled and returns, or a stop and continue, leaves
  // the sleep early: the target is absolute, so it is simply taken again.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

struct TimeBase {
  std::uint64_t shown = 0;        // what the timer and the BIOS clock show
  std::uint64_t real_seen = 0;    // real time when last looked at
  std::uint64_t idle_until = 0;   // an announced wait's readings may sleep until then
  std::uint64_t slept_until = 0;  // when the last sleep was over
};

TimeBase base;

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
  return input_clocks_between(origin(), monotonic_now());
}

std::uint64_t timer_clocks_now() {
  // The time slept through is caught up in the finest steps: a step that
  // passed the end of a wait piece would add its excess to the wait.
  const std::uint64_t limit = base.shown < base.slept_until ? kSleepCatchUpStep : kTimerStepLimit;
  // Still a full step behind what real time was: no need to look again.
  if (base.real_seen - base.shown < limit)
    base.real_seen = input_clocks_now();
  const std::uint64_t behind = base.real_seen - base.shown;
  base.shown += behind < limit ? behind : limit;
  const std::uint64_t reading = base.shown;
  if (base.shown == base.real_seen && base.real_seen < base.idle_until) {
    const std::uint64_t wake = base.real_seen + kLongestSleep;
    sleep_until(wake < base.idle_until ? wake : base.idle_until);
    // Waking takes a while of its own: that is caught up finely too.
    base.slept_until = input_clocks_now();
  }
  return reading;
}

std::uint64_t timer_clocks_level() {
  base.real_seen = input_clocks_now();
  base.shown = base.real_seen;
  return base.shown;
}

void timer_wait_begins(std::uint64_t clocks) {
  // Level on the edge of an input clock: a count shown from part-way
  // through a clock would let the wait end up to that part early.
  const std::uint64_t entered = input_clocks_now();
  std::uint64_t start = entered;
  while (start == entered)
    start = input_clocks_now();
  base.real_seen = start;
  base.shown = start;
  // The wait's first reading shows this time or later, and its count can't
  // end before the time base, never ahead of real time, has moved on by
  // `clocks`.
  base.idle_until = clocks > kSpinnedEnd ? start + clocks - kSpinnedEnd : 0;
}

void wait_for_real_time(std::uint64_t clocks) {
  // A sleep ends up to about 60 us late (the timer slack and the wake-up);
  // what is left after it is a few tens of microseconds of spinning.
  constexpr std::uint64_t kSpinnedPause = 72;  // 60 us
  for (std::uint64_t now = input_clocks_now(); now < clocks; now = input_clocks_now()) {
    if (clocks - now > kSpinnedPause)
      sleep_until(clocks - kSpinnedPause);
  }
}

}  // namespace pc

bool timer_follows_system_clock() {
  return true;
}
