// Preloaded into QEMU only (never into a program under test), this library
// is the parallel port that QEMU passes through to the guest: QEMU opens a
// host ppdev device for `-chardev parallel,path=...` and drives the
// guest's register accesses through its ioctls. Here that device is the
// virtual TARNIK (platform/sim/board) on the real clock, so the guest's
// parport_pc and ppdev, and the unmodified programs above them, meet the
// board model with its protocol and timing checks.
//
// TARNIK_QEMU_PARPORT names a directory:
//   <dir>/parport      the path to give QEMU's chardev (opened here, never
//                      on disk)
//   <dir>/board.sim    the board, in the board-file format; read at start,
//                      written back when QEMU lets the port go or exits
//   <dir>/marks        the path to give a chardev of QEMU's debug console
//                      (isa-debugcon at 0x402): the guest's tests write a
//                      line there before each program, synchronously with
//                      its port accesses (the file is written too):
//                        start COMMAND LINE   a program run begins
//                        board NAME           the board is written back and
//                                             <dir>/NAME is the board from
//                                             now on (another device)
// and the library writes:
//   <dir>/lines        a line at each change of the data lines' direction
//                      and one at the end: "data 0xNN forward|reverse",
//                      the last led by "end "
//   <dir>/runs         each program run's record as it ends, at the next
//                      start or at the end (see far_runs.h)
//
// What this QEMU mode does to the lines: it raises no interrupts (the
// programs poll, so nothing waits on one), and it leaves out a data write
// that repeats the last value (no line changes, so the board loses no
// edge). With the data lines reversed the port's drivers are off: writes
// are latched, not driven, as on a PC's port.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "far_runs.h"
#include "pit/pit.h"
#include "sim/board.h"
#include "sim/board_file.h"

namespace {

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct Port {
  std::recursive_mutex lock;  // the write-back closes files, through close() below
  std::string dir;            // empty: not configured, every call goes to the real system
  int fd = -1;                // QEMU's descriptor of the port, -1 before its open
  sim::TarnikBoard* board = nullptr;
  std::string board_file;  // where the board is written back
  far_runs::Runs* runs = nullptr;
  bool written_in_run = false;    // the running program has written the data register
  std::atomic<int> marks_fd{-1};  // QEMU's descriptor of <dir>/marks
  std::string mark;               // the mark line so far
  unsigned char data = 0;
  unsigned char control = 0x0C;  // nInit high, as after a reset
  bool reverse = false;
  bool written_back = false;
};

Port& port() {
  static Port* the_port = new Port;  // outlives every exit handler
  return *the_port;
}

std::uint64_t nanos_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t input_clocks_now() {
  const std::uint64_t ns = nanos_now();
  return ns / 1000000000u * pit::kInputClockHz +
         ns % 1000000000u * pit::kInputClockHz / 1000000000u;
}

// The three lines as the board has them: driven unless reversed.
far_runs::Lines three_lines(const Port& p) {
  return {static_cast<std::uint8_t>(p.reverse ? 0 : far_runs::kAllThree),
          static_cast<std::uint8_t>(p.data & far_runs::kAllThree)};
}

void note_run(Port& p) {
  // Until the program writes, the lines carry the latch the one before left.
  p.runs->lines(three_lines(p), nanos_now(), !p.written_in_run);
  p.runs->violations(p.board->state().violations);
}

void note_lines(const Port& p, const char* lead) {
  const std::string path = p.dir + "/lines";
  static const auto real_open = next<int (*)(const char*, int, ...)>("open");
  const int fd = real_open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  char line[48];
  const int length = std::snprintf(line, sizeof line, "%sdata 0x%02X %s\n", lead, p.data,
                                   p.reverse ? "reverse" : "forward");
  if (write(fd, line, static_cast<std::size_t>(length)) < 0) {
    // The runner finds the line missing and says so.
  }
  close(fd);
}

void set_direction(Port& p, bool reverse) {
  if (reverse == p.reverse)
    return;
  p.reverse = reverse;
  if (!reverse)  // the drivers come back on with the latched value
    p.board->data_written(p.data, input_clocks_now());
  note_lines(p, "");
  note_run(p);
}

bool save_board(Port& p) {
  p.board->finish(input_clocks_now());
  std::string why;
  if (sim::save_board_file(p.board_file, p.board->state(), why))
    return true;
  std::fprintf(stderr, "tarnik parport: board not written back to %s: %s\n", p.board_file.c_str(),
               why.c_str());
  return false;
}

void write_back(Port& p) {
  if (p.board == nullptr || p.written_back)
    return;
  p.written_back = true;
  p.runs->end(nanos_now());
  note_lines(p, "end ");
  save_board(p);
}

// Another board on the port, from <dir>/NAME, between two programs.
void change_board(Port& p, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
    std::fprintf(stderr, "tarnik parport: mark 'board %s': not a file name in %s\n", name.c_str(),
                 p.dir.c_str());
    return;
  }
  sim::BoardState state;
  sim::BoardFileError error;
  const std::string file = p.dir + "/" + name;
  if (sim::load_board_file(file, state, error) != sim::BoardFileLoad::loaded) {
    std::fprintf(stderr, "tarnik parport: %s line %d: %s\n", file.c_str(), error.line,
                 error.message.c_str());
    return;
  }
  save_board(p);
  *p.board = sim::TarnikBoard(state);
  p.board_file = file;
  if (!p.reverse)
    p.board->data_written(p.data, input_clocks_now());
}

void take_mark(Port& p, const std::string& line) {
  const std::uint64_t now = nanos_now();
  if (line.rfind("start ", 0) == 0) {
    p.runs->end(now);
    p.written_in_run = false;
    // At the full rate the port's own access time paces the program (a
    // PC's ISA port takes about a microsecond an access), which QEMU's
    // port does not model: only a rate asked for is held to.
    p.runs->start(line.substr(6), now, p.board->state().violations, 0);
    note_run(p);
  } else if (line.rfind("board ", 0) == 0) {
    p.runs->end(now);
    change_board(p, line.substr(6));
  } else {
    std::fprintf(stderr, "tarnik parport: unknown mark '%s'\n", line.c_str());
  }
}

// What QEMU's debug console writes: the marks, a byte at a time.
void take_mark_bytes(Port& p, const char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] == '\n') {
      take_mark(p, p.mark);
      p.mark.clear();
    } else if (p.mark.size() < 4096) {
      p.mark += bytes[i];
    }
  }
}

void write_back_at_exit() {
  Port& p = port();
  std::lock_guard<std::recursive_mutex> hold(p.lock);
  write_back(p);
}

__attribute__((constructor)) void start() {
  const char* dir = std::getenv("TARNIK_QEMU_PARPORT");
  if (dir == nullptr || *dir == '\0')
    return;
  Port& p = port();
  sim::BoardState state;
  sim::BoardFileError error;
  if (sim::load_board_file(std::string(dir) + "/board.sim", state, error) ==
      sim::BoardFileLoad::bad) {
    std::fprintf(stderr, "tarnik parport: %s/board.sim line %d: %s\n", dir, error.line,
                 error.message.c_str());
    std::exit(1);
  }
  p.board = new sim::TarnikBoard(state);
  p.board_file = std::string(dir) + "/board.sim";
  p.runs = new far_runs::Runs(std::string(dir) + "/runs");
  p.dir = dir;
  std::atexit(write_back_at_exit);
}

bool is_port_path(const char* path) {
  const Port& p = port();
  return !p.dir.empty() && path != nullptr && p.dir + "/parport" == path;
}

bool is_marks_path(const char* path) {
  const Port& p = port();
  return !p.dir.empty() && path != nullptr && p.dir + "/marks" == path;
}

// The marks file is opened for real; its descriptor is remembered.
int opened(const char* path, int fd) {
  if (fd >= 0 && is_marks_path(path)) {
    Port& p = port();
    std::lock_guard<std::recursive_mutex> hold(p.lock);
    p.marks_fd = fd;
  }
  return fd;
}

int open_port() {
  Port& p = port();
  std::lock_guard<std::recursive_mutex> hold(p.lock);
  if (p.fd >= 0) {
    errno = EBUSY;
    return -1;
  }
  static const auto real_open = next<int (*)(const char*, int, ...)>("open");
  p.fd = real_open("/dev/null", O_RDWR | O_CLOEXEC);
  return p.fd;
}

int port_ioctl(Port& p, unsigned long request, void* argument) {
  switch (request) {
    case PPCLAIM:
    case PPEXCL:
      return 0;
    case PPRELEASE:
      write_back(p);
      return 0;
    case PPSETMODE:
      if (*static_cast<int*>(argument) != IEEE1284_MODE_COMPAT) {
        errno = EINVAL;  // a plain port: no EPP or ECP
        return -1;
      }
      return 0;
    case PPWDATA:
      p.data = *static_cast<unsigned char*>(argument);
      p.written_in_run = true;
      if (!p.reverse) {
        p.board->data_written(p.data, input_clocks_now());
        note_run(p);
      }
      return 0;
    case PPRDATA:
      // Reversed, nothing drives the data lines: they float high.
      *static_cast<unsigned char*>(argument) = p.reverse ? 0xFF : p.data;
      return 0;
    case PPRSTATUS:
      *static_cast<unsigned char*>(argument) = p.board->status(input_clocks_now());
      return 0;
    case PPRCONTROL:
      *static_cast<unsigned char*>(argument) = p.control;
      return 0;
    case PPWCONTROL:
      p.control = *static_cast<unsigned char*>(argument);
      return 0;
    case PPFCONTROL: {
      const auto* frob = static_cast<const ppdev_frob_struct*>(argument);
      p.control = static_cast<unsigned char>((p.control & ~frob->mask) | (frob->val & frob->mask));
      return 0;
    }
    case PPDATADIR:
      set_direction(p, *static_cast<int*>(argument) != 0);
      return 0;
    default:
      errno = ENOTTY;
      return -1;
  }
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  if (is_port_path(path))
    return open_port();
  va_list arguments;
  va_start(arguments, flags);
  const auto mode = static_cast<mode_t>(va_arg(arguments, int));
  va_end(arguments);
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  return opened(path, real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  if (is_port_path(path))
    return open_port();
  va_list arguments;
  va_start(arguments, flags);
  const auto mode = static_cast<mode_t>(va_arg(arguments, int));
  va_end(arguments);
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  return opened(path, real(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...) {
  if (is_port_path(path))
    return open_port();
  va_list arguments;
  va_start(arguments, flags);
  const auto mode = static_cast<mode_t>(va_arg(arguments, int));
  va_end(arguments);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return opened(path, real(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...) {
  if (is_port_path(path))
    return open_port();
  va_list arguments;
  va_start(arguments, flags);
  const auto mode = static_cast<mode_t>(va_arg(arguments, int));
  va_end(arguments);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return opened(path, real(dirfd, path, flags, mode));
}

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  Port& p = port();
  {
    std::lock_guard<std::recursive_mutex> hold(p.lock);
    if (fd >= 0 && fd == p.fd)
      return port_ioctl(p, request, argument);
  }
  static const auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
  return real(fd, request, argument);
}

ssize_t write(int fd, const void* bytes, size_t length) {
  Port& p = port();
  if (fd >= 0 && fd == p.marks_fd) {
    std::lock_guard<std::recursive_mutex> hold(p.lock);
    if (p.board != nullptr)
      take_mark_bytes(p, static_cast<const char*>(bytes), length);
  }
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, bytes, length);
}

ssize_t writev(int fd, const iovec* pieces, int count) {
  Port& p = port();
  if (fd >= 0 && fd == p.marks_fd) {
    std::lock_guard<std::recursive_mutex> hold(p.lock);
    for (int i = 0; i < count && p.board != nullptr; ++i)
      take_mark_bytes(p, static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
  }
  static const auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
  return real(fd, pieces, count);
}

int close(int fd) {
  Port& p = port();
  {
    std::lock_guard<std::recursive_mutex> hold(p.lock);
    if (fd >= 0 && fd == p.fd) {
      write_back(p);
      p.fd = -1;
    }
    if (fd >= 0 && fd == p.marks_fd)
      p.marks_fd = -1;
  }
  static const auto real = next<int (*)(int)>("close");
  return real(fd);
}

}  // extern "C"
