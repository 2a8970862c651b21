// What a program asks of the PC about its time base, beyond the calls of
// platform.h.
#ifndef TARNIK_PROGRAM_CLOCK_H
#define TARNIK_PROGRAM_CLOCK_H

// True where the timer channel and the BIOS clock both follow the
// system's monotonic clock (the real PC): their rates are then known
// exactly and can't disagree, so a calibration of one against the other
// could never fail. False on the virtual PC, whose channel and BIOS clock
// tests may set apart.
bool timer_follows_system_clock();

#endif
