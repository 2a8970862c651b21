// Preloaded into the unmodified real-PC programs, this library plays the
// kernel's part of ppdev: the /proc listing of parallel ports comes from a
// scratch tree, and /dev/parportN opens a port with the virtual TARNIK on
// its lines (on the real clock) instead of a device. The programs' own
// code, from the platform calls down to open and ioctl, is what runs.
//
// TARNIK_FAKE_KERNEL names the scratch directory:
//   <dir>/proc/sys/dev/parport/...   the listing, read in place of /proc's
//   <dir>/ports                      "N" a line: the /dev/parportN that exist
//   <dir>/board.sim                  the board, in the board-file format,
//                                    loaded at start, written back at exit
//   <dir>/fail-after                 optional: data writes and status reads
//                                    after this many fail with EIO
//   <dir>/loaded                     made at start: the library is in place
// A /dev/parport* not listed in <dir>/ports is missing (ENOENT): a real
// port is never opened while the library is loaded.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "pit/pit.h"
#include "sim/board.h"
#include "sim/board_file.h"

namespace {

constexpr char kListing[] = "/proc/sys/dev/parport";
constexpr char kDevices[] = "/dev/parport";

struct FakeKernel {
  std::string dir;
  std::set<int> ports;
  sim::TarnikBoard* board = nullptr;
  std::set<int> open_fds;
  bool board_loaded = false;
  long fail_after = -1;
  long transfers = 0;
};

FakeKernel& kernel() {
  static FakeKernel* the_kernel = new FakeKernel;  // outlives every exit handler
  return *the_kernel;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::uint64_t input_clocks_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * pit::kInputClockHz +
         static_cast<std::uint64_t>(now.tv_nsec) * pit::kInputClockHz / 1000000000u;
}

bool starts_with(const char* text, const char* stem) {
  return text != nullptr && std::strncmp(text, stem, std::strlen(stem)) == 0;
}

// The path the program meant, moved into the scratch tree when it is the
// listing's.
std::string redirected(const char* path) {
  if (!kernel().dir.empty() && starts_with(path, kListing))
    return kernel().dir + path;
  return path;
}

// -1: not a parallel port device; else its N.
int device_number(const char* path) {
  if (!starts_with(path, kDevices))
    return -1;
  const char* digits = path + std::strlen(kDevices);
  if (*digits == '\0')
    return -1;
  int number = 0;
  for (; *digits != '\0'; ++digits) {
    if (*digits < '0' || *digits > '9')
      return -1;
    number = number * 10 + (*digits - '0');
  }
  return number;
}

// The mode argument of open, openat and open64, there only with O_CREAT.
#define TAKE_MODE(flags, mode)                            \
  do {                                                    \
    if ((flags)&O_CREAT) {                                \
      va_list arguments;                                  \
      va_start(arguments, flags);                         \
      mode = static_cast<mode_t>(va_arg(arguments, int)); \
      va_end(arguments);                                  \
    }                                                     \
  } while (false)

int open_device(const char* path, int flags, mode_t mode, const char* real_name) {
  const int number = device_number(path);
  if (number < 0 || kernel().dir.empty())
    return next<int (*)(const char*, int, ...)>(real_name)(path, flags, mode);
  if (kernel().ports.count(number) == 0) {
    errno = ENOENT;
    return -1;
  }
  // A descriptor of its own, so that it is unique and closes like any other.
  const int fd = next<int (*)(const char*, int, ...)>(real_name)("/dev/null", O_RDWR, 0);
  if (fd >= 0)
    kernel().open_fds.insert(fd);
  return fd;
}

void write_board_back() {
  FakeKernel& k = kernel();
  if (!k.board_loaded)
    return;
  k.board->finish(input_clocks_now());
  std::string why;
  if (!sim::save_board_file(k.dir + "/board.sim", k.board->state(), why))
    std::fprintf(stderr, "fake kernel: board not written back: %s\n", why.c_str());
}

__attribute__((constructor)) void start_fake_kernel() {
  const char* dir = std::getenv("TARNIK_FAKE_KERNEL");
  if (dir == nullptr || *dir == '\0')
    return;
  FakeKernel& k = kernel();
  k.dir = dir;
  std::ifstream ports(k.dir + "/ports");
  for (int number; ports >> number;)
    k.ports.insert(number);
  std::ifstream(k.dir + "/fail-after") >> k.fail_after;
  sim::BoardState state;
  sim::BoardFileError error;
  if (sim::load_board_file(k.dir + "/board.sim", state, error) == sim::BoardFileLoad::bad) {
    std::fprintf(stderr, "fake kernel: %s\n", error.message.c_str());
    std::_Exit(125);
  }
  k.board = new sim::TarnikBoard(state);
  k.board_loaded = true;
  std::atexit(write_board_back);
  std::ofstream(k.dir + "/loaded") << "1\n";
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode);
  return open_device(path, flags, mode, "open");
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode);
  return open_device(path, flags, mode, "open64");
}

FILE* fopen(const char* path, const char* mode) {
  return next<FILE* (*)(const char*, const char*)>("fopen")(redirected(path).c_str(), mode);
}

FILE* fopen64(const char* path, const char* mode) {
  return next<FILE* (*)(const char*, const char*)>("fopen64")(redirected(path).c_str(), mode);
}

// The standard library opens directories with openat.
int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode);
  return next<int (*)(int, const char*, int, ...)>("openat")(dirfd, redirected(path).c_str(), flags,
                                                             mode);
}

DIR* opendir(const char* path) {
  return next<DIR* (*)(const char*)>("opendir")(redirected(path).c_str());
}

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  FakeKernel& k = kernel();
  if (k.open_fds.count(fd) == 0)
    return next<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, argument);
  const bool transfer = request == PPWDATA || request == PPRSTATUS;
  if (transfer && k.fail_after >= 0 && k.transfers++ >= k.fail_after) {
    errno = EIO;
    return -1;
  }
  switch (request) {
    case PPEXCL:
    case PPCLAIM:
    case PPRELEASE:
    case PPDATADIR:
      return 0;
    case PPWDATA:
      k.board->data_written(*static_cast<unsigned char*>(argument), input_clocks_now());
      return 0;
    case PPRSTATUS:
      *static_cast<unsigned char*>(argument) = k.board->status(input_clocks_now());
      return 0;
    default:
      errno = ENOTTY;
      return -1;
  }
}

int close(int fd) {
  kernel().open_fds.erase(fd);
  return next<int (*)(int)>("close")(fd);
}

}  // extern "C"
