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
  // Set when no --port and no TARNIK_PORT1 named it and it was the one
  // port present: what `tarnik ports` says of it.
  std::string found_alone;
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

// A port as `tarnik ports` lists it: "--port=A or --port=B  kind: description".
std::string listed_port_line(const ListedPort& port);

// What `tarnik ports` says when it found nothing: "no port found; check:"
// and a line for each thing to check.
std::vector<std::string> nothing_found_lines(const PortList& list);

// Without --port and TARNIK_PORT1: the one port present that needs no
// more words to be driven (a GPIO chip's lines can't be guessed, so none
// is ever taken by itself). False with the error's lines, one a line end
// apart: the ports to choose from with their --port values, or what to
// check when there is none.
bool choose_present_port(const PortList& list, ListedPort& chosen, std::string& error);

#endif
