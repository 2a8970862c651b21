// Wall-clock time for the tests and benchmarks of the real PC's timing.
#ifndef TARNIK_TESTS_WALL_CLOCK_H
#define TARNIK_TESTS_WALL_CLOCK_H

#include <time.h>

// The PC timer's input clock.
constexpr double kInputClockHz = 1193182.0;

// Seconds on CLOCK_MONOTONIC, the time source of the real PC's timer.
inline double wall_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

#endif
