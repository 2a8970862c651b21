// The pin trace, trk_prog's "trk_prog.dbg" and tarnik's --trace: one
// writer for both, with one rule for every end. After any run the trace
// describes that run: every line the run drove (a run ended by a signal
// included), an empty file when it drove none, except where another
// program holds the port or the board, whose trace is left alone.
//
// It is an output like every other (util/output_file.h): a regular file
// is written under a temporary name beside it and put in place when the
// run is over, so the old trace stays as it was until then; the same
// guards refuse the board file, an input or another output of the run
// under any name; a file that can't be replaced is written in place,
// emptied as it is opened. Trace lines that could not be written (a full
// disk, a file-size limit) keep the old file, as every output does, and
// are reported by the program. A trace that is a pipe or a FIFO takes no
// more lines once a termination signal has come, so that a reader who
// stopped reading can't hold up the run's end.
#ifndef TARNIK_PIN_TRACE_H
#define TARNIK_PIN_TRACE_H

#include <string>

#include "platform.h"

// The name of trk_prog's pin trace file, in the current directory.
constexpr const char* kPinTraceName = "trk_prog.dbg";

// Whether a symbolic link in the trace's place is followed. trk_prog's
// fixed name is not: another user's link must not make it write into a
// file of theirs.
enum class TraceLinks { followed, refused };

// Opens the trace `name` for this run and makes it the device library's
// DEBUG_FILE. False with errno set when it can't be had: ELOOP for a link
// refused, EBUSY for a guard's refusal (output_open_error says which), or
// what the open found.
bool open_pin_trace(const std::string& name, TraceLinks links);

// What finishing the trace found.
struct PinTraceEnd {
  std::string name;         // as opened; empty when no trace was open
  int error = 0;            // the errno of what could not be written, or 0
  bool left_alone = false;  // another program holds the port or board
};

// The run is over: the trace put in place with every line written, or the
// old file kept when a line or the replace failed. `held_elsewhere`: the
// run found its port or board held by another program, whose trace this
// is; it is left as it is. Once only; a program that never calls it has
// its trace kept at exit, a failure told on the error stream.
PinTraceEnd finish_pin_trace(bool held_elsewhere);

// The run ended (platform.h's end_run) and then its trace finished, with
// no termination signal acting in between: one that comes is returned in
// the RunEnd, for the program to end by once it has told its result.
RunEnd end_traced_run(bool held_elsewhere, PinTraceEnd& trace);

#endif
