/*
 * Turns port values into lists of names and compares these to find two values that meet at one
 * adapter. shared_adapter collects adapter_names for each value, then returns a refusal at the
 * first name two lists share. Names hold positions in the PortList, so one list must serve all
 * values compared.
 */
#include "tray_ports.h"

#include <algorithm>

#include "quoted_text.h"

namespace {

// A --port value in a refusal, whole: the two values may differ only at
// their ends.
std::string shown(const std::string& value) {
  return "'" + escaped_text(value, 200) + "'";
}

// A listed port whose values take a number of lines from the user.
bool needs_more_words(const std::string& value) {
  return value.find("=N") != std::string::npos;
}

}  // namespace

std::vector<std::string> every_listed_port(const PortList& list) {
  std::vector<std::string> values;
  for (const ListedPort& port : list.ports) {
    // Only the first value counts: with "=N" in it the port is dropped, whatever its later values
    // are.
    if (port.port_values.empty() || needs_more_words(port.port_values.front()))
      continue;
    values.push_back(port.port_values.front());
  }
  return values;
}

std::vector<std::string> adapter_names(const std::string& value, const PortList& list) {
  std::vector<std::string> names = back_end_adapter_names(value);
  for (std::size_t i = 0; i < list.ports.size(); ++i) {
    const std::vector<std::string>& values = list.ports[i].port_values;
    // Two different values of port 3 both gain "listed port 3" and so collide.
    if (std::find(values.begin(), values.end(), value) != values.end())
      names.push_back("listed port " + std::to_string(i));
  }
  // Added even when nothing else matched, so a repeated value still shares a name.
  names.push_back("value " + value);
  return names;
}

std::string shared_adapter(const std::vector<std::string>& values, const PortList& list) {
  std::vector<std::vector<std::string>> names;
  for (const std::string& value : values)
    names.push_back(adapter_names(value, list));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // With three values the pairs run (1,0), (2,0), (2,1).
    for (std::size_t j = 0; j < i; ++j) {
      for (const std::string& name : names[i]) {
        if (std::find(names[j].begin(), names[j].end(), name) == names[j].end())
          continue;
        if (values[i] == values[j])
          return "--port " + shown(values[i]) +
                 " is named twice; each device takes a port of its own";
        return "--port " + shown(values[j]) + " and --port " + shown(values[i]) +
               " reach the same adapter; each device takes a port of its own";
      }
    }
  }
  return "";
}
