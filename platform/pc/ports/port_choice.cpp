#include "pc/ports/port_choice.h"

#include <unistd.h>

#include <cstdlib>

#include "error_line.h"
#include "pc/ports/port_choice_keys.h"
#include "quoted_text.h"

namespace pc {
namespace {

constexpr char kVariableStem[] = "TARNIK_PORT";
constexpr char kOptionName[] = "--port";

// What --port chose: the port it drives and its back end, for the rest of
// the run.
struct RunChoice {
  int port_number = -1;
  std::string value;
  std::string chosen_by = kOptionName;
};

RunChoice& run_choice() {
  static RunChoice the_choice;
  return the_choice;
}

// "use A, B or C", the items given.
std::string use_one_of(const std::vector<std::string>& items) {
  std::string text = "use ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0)
      text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

std::vector<std::string> backend_forms() {
  std::vector<std::string> forms;
  for (const BackendEntry* entry : backend_table())
    forms.emplace_back(entry->forms);
  return forms;
}

const BackendEntry& unset_entry() {
  for (const BackendEntry* entry : backend_table()) {
    if (entry->unset != nullptr)
      return *entry;
  }
  // The table is ours and has one; only a broken build gets here.
  std::abort();
}

// The port number of a variable's name after the stem: 0 to 99 (100 for any larger), or -1
// when the rest is not a plain number ("", "X", "01", "_1").
int variable_number(const std::string& rest) {
  if (!all_digits(rest) || (rest.size() > 1 && rest[0] == '0'))
    return -1;
  return rest.size() > 2 ? 100 : std::atoi(rest.c_str());
}

}  // namespace

std::string port_variable(int port_number) {
  return kVariableStem + std::to_string(port_number);
}

std::string accepted_port_forms() {
  return use_one_of(backend_forms());
}

bool parse_port_value(const std::string& chosen_by, const char* value, PortChoice& choice,
                      std::string& error) {
  choice = PortChoice();
  if (value == nullptr) {
    choice.backend = &unset_entry();
    choice.opener = choice.backend->unset();
    choice.by_default = true;
    return true;
  }
  const std::string text = value;
  std::string why;
  if (text.empty())
    why = "the value is empty";
  for (const BackendEntry* entry : backend_table()) {
    if (!text.empty() && starts_with(text, entry->prefix)) {
      choice.backend = entry;
      choice.opener =
          entry->parse(text, text.substr(std::char_traits<char>::length(entry->prefix)), why);
      break;
    }
  }
  if (why.empty() && !choice.opener)
    why = quoted_text(text) + " is not a port";
  if (choice.opener)
    return true;
  choice = PortChoice();
  error = chosen_by + ": " + why + "; " +
          (chosen_by == kOptionName ? use_one_of([] {
            std::vector<std::string> forms = {"0, 1, 2"};
            for (const std::string& form : backend_forms())
              forms.push_back(form);
            return forms;
          }())
                                    : accepted_port_forms());
  return false;
}

bool parse_port_choice(int port_number, const char* value, PortChoice& choice, std::string& error) {
  return parse_port_value(port_variable(port_number), value, choice, error);
}

int choose_run_port(const char* option_value, std::string& error, const std::string& chosen_by) {
  const std::string text = option_value == nullptr ? "" : option_value;
  int number = 1;
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '2') {
    number = text[0] - '0';
  } else {
    PortChoice checked;
    if (!parse_port_value(kOptionName, text.c_str(), checked, error))
      return -1;
  }
  run_choice() = RunChoice{number, text, chosen_by};
  return number;
}

bool port_choice_for_run(int port_number, PortChoice& choice, std::string& chosen_by,
                         std::string& error) {
  const RunChoice& chosen = run_choice();
  if (chosen.port_number == port_number) {
    chosen_by = chosen.chosen_by;
    const bool legacy = chosen.value.size() == 1;
    return parse_port_value(chosen_by, legacy ? nullptr : chosen.value.c_str(), choice, error);
  }
  chosen_by = port_variable(port_number);
  return parse_port_choice(port_number, std::getenv(chosen_by.c_str()), choice, error);
}

std::vector<std::string> port_variable_warnings(int port_number) {
  std::vector<std::string> lines;
  const bool by_option = run_choice().port_number == port_number;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string setting = *entry;
    if (!starts_with(setting, kVariableStem))
      continue;
    const std::size_t equals = setting.find('=');
    // An empty variable chooses nothing: `TARNIK_PORT2=` is how one is
    // cleared for a run.
    if (equals == std::string::npos || equals + 1 == setting.size())
      continue;
    const std::string name = setting.substr(0, equals);
    const std::string rest = name.substr(sizeof kVariableStem - 1);
    const int number = variable_number(rest);
    const std::string ignored = name + " is set but ";
    if (rest.empty()) {
      lines.push_back(ignored + "names no port, so nothing reads it; this run uses port " +
                      std::to_string(port_number) + ", chosen by " +
                      (by_option ? std::string(kOptionName) : port_variable(port_number)));
    } else if (number < 0) {
      lines.push_back(quoted_text(name) +
                      " is set but is no port variable (TARNIK_PORT0 to TARNIK_PORT2), so "
                      "nothing reads it");
    } else if (number > 2) {
      lines.push_back(ignored + "there is no port " + rest +
                      " (ports 0 to 2), so nothing reads it");
    } else if (by_option) {
      lines.push_back(ignored + "--port chooses this run's port, so it is ignored");
    } else if (number != port_number) {
      lines.push_back(ignored + "this run uses port " + std::to_string(port_number) +
                      ", so it is ignored; port " + std::to_string(port_number) +
                      "'s back end is chosen by " + port_variable(port_number));
    }
  }
  return lines;
}

void warn_about_port_variables(int port_number) {
  static bool warned = false;
  if (warned)
    return;
  warned = true;
  for (const std::string& line : port_variable_warnings(port_number))
    write_error_line(line);
}

}  // namespace pc
