#include "pc/ppdev_port.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

// One open port; the table has a place for each of PARALLEL_PORT_BASES.
struct OpenPort {
  int fd = -1;
  std::string device_path;
};

std::array<OpenPort, 3>& open_ports() {
  static std::array<OpenPort, 3> the_ports;
  return the_ports;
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

int slot_of(std::uint16_t base) {
  for (int i = 0; i < 3; ++i) {
    if (PARALLEL_PORT_BASES[i] == base)
      return i;
  }
  return -1;
}

// An ioctl, repeated when a signal cuts it short.
int port_ioctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

void release_open_ports() {
  for (int i = 0; i < 3; ++i) {
    OpenPort& port = open_ports()[static_cast<std::size_t>(i)];
    if (port.fd < 0)
      continue;
    // The program is ending already; a failure here can only be told.
    if (port_ioctl(port.fd, PPRELEASE, nullptr) < 0) {
      std::fprintf(
          stderr, "%s\n",
          parport_error(PARALLEL_PORT_BASES[i], port.device_path, ParportStep::release, errno)
              .c_str());
    }
    close(port.fd);
    port.fd = -1;
  }
}

[[noreturn]] void fail(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  std::exit(1);
}

// The open port at `base`, opened at its first use.
OpenPort& port_at(std::uint16_t base) {
  const int slot = slot_of(base);
  if (slot < 0)
    fail(prefix(base) + "not a parallel port address");
  OpenPort& port = open_ports()[static_cast<std::size_t>(slot)];
  if (port.fd >= 0)
    return port;
  const ParportOpen opened = open_parport(base, roots().proc, roots().dev);
  if (opened.fd < 0)
    fail(opened.error);
  static const bool release_registered = std::atexit(release_open_ports) == 0;
  if (!release_registered) {
    close(opened.fd);
    fail(prefix(base) + "cannot arrange for the port's release at exit");
  }
  port.fd = opened.fd;
  port.device_path = opened.device_path;
  return port;
}

}  // namespace

void set_system_roots(const std::string& proc_root, const std::string& dev_root) {
  roots().proc = proc_root;
  roots().dev = dev_root;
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
                           const std::string& dev_root) {
  const ParportListing listing = list_parports(proc_root);
  const std::string where = listing_dir(proc_root);
  if (!listing.found) {
    return {"", prefix(base) + "no " + where + ", the parallel port drivers are not loaded; " +
                    kRemedyLoadDrivers};
  }
  if (listing.ports.empty()) {
    return {"", prefix(base) + where + " lists no ports; " + kRemedyLoadDrivers};
  }
  std::string present;
  for (const ParportEntry& port : listing.ports) {
    if (port.base == base)
      return {dev_root + "/parport" + std::to_string(port.number), ""};
    if (!present.empty())
      present += ", ";
    present += "parport" + std::to_string(port.number) + " at " + hex_address(port.base);
  }
  return {"", prefix(base) + "no port at this address; the ports there are: " + present};
}

std::string parport_error(std::uint16_t base, const std::string& device_path, ParportStep step,
                          int error_number) {
  const std::string head = prefix(base);
  if (step == ParportStep::open && error_number == ENOENT) {
    return head + "no " + device_path + ", the ppdev driver is not loaded; " + kRemedyLoadDrivers;
  }
  if (step == ParportStep::open && (error_number == EACCES || error_number == EPERM)) {
    return head + "no permission to open " + device_path +
           "; join group lp (usermod -aG lp $USER) and log in again";
  }
  const bool claiming = step == ParportStep::exclusive || step == ParportStep::claim;
  if (claiming && (error_number == ENXIO || error_number == EBUSY)) {
    return head + device_path + " is held by another driver such as lp; free it with: rmmod lp";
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
  }
  return head + doing + device_path + ": " + std::strerror(error_number);
}

ParportOpen open_parport(std::uint16_t base, const std::string& proc_root,
                         const std::string& dev_root) {
  const ParportLookup lookup = find_parport(base, proc_root, dev_root);
  if (lookup.device_path.empty())
    return {-1, "", lookup.error};
  const std::string& path = lookup.device_path;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return {-1, path, parport_error(base, path, ParportStep::open, errno)};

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
      close(fd);
      return {-1, path, parport_error(base, path, action.step, error_number)};
    }
  }
  return {fd, path, ""};
}

void parport_write_data(std::uint16_t base, std::uint8_t value) {
  const OpenPort& port = port_at(base);
  unsigned char data = value;
  if (port_ioctl(port.fd, PPWDATA, &data) < 0) {
    fail(parport_error(base, port.device_path, ParportStep::write, errno));
  }
}

std::uint8_t parport_read_status(std::uint16_t base) {
  const OpenPort& port = port_at(base);
  unsigned char status = 0;
  if (port_ioctl(port.fd, PPRSTATUS, &status) < 0) {
    fail(parport_error(base, port.device_path, ParportStep::read, errno));
  }
  return status;
}

}  // namespace pc
