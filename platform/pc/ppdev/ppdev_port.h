// The ppdev back end: a parallel port reached through Linux ppdev, found
// by its legacy base address or named by its device file.
//
// By address, the device file is found in the kernel's listing
// (<proc>/sys/dev/parport/parportN/base-addr; the N follows the order the
// kernel found the ports in, not the address). The port is opened and
// claimed for this program alone (PPEXCL before PPCLAIM, then PPDATADIR
// forward); each data-register write is then one PPWDATA, each status read
// one PPRSTATUS. At every end the lines are parked (PPWDATA 0, read back
// with PPRDATA, PPDATADIR reverse), then PPRELEASE and close.
#ifndef TARNIK_PC_PPDEV_PORT_H
#define TARNIK_PC_PPDEV_PORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace pc {

// Where the kernel's listing and the device files live: "/proc" and "/dev".
// Tests point them at a scratch tree before the first port access.
void set_system_roots(const std::string& proc_root, const std::string& dev_root);

// The system calls the back end makes of a device file; tests put a fake
// ppdev in their place.
struct PpdevCalls {
  int (*open)(const char* path, int flags);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*close)(int fd);
};
void set_ppdev_calls(const PpdevCalls& calls);
PpdevCalls system_ppdev_calls();

// One port of the kernel's listing: parport<number>, at I/O address `base`.
struct ParportEntry {
  int number;
  std::uint32_t base;
};

struct ParportListing {
  bool found = false;               // the listing directory exists
  std::vector<ParportEntry> ports;  // in order of number
};

// The ports listed under <proc_root>/sys/dev/parport.
ParportListing list_parports(const std::string& proc_root);

// The device file of the port at `base`, or else the error line.
struct ParportLookup {
  std::string device_path;
  std::string error;
};
// `chosen_by` is what the remedy tells the user to set: the port's
// variable ("set TARNIK_PORT1=/dev/parport0") when empty, else that option
// ("give --port=/dev/parport0").
ParportLookup find_parport(std::uint16_t base, const std::string& proc_root,
                           const std::string& dev_root, const std::string& chosen_by = "");

// What was being done to the device file when it failed.
enum class ParportStep { open, exclusive, claim, direction, write, read, release, park };

// The error line for `error_number` (an errno value) at `step`, for the
// port at `base`.
std::string parport_error(std::uint16_t base, const std::string& device_path, ParportStep step,
                          int error_number);

// The port at `base` found, opened, made exclusive, claimed and set to
// drive its data lines: the open descriptor and its device file, or -1
// and the error line.
struct ParportOpen {
  int fd = -1;
  std::string device_path;
  std::string error;
};
ParportOpen open_parport(std::uint16_t base, const std::string& proc_root,
                         const std::string& dev_root, const std::string& chosen_by = "");

class PortBackend;

// The back end opened: the port at the legacy base of port `port_number`,
// or the device file `device_path` (/dev/parportN) that `chosen_by` (a
// port's variable, --port) named. Thrown as a PortFailure when it can't be.
std::unique_ptr<PortBackend> open_ppdev_at_base(int port_number, const std::string& chosen_by);
std::unique_ptr<PortBackend> open_ppdev_path(const std::string& chosen_by,
                                             const std::string& device_path);

}  // namespace pc

#endif
