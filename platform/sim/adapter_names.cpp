// The virtual PC's ports are its three parallel ports, named by number.
#include "program_ports.h"

std::vector<std::string> back_end_adapter_names(const std::string& value) {
  return {"parallel port " + value};
}
