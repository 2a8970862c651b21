// The pin trace file, trk_prog's "trk_prog.dbg" and tarnik's --trace: made
// when the run starts, as the programming tool always did, but safe to ask
// for anywhere. After any run it describes that run: every line the run
// drove (a run ended by a signal included), an empty file when it drove
// none, except where another program holds the port or the board, whose
// trace is left alone.
//
// - a symbolic link in its place is not followed (another user's link must
//   not make us write into a file of theirs); there is then no trace, and
//   one line on the error stream says why;
// - a file that is an input of the run or the virtual board's file, under
//   any name (a hard link too), is refused as every output refuses it
//   (util/output_file.h's guards); there is then no trace, and one line on
//   the error stream says why;
// - an existing trace is emptied only when the first trace lines are
//   written, that is once this run holds the port or the board: a second
//   run refused because the board is held leaves the first run's trace;
// - trace lines that could not be written (a full disk, a file-size limit)
//   are reported in one line on the error stream when the trace is
//   finished; for trk_prog the exit code stays as it is.
//
// Any other failure to make it leaves no trace and no message, as before.
#ifndef TARNIK_PIN_TRACE_H
#define TARNIK_PIN_TRACE_H

#include <cstdio>

// The name of the pin trace file, in the current directory.
constexpr const char* kPinTraceName = "trk_prog.dbg";

// Opens the trace for writing; null when it can't be had.
std::FILE* open_pin_trace(const char* name);

// The run is over: every line written, or the trace emptied when the run
// drove none. `held_elsewhere`: the run found its port or board held by
// another program, whose trace this is; it is left as it is and the error
// stream says so. Returns 0, or the errno of the first line that could not
// be written (told on the error stream). Once only; a program that never
// calls it has it at exit.
int finish_pin_trace(bool held_elsewhere);

#endif
