#include "pc/ppdev/ppdev_port.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pc/ports/line_pace.h"
#include "pc/ports/port_backend.h"
#include "pc/ports/port_choice.h"
#include "pc/ports/port_choice_keys.h"
#include "quoted_text.h"

namespace pc {
namespace {

constexpr char kRemedyLoadDrivers[] = "load the drivers with: modprobe parport_pc ppdev";

struct SystemRoots {
  std::string proc = "/proc";
  std::string dev = "/dev";
};

SystemRoots& roots() {
  static SystemRoots the_roots;
  return the_roots;
}

int system_open(const char* path, int flags) {
  return open(path, flags);
}
int system_ioctl(int fd, unsigned long request, void* argument) {
  return ioctl(fd, request, argument);
}
int system_close(int fd) {
  return close(fd);
}

PpdevCalls& calls() {
  static PpdevCalls the_calls = system_ppdev_calls();
  return the_calls;
}

std::string listing_dir(const std::string& proc_root) {
  return proc_root + "/sys/dev/parport";
}

std::string hex_address(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(address));
  return text;
}

std::string prefix(std::uint16_t base) {
  return "Parallel port " + hex_address(base) + ": ";
}

// The number N of a directory named parportN, or -1 for anything else
// (the kernel's "default" settings among them).
int port_number(const std::string& name) {
  static constexpr char kStem[] = "parport";
  const std::size_t stem_len = sizeof kStem - 1;
  if (name.size() <= stem_len || name.compare(0, stem_len, kStem) != 0)
    return -1;
  if (name.size() - stem_len > 6)
    return -1;
  int number = 0;
  for (std::size_t i = stem_len; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9')
      return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

// The first, decimal field of a base-addr file ("888\t1912\n"); false when
// the file can't be read or doesn't start with a number.
bool read_base(const std::string& path, std::uint32_t& base) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr)
    return false;
  unsigned long value = 0;
  const bool okay = std::fscanf(file, "%lu", &value) == 1 && value <= 0xFFFFFFFFul;
  std::fclose(file);
  base = static_cast<std::uint32_t>(value);
  return okay;
}

// "parport0 at 0x278, parport1 at 0x3BC".
std::string describe_ports(const ParportListing& listing) {
  std::string present;
  for (const ParportEntry& port : listing.ports) {
    if (!present.empty())
      present += ", ";
    present += "parport" + std::to_string(port.number) + " at " + hex_address(port.base);
  }
  return present;
}

// An ioctl, repeated when a signal cuts it short.
int port_ioctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = calls().ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

// The error line for a port whose lines begin with `head`.
std::string step_error(const std::string& head, const std::string& device_path, ParportStep step,
                       int error_number) {
  if (step == ParportStep::open && error_number == ENOENT) {
    return head + "no " + device_path + ", the ppdev driver is not loaded; " + kRemedyLoadDrivers;
  }
  if (step == ParportStep::open && (error_number == EACCES || error_number == EPERM)) {
    return head + "no permission to open " + device_path +
           "; join group lp (usermod -aG lp $USER) and log in again";
  }
  const bool claiming = step == ParportStep::exclusive || step == ParportStep::claim;
  if (claiming && (error_number == ENXIO || error_number == EBUSY)) {
    // ppdev answers so both for a driver such as lp and for another
    // program that holds the port through ppdev itself.
    return head + device_path +
           " is held by another program or a driver such as lp; end that program or free "
           "it with: rmmod lp";
  }
  const char* doing = "cannot open ";
  switch (step) {
    case ParportStep::open:
      doing = "cannot open ";
      break;
    case ParportStep::exclusive:
      doing = "cannot get exclusive use of ";
      break;
    case ParportStep::claim:
      doing = "cannot claim ";
      break;
    case ParportStep::direction:
      doing = "cannot set the data lines to output on ";
      break;
    case ParportStep::write:
      doing = "cannot write the data register through ";
      break;
    case ParportStep::read:
      doing = "cannot read the status register through ";
      break;
    case ParportStep::release:
      doing = "cannot release ";
      break;
    case ParportStep::park:
      doing = "cannot read back the data lines of ";
      break;
  }
  return head + doing + device_path + ": " + std::strerror(error_number);
}

// Opens, makes exclusive, claims and sets forward the device file `path`.
// `missing` tells that the file was not there.
ParportOpen open_device(const std::string& head, const std::string& path, bool* missing = nullptr) {
  const int fd = calls().open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int error_number = errno;
    if (missing != nullptr)
      *missing = error_number == ENOENT;
    return {-1, path, step_error(head, path, ParportStep::open, error_number)};
  }

  // Exclusive use must be asked for before the claim: no other driver may
  // touch the lines while the device is being programmed.
  int forward = 0;
  const struct {
    ParportStep step;
    unsigned long request;
    void* argument;
  } setup[] = {
      {ParportStep::exclusive, PPEXCL, nullptr},
      {ParportStep::claim, PPCLAIM, nullptr},
      {ParportStep::direction, PPDATADIR, &forward},
  };
  for (const auto& action : setup) {
    if (port_ioctl(fd, action.request, action.argument) < 0) {
      const int error_number = errno;
      if (action.step == ParportStep::direction)
        port_ioctl(fd, PPRELEASE, nullptr);
      calls().close(fd);
      return {-1, path, step_error(head, path, action.step, error_number)};
    }
  }
  return {fd, path, ""};
}

class PpdevPort : public PortBackend {
 public:
  PpdevPort(std::string head, const ParportOpen& opened)
      : head_(std::move(head)), fd_(opened.fd), path_(opened.device_path) {}
  ~PpdevPort() override {
    if (fd_ >= 0) {
      port_ioctl(fd_, PPRELEASE, nullptr);
      calls().close(fd_);
    }
  }

  void write_data(std::uint8_t value) override {
    unsigned char data = value;
    pace_.await_state_end();
    if (port_ioctl(fd_, PPWDATA, &data) < 0)
      throw PortFailure(step_error(head_, path_, ParportStep::write, errno));
    pace_.changed();
    driven_ = value;
  }

  std::uint8_t read_status() override {
    unsigned char status = 0;
    pace_.await_state_end();
    if (port_ioctl(fd_, PPRSTATUS, &status) < 0)
      throw PortFailure(step_error(head_, path_, ParportStep::read, errno));
    return status;
  }

  void park() override {
    // Every step is tried, whichever fails: a port whose write failed may
    // still let go of its lines by the reverse. The first failure is told.
    std::string failure;
    unsigned char low = 0;
    pace_.await_state_end();
    if (port_ioctl(fd_, PPWDATA, &low) < 0)
      failure = step_error(head_, path_, ParportStep::write, errno);
    else
      driven_ = 0;
    // The data register reads back what the port drives.
    unsigned char driven = 0xFF;
    if (port_ioctl(fd_, PPRDATA, &driven) < 0) {
      if (failure.empty())
        failure = step_error(head_, path_, ParportStep::park, errno);
    } else {
      driven_ = driven & kParkedLines;
      if (driven_ != 0 && failure.empty()) {
        char value[8];
        std::snprintf(value, sizeof value, "0x%02X", driven);
        failure = head_ + "the lines did not go low at the end (the data register reads " + value +
                  "); check the port before touching the board";
      }
    }
    // Reverse: a port that can lets go of its data lines; one that can't
    // keeps them low.
    int reverse = 1;
    if (port_ioctl(fd_, PPDATADIR, &reverse) < 0) {
      if (failure.empty())
        failure = step_error(head_, path_, ParportStep::direction, errno);
    } else {
      let_go_ = true;
    }
    if (!failure.empty())
      throw PortFailure(failure);
  }

  std::string lines_left_driven() const override {
    // Low and made inputs is parked; a port that can't make its data lines
    // inputs keeps driving whatever they were left at.
    if (let_go_ && driven_ == 0)
      return "";
    return lines_still_driven(head_, driven_, "the port",
                              let_go_ ? ", unless the port made them inputs" : "");
  }

 protected:
  void release() override {
    const int fd = fd_;
    fd_ = -1;
    // Every write went out with its own ioctl: a failed release only
    // leaves the port claimed until the descriptor closes.
    const bool released = port_ioctl(fd, PPRELEASE, nullptr) >= 0;
    const int error_number = errno;
    calls().close(fd);
    if (!released)
      throw PortFailure(step_error(head_, path_, ParportStep::release, error_number), false);
  }

 private:
  // SDI, SCLK and MODE on D0 to D2.
  static constexpr unsigned char kParkedLines = kDataSdi | kDataSclk | kDataMode;

  std::string head_;
  int fd_;
  std::string path_;
  // What the data lines drive as far as the port has told: the last write
  // or read-back that worked; unknown before the first.
  int driven_ = kLevelsUnknown;
  LinePace pace_;        // each line state as long as the run's pin rate asks
  bool let_go_ = false;  // the park's reverse worked
};

}  // namespace

void set_system_roots(const std::string& proc_root, const std::string& dev_root) {
  roots().proc = proc_root;
  roots().dev = dev_root;
}

PpdevCalls system_ppdev_calls() {
  return {system_open, system_ioctl, system_close};
}

void set_ppdev_calls(const PpdevCalls& new_calls) {
  calls() = new_calls;
}

ParportListing list_parports(const std::string& proc_root) {
  namespace fs = std::filesystem;
  ParportListing listing;
  std::error_code error;
  fs::directory_iterator entry(listing_dir(proc_root), error);
  if (error)
    return listing;
  listing.found = true;
  // Stepped with an error code: a failing step ends the listing where it
  // is instead of throwing out of the program.
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const int number = port_number(entry->path().filename().string());
    std::uint32_t base = 0;
    if (number < 0 || !read_base((entry->path() / "base-addr").string(), base))
      continue;
    listing.ports.push_back(ParportEntry{number, base});
  }
  std::sort(listing.ports.begin(), listing.ports.end(),
            [](const ParportEntry& a, const ParportEntry& b) { return a.number < b.number; });
  return listing;
}

ParportLookup find_parport(std::uint16_t base, const std::string& proc_root,
                           const std::string& dev_root, const std::string& chosen_by) {
  const ParportListing listing = list_parports(proc_root);
  const std::string where = listing_dir(proc_root);
  if (!listing.found) {
    return {"", prefix(base) + "no " + where + ", the parallel port drivers are not loaded; " +
                    kRemedyLoadDrivers};
  }
  if (listing.ports.empty()) {
    return {"", prefix(base) + where + " lists no ports; " + kRemedyLoadDrivers};
  }
  for (const ParportEntry& port : listing.ports) {
    if (port.base == base)
      return {dev_root + "/parport" + std::to_string(port.number), ""};
  }
  // A port at another base, such as a PCI Express card's, is chosen by
  // its device file.
  std::string how = "set TARNIK_PORT";
  if (chosen_by.rfind("--", 0) == 0) {
    how = "give " + chosen_by;
  } else if (parallel_port_number(base) >= 0) {
    how = "set " + port_variable(parallel_port_number(base));
  }
  return {"", prefix(base) + "no port at this address; the ports there are: " +
                  describe_ports(listing) + "; to use one, " + how + "=/dev/parport" +
                  std::to_string(listing.ports.front().number)};
}

std::string parport_error(std::uint16_t base, const std::string& device_path, ParportStep step,
                          int error_number) {
  return step_error(prefix(base), device_path, step, error_number);
}

ParportOpen open_parport(std::uint16_t base, const std::string& proc_root,
                         const std::string& dev_root, const std::string& chosen_by) {
  const ParportLookup lookup = find_parport(base, proc_root, dev_root, chosen_by);
  if (lookup.device_path.empty())
    return {-1, "", lookup.error};
  return open_device(prefix(base), lookup.device_path);
}

std::unique_ptr<PortBackend> open_ppdev_at_base(int port_number, const std::string& chosen_by) {
  const std::uint16_t base = PARALLEL_PORT_BASES[port_number];
  const ParportOpen opened = open_parport(base, roots().proc, roots().dev, chosen_by);
  if (opened.fd < 0)
    throw PortFailure(opened.error);
  auto port = std::make_unique<PpdevPort>(prefix(base), opened);
  port->set_opened(opened.device_path + " at " + hex_address(base));
  port->set_identity({"", "", "", opened.device_path});
  return port;
}

constexpr char kPpdevStem[] = "/dev/parport";

std::unique_ptr<PortBackend> open_ppdev_path(const std::string& chosen_by,
                                             const std::string& device_path) {
  // The path names a file under /dev; tests move that tree elsewhere.
  const std::string path = roots().dev + device_path.substr(std::strlen("/dev"));
  const std::string head = "Parallel port " + path + " (" + chosen_by + "): ";
  bool missing = false;
  ParportOpen opened = open_device(head, path, &missing);
  if (opened.fd >= 0) {
    auto port = std::make_unique<PpdevPort>(head, opened);
    std::string words = device_path;
    for (const ParportEntry& listed : list_parports(roots().proc).ports) {
      if (device_path == kPpdevStem + std::to_string(listed.number))
        words += " at " + hex_address(listed.base);
    }
    port->set_opened(words);
    port->set_identity({"", "", "", device_path});
    return port;
  }
  if (missing) {
    // A wrong number is the likely slip: say which ports there are.
    const ParportListing listing = list_parports(roots().proc);
    if (!listing.ports.empty()) {
      opened.error = head + "no such device; the ports there are: " + describe_ports(listing);
    } else if (listing.found) {
      opened.error = head + "no such device, and no parallel port is listed; " + kRemedyLoadDrivers;
    } else {
      opened.error =
          head + "no such device, the parallel port drivers are not loaded; " + kRemedyLoadDrivers;
    }
  }
  throw PortFailure(opened.error);
}

namespace {

class PpdevAtBase : public PortOpener {
 public:
  std::unique_ptr<PortBackend> open(int port_number, const std::string& chosen_by) const override {
    return open_ppdev_at_base(port_number, chosen_by);
  }
  std::string describe() const override { return "at the port's standard address"; }
};

class PpdevPath : public PortOpener {
 public:
  explicit PpdevPath(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<PortBackend> open(int, const std::string& chosen_by) const override {
    return open_ppdev_path(chosen_by, path_);
  }
  std::string describe() const override { return path_; }

 private:
  std::string path_;
};

std::unique_ptr<PortOpener> parse_ppdev(const std::string& value, const std::string& number,
                                        std::string& why) {
  if (all_digits(number) && number.size() <= 3)
    return std::make_unique<PpdevPath>(value);
  why = quoted_text(value) + " is not a ppdev device /dev/parportN";
  return nullptr;
}

// A ppdev port by its device file.
std::vector<std::string> ppdev_adapter_names(const std::string& value) {
  return {"device file " + value};
}

std::unique_ptr<PortOpener> ppdev_at_base() {
  return std::make_unique<PpdevAtBase>();
}

PortListing list_ppdev() {
  PortListing listing;
  const ParportListing ports = list_parports(roots().proc);
  const std::string where = listing_dir(roots().proc);
  for (const ParportEntry& port : ports.ports) {
    FoundPort found{"parport" + std::to_string(port.number) + " at " + hex_address(port.base),
                    {roots().dev + "/parport" + std::to_string(port.number)}};
    if (parallel_port_number(port.base) >= 0)
      found.port_values.push_back(std::to_string(parallel_port_number(port.base)));
    listing.found.push_back(found);
  }
  if (!ports.found)
    listing.note =
        "no " + where + ", the parallel port drivers are not loaded; " + kRemedyLoadDrivers;
  else if (ports.ports.empty())
    listing.note = where + " lists no ports; " + kRemedyLoadDrivers;
  return listing;
}

}  // namespace

extern const BackendEntry kPpdevBackend;
constexpr BackendEntry kPpdevBackend = {
    .name = "ppdev",
    .prefix = kPpdevStem,
    .forms = "/dev/parportN",
    .completion_words = "0 1 2",
    // --help and man pages (the rest in docs/man/ports/ppdev.man)
    .help_form = "/dev/parportN",
    .help_meaning = "that parallel port, whatever its address",
    .short_form = "/dev/parportN",
    .carries = "a parallel port",
    .finds = "ppdev ports with their bases",
    .unset_meaning = "the parallel port at its standard address",
    .manual = "ppdev",
    .parse = parse_ppdev,
    .list = list_ppdev,
    .unset = ppdev_at_base,
    .adapter_names = ppdev_adapter_names,
};
static_assert(*entry_missing(kPpdevBackend) == '\0', "an entry of the table lacks a field");

}  // namespace pc
