// trk_prog's pin trace file, "trk_prog.dbg": made when the run starts, as
// the programming tool always did, but safe to ask for anywhere:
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
//   are reported in one line on the error stream when the program ends;
//   the exit code stays as it is.
//
// Any other failure to make it leaves no trace and no message, as before.
#ifndef TARNIK_PIN_TRACE_H
#define TARNIK_PIN_TRACE_H

#include <cstdio>

// The name of the pin trace file, in the current directory.
constexpr const char* kPinTraceName = "trk_prog.dbg";

// Opens the trace for writing; null when it can't be had.
std::FILE* open_pin_trace(const char* name);

#endif
