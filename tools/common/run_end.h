// How trk_prog and trk_read end a run that drove a device: the port let
// go (or the board written back) before the exit code is final, a run
// stopped by a port that failed told in its one line, a run stopped by a
// termination signal ended by that signal.
#ifndef TARNIK_RUN_END_H
#define TARNIK_RUN_END_H

// Runs `work` (the program's main function but for its end) and returns
// the exit code: `work`'s, or 1 when a port or the board could not be had,
// failed, or was not let go or written back whole after a run that would
// have ended with 0. A termination signal during the run ends the program
// by the signal once the run has ended.
int run_to_its_end(int (*work)(int, char**), int argc, char** argv);

// The run's end before the program goes on without the device (trk_read
// writing its file): what went wrong told on the error stream. False when
// the run did not end whole; a termination signal that came ends the
// program by it here.
bool end_device_run();

#endif
