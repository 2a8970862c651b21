// The words for the ports there are: `tarnik ports`'s lines, and the
// choice of the one port present when nothing names one.
#include <string>
#include <vector>

#include "port_help.h"
#include "port_option.h"

namespace {

bool needs_its_lines_named(const ListedPort& port) {
  return !port.by_itself;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

std::string listed_port_line(const ListedPort& port) {
  std::string choose;
  for (const std::string& value : port.port_values)
    choose += (choose.empty() ? "--port=" : " or --port=") + value;
  return (choose.empty() ? "(no --port value)" : choose) + "  " + port.kind + ": " +
         port.description;
}

std::vector<std::string> nothing_found_lines(const PortList& list) {
  std::vector<std::string> lines = {"no port found; check:"};
  for (const std::string& note : list.notes)
    lines.push_back("  " + note);
  lines.push_back("  " + list.when_empty);
  return lines;
}

// Ports that need their lines named don't compete: one candidate beside two of those is still
// taken. They are listed in the error, after the candidates, when the choice fails.
bool choose_present_port(const PortList& list, ListedPort& chosen, std::string& error) {
  std::vector<const ListedPort*> candidates;
  std::vector<const ListedPort*> named_only;
  for (const ListedPort& port : list.ports)
    (needs_its_lines_named(port) ? named_only : candidates).push_back(&port);
  // A lone candidate must also have a --port value, since choose_port takes the first of them
  // without looking; lacking one, it falls through to the message that says so.
  if (candidates.size() == 1 && !candidates.front()->port_values.empty()) {
    chosen = *candidates.front();
    return true;
  }
  std::vector<std::string> lines;
  if (candidates.size() > 1) {
    lines.push_back(std::to_string(candidates.size()) +
                    " ports could carry the device; choose one with --port:");
  } else if (candidates.size() == 1) {
    lines.push_back("one port found, but no --port value tells it from the others:");
  } else if (!named_only.empty()) {
    lines.push_back(std::string("no port to take by itself: ") + kPortNotByItself +
                    "'s lines can't be guessed; name them with --port:");
  }
  if (!lines.empty()) {
    for (const ListedPort* port : candidates)
      lines.push_back("  " + listed_port_line(*port));
    for (const ListedPort* port : named_only)
      lines.push_back("  " + listed_port_line(*port));
    error = joined(lines);
    return false;
  }
  // Reached only when the list holds no port of either sort.
  error = joined(nothing_found_lines(list));
  return false;
}

bool choose_port(const char* option_value, ChosenPort& chosen, std::string& error,
                 const char* chosen_by) {
  if (!choose_named_port(option_value, chosen, error, chosen_by))
    return false;
  if (!chosen.name.empty())
    return true;
  // Nothing names a port: the one there is, as --port would name it.
  ListedPort present;
  if (!choose_present_port(list_ports(), present, error))
    return false;
  if (!choose_found_port(present.port_values.front(), chosen, error))
    return false;
  chosen.found_alone = present.kind + ": " + present.description;
  return true;
}
