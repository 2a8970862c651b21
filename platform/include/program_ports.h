// What a program asks of the PC about its ports, beyond the calls of
// platform.h: the port a run drives (tarnik's --port), what could carry a
// device (`tarnik ports`), and what a --port value reaches. The real PC
// answers from its table of back ends (pc/program_ports.cpp,
// pc/adapter_names.cpp), the virtual PC from its board files
// (sim/program_ports.cpp, sim/adapter_names.cpp); either way the device
// library then reaches the port as every program does.
#ifndef TARNIK_PROGRAM_PORTS_H
#define TARNIK_PROGRAM_PORTS_H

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
// the PC's default says: TARNIK_PORT1 on the real PC, the board file on
// the virtual one). True with `chosen.name` empty when nothing names a
// port; false with the one error line. `chosen_by`, when given, is what
// the back end's lines say chose the port instead of "--port" (a tray's
// worker whose port came from --ports=all).
bool choose_named_port(const char* option_value, ChosenPort& chosen, std::string& error,
                       const char* chosen_by = nullptr);

// As choose_named_port for `value`, a --port value of the one port
// present, which nothing named: the back end's error lines then say that
// the port was taken by itself, not given with --port.
bool choose_found_port(const std::string& value, ChosenPort& chosen, std::string& error);

struct ListedPort {
  std::vector<std::string> port_values;  // the --port values that choose it; may be none
  std::string kind;                      // "ppdev", "ftdi", "gpiod", "virtual board"
  std::string description;               // where and what it is
  // False where tarnik must not take it as the one port there is: its
  // wiring can't be guessed from what is plugged in.
  bool by_itself = true;
};

struct PortList {
  std::vector<ListedPort> ports;
  std::vector<std::string> notes;  // what could not be looked at, and why
  std::string when_empty;          // what to check when nothing was found
};

PortList list_ports();

// What the run's port `port_number` reached once the device library first
// drove it, for a person: "/dev/parport0 at 0x378", "0403:6001, serial
// 'A1', bus 1 port 4, ...", "/dev/gpiochip0, sdi=17,...", the virtual
// board's file. Empty before that.
std::string opened_port_words(int port_number);

// One check of what carries a port, made before any line is driven.
struct CarrierCheck {
  std::string name;  // "drivers", "permission", "adapter", "board file"
  bool passed = true;
  std::string found;   // what was found, one line
  std::string remedy;  // on a failed check: what to do, one line
};

// The checks of what carries the run's port `chosen` (its drivers, the
// device node's permission for this user, the adapter present), in order,
// up to the first that failed. Nothing is opened to drive, nothing driven.
std::vector<CarrierCheck> check_port_carrier(const ChosenPort& chosen);
// What the run's port `port_number` reached once the device library first
// drove it, field by field, for a record of each device; a field is empty
// where it does not apply (a parport has no serial), and all of them are
// before the port was opened.
struct PortIdentity {
  std::string adapter_serial;  // an FTDI adapter's serial
  std::string usb_path;        // its place on the USB, as usb= takes it: "1:2.4"
  std::string chip;            // a GPIO chip's device file
  std::string parport;         // a parport's device file
};
PortIdentity opened_port_identity(int port_number);

// Before a tray's workers start, for each --port `value` the user gave
// (already chosen by choose_named_port): what the PC readies for it. The
// virtual PC makes a blank board file for a port that has none, its name
// then in `made`; the real PC has nothing to ready. False with the one
// error line.
bool ready_tray_port(const std::string& value, std::string& made, std::string& error);

// The PC's own names for what a --port `value` reaches, beyond the
// listing: two values that share a name reach one adapter.
std::vector<std::string> back_end_adapter_names(const std::string& value);

#endif
