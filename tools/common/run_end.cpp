#include "run_end.h"

#include <cstdio>

#include "error_line.h"
#include "pin_trace.h"
#include "platform.h"
#include "termination_signals.h"

namespace {

// Set when a run ended before its program's end did not end whole.
bool run_spoiled = false;

// The trace kept with every line of what was driven, then the signal's end.
[[noreturn]] void end_by_signal(int signal) {
  finish_pin_trace(false);
  std::fflush(nullptr);
  end_by_termination_signal(signal);
}

}  // namespace

bool end_device_run() {
  const RunEnd end = end_run();
  if (!end.message.empty())
    write_error_line(end.message);
  if (end.signal != 0)
    end_by_signal(end.signal);
  if (!end.intact)
    run_spoiled = true;
  return end.intact;
}

int run_to_its_end(int (*work)(int, char**), int argc, char** argv) {
  int code = 0;
  bool held_elsewhere = false;
  try {
    code = work(argc, argv);
  } catch (const RunStopped& stopped) {
    if (!stopped.message.empty())
      write_error_line(stopped.message);
    if (stopped.signal != 0)
      end_by_signal(stopped.signal);
    held_elsewhere = stopped.held_elsewhere;
    code = 1;
  }
  // "Device programmed and verified!" must not end with success when the
  // lines were not parked or the board not written back.
  if (!end_device_run() || run_spoiled) {
    if (code == 0)
      code = 1;
  }
  finish_pin_trace(held_elsewhere);
  return code;
}
