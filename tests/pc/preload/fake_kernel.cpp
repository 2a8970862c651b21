// Preloaded into the unmodified real-PC programs, this library plays the
// kernel's part below them: the /proc listing of parallel ports and what
// /sys holds come from a scratch tree; /dev/parportN opens a port, and
// /dev/gpiochipN a GPIO chip, with the virtual TARNIK on its lines (on the
// real clock) instead of a device. The programs' own code, and the real
// libgpiod's, from the platform calls down to open, stat and ioctl, is
// what runs.
//
// It fails closed: every way there is to open a file goes through it, and a
// parallel port, GPIO chip, USB device or raw I/O device it did not make is
// refused, whatever name leads to it; so is a ppdev, GPIO or USB ioctl on a
// descriptor it does not know. A real device is never touched while it is
// loaded.
//
// TARNIK_FAKE_KERNEL names the scratch directory:
//   <dir>/proc/sys/dev/parport/...   the listing, read in place of /proc's
//   <dir>/ports                      "N" a line: the /dev/parportN that exist
//   <dir>/gpiochips                  "N LABEL LINES BIAS" a line: the
//                                    /dev/gpiochipN that exist; BIAS is
//                                    pulls, no-pulls or refused (a kernel
//                                    before 5.5, uAPI v1 only)
//   <dir>/gpio-wiring                optional, "N SDI SCLK MODE SDO [FILE]"
//                                    a line: a board on those lines of
//                                    gpiochipN, board.sim's, or with FILE
//                                    one of its own, <dir>/FILE, written
//                                    back at exit only by the process that
//                                    requested lines of that chip (without
//                                    the file no chip has a board)
//   <dir>/board.sim                  the board, in the board-file format,
//                                    loaded at start, written back at exit
//   <dir>/parport-boards             optional, "N FILE" a line: parportN
//                                    has a board of its own, <dir>/FILE,
//                                    written back at exit only by the
//                                    process that claimed the port (a
//                                    tray: one worker a port)
//   <dir>/held                       optional, "N" a line: ports another
//                                    program holds (PPCLAIM fails with
//                                    ENXIO, as ppdev's does then)
//   <dir>/denied                     optional, "N GID" a line: /dev/parportN
//                                    is group GID's (mode 0660) and this
//                                    user may not open it: open and access
//                                    fail with EACCES, as for a user not in
//                                    the group
//   <dir>/fail-after                 optional: transfers (ppdev data writes
//                                    and status reads, GPIO gets and sets)
//                                    after this many fail with EIO
//   <dir>/id-at                      optional, "N ID": the board's device
//                                    answers with ID from transfer N on
//                                    (another device put on the lines in
//                                    the middle of a run)
//   <dir>/signal-at                  optional, "N SIGNAL": the signal
//                                    (by number) is raised in the program
//                                    as transfer N is made, so that a test
//                                    chooses the very point of a run where
//                                    it comes
// and the library writes:
//   <dir>/loaded                     at start: the library is in place
//   <dir>/served                     each device it opened, a line
//   <dir>/refused                    each device or ioctl it refused
//   <dir>/gpio-lines                 at exit: every line ever requested
//                                    (see EmulatedGpio::describe_lines)
//   <dir>/parport-lines              at each PPRELEASE, a line "data 0xNN
//                                    forward|reverse": the data lines as
//                                    the program lets the port go (written
//                                    at once: a signal's end runs no exit
//                                    handler)
//   <dir>/released                   as the program lets each device go,
//                                    written at once too: "parportN data
//                                    0xNN forward|reverse" at PPRELEASE,
//                                    the lines of a GPIO line request as
//                                    its descriptor is closed (as in
//                                    gpio-lines), and "close parportN" or
//                                    "close gpiochipN" as a device's own
//                                    descriptor is (several processes, as
//                                    a tray's workers, add to it)
//   <dir>/sys/...                    the sysfs entries of its GPIO chips
//   <dir>/dev/gpiochipN              what a listing of /dev shows
//
// The library defines the very functions that the fortified headers wrap.
#undef _FORTIFY_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emulated_gpio.h"
#include "ppdev_model.h"
#include "pit/pit.h"
#include "sim/board.h"
#include "sim/board_file.h"

namespace {

// The character devices' major numbers: ppdev's is fixed; the GPIO chips'
// is given out at boot, and this is the one a PC usually gets.
constexpr unsigned kParportMajor = 99;
constexpr unsigned kGpioMajor = 254;
constexpr unsigned kUsbDeviceMajor = 189;
constexpr unsigned kUsbMajor = 180;
constexpr unsigned kMemMajor = 1;  // /dev/mem 1:1, /dev/port 1:4

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenatFunction = int (*)(int, const char*, int, ...);

int real_open(const char* path, int flags, mode_t mode = 0) {
  static const auto function = next<OpenFunction>("open");
  return function(path, flags, mode);
}

enum class Descriptor { parport, gpio_chip };

// A parallel port with a board of its own, and its data register.
struct OwnBoardPort {
  std::string file;
  sim::TarnikBoard* board = nullptr;
  fake::PpdevPort lines = {};
  bool claimed = false;
};

struct FakeKernel {
  std::string dir;  // empty: not configured, every device is refused
  std::set<int> ports;
  std::set<int> held;
  std::map<int, unsigned> denied;                         // parportN: the group its node is
  std::map<int, std::pair<Descriptor, int>> descriptors;  // fd: what and which
  std::unique_ptr<fake::EmulatedGpio> gpio;
  sim::TarnikBoard* board = nullptr;
  bool board_loaded = false;
  long fail_after = -1;
  long transfers = 0;
  long signal_at = -1;
  int signal = 0;
  long id_at = -1;
  int new_id = 0;
  long transfers_made = 0;
  // The shared board's parallel port.
  fake::PpdevPort parport;
  std::map<int, OwnBoardPort> own_boards;                                    // by parportN
  std::map<int, std::pair<std::string, sim::TarnikBoard*>> own_chip_boards;  // by gpiochipN
};

FakeKernel& kernel() {
  static FakeKernel* the_kernel = new FakeKernel;  // outlives every exit handler
  return *the_kernel;
}

std::uint64_t input_clocks_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * pit::kInputClockHz +
         static_cast<std::uint64_t>(now.tv_nsec) * pit::kInputClockHz / 1000000000u;
}

bool transfer_allowed() {
  FakeKernel& k = kernel();
  if (k.id_at >= 0 && k.transfers_made == k.id_at)
    k.board->state().id = static_cast<std::uint8_t>(k.new_id);
  if (k.signal != 0 && k.transfers_made == k.signal_at)
    raise(k.signal);
  ++k.transfers_made;
  return k.fail_after < 0 || k.transfers++ < k.fail_after;
}

// One line appended to a file of the scratch directory, through the real
// calls (the file streams would come back through this library).
void note(const char* file, const std::string& line) {
  FakeKernel& k = kernel();
  if (k.dir.empty())
    return;
  const int saved_errno = errno;
  const int fd =
      real_open((k.dir + "/" + file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
      // Nothing to do: the test finds the line missing.
    }
    close(fd);
  }
  errno = saved_errno;
}

int refuse(const std::string& what, int error_number = ENOENT) {
  note("refused", what);
  errno = error_number;
  return -1;
}

bool starts_with(const std::string& text, const char* stem) {
  return text.compare(0, std::strlen(stem), stem) == 0;
}

// `path` made absolute (from the working directory, or the directory of
// `dirfd`) and clean of ".", ".." and doubled slashes, without following
// links: the name the program meant.
std::string absolute(int dirfd, const char* path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    char base[PATH_MAX] = "";
    if (dirfd == AT_FDCWD) {
      if (getcwd(base, sizeof base) == nullptr)
        base[0] = '\0';
    } else {
      const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
      const ssize_t got = readlink(link.c_str(), base, sizeof base - 1);
      base[got > 0 ? got : 0] = '\0';
    }
    whole = std::string(base) + "/" + whole;
  }
  std::vector<std::string> parts;
  std::stringstream walk(whole);
  for (std::string part; std::getline(walk, part, '/');) {
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string clean;
  for (const std::string& part : parts)
    clean += "/" + part;
  return clean.empty() ? "/" : clean;
}

// The N of "<stem>N", or -1 for anything else.
int number_after(const std::string& path, const char* stem) {
  if (!starts_with(path, stem) || path.size() == std::strlen(stem) ||
      path.size() > std::strlen(stem) + 6)
    return -1;
  int number = 0;
  for (std::size_t i = std::strlen(stem); i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9')
      return -1;
    number = number * 10 + (path[i] - '0');
  }
  return number;
}

// What a name leads to, as far as this library is concerned.
struct Target {
  enum Kind { plain, redirected, parport, gpio_chip, forbidden } kind = plain;
  std::string path;  // the path to use (redirected: in the scratch tree)
  int number = -1;   // parport, gpio_chip: N, -1 when there is no such device
};

// `name` with its directories' links and its own resolved, as far as they
// exist: where an open would really lead.
std::string resolved_name(std::string name) {
  static const auto real_realpath = next<char* (*)(const char*, char*)>("realpath");
  static const auto real_lstat = next<int (*)(const char*, struct stat*)>("lstat");
  for (int hops = 0; hops < 16; ++hops) {
    const std::size_t slash = name.rfind('/');
    std::string parent = name.substr(0, slash);
    char canonical[PATH_MAX];
    if (!parent.empty() && real_realpath(parent.c_str(), canonical) != nullptr)
      parent = canonical;
    name = (parent == "/" ? "" : parent) + name.substr(slash);
    struct stat st {};
    char link[PATH_MAX];
    if (real_lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      break;
    const ssize_t got = readlink(name.c_str(), link, sizeof link - 1);
    if (got <= 0)
      break;
    link[got] = '\0';
    name = link[0] == '/' ? absolute(AT_FDCWD, link)
                          : absolute(AT_FDCWD, (parent + "/" + link).c_str());
  }
  return name;
}

Target target_of(int dirfd, const char* path) {
  FakeKernel& k = kernel();
  Target target;
  target.path = path;
  if (path == nullptr)
    return target;
  std::string name = absolute(dirfd, path);
  // A link in a place of the program's own may lead to a device.
  if (!starts_with(name, "/dev/") && !starts_with(name, "/sys") && !starts_with(name, "/proc/")) {
    const std::string leads_to = resolved_name(name);
    if (starts_with(leads_to, "/dev/"))
      name = leads_to;
  }
  if (starts_with(name, "/dev/parport")) {
    target.kind = Target::parport;
    target.path = name;
    const int number = number_after(name, "/dev/parport");
    target.number = k.ports.count(number) != 0 ? number : -1;
  } else if (starts_with(name, "/dev/gpiochip")) {
    target.kind = Target::gpio_chip;
    target.path = name;
    const int number = number_after(name, "/dev/gpiochip");
    target.number = k.gpio && k.gpio->has_chip(number) ? number : -1;
  } else if (starts_with(name, "/dev/bus/usb") || starts_with(name, "/dev/usb") ||
             starts_with(name, "/proc/bus/usb") || name == "/dev/port" || name == "/dev/mem") {
    target.kind = Target::forbidden;
    target.path = name;
  } else if (!k.dir.empty() && name == "/dev") {
    // Listed, /dev shows the devices the library made and nothing else.
    target.kind = Target::redirected;
    target.path = k.dir + name;
  } else if (!k.dir.empty() && (name == "/sys" || starts_with(name, "/sys/") ||
                                starts_with(name, "/proc/sys/dev/parport"))) {
    target.kind = Target::redirected;
    target.path = k.dir + name;
  }
  return target;
}

// A device of the kinds the library keeps to itself.
bool protected_device(const struct stat& st) {
  if (!S_ISCHR(st.st_mode))
    return false;
  const unsigned major_number = major(st.st_rdev);
  const unsigned minor_number = minor(st.st_rdev);
  if (major_number == kParportMajor || major_number == kUsbDeviceMajor ||
      major_number == kUsbMajor ||
      (major_number == kMemMajor && (minor_number == 1 || minor_number == 4)))
    return true;
  // A GPIO chip, whatever major it got: the real /sys says so.
  static const auto real_realpath = next<char* (*)(const char*, char*)>("realpath");
  const std::string link = "/sys/dev/char/" + std::to_string(major_number) + ":" +
                           std::to_string(minor_number) + "/subsystem";
  char resolved[PATH_MAX];
  return real_realpath(link.c_str(), resolved) != nullptr &&
         std::strcmp(resolved, "/sys/bus/gpio") == 0;
}

// A descriptor of its own for a device, so that it is unique and closes
// like any other.
int new_descriptor() {
  return real_open("/dev/null", O_RDWR | O_CLOEXEC);
}

int open_target(const Target& target, const std::string& shown,
                const std::function<int(const char*)>& open_real) {
  FakeKernel& k = kernel();
  switch (target.kind) {
    case Target::parport:
    case Target::gpio_chip: {
      if (target.number < 0)
        return refuse("open " + shown);
      if (target.kind == Target::parport && k.denied.count(target.number) != 0) {
        errno = EACCES;
        return -1;
      }
      const int fd = new_descriptor();
      if (fd >= 0) {
        k.descriptors[fd] = {
            target.kind == Target::parport ? Descriptor::parport : Descriptor::gpio_chip,
            target.number};
        note("served", "open " + target.path);
      }
      return fd;
    }
    case Target::forbidden:
      return refuse("open " + shown);
    case Target::redirected:
    case Target::plain:
      break;
  }
  const int fd = open_real(target.path.c_str());
  if (fd < 0)
    return fd;
  struct stat st {};
  if (fstat(fd, &st) == 0 && protected_device(st)) {
    close(fd);
    return refuse("open " + shown + " (a real device)");
  }
  return fd;
}

int open_at(int dirfd, const char* path, int flags, mode_t mode) {
  static const auto real_openat = next<OpenatFunction>("openat");
  return open_target(target_of(dirfd, path), path == nullptr ? "(null)" : path,
                     [&](const char* use) { return real_openat(dirfd, use, flags, mode); });
}

FILE* fopen_with(const char* name, const char* path, const char* mode) {
  const Target target = target_of(AT_FDCWD, path);
  if (target.kind == Target::parport || target.kind == Target::gpio_chip ||
      target.kind == Target::forbidden) {
    refuse(std::string("fopen ") + path);
    return nullptr;
  }
  FILE* file = next<FILE* (*)(const char*, const char*)>(name)(target.path.c_str(), mode);
  struct stat st {};
  if (file != nullptr && fstat(fileno(file), &st) == 0 && protected_device(st)) {
    fclose(file);
    refuse(std::string("fopen ") + path + " (a real device)");
    return nullptr;
  }
  return file;
}

// The mode argument of open and openat, there only when a file may be made.
#define TAKE_MODE(flags, mode)                                        \
  do {                                                                \
    if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) { \
      va_list arguments;                                              \
      va_start(arguments, flags);                                     \
      mode = static_cast<mode_t>(va_arg(arguments, int));             \
      va_end(arguments);                                              \
    }                                                                 \
  } while (false)

// What stat says of a device the library made.
void device_status(const Target& target, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
  if (target.kind == Target::parport && kernel().denied.count(target.number) != 0)
    st->st_gid = kernel().denied.at(target.number);
  st->st_rdev = makedev(target.kind == Target::parport ? kParportMajor : kGpioMajor,
                        static_cast<unsigned>(target.number));
  st->st_nlink = 1;
  st->st_blksize = 4096;
}

template <typename Real>
int stat_with(int dirfd, const char* path, struct stat* st, Real real) {
  const Target target = target_of(dirfd, path);
  switch (target.kind) {
    case Target::parport:
    case Target::gpio_chip:
      if (target.number < 0) {
        errno = ENOENT;
        return -1;
      }
      device_status(target, st);
      return 0;
    case Target::forbidden:
      return refuse(std::string("stat ") + path);
    default:
      return real(target.path.c_str());
  }
}

char* realpath_with(const char* path, char* resolved) {
  static const auto real_realpath = next<char* (*)(const char*, char*)>("realpath");
  const Target target = target_of(AT_FDCWD, path);
  std::string answer;
  switch (target.kind) {
    case Target::parport:
    case Target::gpio_chip:
      if (target.number < 0) {
        errno = ENOENT;
        return nullptr;
      }
      answer = target.path;
      break;
    case Target::forbidden:
      refuse(std::string("realpath ") + path);
      return nullptr;
    case Target::redirected: {
      // Resolved in the scratch tree, then named as the program knows it.
      char inside[PATH_MAX];
      if (real_realpath(target.path.c_str(), inside) == nullptr)
        return nullptr;
      answer = inside;
      const std::string& dir = kernel().dir;
      if (answer.compare(0, dir.size(), dir) == 0)
        answer.erase(0, dir.size());
      break;
    }
    case Target::plain:
      return real_realpath(path, resolved);
  }
  if (resolved == nullptr)
    return strdup(answer.c_str());
  std::strncpy(resolved, answer.c_str(), PATH_MAX - 1);
  resolved[PATH_MAX - 1] = '\0';
  return resolved;
}

// The kind of an ioctl by its type byte: ppdev's, GPIO's and usbfs'.
bool device_ioctl(unsigned long request) {
  const unsigned type = _IOC_TYPE(request);
  return type == PP_IOCTL || type == 0xB4 || type == 'U';
}

int parport_ioctl(int number, unsigned long request, void* argument) {
  FakeKernel& k = kernel();
  if (request == PPCLAIM && k.held.count(number) != 0) {
    errno = ENXIO;  // the port's exclusive user is another program
    return -1;
  }
  // A port with a board of its own has its own lines; the others share
  // board.sim's.
  const auto own = k.own_boards.find(number);
  const bool has_own = own != k.own_boards.end();
  sim::TarnikBoard* board = has_own ? own->second.board : k.board;
  fake::PpdevPort& port = has_own ? own->second.lines : k.parport;
  const bool transfer = request == PPWDATA || request == PPRSTATUS;
  if (transfer && !transfer_allowed()) {
    errno = EIO;
    return -1;
  }
  if (request == PPCLAIM && has_own)
    own->second.claimed = true;
  if (request == PPRELEASE) {
    note("parport-lines", port.lines_text());
    note("released", "parport" + std::to_string(number) + " " + port.lines_text());
  }
  return port.ioctl(*board, request, argument, input_clocks_now());
}

void write_back() {
  FakeKernel& k = kernel();
  if (!k.board_loaded)
    return;
  k.board->finish(input_clocks_now());
  std::string why;
  if (!sim::save_board_file(k.dir + "/board.sim", k.board->state(), why))
    std::fprintf(stderr, "fake kernel: board not written back: %s\n", why.c_str());
  for (auto& [number, port] : k.own_boards) {
    if (!port.claimed)
      continue;  // another process's port
    port.board->finish(input_clocks_now());
    if (!sim::save_board_file(k.dir + "/" + port.file, port.board->state(), why))
      std::fprintf(stderr, "fake kernel: %s not written back: %s\n", port.file.c_str(),
                   why.c_str());
  }
  for (auto& [number, own] : k.own_chip_boards) {
    if (!k.gpio->ever_requested(number))
      continue;  // another process's chip
    own.second->finish(input_clocks_now());
    if (!sim::save_board_file(k.dir + "/" + own.first, own.second->state(), why))
      std::fprintf(stderr, "fake kernel: %s not written back: %s\n", own.first.c_str(),
                   why.c_str());
  }
  if (k.gpio) {
    std::ofstream lines(k.dir + "/gpio-lines", std::ios::trunc);
    lines << k.gpio->describe_lines();
  }
}

[[noreturn]] void bad_setup(const std::string& why) {
  std::fprintf(stderr, "fake kernel: %s\n", why.c_str());
  std::_Exit(125);
}

// The chips of <dir>/gpiochips, and their entries in the scratch /sys as
// the kernel makes them: the device under /sys/devices with its "dev"
// numbers and its "subsystem" link to the GPIO bus, linked from the bus's
// device list and from /sys/dev/char/MAJOR:MINOR.
std::map<int, fake::GpioChip> load_chips(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<int, fake::GpioChip> chips;
  std::ifstream list(dir + "/gpiochips");
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    fake::GpioChip chip;
    unsigned count = 0;
    std::string bias;
    if (!(fields >> chip.number >> chip.label >> count >> bias) || chip.number < 0)
      bad_setup("gpiochips: not 'N LABEL LINES BIAS': " + line);
    if (bias == "pulls")
      chip.bias = fake::Bias::pulls;
    else if (bias == "no-pulls")
      chip.bias = fake::Bias::no_pulls;
    else if (bias == "refused")
      chip.bias = fake::Bias::refused;
    else
      bad_setup("gpiochips: unknown bias '" + bias + "'");
    chip.lines.resize(count);
    const std::string name = "gpiochip" + std::to_string(chip.number);
    const std::string device = dir + "/sys/devices/platform/emulated-gpio/" + name;
    fs::create_directories(device);
    // Replaced whole, never truncated in place: every process this library
    // is loaded into (a tray's workers at once) makes the tree anew, while
    // the others may be reading it.
    const std::string numbers = device + "/dev.tmp." + std::to_string(getpid());
    std::ofstream(numbers) << kGpioMajor << ":" << chip.number << "\n";
    fs::rename(numbers, device + "/dev");
    std::error_code ignored;
    fs::create_directory_symlink("../../../../bus/gpio", device + "/subsystem", ignored);
    fs::create_directories(dir + "/sys/bus/gpio/devices");
    fs::create_directory_symlink("../../../devices/platform/emulated-gpio/" + name,
                                 dir + "/sys/bus/gpio/devices/" + name, ignored);
    fs::create_directories(dir + "/sys/dev/char");
    fs::create_directory_symlink(
        "../../devices/platform/emulated-gpio/" + name,
        dir + "/sys/dev/char/" + std::to_string(kGpioMajor) + ":" + std::to_string(chip.number),
        ignored);
    fs::create_directories(dir + "/dev");
    std::ofstream(dir + "/dev/" + name);
    chips[chip.number] = chip;
  }
  return chips;
}

__attribute__((constructor)) void start_fake_kernel() {
  const char* given = std::getenv("TARNIK_FAKE_KERNEL");
  if (given == nullptr || *given == '\0')
    return;
  // Its own name, links resolved, so that what resolves into it is known.
  static const auto real_realpath = next<char* (*)(const char*, char*)>("realpath");
  char canonical[PATH_MAX];
  if (real_realpath(given, canonical) == nullptr)
    bad_setup(std::string("no directory ") + given);
  const char* dir = canonical;
  FakeKernel& k = kernel();
  std::map<int, fake::GpioChip> chips = load_chips(dir);
  sim::BoardState state;
  sim::BoardFileError error;
  if (sim::load_board_file(std::string(dir) + "/board.sim", state, error) ==
      sim::BoardFileLoad::bad)
    bad_setup(error.message);
  k.board = new sim::TarnikBoard(state);
  k.board_loaded = true;
  std::vector<fake::GpioWiring> wirings;
  std::ifstream wiring_lines(std::string(dir) + "/gpio-wiring");
  for (std::string line; std::getline(wiring_lines, line);) {
    std::istringstream fields(line);
    fake::GpioWiring wiring;
    std::string file;
    if (!(fields >> wiring.chip >> wiring.sdi >> wiring.sclk >> wiring.mode >> wiring.sdo))
      bad_setup("gpio-wiring: not 'N SDI SCLK MODE SDO [FILE]': " + line);
    fields >> file;
    const auto chip = chips.find(wiring.chip);
    if (chip == chips.end())
      bad_setup("gpio-wiring: no gpiochip" + std::to_string(wiring.chip));
    for (const unsigned offset : {wiring.sdi, wiring.sclk, wiring.mode, wiring.sdo}) {
      if (offset >= chip->second.lines.size())
        bad_setup("gpio-wiring: no line " + std::to_string(offset));
    }
    for (const fake::GpioWiring& other : wirings) {
      if (other.chip == wiring.chip)
        bad_setup("gpio-wiring: two boards on gpiochip" + std::to_string(wiring.chip));
    }
    wiring.board = k.board;
    if (!file.empty()) {
      sim::BoardState own;
      if (file.find('/') != std::string::npos ||
          sim::load_board_file(std::string(dir) + "/" + file, own, error) ==
              sim::BoardFileLoad::bad)
        bad_setup("gpio-wiring: " + file + ": " + error.message);
      wiring.board = new sim::TarnikBoard(own);
      k.own_chip_boards[wiring.chip] = {file, wiring.board};
    } else if (!wirings.empty()) {
      bad_setup("gpio-wiring: only one chip may share board.sim; give the others a FILE");
    }
    wirings.push_back(wiring);
  }
  std::ifstream ports(std::string(dir) + "/ports");
  for (int number; ports >> number;)
    k.ports.insert(number);
  std::ifstream held(std::string(dir) + "/held");
  for (int number; held >> number;)
    k.held.insert(number);
  std::ifstream denied(std::string(dir) + "/denied");
  for (int number; denied >> number;)
    denied >> k.denied[number];
  std::ifstream(std::string(dir) + "/fail-after") >> k.fail_after;
  std::ifstream(std::string(dir) + "/signal-at") >> k.signal_at >> k.signal;
  std::ifstream(std::string(dir) + "/id-at") >> k.id_at >> k.new_id;
  std::ifstream own_boards(std::string(dir) + "/parport-boards");
  int own_number = 0;
  for (std::string file; own_boards >> own_number >> file;) {
    sim::BoardState own;
    if (file.find('/') != std::string::npos ||
        sim::load_board_file(std::string(dir) + "/" + file, own, error) == sim::BoardFileLoad::bad)
      bad_setup("parport-boards: " + file + ": " + error.message);
    k.own_boards[own_number] = OwnBoardPort{file, new sim::TarnikBoard(own)};
  }
  k.gpio = std::make_unique<fake::EmulatedGpio>(std::move(chips), std::move(wirings),
                                                input_clocks_now, transfer_allowed);
  std::filesystem::create_directories(std::string(dir) + "/dev");
  k.dir = dir;  // from here on, /sys and the listings come from the scratch tree
  std::atexit(write_back);
  std::ofstream(k.dir + "/loaded") << "1\n";
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode);
  return open_at(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode);
  return open_at(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode);
  return open_at(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode);
  return open_at(dirfd, path, flags, mode);
}

// What the fortified headers call for an open whose flags the compiler
// can't see (they never make a file, so there is no mode).
int __open_2(const char* path, int flags) {
  return open_at(AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags) {
  return open_at(AT_FDCWD, path, flags, 0);
}

int __openat_2(int dirfd, const char* path, int flags) {
  return open_at(dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  return open_at(dirfd, path, flags, 0);
}

int creat(const char* path, mode_t mode) {
  return open_at(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
  return open_at(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

FILE* fopen(const char* path, const char* mode) {
  return fopen_with("fopen", path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  return fopen_with("fopen64", path, mode);
}

DIR* opendir(const char* path) {
  const Target target = target_of(AT_FDCWD, path);
  if (target.kind == Target::forbidden) {
    refuse(std::string("opendir ") + path);
    return nullptr;
  }
  return next<DIR* (*)(const char*)>("opendir")(target.path.c_str());
}

// libgpiod 1.6 finds the chips with scandir, whose own opendir is not
// this library's.
int scandir(const char* path, dirent*** entries, int (*filter)(const dirent*),
            int (*compare)(const dirent**, const dirent**)) {
  using Scandir = int (*)(const char*, dirent***, int (*)(const dirent*),
                          int (*)(const dirent**, const dirent**));
  const Target target = target_of(AT_FDCWD, path);
  if (target.kind == Target::forbidden)
    return refuse(std::string("scandir ") + path);
  return next<Scandir>("scandir")(target.path.c_str(), entries, filter, compare);
}

int stat(const char* path, struct stat* st) noexcept {
  static const auto real = next<int (*)(const char*, struct stat*)>("stat");
  return stat_with(AT_FDCWD, path, st, [&](const char* use) { return real(use, st); });
}

// A link is a link to lstat, wherever it leads.
int lstat(const char* path, struct stat* st) noexcept {
  static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
  if (real(path, st) == 0 && S_ISLNK(st->st_mode))
    return 0;
  return stat_with(AT_FDCWD, path, st, [&](const char* use) { return real(use, st); });
}

int stat64(const char* path, struct stat64* st) noexcept {
  static const auto real = next<int (*)(const char*, struct stat64*)>("stat64");
  return stat_with(AT_FDCWD, path, reinterpret_cast<struct stat*>(st),
                   [&](const char* use) { return real(use, st); });
}

int lstat64(const char* path, struct stat64* st) noexcept {
  static const auto real = next<int (*)(const char*, struct stat64*)>("lstat64");
  if (real(path, st) == 0 && S_ISLNK(st->st_mode))
    return 0;
  return stat_with(AT_FDCWD, path, reinterpret_cast<struct stat*>(st),
                   [&](const char* use) { return real(use, st); });
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) noexcept {
  static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return stat_with(dirfd, path, st, [&](const char* use) { return real(dirfd, use, st, flags); });
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) noexcept {
  static const auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return stat_with(dirfd, path, reinterpret_cast<struct stat*>(st),
                   [&](const char* use) { return real(dirfd, use, st, flags); });
}

int access(const char* path, int how) noexcept {
  static const auto real = next<int (*)(const char*, int)>("access");
  const Target target = target_of(AT_FDCWD, path);
  if (target.kind == Target::parport && kernel().denied.count(target.number) != 0 &&
      (how & (R_OK | W_OK)) != 0) {
    errno = EACCES;
    return -1;
  }
  struct stat ignored {};
  return stat_with(AT_FDCWD, path, &ignored, [&](const char* use) { return real(use, how); });
}

char* realpath(const char* path, char* resolved) noexcept {
  return realpath_with(path, resolved);
}

char* __realpath_chk(const char* path, char* resolved, size_t) noexcept {
  return realpath_with(path, resolved);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  FakeKernel& k = kernel();
  const auto known = k.descriptors.find(fd);
  if (known != k.descriptors.end()) {
    if (known->second.first == Descriptor::parport)
      return parport_ioctl(known->second.second, request, argument);
    return k.gpio->chip_ioctl(known->second.second, request, argument, new_descriptor);
  }
  if (k.gpio && k.gpio->is_request(fd))
    return k.gpio->request_ioctl(fd, request, argument);
  if (device_ioctl(request)) {
    char what[80];
    std::snprintf(what, sizeof what, "ioctl 0x%lX on descriptor %d", request, fd);
    return refuse(what, ENOTTY);
  }
  return next<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, argument);
}

int close(int fd) {
  FakeKernel& k = kernel();
  const auto known = k.descriptors.find(fd);
  if (known != k.descriptors.end()) {
    note("released", std::string("close ") +
                         (known->second.first == Descriptor::parport ? "parport" : "gpiochip") +
                         std::to_string(known->second.second));
    k.descriptors.erase(known);
  }
  if (k.gpio) {
    std::string lines = k.gpio->release(fd);
    if (!lines.empty()) {
      lines.pop_back();
      note("released", lines);
    }
  }
  return next<int (*)(int)>("close")(fd);
}

}  // extern "C"
