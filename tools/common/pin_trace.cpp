#include "pin_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error_line.h"
#include "output_file.h"
#include "termination_signals.h"

namespace {

struct Trace {
  int fd = -1;
  bool regular = false;      // a regular file, which can be emptied
  bool empty_first = false;  // emptied before the first lines
  bool finished = false;
  std::string name;
  std::FILE* file = nullptr;
  int write_error = 0;  // the first write's failure, 0 if none
};

Trace* the_trace = nullptr;

ssize_t write_trace(void* cookie, const char* bytes, std::size_t size) {
  Trace& trace = *static_cast<Trace*>(cookie);
  if (trace.empty_first) {
    trace.empty_first = false;
    if (ftruncate(trace.fd, 0) != 0 && trace.write_error == 0)
      trace.write_error = errno;
  }
  std::size_t done = 0;
  while (done < size) {
    // A termination signal ends the run: a pipe or FIFO that takes no more
    // must not hold the program up (a regular file never does).
    if (!trace.regular && termination_signal_recorded() != 0) {
      errno = EINTR;
      return -1;
    }
    const ssize_t written = write(trace.fd, bytes + done, size - done);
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

int close_trace(void* cookie) {
  return close(static_cast<Trace*>(cookie)->fd);
}

// The fallback at exit for a program that never finished its trace.
void report_lost_lines() {
  finish_pin_trace(false);
}

}  // namespace

std::FILE* open_pin_trace(const char* name) {
  // Past a file-size limit a write fails and is reported, as with every
  // output; SIGXFSZ would end the program half way through a run.
  std::signal(SIGXFSZ, SIG_IGN);
  // The same guards as every output: never an input, never the board file.
  const std::string refusal = output_refusal(name);
  if (!refusal.empty()) {
    write_error_line(std::string(name) + ": " + refusal + ": no pin trace is written");
    return nullptr;
  }
  // No O_TRUNC: an existing trace waits for this run's first lines.
  const int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ELOOP)
      write_error_line(std::string(name) +
                       " is a symbolic link, which is not followed: no pin trace is written");
    return nullptr;
  }
  struct stat status {};
  auto* trace = new Trace;
  trace->fd = fd;
  trace->regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  trace->empty_first = trace->regular;
  trace->name = name;
  trace->file =
      fopencookie(trace, "w", cookie_io_functions_t{nullptr, write_trace, nullptr, close_trace});
  if (trace->file == nullptr) {
    close(fd);
    delete trace;
    return nullptr;
  }
  if (the_trace == nullptr)
    std::atexit(report_lost_lines);
  the_trace = trace;  // lives until the program ends, as the trace does
  return trace->file;
}

int finish_pin_trace(bool held_elsewhere) {
  Trace* trace = the_trace;
  if (trace == nullptr || trace->file == nullptr || trace->finished)
    return 0;
  trace->finished = true;
  std::fflush(trace->file);
  if (trace->empty_first && held_elsewhere) {
    write_error_line(trace->name +
                     ": left as it is: another program holds the port or the board, and the "
                     "trace is its run's");
  } else if (trace->empty_first && ftruncate(trace->fd, 0) != 0 && trace->write_error == 0) {
    // No line was driven: the trace of this run is an empty file.
    trace->write_error = errno;
  }
  trace->empty_first = false;
  if (trace->write_error != 0)
    write_error_line(trace->name + ": pin trace lines could not be written: " +
                     std::strerror(trace->write_error));
  return trace->write_error;
}
