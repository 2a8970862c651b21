// The real PC's ports for a program: --port goes to the back ends' own
// parser, the one TARNIK_PORTn goes through, and the listing asks each back
// end in the table what it could drive here.
#include <cstdlib>

#include "pc/ports/port_backend.h"
#include "pc/ports/port_choice.h"
#include "pc/ports/port_table.h"
#include "program_ports.h"

namespace {

constexpr int kDefaultPort = 1;

}  // namespace

bool choose_named_port(const char* option_value, ChosenPort& chosen, std::string& error,
                       const char* chosen_by) {
  chosen = ChosenPort();
  if (option_value == nullptr) {
    // The port table reads TARNIK_PORT1 at the port's first use; without
    // it nothing names a port.
    const char* value = std::getenv(pc::port_variable(kDefaultPort).c_str());
    if (value != nullptr && *value != '\0')
      chosen.name = value;
    return true;
  }
  const int number =
      pc::choose_run_port(option_value, error, chosen_by != nullptr ? chosen_by : "--port");
  if (number < 0)
    return false;
  chosen.number = number;
  chosen.name = option_value;
  return true;
}

bool choose_found_port(const std::string& value, ChosenPort& chosen, std::string& error) {
  chosen = ChosenPort();
  const int number = pc::choose_run_port(value.c_str(), error, "taken as the one port there is");
  if (number < 0)
    return false;
  chosen.number = number;
  chosen.name = value;
  return true;
}

std::vector<CarrierCheck> check_port_carrier(const ChosenPort& chosen) {
  pc::PortChoice choice;
  std::string chosen_by;
  std::string error;
  if (!pc::port_choice_for_run(chosen.number, choice, chosen_by, error))
    return {{"port", false, error, "give the port in one of the forms named"}};
  return choice.opener->check(chosen.number);
}

bool ready_tray_port(const std::string&, std::string& made, std::string&) {
  made.clear();  // a real port is there or not: nothing to make
  return true;
}

std::string opened_port_words(int port_number) {
  return pc::opened_port(port_number);
}

PortIdentity opened_port_identity(int port_number) {
  return pc::opened_port_identity(port_number);
}

PortList list_ports() {
  PortList list;
  for (const pc::BackendEntry* backend : pc::backend_table()) {
    if (backend->list == nullptr)
      continue;
    const pc::PortListing listing = backend->list();
    for (const pc::FoundPort& found : listing.found)
      list.ports.push_back(
          {found.port_values, backend->name, found.description, backend->not_by_itself == nullptr});
    if (!listing.note.empty())
      list.notes.push_back(std::string(backend->name) + ": " + listing.note);
  }
  list.when_empty = "man tarnik-ports says how each back end is wired and chosen";
  return list;
}
