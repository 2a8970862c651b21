// The real PC's names for what a --port value reaches: an FTDI chip by its
// serial or its place on the bus (and its interface), GPIO lines by chip
// and offset, a ppdev port by its device file. A value that names a chip
// some other way (the first one found, vid and pid) meets the others
// through the listing, whose values tarnik ports shows.
#include <sstream>

#include "program_ports.h"

namespace {

bool starts_with(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// The KEY=VALUE words after "prefix:".
std::vector<std::pair<std::string, std::string>> keys_of(const std::string& value) {
  std::vector<std::pair<std::string, std::string>> keys;
  const std::size_t colon = value.find(':');
  if (colon == std::string::npos)
    return keys;
  std::stringstream words(value.substr(colon + 1));
  for (std::string word; std::getline(words, word, ',');) {
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos)
      keys.emplace_back(word.substr(0, equals), word.substr(equals + 1));
  }
  return keys;
}

}  // namespace

std::vector<std::string> back_end_adapter_names(const std::string& value) {
  std::vector<std::string> names;
  if (starts_with(value, "/dev/")) {
    names.push_back("device file " + value);
  } else if (value == "ftdi" || starts_with(value, "ftdi:")) {
    std::string interface = "A";
    std::string serial, usb;
    for (const auto& [key, word] : keys_of(value)) {
      if (key == "interface")
        interface = word;
      else if (key == "serial")
        serial = word;
      else if (key == "usb")
        usb = word;
    }
    if (!serial.empty())
      names.push_back("FTDI serial " + serial + " interface " + interface);
    if (!usb.empty())
      names.push_back("FTDI at " + usb + " interface " + interface);
  } else if (starts_with(value, "gpiod:")) {
    std::string chip;
    std::vector<std::string> lines;
    for (const auto& [key, word] : keys_of(value)) {
      if (key == "chip")
        chip = word;
      else if (key == "sdi" || key == "sclk" || key == "mode" || key == "sdo")
        lines.push_back(word);
    }
    for (const std::string& line : lines)
      names.push_back("GPIO " + chip + " line " + line);
  }
  return names;
}
