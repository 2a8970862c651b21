/*
 * Runs programs against emulated USB chips and exchanges everything with them through files in one
 * directory, bus_, whose path goes out in TARNIK_FAKE_USB. The constructor writes the chips and
 * put_board the board's state before a run; board, loaded and counter read the files back after
 * it. Programs work in a second directory, work_, so their own files stay apart from these.
 */
#include "emulated_ftdi_run.h"

#include <sstream>

#include "sim/board_file.h"

EmulatedFtdiBus::EmulatedFtdiBus(const std::vector<std::string>& devices) {
  std::string lines;
  for (const std::string& device : devices)
    lines += device + "\n";
  // One chip a line; its place, from 0, is the device number that counter takes.
  write_file(bus_.file("devices"), lines);
}

void EmulatedFtdiBus::put_board(const sim::BoardState& state) const {
  write_file(bus_.file("board.sim"), sim::format_board_file(state));
}

sim::BoardState EmulatedFtdiBus::board() const {
  sim::BoardState state;
  sim::BoardFileError error;
  sim::load_board_file(bus_.file("board.sim"), state, error);
  return state;
}

// The last run's files gone, the variables for the next.
std::vector<std::string> EmulatedFtdiBus::environment(const std::string& port1,
                                                      const std::vector<std::string>& env) const {
  // Otherwise a run without the preloaded library would pass off the previous run's marker and
  // counters as its own.
  std::remove(bus_.file("loaded").c_str());
  std::remove(bus_.file("report").c_str());
  std::vector<std::string> all = {
      std::string("LD_PRELOAD=") + TARNIK_EMULATED_FTDI, "TARNIK_FAKE_USB=" + bus_.path(),
      port1.empty() ? "TARNIK_PORT1" : "TARNIK_PORT1=" + port1, "TARNIK_PORT0", "TARNIK_PORT2"};
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

ProgramRun EmulatedFtdiBus::run(const std::string& program, const std::vector<std::string>& args,
                                const std::string& port1,
                                const std::vector<std::string>& env) const {
  return run_real_pc_program(program, args, work_.path(), environment(port1, env));
}

ProgramRun EmulatedFtdiBus::run_executable(const std::string& path,
                                           const std::vector<std::string>& args) const {
  // TARNIK_PORT1 gets no value here; a command that needs one sets it itself, as a shell line can.
  return run_program(path, args, work_.path(), "", -1, environment("", {}));
}

bool EmulatedFtdiBus::loaded() const {
  return file_exists(bus_.file("loaded"));
}

long EmulatedFtdiBus::counter(int device, const std::string& key) const {
  std::istringstream report(read_file(bus_.file("report")));
  // Device 1 and "round_trips" look for "1.round_trips".
  const std::string wanted = std::to_string(device) + "." + key;
  std::string name;
  long value = 0;
  while (report >> name >> value) {
    if (name == wanted)
      return value;
  }
  // Not 0, which is a valid count: a missing report or key then fails a check for 0.
  return -1;
}
