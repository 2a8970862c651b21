// The PC's parallel ports, reached through Linux ppdev.
//
// At the first access to a port its device file is found by base address
// in the kernel's listing (<proc>/sys/dev/parport/parportN/base-addr; the
// N follows the order the kernel found the ports in, not the address),
// opened and claimed for this program alone. Each data-register write is
// then one PPWDATA, each status read one PPRSTATUS. The port is released
// when the program ends.
//
// A port that cannot be had ends the program with exit code 1 before any
// line is driven, after one line on the error stream that names the
// address, the cause and the remedy.
#ifndef TARNIK_PC_PPDEV_PORT_H
#define TARNIK_PC_PPDEV_PORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace pc {

// Where the kernel's listing and the device files live: "/proc" and "/dev".
// Tests point them at a scratch tree before the first port access.
void set_system_roots(const std::string& proc_root, const std::string& dev_root);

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
ParportLookup find_parport(std::uint16_t base, const std::string& proc_root,
                           const std::string& dev_root);

// What was being done to the device file when it failed.
enum class ParportStep { open, exclusive, claim, direction, write, read, release };

// The error line for `error_number` (an errno value) at `step`.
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
                         const std::string& dev_root);

// The platform's accesses to the port at `base`, one of PARALLEL_PORT_BASES.
void parport_write_data(std::uint16_t base, std::uint8_t value);
std::uint8_t parport_read_status(std::uint16_t base);

}  // namespace pc

#endif
