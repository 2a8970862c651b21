#include "run_end.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "error_line.h"
#include "pin_trace.h"
#include "platform.h"
#include "termination_signals.h"

namespace {

// Set when a run ended before its program's end did not end whole.
bool run_spoiled = false;

// trk_prog's words on its trace's end; the exit code stays as it is.
void tell_trace_end(const PinTraceEnd& trace) {
  if (trace.left_alone)
    write_error_line(trace.name +
                     ": left as it is: another program holds the port or the board, and the "
                     "trace is its run's");
  else if (trace.error != 0)
    write_error_line(trace.name +
                     ": pin trace lines could not be written: " + std::strerror(trace.error));
}

// The run ended and its trace finished; what went wrong told. A signal
// that came ends the program by it, the trace kept with every line of
// what was driven.
bool end_run_and_trace(bool held_elsewhere, int stopped_by = 0) {
  PinTraceEnd trace;
  RunEnd end = end_traced_run(held_elsewhere, trace);
  if (end.signal == 0)
    end.signal = stopped_by;
  if (!end.message.empty())
    write_error_line(end.message);
  tell_trace_end(trace);
  if (end.signal != 0) {
    std::fflush(nullptr);
    end_by_termination_signal(end.signal);
  }
  if (!end.intact)
    run_spoiled = true;
  return end.intact;
}

}  // namespace

bool end_device_run() {
  return end_run_and_trace(false);
}

int run_to_its_end(int (*work)(int, char**), int argc, char** argv) {
  int code = 0;
  bool held_elsewhere = false;
  int stopped_by = 0;
  try {
    code = work(argc, argv);
  } catch (const RunStopped& stopped) {
    if (!stopped.message.empty())
      write_error_line(stopped.message);
    held_elsewhere = stopped.held_elsewhere;
    stopped_by = stopped.signal;
    code = 1;
  }
  // "Device programmed and verified!" must not end with success when the
  // lines were not parked or the board not written back.
  if (!end_run_and_trace(held_elsewhere, stopped_by) || run_spoiled) {
    if (code == 0)
      code = 1;
  }
  return code;
}
