// The real PC's names for what a --port value reaches: each back end names
// what a value of its own reaches (its entry's adapter_names); a value
// that names a device some other way meets the others through the
// listing, whose values tarnik ports shows.
#include "pc/ports/port_backend.h"
#include "pc/ports/port_choice_keys.h"
#include "program_ports.h"

std::vector<std::string> back_end_adapter_names(const std::string& value) {
  for (const pc::BackendEntry* entry : pc::backend_table()) {
    if (pc::starts_with(value, entry->prefix))
      return entry->adapter_names(value);
  }
  return {};
}
