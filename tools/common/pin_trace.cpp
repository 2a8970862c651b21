#include "pin_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error_line.h"
#include "output_file.h"
#include "termination_signals.h"
#include "trk_port.h"

namespace {

// The trace's lines go straight to the output's descriptor, through a
// stream of our own: its writes see a termination signal, and the first
// failure is kept for the end. The output's own stream takes no byte.
struct Trace {
  OutputFile out;
  std::string name;
  std::FILE* file = nullptr;  // what DEBUG_FILE is
  bool regular = false;       // a regular file, which never holds a write up
  int write_error = 0;        // the first write's failure, 0 if none
};

Trace* the_trace = nullptr;

ssize_t write_trace(void* cookie, const char* bytes, std::size_t size) {
  Trace& trace = *static_cast<Trace*>(cookie);
  const int fd = fileno(trace.out.file);
  std::size_t done = 0;
  while (done < size) {
    // A termination signal ends the run: a pipe or FIFO that takes no more
    // must not hold the program up.
    if (!trace.regular && termination_signal_recorded() != 0) {
      errno = EINTR;
      return -1;
    }
    const ssize_t written = write(fd, bytes + done, size - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      if (written == 0)
        errno = EIO;
      if (trace.write_error == 0)
        trace.write_error = errno;
      return -1;
    }
    done += static_cast<std::size_t>(written);
  }
  return static_cast<ssize_t>(size);
}

// The fallback at exit for a program that never finished its trace.
void keep_at_exit() {
  const PinTraceEnd end = finish_pin_trace(false);
  if (end.error != 0)
    write_error_line(end.name +
                     ": pin trace lines could not be written: " + std::strerror(end.error));
}

}  // namespace

bool open_pin_trace(const std::string& name, TraceLinks links) {
  auto* trace = new Trace;
  trace->name = name;
  // A refused link is refused however late it took the name's place: the
  // file is opened without following one.
  if (!open_output_file(trace->out, name.c_str(), "w",
                        links == TraceLinks::refused ? LastLink::refused : LastLink::followed)) {
    const int error = errno;
    delete trace;
    errno = error;
    return false;
  }
  struct stat status {};
  trace->regular = fstat(fileno(trace->out.file), &status) == 0 && S_ISREG(status.st_mode);
  trace->file =
      fopencookie(trace, "w", cookie_io_functions_t{nullptr, write_trace, nullptr, nullptr});
  if (trace->file == nullptr) {
    const int error = errno;
    discard_output_file(trace->out);
    delete trace;
    errno = error;
    return false;
  }
  if (the_trace == nullptr)
    std::atexit(keep_at_exit);
  the_trace = trace;  // lives until the program ends, as the trace does
  DEBUG_FILE = trace->file;
  return true;
}

PinTraceEnd finish_pin_trace(bool held_elsewhere) {
  PinTraceEnd end;
  Trace* trace = the_trace;
  if (trace == nullptr || trace->file == nullptr)
    return end;
  end.name = trace->name;
  if (DEBUG_FILE == trace->file)
    DEBUG_FILE = nullptr;
  std::fclose(trace->file);  // its lines to the descriptor, which stays open
  trace->file = nullptr;
  if (held_elsewhere) {
    end.left_alone = true;
    discard_output_file(trace->out);
  } else if (trace->write_error != 0) {
    end.error = trace->write_error;
    discard_output_file(trace->out);
  } else if (commit_output_file(trace->out) != 0) {
    end.error = errno;
  }
  return end;
}

RunEnd end_traced_run(bool held_elsewhere, PinTraceEnd& trace) {
  // Between the run's end and the trace's, a signal would otherwise end
  // the program with the trace's temporary removed.
  TerminationSignalsHeld held;
  RunEnd end = end_run();
  trace = finish_pin_trace(held_elsewhere);
  if (end.signal == 0)
    end.signal = termination_signal_recorded();
  // Kept for the program to end by once it has told its result.
  if (end.signal != 0)
    defer_termination_signals(true);
  return end;
}
