// Real time for the Linux PC, in timer input clocks (1 193 182 Hz), and the
// one time base that the timer channel and the BIOS clock show.
//
// A Linux process can be stopped or descheduled for any length of time
// between two readings of the counter. A real 8254 keeps counting, and a
// count that ran on by half a period or more between two readings would
// alias: a wait piece could not tell how much had passed, and the
// calibration's 600 ms could come out far too long. So the time base
// follows real time but moves on by at most kTimerStepLimit input clocks
// per counter reading; after a gap it catches up a step per reading, which
// the waits spin through in microseconds. It never runs ahead of real
// time, so no wait it measures is shorter in real time than it counts.
// Where no count spans the reading (a BIOS clock reading, the start of a
// wait) it is brought level with real time at once.
#ifndef TARNIK_PC_REAL_TIME_H
#define TARNIK_PC_REAL_TIME_H

#include <cstdint>
#include <ctime>

namespace pc {

// The most the time base moves on between two counter readings: far below
// the 16384 input clocks in which the standard channel's count (mode 3)
// passes half its range, so no wait piece can alias.
constexpr std::uint64_t kTimerStepLimit = 2;

// Timer input clocks from `start` to `now` (CLOCK_MONOTONIC readings, `now`
// not earlier). Seconds and nanoseconds are scaled apart: nanoseconds times
// the clock rate in one product would pass 64 bits after about two hours.
std::uint64_t input_clocks_between(const timespec& start, const timespec& now);

// Real time: timer input clocks since the first call of this function.
std::uint64_t input_clocks_now();

// The time base for one access to the timer channel's ports. During a wait
// announced by timer_wait_begins, a reading taken level with real time
// while the wait still has long to run sleeps briefly after it is taken:
// the process idles through the bulk of the wait and spins only its end.
std::uint64_t timer_clocks_now();

// The time base brought level with real time: a BIOS clock reading.
std::uint64_t timer_clocks_level();

// A wait of `clocks` input clocks begins: the time base is brought level
// with real time, so that the wait counts from now, and the readings may
// sleep until shortly before real time can have reached its end.
void timer_wait_begins(std::uint64_t clocks);

}  // namespace pc

#endif
