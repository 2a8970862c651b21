// Waits measured on channel 0 of the PC's interval timer.
#ifndef TARNIK_TRK_TIME_H
#define TARNIK_TRK_TIME_H

#include <cstdint>

// Counter steps per millisecond: 1193 (mode 2) or 2386 (mode 3) once the
// calibration has run, 0 at program start. Owned by the timer module;
// visible so that tests can see what the calibration found.
extern std::int16_t TRK_ticks_per_ms;

// The short delay between two accesses to the timer's ports.
void TRK_pause();

// The current count of channel 0, through the counter-latch command.
std::uint16_t TRK_TIMER();

// Calibration: 0 timing good, 1 timing failure, 2 timing good after
// channel 0 was reprogrammed to the PC's standard setting.
std::int16_t TRK_TIME_INIT();

// The calibration's first part alone: channel 0 checked to run through its
// range (reprogrammed to the PC's standard setting when it does not) and
// its mode found, which sets TRK_ticks_per_ms; 0, or 2 after the channel
// was reprogrammed. Without the 600 ms against the BIOS clock, which only
// a program whose PC's time base is known exactly may leave out.
std::int16_t TRK_TIME_MODE();

// Set by a program that times the channel once for its whole run (false
// at program start, as the four programs keep it): TRK_TIME_INIT then
// keeps the rate found and returns 0 without another calibration.
extern bool TRK_TIME_KEPT;

// Returns when at least `milliseconds` (0 or more) have passed.
void TRK_WAIT(std::int16_t milliseconds);

#endif
