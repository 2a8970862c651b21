// A tray on the virtual board: a device on each of the three ports, each
// in a board file of its own (tarnik-0.sim, tarnik-1.sim, tarnik-2.sim),
// programmed by one tarnik at once, with serial UES from a file. One table
// of the boards and the serial file before, the command line, standard
// output (each device's time made "T"), the error stream's first line, the
// exit code, and the boards and the serial file after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform.h"
#include "run_program.h"
#include "sim_designs.h"
#include "started_program.h"
#include "terminal_screen.h"
#include "text_lines.h"

namespace {

using nlohmann::json;

const std::string kDesign = design_file(26);

std::string board_file(int port) {
  return "tarnik-" + std::to_string(port) + ".sim";
}

// The UES the board holds: the first 64 cells of row 44, as text.
std::string ues_on(const sim::BoardState& board) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    int c = 0;
    for (int k = 0; k < 8; ++k)
      c = c << 1 | (board.rows[44][8 * i + k] ? 1 : 0);
    if (c == 0)
      break;
    text += static_cast<char>(c);
  }
  return text;
}

// Rows 0 to 43 and the architecture bits: the design, whatever the UES.
bool holds_design(const sim::BoardState& board) {
  for (int row = 0; row < 44; ++row) {
    if (!row_holds(board, kDesign, row))
      return false;
  }
  return board.violations == 0;
}

sim::BoardState stuck_in_row(int row) {
  sim::BoardState board;
  const auto* image = reinterpret_cast<const std::uint8_t*>(kDesign.data());
  int column = 0;
  while (stream_bit(image, first_bit_of_row(row) + column))
    ++column;
  board.stuck = {{row, column, 1}};
  return board;
}

sim::BoardState nobody() {
  sim::BoardState board;
  board.sdo = sim::SdoLine::stuck_high;
  return board;
}

struct TrayCase {
  const char* name;
  std::map<int, sim::BoardState> boards;  // the ports with a board file
  const char* serial_before;              // null: no serial file
  std::vector<std::string> args;
  int exit_code;
  std::string out;  // times as "T"
  std::string err_start;
  std::map<int, std::string> ues_after;  // a port whose device now holds the design with that UES
  const char* serial_after;              // null: no serial file
};

ProgramRun tarnik(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_program(sim_program("tarnik"), args, dir.path(), "tarnik", -1, {"TERM"});
}

// A device line's time, ", 0.01 s" at its end, as ", T".
std::string time_as_t(const std::string& line) {
  const std::size_t comma = line.rfind(", ");
  if (comma == std::string::npos || line.size() < comma + 5 ||
      line.compare(line.size() - 2, 2, " s") != 0)
    return line;
  const std::string number = line.substr(comma + 2, line.size() - comma - 4);
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos)
    return line;
  return line.substr(0, comma) + ", T";
}

// The lines with each device's time as "T", the devices' lines (which come
// as the devices end) in port order, the summary last.
std::string times_as_t(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(out))
    lines.push_back(time_as_t(line));
  if (!lines.empty())
    std::sort(lines.begin(), lines.end() - 1);
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

const sim::BoardState kBlank;

TEST(TrayCli, ProgramsSeveralDevicesEachWithItsNumberOrRefusesBeforeAnyLine) {
  const std::vector<std::string> three = {"program",  "d.isp",       "--port=0",       "--port=1",
                                          "--port=2", "--ues=B%04d", "--serial=serial"};
  const TrayCase cases[] = {
      {"one device, with a number",
       {{1, kBlank}},
       "5\n",
       {"program", "d.isp", "--port=1", "--ues=B%04d", "--serial=serial"},
       0,
       "1: programmed, UES B0005, T\n1 programmed\n",
       "",
       {{1, "B0005"}},
       "6\n"},
      {"two devices, the same UES for both without --serial",
       {{0, kBlank}, {2, kBlank}},
       nullptr,
       {"program", "d.isp", "--port=0", "--port=2", "--ues=SAME"},
       0,
       "0: programmed, UES SAME, T\n2: programmed, UES SAME, T\n2 programmed\n",
       "",
       {{0, "SAME"}, {2, "SAME"}},
       nullptr},
      {"three devices",
       {{0, kBlank}, {1, kBlank}, {2, kBlank}},
       "5\n",
       three,
       0,
       "0: programmed, UES B0005, T\n1: programmed, UES B0006, T\n2: programmed, UES B0007, T\n"
       "3 programmed\n",
       "",
       {{0, "B0005"}, {1, "B0006"}, {2, "B0007"}},
       "8\n"},
      {"a stuck cell fails its device alone and its number stays used",
       {{0, kBlank}, {1, stuck_in_row(12)}, {2, kBlank}},
       "5\n",
       three,
       1,
       "0: programmed, UES B0005, T\n1: failed to verify at row 12, UES B0006, T\n"
       "2: programmed, UES B0007, T\n2 programmed, 1 failed: 1 verify failed at row 12\n",
       "tarnik: 1: ",
       {{0, "B0005"}, {2, "B0007"}},
       "8\n"},
      {"no device on the last port: its number is given back",
       {{0, kBlank}, {1, kBlank}, {2, nobody()}},
       "5\n",
       three,
       1,
       "0: programmed, UES B0005, T\n1: programmed, UES B0006, T\n"
       "2: not a TARNIK, UES B0007 (number given back), T\n2 programmed, 1 failed: 2 not a "
       "TARNIK\n",
       "tarnik: 2: no TARNIK on port 2",
       {{0, "B0005"}, {1, "B0006"}},
       "7\n"},
      {"every port with a board file",
       {{0, kBlank}, {2, kBlank}},
       nullptr,
       {"program", "d.isp", "--ports=all"},
       0,
       "0: programmed, T\n2: programmed, T\n2 programmed\n",
       "",
       {{0, ""}, {2, ""}},
       nullptr},
      {"the same port twice",
       {{1, kBlank}},
       "5\n",
       {"program", "d.isp", "--port=1", "--port=1", "--ues=B%04d", "--serial=serial"},
       2,
       "",
       "tarnik: --port '1' is named twice; each device takes a port of its own; nothing was sent "
       "to any device",
       {},
       "5\n"},
      {"a number past the UES's eight characters",
       {{1, kBlank}},
       "9999\n",
       {"program", "d.isp", "--port=1", "--port=2", "--ues=BOARD%03d", "--serial=serial"},
       2,
       "",
       "tarnik: --ues 'BOARD%03d' with the number 10000 gives 'BOARD10000', more than 8 "
       "bytes",
       {},
       "9999\n"},
      {"no serial file",
       {{1, kBlank}},
       nullptr,
       {"program", "d.isp", "--port=1", "--ues=B%04d", "--serial=serial"},
       2,
       "",
       "tarnik: --serial 'serial': No such file or directory; make it with the first number",
       {},
       nullptr},
      {"a serial file without a number",
       {{1, kBlank}},
       "12 13\n",
       {"program", "d.isp", "--port=1", "--ues=B%04d", "--serial=serial"},
       2,
       "",
       "tarnik: --serial 'serial': holds no number on one line",
       {},
       "12 13\n"},
      {"a UES without a number's place",
       {{1, kBlank}},
       "5\n",
       {"program", "d.isp", "--port=1", "--ues=B%s", "--serial=serial"},
       2,
       "",
       "tarnik: --ues 'B%s': with --serial, the UES holds one number",
       {},
       "5\n"},
      {"--serial without --ues",
       {{1, kBlank}},
       "5\n",
       {"program", "d.isp", "--port=1", "--serial=serial"},
       2,
       "",
       "tarnik: --serial needs --ues",
       {},
       "5\n"},
      {"a mistyped port ends the tray before any device is driven or any number taken",
       {{0, kBlank}, {1, kBlank}},
       "41\n",
       {"program", "d.isp", "--port=0", "--port=1", "--port=7", "--ues=B%05d", "--serial=serial"},
       2,
       "",
       "tarnik: --port: the virtual board hangs on a parallel port: use 0, 1 or 2",
       {},
       "41\n"},
      {"ports without a board file get a blank device each, told once",
       {},
       nullptr,
       {"program", "d.isp", "--port=0", "--port=1", "--port=2"},
       0,
       "0: programmed, T\n1: programmed, T\n2: programmed, T\n3 programmed\n",
       "tarnik: made tarnik-0.sim, tarnik-1.sim, tarnik-2.sim: a blank device on each port that "
       "had no board file\n",
       {{0, ""}, {1, ""}, {2, ""}},
       nullptr},
      {"an empty design on standard input is refused before any worker starts",
       {{0, kBlank}, {1, kBlank}},
       nullptr,
       {"program", "--port=0", "--port=1", "-"},
       2,
       "",
       "tarnik: standard input: empty: neither a stream file nor a JEDEC file\n",
       {},
       nullptr},
      {"read takes one port",
       {{1, kBlank}},
       nullptr,
       {"read", "x.isp", "--port=1", "--port=2"},
       2,
       "",
       "tarnik: read takes one port",
       {},
       nullptr},
  };
  for (const TrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.file("d.isp"), kDesign);
    for (const auto& [port, board] : c.boards) {
      sim::BoardState placed = board;
      placed.port = PARALLEL_PORT_BASES[port];
      write_file(dir.file(board_file(port)), sim::format_board_file(placed));
    }
    if (c.serial_before != nullptr)
      write_file(dir.file("serial"), c.serial_before);
    const ProgramRun run = tarnik(dir, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(times_as_t(run.out), c.out);
    EXPECT_EQ(run.err.compare(0, c.err_start.size(), c.err_start), 0) << run.err;
    if (c.err_start.empty()) {
      EXPECT_EQ(run.err, "");
    }
    std::set<int> looked_at;
    for (const auto& [port, board] : c.boards)
      looked_at.insert(port);
    for (const auto& [port, ues] : c.ues_after)
      looked_at.insert(port);
    for (const int port : looked_at) {
      SCOPED_TRACE("port " + std::to_string(port));
      const sim::BoardState after = board_of(read_file(dir.file(board_file(port))));
      const auto programmed = c.ues_after.find(port);
      if (programmed == c.ues_after.end()) {
        EXPECT_FALSE(holds_design(after) && after.stuck.empty());
        continue;
      }
      EXPECT_TRUE(holds_design(after));
      if (!programmed->second.empty()) {
        EXPECT_EQ(ues_on(after), programmed->second);
      }
    }
    if (c.serial_after == nullptr) {
      EXPECT_FALSE(file_exists(dir.file("serial")));
    } else {
      EXPECT_EQ(read_file(dir.file("serial")), c.serial_after);
    }
    EXPECT_FALSE(file_exists(dir.file("tarnik.sim"))) << "no port's board went to tarnik.sim";
  }
}

TEST(TrayCli, JsonGivesEachDevicesObjectAndTheSummary) {
  ScratchDir dir;
  write_file(dir.file("d.isp"), kDesign);
  for (const int port : {0, 1, 2}) {
    sim::BoardState board = port == 1 ? stuck_in_row(3) : sim::BoardState();
    board.port = PARALLEL_PORT_BASES[port];
    write_file(dir.file(board_file(port)), sim::format_board_file(board));
  }
  ASSERT_EQ(tarnik(dir, {"program", "d.isp", "--port=0", "--port=1", "--port=2"}).exit_code, 1);
  const ProgramRun run =
      tarnik(dir, {"verify", "d.isp", "--json", "--port=2", "--port=1", "--port=0"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const json object = json::parse(run.out);
  EXPECT_EQ(object.at("command"), "verify");
  EXPECT_EQ(object.at("result"), "failed");
  EXPECT_EQ(object.at("exit_code"), 1);
  EXPECT_EQ(object.at("file"), "d.isp");
  const json& devices = object.at("devices");
  ASSERT_EQ(devices.size(), 3u);
  const char* ports[] = {"2", "1", "0"};
  const char* results[] = {"same", "differs", "same"};
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(devices.at(n).at("command"), "verify");
    EXPECT_EQ(devices.at(n).at("port"), ports[n]);
    EXPECT_EQ(devices.at(n).at("result"), results[n]);
    EXPECT_EQ(devices.at(n).at("device_id"), 8);
    EXPECT_TRUE(devices.at(n).at("ues").is_null());
    EXPECT_GE(devices.at(n).at("seconds").get<double>(), 0.0);
  }
  EXPECT_EQ(devices.at(1).at("differing_links").size(), 1u);
  EXPECT_EQ(object.at("summary").at("devices"), 3);
  EXPECT_EQ(object.at("summary").at("succeeded"), 2);
  EXPECT_EQ(object.at("summary").at("failed"), 1);
  EXPECT_EQ(object.at("summary").at("text"), "2 verified, 1 failed: 1 differs");
}

void place_three_boards(const ScratchDir& dir) {
  write_file(dir.file("d.isp"), kDesign);
  for (const int port : {0, 1, 2}) {
    sim::BoardState board;
    board.port = PARALLEL_PORT_BASES[port];
    write_file(dir.file(board_file(port)), sim::format_board_file(board));
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// On a terminal, a line a device follows its rows while the tray runs; once
// it is over, only the devices' end lines and the summary are left, also
// where the terminal is narrower than a progress line or lower than the
// block would be.
TEST(TrayCli, ATerminalShowsALineADeviceWhileItRunsAndOnlyTheEndLinesAfter) {
  const std::vector<std::string> three = {
      sim_program("tarnik"), "program", "d.isp", "--port=0", "--port=1", "--port=2"};
  const std::string told = "0: programmed, T\n1: programmed, T\n2: programmed, T\n3 programmed\n";
  {
    SCOPED_TRACE("both streams on an 80-column terminal");
    ScratchDir dir;
    place_three_boards(dir);
    StartedProgram tray(three, {dir.path(), {}, true, true, 80});
    const ProgramRun run = tray.finish();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const char* port : {"0", "1", "2"}) {
      for (const char* step : {"program 0/45 rows", "verify 45/45 rows"}) {
        EXPECT_NE(run.err.find(std::string(port) + ": " + step + "\n"), std::string::npos)
            << port << ": " << step << " never shown:\n"
            << run.err;
      }
    }
    EXPECT_EQ(times_as_t(joined(terminal_screen(run.err, 80))), told) << run.err;
  }
  {
    SCOPED_TRACE("the error stream on a 12-column terminal");
    ScratchDir dir;
    place_three_boards(dir);
    StartedProgram tray(three, {dir.path(), {}, true, false, 12});
    const ProgramRun run = tray.finish();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find(": program"), std::string::npos) << "no progress shown";
    EXPECT_EQ(terminal_screen(run.err, 12), std::vector<std::string>{})
        << "progress left on the terminal:\n"
        << run.err;
    EXPECT_EQ(times_as_t(run.out), told);
  }
  {
    SCOPED_TRACE("three devices on a terminal three rows high");
    ScratchDir dir;
    place_three_boards(dir);
    StartOptions low{dir.path(), {}, true, false, 80};
    low.rows = 3;
    StartedProgram tray(three, low);
    const ProgramRun run = tray.finish();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find(" more devices\n"), std::string::npos) << run.err;
    EXPECT_EQ(terminal_screen(run.err, 80, 3), std::vector<std::string>{})
        << "progress left on the terminal:\n"
        << run.err;
    EXPECT_EQ(times_as_t(run.out), told);
  }
  for (const auto& [why, more, env] :
       {std::make_tuple("a terminal that can't move its cursor", "-v", "TERM=dumb"),
        std::make_tuple("quiet", "-q", "TERM=xterm")}) {
    SCOPED_TRACE(why);
    ScratchDir dir;
    place_three_boards(dir);
    std::vector<std::string> words = three;
    words.emplace_back(more);
    StartedProgram tray(words, {dir.path(), {env}, true, false, 80});
    const ProgramRun run = tray.finish();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err.find("/45 rows"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\033'), std::string::npos) << run.err;
  }
}

// The tray reads the design once and hands the same bytes to every worker:
// a design that can be read only once (standard input, a pipe, a FIFO)
// reaches every device.
TEST(TrayCli, ADesignReadOnceReachesEveryDeviceFromStandardInputAPipeOrAFifo) {
  const std::string three = " program - --port=0 --port=1 --port=2";
  const std::string told = "0: programmed, T\n1: programmed, T\n2: programmed, T\n3 programmed\n";
  for (const char* source : {"standard input", "a pipe", "a FIFO"}) {
    SCOPED_TRACE(source);
    ScratchDir dir;
    place_three_boards(dir);
    ProgramRun run;
    const std::string program = sim_program("tarnik");
    if (std::string(source) == "standard input") {
      run = run_program(program, {"program", "-", "--port=0", "--port=1", "--port=2"}, dir.path(),
                        "tarnik", -1, {"TERM"}, dir.file("d.isp"));
    } else if (std::string(source) == "a pipe") {
      run = run_program("/bin/sh", {"-c", "cat d.isp | \"$0\"" + three, program}, dir.path(), "",
                        -1, {"TERM"});
    } else {
      ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
      run = run_program(
          "/bin/sh",
          {"-c", "cat d.isp > fifo & \"$0\" program fifo --port=0 --port=1 --port=2", program},
          dir.path(), "", -1, {"TERM"});
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(times_as_t(run.out), told) << run.err;
    for (const int port : {0, 1, 2})
      EXPECT_TRUE(holds_design(board_of(read_file(dir.file(board_file(port)))))) << port;
  }
}

// --serial without --port: the port a single run takes, here the virtual
// board of tarnik.sim, gets the number.
TEST(TrayCli, SerialWithoutPortTakesThePortASingleRunTakes) {
  ScratchDir dir;
  write_file(dir.file("d.isp"), kDesign);
  write_file(dir.file("serial"), "5\n");
  const ProgramRun run = tarnik(dir, {"program", "d.isp", "--ues=R%05d", "--serial=serial"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(times_as_t(run.out), "1: programmed, UES R00005, T\n1 programmed\n");
  EXPECT_EQ(run.err, "");
  const sim::BoardState board = board_of(read_file(dir.file("tarnik.sim")));
  EXPECT_TRUE(holds_design(board));
  EXPECT_EQ(ues_on(board), "R00005");
  EXPECT_EQ(read_file(dir.file("serial")), "6\n");
}

// Two trays on one serial file, each of its own three devices, one by the
// file's name, one through a link: both are held at the file's lock (on
// the file itself), taken here first, until both say they wait for it; let
// go, they take their numbers one after the other. The first tray's third
// port has no device, so it gives its last number back if it can. In
// whatever order they come, no number reaches two devices and the file
// holds a number above every one a device took.
TEST(TrayCli, TwoTraysOnOneSerialFileWaitForItsLockAndNeverShareANumber) {
  ScratchDir shared;
  const std::string serial = shared.file("serial");
  write_file(serial, "1\n");
  const int lock = open(serial.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  ScratchDir first, second;
  place_three_boards(first);
  place_three_boards(second);
  sim::BoardState nobody_on_2 = nobody();
  nobody_on_2.port = PARALLEL_PORT_BASES[2];
  write_file(first.file(board_file(2)), sim::format_board_file(nobody_on_2));
  // The second names the file through a link of its own.
  ASSERT_EQ(symlink(serial.c_str(), second.file("serial").c_str()), 0);
  std::vector<std::unique_ptr<StartedProgram>> trays;
  for (const auto& [dir, named] :
       {std::make_pair(&first, serial), std::make_pair(&second, std::string("serial"))}) {
    trays.push_back(std::make_unique<StartedProgram>(
        std::vector<std::string>{sim_program("tarnik"), "program", "d.isp", "--json", "--port=0",
                                 "--port=1", "--port=2", "--ues=B%04d", "--serial=" + named},
        StartOptions{dir->path(), {}}));
  }
  for (std::size_t t = 0; t < trays.size(); ++t) {
    const std::string named = t == 0 ? serial : "serial";
    const std::string waiting =
        "tarnik: waiting for the lock on " + named + ", held by another run\n";
    ASSERT_TRUE(trays[t]->wait_for(waiting)) << "a tray ended without waiting: " << trays[t]->err();
  }
  EXPECT_EQ(read_file(serial), "1\n") << "the file was read or written under the lock";
  close(lock);

  std::set<std::string> given;
  long long highest = 0;
  for (std::size_t t = 0; t < trays.size(); ++t) {
    const ProgramRun run = trays[t]->finish();
    EXPECT_EQ(run.exit_code, t == 0 ? 1 : 0) << run.err;
    const json object = json::parse(run.out);
    const std::string dir = t == 0 ? first.path() : second.path();
    for (int port = 0; port < 3; ++port) {
      const json& device = object.at("devices").at(port);
      const std::string ues = device.at("ues");
      if (device.at("result") != "programmed")
        continue;  // no device took it: it may come again
      EXPECT_TRUE(given.insert(ues).second) << ues << " handed out twice";
      EXPECT_EQ(ues_on(board_of(read_file(dir + "/" + board_file(port)))), ues);
      highest = std::max(highest, std::stoll(ues.substr(1)));
    }
  }
  EXPECT_EQ(given.size(), 5u);
  const long long next = std::stoll(read_file(serial));
  EXPECT_GT(next, highest) << "the file would give a number out again";
  EXPECT_GE(next, 6) << "five devices took a number";
}

// A serial file that can't be written (a full disk, here a file-size
// limit the new number does not fit): the tray stops before any device,
// with the file as it was and nothing left beside it.
TEST(TrayCli, ASerialFileThatCantBeWrittenStopsTheTrayBeforeAnyLine) {
  ScratchDir dir;
  place_three_boards(dir);
  write_file(dir.file("serial"), "98\n");
  StartOptions full{dir.path(), {}};
  full.file_size_limit = 3;  // "100\n" takes four bytes
  StartedProgram tray({sim_program("tarnik"), "program", "d.isp", "--port=0", "--port=1",
                       "--port=2", "--ues=B%04d", "--serial=serial"},
                      full);
  const ProgramRun run = tray.finish();
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tarnik: --serial 'serial': File too large\n");
  EXPECT_EQ(read_file(dir.file("serial")), "98\n");
  EXPECT_FALSE(temporary_left_beside(dir.file("serial")));
  for (const int port : {0, 1, 2}) {
    sim::BoardState blank;
    blank.port = PARALLEL_PORT_BASES[port];
    EXPECT_EQ(board_of(read_file(dir.file(board_file(port)))), blank) << "port " << port;
  }
}

}  // namespace

// What is not a regular file is no serial file: refused at once (a FIFO
// would hold the run, /dev/null would take a lock file beside it), before
// any line, with no lock file made.
TEST(TrayCli, ASerialFileThatIsNoRegularFileIsRefusedAtOnce) {
  struct Odd {
    const char* what;
    const char* setup;  // shell text in the tray's directory
    const char* serial;
    const char* why;
  };
  const char* not_regular = "not a regular file (the file holds the next number to give out)";
  const std::vector<Odd> odds = {
      {"a FIFO", "mkfifo serial", "serial", not_regular},
      {"/dev/null", "", "/dev/null", not_regular},
      {"a directory", "mkdir serial", "serial", "Is a directory"},
  };
  for (const Odd& odd : odds) {
    SCOPED_TRACE(odd.what);
    ScratchDir dir;
    place_three_boards(dir);
    const ProgramRun setup = run_program("/bin/bash", {"-c", odd.setup}, dir.path());
    ASSERT_EQ(setup.exit_code, 0) << setup.err;
    // Beside /dev/null too, which is the machine's: made by this run or not.
    const std::string lock =
        std::string(odd.serial[0] == '/' ? "" : dir.path() + "/") + odd.serial + ".lock";
    const bool lock_before = file_exists(lock);
    // Bounded: a run that waits on the FIFO is ended, and fails the row.
    const ProgramRun run = run_program("/usr/bin/timeout",
                                       {"20", sim_program("tarnik"), "program", "d.isp", "--port=1",
                                        "--ues=B%04d", std::string("--serial=") + odd.serial},
                                       dir.path());
    EXPECT_EQ(run.exit_code, 2) << "124: it waited; " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("tarnik: --serial '") + odd.serial + "': " + odd.why + "\n");
    EXPECT_EQ(file_exists(lock), lock_before) << "a lock file was made beside it";
    sim::BoardState blank;
    blank.port = PARALLEL_PORT_BASES[1];
    EXPECT_EQ(board_of(read_file(dir.file(board_file(1)))), blank);
  }
}

// A run that finds the serial file's lock held says so after about a
// second, and waits on: until the lock is let go (then it runs as ever),
// or until Ctrl-C, which ends it by the signal with the file and the
// device as they were.
TEST(TrayCli, AWaitForTheSerialFileIsSaidAndEndsWithTheLockOrCtrlC) {
  const std::string waiting = "tarnik: waiting for the lock on serial, held by another run\n";
  struct Ending {
    const char* what;
    int signal;  // 0: the lock is let go
    int exit_code;
    const char* serial_after;
    const char* ues;  // on the device after, "" for a blank device
  };
  for (const Ending& end : {Ending{"the lock let go", 0, 0, "8\n", "B0007"},
                            Ending{"Ctrl-C", SIGINT, 128 + SIGINT, "7\n", ""}}) {
    SCOPED_TRACE(end.what);
    ScratchDir dir;
    place_three_boards(dir);
    write_file(dir.file("serial"), "7\n");
    int lock = open(dir.file("serial").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    StartedProgram tray(
        {sim_program("tarnik"), "program", "d.isp", "--port=0", "--ues=B%04d", "--serial=serial"},
        StartOptions{dir.path(), {}});
    ASSERT_TRUE(tray.wait_for(waiting)) << "it ended without saying it waits: " << tray.err();
    EXPECT_EQ(read_file(dir.file("serial")), "7\n") << "read or written without the lock";
    if (end.signal != 0)
      kill(tray.pid(), end.signal);
    else
      close(lock), lock = -1;
    const ProgramRun run = tray.finish();
    if (lock >= 0)
      close(lock);
    EXPECT_EQ(run.exit_code, end.exit_code) << run.err;
    EXPECT_EQ(run.err, waiting) << "said once, and nothing else";
    EXPECT_EQ(read_file(dir.file("serial")), end.serial_after);
    const sim::BoardState device = board_of(read_file(dir.file(board_file(0))));
    if (*end.ues != '\0') {
      EXPECT_EQ(ues_on(device), end.ues);
    } else {
      sim::BoardState blank;
      blank.port = PARALLEL_PORT_BASES[0];
      EXPECT_EQ(device, blank) << "the device was driven";
    }
  }
}

// A serial file with a second hard link in another directory is one file
// with one lock: forty one-port runs at once, half through each name,
// hand out forty numbers, each once, and the file, still one file with its
// two names, holds the next.
TEST(TrayCli, AHardLinkedSerialFileGivesEachNumberOnce) {
  constexpr int kRuns = 40;
  ScratchDir shared;
  ASSERT_EQ(mkdir(shared.file("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(shared.file("b").c_str(), 0755), 0);
  write_file(shared.file("a/serial.txt"), "1\n");
  ASSERT_EQ(link(shared.file("a/serial.txt").c_str(), shared.file("b/serial.txt").c_str()), 0);
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<std::unique_ptr<StartedProgram>> runs;
  for (int i = 0; i < kRuns; ++i) {
    dirs.push_back(std::make_unique<ScratchDir>());
    write_file(dirs.back()->file("d.isp"), kDesign);
    write_file(dirs.back()->file(board_file(0)), "");
    const std::string serial = shared.file(i % 2 == 0 ? "a/serial.txt" : "b/serial.txt");
    runs.push_back(std::make_unique<StartedProgram>(
        std::vector<std::string>{sim_program("tarnik"), "program", "d.isp", "--port=0",
                                 "--ues=R%05d", "--serial=" + serial},
        StartOptions{dirs.back()->path(), {}}));
  }
  std::set<std::string> given;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const ProgramRun run = runs[i]->finish();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string ues = ues_on(board_of(read_file(dirs[i]->file(board_file(0)))));
    EXPECT_TRUE(given.insert(ues).second) << ues << " handed out twice";
  }
  EXPECT_EQ(given.size(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(given.count("R00001") + given.count("R00040"), 2u) << "the numbers 1 to 40";
  EXPECT_EQ(read_file(shared.file("b/serial.txt")), std::to_string(kRuns + 1) + "\n");
  struct stat status {};
  ASSERT_EQ(stat(shared.file("a/serial.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 2u) << "the file was replaced: its names are two files now";
}
