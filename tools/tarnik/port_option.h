// What tarnik needs to know of the PC under it about ports: the port a run
// drives (--port), and what could carry a device (`tarnik ports`).
// The real PC answers from its back ends (port_option_pc.cpp), the virtual
// PC from its board file (port_option_sim.cpp); either way the device
// library then reaches the port as every program does.
#ifndef TARNIK_TARNIK_PORT_OPTION_H
#define TARNIK_TARNIK_PORT_OPTION_H

#include <string>
#include <vector>

struct ChosenPort {
  int number = 1;    // the parallel port, 0 to 2, whose registers the library drives
  std::string name;  // for messages and --json: "1", "/dev/parport0", "ftdi:serial=A1"
};

// `option_value` is --port's value, or null without the option (then what
// TARNIK_PORT1 says, else port 1). False with the one error line.
bool choose_port(const char* option_value, ChosenPort& chosen, std::string& error);

struct ListedPort {
  std::vector<std::string> port_values;  // the --port values that choose it; may be none
  std::string kind;                      // "ppdev", "ftdi", "gpiod", "virtual board"
  std::string description;               // where and what it is
};

struct PortList {
  std::vector<ListedPort> ports;
  std::vector<std::string> notes;  // what could not be looked at, and why
  std::string when_empty;          // what to check when nothing was found
};

PortList list_ports();

#endif
