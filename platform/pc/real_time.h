// Real time for the Linux PC, in timer input clocks (1 193 182 Hz).
//
// Both the timer channel and the BIOS clock run from this one source, so
// the calibration compares two views of the same clock, as on the PC.
#ifndef TARNIK_PC_REAL_TIME_H
#define TARNIK_PC_REAL_TIME_H

#include <cstdint>
#include <ctime>

namespace pc {

// Timer input clocks from `start` to `now` (CLOCK_MONOTONIC readings, `now`
// not earlier). Seconds and nanoseconds are scaled apart: nanoseconds times
// the clock rate in one product would pass 64 bits after about two hours.
std::uint64_t input_clocks_between(const timespec& start, const timespec& now);

// Timer input clocks since the first call of this function.
std::uint64_t input_clocks_now();

}  // namespace pc

#endif
