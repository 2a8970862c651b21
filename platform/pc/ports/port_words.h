// The table of back ends' words as the documents and the programs' --help
// put them together, for the build's generator (port_texts.cpp) and the
// tests that look for them where they must appear.
#ifndef TARNIK_PC_PORT_WORDS_H
#define TARNIK_PC_PORT_WORDS_H

#include <string>

#include "pc/ports/port_backend.h"

namespace pc {

struct PortWords {
  // The --help list of values, one line each, the unset one first:
  // "  ftdi[:KEY=VALUE,...]   an FTDI USB adapter\n".
  std::string help_values;
  // "/dev/parportN, ftdi[:KEY=VALUE,...] or gpiod:..." (tarnik's --port).
  std::string help_forms;
  std::string short_forms;    // "/dev/parportN, ftdi or gpiod:..."
  std::string carriers;       // "a parallel port, an FTDI adapter or GPIO lines"
  std::string finds;          // "ppdev ports with their bases, FTDI adapters, GPIO chips"
  std::string not_by_itself;  // "a GPIO chip"
  std::string completion;     // the completion words, separated by spaces
};

PortWords port_words();

// One back end's man-page source, split at its "part:" lines.
struct ManualParts {
  std::string unset;     // the list item of an unset variable, on the entry that answers it
  std::string values;    // its items of a list of values
  std::string sections;  // its sections of tarnik-ports(7)
};

// Reads `dir`/<entry.manual>.man; false with `why` when it can't be read
// or a part is missing or unknown.
bool read_manual_parts(const BackendEntry& entry, const std::string& dir, ManualParts& parts,
                       std::string& why);

}  // namespace pc

#endif
