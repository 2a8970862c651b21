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
// and the library writes:
//   <dir>/lines        a line at each change of the data lines' direction
//                      and one at the end: "data 0xNN forward|reverse",
//                      the last led by "end "
//
// What this QEMU mode does to the lines: it raises no interrupts (the
// programs poll, so nothing waits on one), and it leaves out a data write
// that repeats the last value (no line changes, so the board loses no
// edge). With the data lines reversed the port's drivers are off: writes
// are latched, not driven, as on a PC's port.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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
  unsigned char data = 0;
  unsigned char control = 0x0C;  // nInit high, as after a reset
  bool reverse = false;
  bool written_back = false;
};

Port& port() {
  static Port* the_port = new Port;  // outlives every exit handler
  return *the_port;
}

std::uint64_t input_clocks_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * pit::kInputClockHz +
         static_cast<std::uint64_t>(now.tv_nsec) * pit::kInputClockHz / 1000000000u;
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
}

void write_back(Port& p) {
  if (p.board == nullptr || p.written_back)
    return;
  p.written_back = true;
  p.board->finish(input_clocks_now());
  note_lines(p, "end ");
  std::string why;
  if (!sim::save_board_file(p.dir + "/board.sim", p.board->state(), why))
    std::fprintf(stderr, "tarnik parport: board not written back: %s\n", why.c_str());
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
  p.dir = dir;
  std::atexit(write_back_at_exit);
}

bool is_port_path(const char* path) {
  const Port& p = port();
  return !p.dir.empty() && path != nullptr && p.dir + "/parport" == path;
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
      if (!p.reverse)
        p.board->data_written(p.data, input_clocks_now());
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
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  if (is_port_path(path))
    return open_port();
  va_list arguments;
  va_start(arguments, flags);
  const auto mode = static_cast<mode_t>(va_arg(arguments, int));
  va_end(arguments);
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  if (is_port_path(path))
    return open_port();
  va_list arguments;
  va_start(arguments, flags);
  const auto mode = static_cast<mode_t>(va_arg(arguments, int));
  va_end(arguments);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  if (is_port_path(path))
    return open_port();
  va_list arguments;
  va_start(arguments, flags);
  const auto mode = static_cast<mode_t>(va_arg(arguments, int));
  va_end(arguments);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return real(dirfd, path, flags, mode);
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

int close(int fd) {
  Port& p = port();
  {
    std::lock_guard<std::recursive_mutex> hold(p.lock);
    if (fd >= 0 && fd == p.fd) {
      write_back(p);
      p.fd = -1;
    }
  }
  static const auto real = next<int (*)(int)>("close");
  return real(fd);
}

}  // extern "C"
