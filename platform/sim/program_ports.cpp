// The virtual PC's ports: the board hangs on the port its board file
// names; the real PC's back ends are not there.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "program_ports.h"
#include "sim/board_file.h"
#include "sim/board_session.h"

// The virtual board's lines name no option: `chosen_by` changes nothing here.
bool choose_named_port(const char* option_value, ChosenPort& chosen, std::string& error,
                       const char* /*chosen_by*/) {
  chosen = ChosenPort();
  chosen.name = "1";
  if (option_value == nullptr)
    return true;  // the board's file, not TARNIK_PORT1, says where the board is
  if (std::strcmp(option_value, "0") == 0 || std::strcmp(option_value, "1") == 0 ||
      std::strcmp(option_value, "2") == 0) {
    chosen.number = option_value[0] - '0';
    chosen.name = option_value;
    sim::use_port_board_file(chosen.number);
    return true;
  }
  error = std::string("--port: the virtual board hangs on a parallel port: use 0, 1 or 2 (") +
          sim::kBoardFileName + "'s port line says which)";
  return false;
}

bool choose_found_port(const std::string& value, ChosenPort& chosen, std::string& error) {
  // The board's own lines name no choice.
  return choose_named_port(value.c_str(), chosen, error);
}

bool ready_tray_port(const std::string& value, std::string& made, std::string& error) {
  made.clear();
  if (value.size() != 1 || value[0] < '0' || value[0] > '2')
    return true;
  // The port tarnik.sim's board hangs on keeps that board, as in a run
  // of one port.
  const int number = value[0] - '0';
  sim::BoardState state;
  sim::BoardFileError load_error;
  if (sim::load_board_file(sim::kBoardFileName, state, load_error) == sim::BoardFileLoad::loaded &&
      state.port == PARALLEL_PORT_BASES[number])
    return true;
  // An empty board file is a blank device; one already there is kept.
  const std::string name = sim::port_board_file_name(number);
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    close(fd);
    made = name;
    return true;
  }
  if (errno == EEXIST)
    return true;
  error = name + ": " + std::strerror(errno);
  return false;
}

std::string opened_port_words(int port_number) {
  char base[8];
  std::snprintf(base, sizeof base, "0x%X", static_cast<unsigned>(PARALLEL_PORT_BASES[port_number]));
  return std::string("the virtual board of ") + sim::board_file_name() + " at " + base;
}

// The virtual board is no adapter, chip or parport.
PortIdentity opened_port_identity(int) {
  return {};
}

PortList list_ports() {
  PortList list;
  // A tray's boards, one file a port, come first; tarnik.sim's board then
  // on a port none of them holds.
  bool held[3] = {false, false, false};
  for (int number = 0; number < 3; ++number) {
    const std::string name = sim::port_board_file_name(number);
    std::FILE* file = std::fopen(name.c_str(), "r");
    if (file == nullptr)
      continue;
    std::fclose(file);
    held[number] = true;
    list.ports.push_back(
        ListedPort{{std::to_string(number)},
                   "virtual board",
                   "the virtual TARNIK of " + name + " on port " + std::to_string(number)});
  }
  sim::BoardState state;
  sim::BoardFileError error;
  const sim::BoardFileLoad load = sim::load_board_file(sim::kBoardFileName, state, error);
  if (load == sim::BoardFileLoad::bad) {
    list.notes.push_back(std::string(sim::kBoardFileName) +
                         (error.line > 0 ? ":" + std::to_string(error.line) : std::string()) +
                         ": " + error.message);
    list.when_empty =
        std::string("mend ") + sim::kBoardFileName + " or remove it for a blank device";
    return list;
  }
  for (int number = 0; number < 3; ++number) {
    // A missing tarnik.sim is a blank device on port 1, but not beside a
    // tray's files: there it is no board anyone set up.
    if (PARALLEL_PORT_BASES[number] != state.port || held[number] ||
        (load == sim::BoardFileLoad::missing && (held[0] || held[1] || held[2])))
      continue;
    char base[8];
    std::snprintf(base, sizeof base, "0x%X", static_cast<unsigned>(state.port));
    list.ports.push_back(ListedPort{
        {std::to_string(number)},
        "virtual board",
        std::string("the virtual TARNIK of ") + sim::kBoardFileName +
            (load == sim::BoardFileLoad::missing ? " (not there yet: a blank device)" : "") +
            " at " + base});
  }
  if (list.ports.empty())
    list.when_empty = std::string("the port line of ") + sim::kBoardFileName;
  return list;
}

std::vector<CarrierCheck> check_port_carrier(const ChosenPort&) {
  // The virtual PC has no drivers or device nodes: what carries the board
  // is its file.
  sim::BoardState state;
  sim::BoardFileError error;
  const std::string name = sim::board_file_name();
  CarrierCheck check;
  check.name = "board file";
  switch (sim::load_board_file(name, state, error)) {
    case sim::BoardFileLoad::missing:
      check.found = name + " is not there yet: a blank device on port 1 (0x378)";
      break;
    case sim::BoardFileLoad::loaded: {
      char base[8];
      std::snprintf(base, sizeof base, "0x%X", static_cast<unsigned>(state.port));
      check.found = name + ": the board hangs on " + base;
      break;
    }
    case sim::BoardFileLoad::bad:
      check.passed = false;
      check.found = name + (error.line > 0 ? ":" + std::to_string(error.line) : std::string()) +
                    ": " + error.message;
      check.remedy = "mend " + name + " or remove it for a blank device";
      break;
  }
  return {check};
}
