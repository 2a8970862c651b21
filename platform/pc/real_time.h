// Real time for the Linux PC, in timer input clocks (1 193 182 Hz), and the
// one time base that the timer channel and the BIOS clock show.
//
// A Linux process can be stopped or descheduled for any length of time
// between two readings of the counter. A real 8254 keeps counting, and a
// count that ran on by half a period or more between two readings would
// alias: a wait piece could not tell how much had passed, and the
// calibration's 600 ms could come out far too long. So the time base
// follows real time but moves on by at most kTimerStepLimit input clocks
// per reading; after a gap it catches up a step per reading, which the
// waits spin through in microseconds. It never runs ahead of real time, so
// no wait it measures is shorter in real time than it counts. Where no
// count spans the reading, at the start of a wait and at a BIOS clock
// reading, it is brought level with real time: a wait counts from its
// start, and the calibration's BIOS clock sees the 600 ms wait as it
// lasted in real time, a gap before it left out.
#ifndef TARNIK_PC_REAL_TIME_H
#define TARNIK_PC_REAL_TIME_H

#include <cstdint>
#include <ctime>

namespace pc {

// The most the time base moves on between two readings, 0.86 ms: far
// below the 16384 input clocks in which the standard channel's count
// (mode 3) passes half its range, so no wait piece can alias, and far
// above what a reading costs, so the base keeps up with real time even
// where readings are slow. Odd, so that a count in mode 2 still shows odd
// values to the calibration's mode check while it catches up.
constexpr std::uint64_t kTimerStepLimit = 1023;

// Timer input clocks from `start` to `now` (CLOCK_MONOTONIC readings, `now`
// not earlier). Seconds and nanoseconds are scaled apart: nanoseconds times
// the clock rate in one product would pass 64 bits after about two hours.
std::uint64_t input_clocks_between(const timespec& start, const timespec& now);

// Real time: timer input clocks since the first call of this function.
std::uint64_t input_clocks_now();

// A reading of the time base for an access to the timer channel's ports.
// During a wait announced by timer_wait_begins, a reading taken level with
// real time while the wait still has long to run sleeps up to 4 ms after
// it is taken: the process idles through the bulk of the wait and spins
// only its end. The slept time is caught up in steps of 2 input clocks, so
// that the wait's pieces end where they should.
std::uint64_t timer_clocks_now();

// The time base brought level with real time: a BIOS clock reading.
std::uint64_t timer_clocks_level();

// A wait of `clocks` input clocks begins: the time base is brought level
// with real time, so that the wait counts from now, and the readings may
// sleep until shortly before real time can have reached its end.
void timer_wait_begins(std::uint64_t clocks);

// Returns once real time (input_clocks_now) has reached `clocks`: asleep
// for all but the last stretch, which is spun through, since waking from a
// sleep takes tens of microseconds. For the pauses between line states
// that a pin rate below the most asks for.
void wait_for_real_time(std::uint64_t clocks);

}  // namespace pc

#endif
