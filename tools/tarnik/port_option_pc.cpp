// The real PC's ports: --port=SPEC takes the forms of TARNIK_PORT1 and
// goes through the same parser; the listing asks each back end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/port_choice.h"
#include "pc/ppdev_port.h"
#include "platform.h"
#include "port_option.h"

namespace {

constexpr int kDefaultPort = 1;

std::string hex_address(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(address));
  return text;
}

}  // namespace

bool choose_port(const char* spec, ChosenPort& chosen, std::string& error) {
  chosen = ChosenPort();
  const std::string variable = pc::port_variable(kDefaultPort);
  if (spec == nullptr) {
    const char* value = std::getenv(variable.c_str());
    chosen.name = value != nullptr ? value : std::to_string(kDefaultPort);
    return true;
  }
  if (std::strcmp(spec, "0") == 0 || std::strcmp(spec, "1") == 0 || std::strcmp(spec, "2") == 0) {
    // A legacy base, whatever the port's variable says.
    chosen.number = spec[0] - '0';
    chosen.name = spec;
    unsetenv(pc::port_variable(chosen.number).c_str());
    return true;
  }
  pc::PortChoice choice;
  if (!pc::parse_port_choice(kDefaultPort, spec, choice, error)) {
    // The parser names the variable; here the value came from --port.
    error = "--port" + error.substr(variable.size());
    return false;
  }
  // The port table reads the choice from the variable at the port's first use.
  if (setenv(variable.c_str(), spec, 1) != 0) {
    error = "--port: " + std::string(std::strerror(errno));
    return false;
  }
  chosen.name = spec;
  return true;
}

PortList list_ports() {
  PortList list;
  const pc::ParportListing parports = pc::list_parports("/proc");
  for (const pc::ParportEntry& entry : parports.ports) {
    const std::string device = "/dev/parport" + std::to_string(entry.number);
    std::string description = device + " at " + hex_address(entry.base);
    for (int number = 0; number < 3; ++number) {
      if (PARALLEL_PORT_BASES[number] == entry.base)
        description += " (legacy port " + std::to_string(number) + ")";
    }
    list.ports.push_back({device, "ppdev", description});
  }
  if (!parports.found)
    list.notes.push_back(
        "ppdev: no /proc/sys/dev/parport (the parport_pc and ppdev modules are not loaded)");
  list.when_empty =
      "nothing found: load the parallel-port drivers (modprobe parport_pc ppdev), plug in the "
      "FTDI adapter, or check the GPIO chips; man tarnik-ports says how to wire each";
  return list;
}
