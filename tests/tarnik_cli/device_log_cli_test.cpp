// tarnik --log=FILE on the virtual board: a line of JSON for each device
// of every run, one port or a tray; a log that can't be had stops the run
// before any line is driven, one that fails after the device makes it
// trouble, and trays that share a log lose no line and mix none.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "sim_designs.h"
#include "started_program.h"
#include "text_lines.h"
#include "tool_texts.h"

namespace {

using json = nlohmann::ordered_json;

const std::string kDesign = design_file(32, 780, "LOG-0001");

// Every line's fields, in their order.
const std::vector<std::string> kFields = {
    "time",          "command", "port",   "adapter_serial", "usb_path", "chip",  "parport", "file",
    "fuse_checksum", "ues",     "result", "exit_code",      "seconds",  "error", "version"};

ProgramRun tarnik(const ScratchDir& dir, const std::vector<std::string>& args,
                  long file_size_limit = -1) {
  return run_program(sim_program("tarnik"), args, dir.path(), "tarnik", file_size_limit, {"TERM"});
}

// The log's lines as objects; a line that is no whole object fails the test.
std::vector<json> log_lines(const std::string& path) {
  const std::string text = read_file(path);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line has no end";
  std::vector<json> lines;
  for (const std::string& line : lines_of(text)) {
    json object = json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object()) << "not a line of JSON: " << line;
    lines.push_back(object);
  }
  return lines;
}

// The fields of a line are the documented ones in their order (a _hex
// beside a name that isn't UTF-8 aside).
void expect_fields_in_order(const json& line) {
  std::vector<std::string> names;
  for (const auto& field : line.items()) {
    const std::string& name = field.key();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, "_hex") != 0)
      names.push_back(name);
  }
  EXPECT_EQ(names, kFields) << line.dump();
}

// Runs tarnik with --log=dev.log added in `dir`, whose log held `count`
// lines: the one line it added, its fields in their place (an empty object
// when it added none or more than one).
json logged_run(const ScratchDir& dir, std::vector<std::string> args, int exit_code,
                std::size_t& count) {
  args.emplace_back("--log=dev.log");
  const ProgramRun run = tarnik(dir, args);
  EXPECT_EQ(run.exit_code, exit_code) << run.err;
  const std::vector<json> lines = log_lines(dir.file("dev.log"));
  EXPECT_EQ(lines.size(), ++count) << "one line a run";
  if (lines.size() != count)
    return json::object();
  expect_fields_in_order(lines.back());
  return lines.back();
}

// The fuse checksum in a JEDEC file's C field.
std::string c_field(const std::string& jedec) {
  const std::size_t at = jedec.find("\n*C");
  return at == std::string::npos ? "" : jedec.substr(at + 3, 4);
}

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  const char* result;
  bool with_design;  // file and fuse_checksum given, else null
  const char* ues;   // null: null
};

// One board, a command after the other, each adding one line that says
// what it did: the design and its checksum only where a design was read,
// the UES the device got (program) or holds (the others), null where none.

// UTC in ISO 8601 to the millisecond, as 2027-01-05T06:58:01.123Z: digits
// where the shape has a 9, the other characters as they stand. (A shape
// instead of std::regex, whose header trips g++ 12's maybe-uninitialized
// warning in the sanitizer build.)
bool is_utc_time(const std::string& text) {
  const std::string shape = "9999-99-99T99:99:99.999Z";
  if (text.size() != shape.size())
    return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '9' ? !digit : text[i] != shape[i])
      return false;
  }
  return true;
}

TEST(DeviceLogCli, EachCommandAddsOneLineWithNullWhereAFieldDoesNotApply) {
  ScratchDir dir;
  write_file(dir.file("d.jed"), jedec_file(kDesign));
  const CommandCase cases[] = {
      {"program with a UES", {"program", "d.jed", "--ues=UNIT-7"}, 0, "programmed", true, "UNIT-7"},
      {"verify against the file's own UES", {"verify", "d.jed"}, 1, "differs", true, "UNIT-7"},
      {"read", {"read", "out.isp"}, 0, "read", false, "UNIT-7"},
      {"id", {"id"}, 0, "TARNIK", false, "UNIT-7"},
      {"erase", {"erase"}, 0, "erased", false, nullptr},
      {"blank-check of the erased device", {"blank-check"}, 0, "blank", false, nullptr},
      {"program with the file's UES", {"program", "d.jed"}, 0, "programmed", true, "LOG-0001"},
      {"verify, the same", {"verify", "d.jed", "--json"}, 0, "same", true, "LOG-0001"},
  };
  std::size_t count = 0;
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    json line = logged_run(dir, c.args, c.exit_code, count);
    EXPECT_EQ(line["command"], c.args[0]);
    EXPECT_EQ(line["port"], "1");
    for (const char* identity : {"adapter_serial", "usb_path", "chip", "parport"})
      EXPECT_TRUE(line[identity].is_null()) << identity << ": the virtual board is none of them";
    if (c.with_design) {
      EXPECT_EQ(line["file"], "d.jed");
      EXPECT_EQ(line["fuse_checksum"], c_field(read_file(dir.file("d.jed"))));
    } else {
      EXPECT_TRUE(line["file"].is_null());
      EXPECT_TRUE(line["fuse_checksum"].is_null());
    }
    if (c.ues != nullptr)
      EXPECT_EQ(line["ues"], c.ues);
    else
      EXPECT_TRUE(line["ues"].is_null());
    EXPECT_EQ(line["result"], c.result);
    EXPECT_EQ(line["exit_code"], c.exit_code);
    EXPECT_TRUE(is_utc_time(line["time"].get<std::string>())) << line["time"];
    EXPECT_GE(line["seconds"].get<double>(), 0.0);
    EXPECT_EQ(line["version"], "1.0");
  }
}

// What went wrong is in the line too: a port that can't be had, a device
// that doesn't answer; a name that isn't UTF-8 comes as --json has it.
TEST(DeviceLogCli, TroubleAndFailuresAreLinesWithTheirError) {
  ScratchDir dir;
  write_file(dir.file("d.isp"), kDesign);
  const std::string odd_name = "d\xff.isp";
  write_file(dir.file(odd_name), kDesign);
  sim::BoardState nobody;
  nobody.sdo = sim::SdoLine::stuck_high;
  write_file(dir.file("tarnik.sim"), sim::format_board_file(nobody));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* result;
    const char* port;
    const char* error_start;
  };
  const Case cases[] = {
      {"no such port", {"id", "--port=7"}, 2, "trouble", "7", "--port: "},
      {"no device answers", {"program", "d.isp"}, 1, "not a TARNIK", "1", "no TARNIK on port 1"},
      {"a file name that is no UTF-8", {"verify", odd_name}, 1, "not a TARNIK", "1", "no TARNIK"},
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json line = logged_run(dir, c.args, c.exit_code, count);
    EXPECT_EQ(line["result"], c.result);
    EXPECT_EQ(line["exit_code"], c.exit_code);
    EXPECT_EQ(line["port"], c.port);
    EXPECT_EQ(line["error"].get<std::string>().rfind(c.error_start, 0), 0u) << line["error"];
    EXPECT_TRUE(line["ues"].is_null()) << "no device got or showed a UES";
  }
  json odd = log_lines(dir.file("dev.log")).back();
  EXPECT_EQ(odd["file"], "d\\xff.isp");
  EXPECT_EQ(odd["file_hex"], "64ff2e697370");
}

struct Refusal {
  const char* name;
  std::string log;  // --log's value
  long file_size_limit;
  const char* error;  // the error stream's line
};

// A log that can't be had stops the run before any line is driven: the
// board stays byte for byte, a tray's workers never start and its serial
// file gives no number out, and the exit status is 2.
TEST(DeviceLogCli, ALogThatCantBeOpenedOrWrittenStopsTheRunBeforeAnyLine) {
  const Refusal cases[] = {
      {"a directory", "logs", -1, "tarnik: logs: Is a directory\n"},
      {"in a missing directory", "none/dev.log", -1,
       "tarnik: none/dev.log: No such file or directory\n"},
      {"the design itself", "d.isp", -1, "tarnik: d.isp: the same file as the input d.isp\n"},
      {"the virtual board's file", "tarnik-1.sim", -1,
       "tarnik: tarnik-1.sim: tarnik-1.sim holds the virtual board\n"},
      {"at the file-size limit already", "full.log", 4096, "tarnik: full.log: File too large\n"},
      {"a FIFO that nobody reads (never waited on)", "fifo", -1,
       "tarnik: fifo: a FIFO that nobody reads\n"},
  };
  for (const bool tray : {false, true}) {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tray ? ", a tray" : ", one port"));
      ScratchDir dir;
      write_file(dir.file("d.isp"), kDesign);
      ASSERT_EQ(mkdir(dir.file("logs").c_str(), 0755), 0);
      ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
      write_file(dir.file("full.log"), std::string(4096, '\n'));
      const std::string board = sim::format_board_file(sim::BoardState());
      for (const int port : {0, 1})
        write_file(dir.file("tarnik-" + std::to_string(port) + ".sim"), board);
      write_file(dir.file("serial"), "7\n");
      std::vector<std::string> args = {"program", "d.isp", "--log=" + c.log, "--port=1"};
      if (tray) {
        args.insert(args.end(), {"--port=0", "--ues=S%03d", "--serial=serial"});
      }
      const ProgramRun run = tarnik(dir, args, c.file_size_limit);
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.out, "");
      if (tray)
        EXPECT_EQ(run.err.rfind(std::string(c.error).substr(0, std::strlen(c.error) - 1), 0), 0u)
            << run.err;
      else
        EXPECT_EQ(run.err, c.error);
      for (const int port : {0, 1})
        EXPECT_EQ(read_file(dir.file("tarnik-" + std::to_string(port) + ".sim")), board)
            << "port " << port << " was driven";
      EXPECT_EQ(read_file(dir.file("serial")), "7\n");
      EXPECT_EQ(read_file(dir.file("d.isp")), kDesign);
      EXPECT_EQ(read_file(dir.file("full.log")), std::string(4096, '\n'));
    }
  }
}

// A line that no longer fits once the device is done (here a file-size
// limit; a full disk alike): the device is programmed, but the run is
// trouble, told on the error stream and in --json, and the log is left
// without half a line.
TEST(DeviceLogCli, AnAppendThatFailsAfterTheDeviceEndsMakesTheExitStatus2) {
  const std::string before(10000, '\n');
  const long limit = 10100;  // room for the board's file, not for a line
  for (const bool tray : {false, true}) {
    SCOPED_TRACE(tray ? "a tray" : "one port");
    ScratchDir dir;
    write_file(dir.file("d.isp"), kDesign);
    write_file(dir.file("dev.log"), before);
    for (const int port : {0, 1})
      write_file(dir.file("tarnik-" + std::to_string(port) + ".sim"),
                 sim::format_board_file(sim::BoardState()));
    std::vector<std::string> args = {"program", "d.isp", "--log=dev.log", "--port=1", "--json"};
    if (tray)
      args.emplace_back("--port=0");
    const ProgramRun run = tarnik(dir, args, limit);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find("dev.log: File too large"), std::string::npos) << run.err;
    const json object = json::parse(run.out);
    EXPECT_EQ(object["exit_code"], 2);
    if (tray) {
      for (const json& device : object["devices"]) {
        EXPECT_EQ(device["result"], "programmed");
        EXPECT_EQ(device["exit_code"], 2);
      }
    } else {
      EXPECT_EQ(object["result"], "programmed");
      EXPECT_NE(object["error"].get<std::string>().find("File too large"), std::string::npos);
    }
    for (const int port : {0, 1}) {
      if (port == 0 && !tray)
        continue;
      EXPECT_TRUE(
          holds(board_of(read_file(dir.file("tarnik-" + std::to_string(port) + ".sim"))), kDesign))
          << "port " << port;
    }
    EXPECT_EQ(read_file(dir.file("dev.log")), before) << "half a line left in the log";
  }
}

// The line waits for the lock on the file, whatever name reaches it: a
// run given the log through a link of its own waits while the test holds
// the lock (and says so after a second), writes nothing until then, and
// adds its line after.
TEST(DeviceLogCli, ALineIsWrittenOnlyUnderTheLockOnTheFileItself) {
  ScratchDir dir;
  write_file(dir.file("d.isp"), kDesign);
  write_file(dir.file("dev.log"), "");
  ASSERT_EQ(symlink("dev.log", dir.file("link.log").c_str()), 0);
  const int lock = open(dir.file("dev.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  StartedProgram run({sim_program("tarnik"), "program", "d.isp", "--log=link.log"},
                     StartOptions{dir.path(), {}});
  ASSERT_TRUE(run.wait_for("tarnik: waiting for the lock on link.log, held by another run\n"))
      << "it ended without waiting for the lock:\n"
      << run.err();
  EXPECT_EQ(read_file(dir.file("dev.log")), "") << "written without the lock";
  close(lock);
  const ProgramRun done = run.finish();
  EXPECT_EQ(done.exit_code, 0) << done.err;
  const std::vector<json> lines = log_lines(dir.file("dev.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["result"], "programmed");
}

// The workers of `tray`, as the kernel lists its children.
std::vector<pid_t> workers_of(pid_t tray) {
  std::vector<pid_t> pids;
  std::istringstream children(
      read_file("/proc/" + std::to_string(tray) + "/task/" + std::to_string(tray) + "/children"));
  for (pid_t pid = 0; children >> pid;)
    pids.push_back(pid);
  return pids;
}

// A worker killed before it could write its line (here while it waits
// for the log's lock, its device done) gets one all the same: the tray
// writes it, with what the tray saw of its end.
TEST(DeviceLogCli, AWorkerKilledBeforeItsLineGetsOneFromTheTray) {
  ScratchDir dir;
  write_file(dir.file("d.isp"), kDesign);
  for (const int port : {0, 1})
    write_file(dir.file("tarnik-" + std::to_string(port) + ".sim"),
               sim::format_board_file(sim::BoardState()));
  write_file(dir.file("dev.log"), "");
  const int lock = open(dir.file("dev.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  StartedProgram tray({sim_program("tarnik"), "program", "d.isp", "--port=0", "--port=1",
                       "--ues=K1", "--log=dev.log"},
                      StartOptions{dir.path(), {}});
  ASSERT_TRUE(tray.wait_for("waiting for the lock on", 2)) << tray.err();
  const std::vector<pid_t> workers = workers_of(tray.pid());
  ASSERT_EQ(workers.size(), 2u) << "the tray's workers, as /proc lists them";
  ASSERT_EQ(kill(workers[0], SIGKILL), 0);
  // Its end seen by the tray before the lock goes.
  ASSERT_TRUE(tray.wait_for("waiting for the lock on", 3)) << tray.err();
  close(lock);
  const ProgramRun run = tray.finish();
  EXPECT_EQ(run.exit_code, 2) << run.err;

  const std::vector<json> lines = log_lines(dir.file("dev.log"));
  ASSERT_EQ(lines.size(), 2u) << read_file(dir.file("dev.log"));
  std::multiset<std::string> results;
  for (const json& line : lines) {
    expect_fields_in_order(line);
    results.insert(line["result"].get<std::string>());
    EXPECT_EQ(line["ues"], "K1");
    EXPECT_EQ(line["file"], "d.isp");
    if (line["result"] == "interrupted") {
      EXPECT_EQ(line["error"], "killed; its port parked by the tray");
    }
  }
  EXPECT_EQ(results, (std::multiset<std::string>{"interrupted", "programmed"}));
}

// Four trays at once on one log, each programming the three devices of
// its own virtual PC (the three ports it has), again and again: every
// line whole, none lost, each device's UES once.
TEST(DeviceLogCli, FourTraysOnOneLogLoseNoLineAndMixNone) {
  const int repeats = under_valgrind() ? 2 : 200;
  constexpr int kTrays = 4;
  constexpr int kPorts = 3;
  ScratchDir shared;
  const std::string log = shared.file("dev.log");
  std::vector<ScratchDir> dirs(kTrays);
  for (int t = 0; t < kTrays; ++t) {
    write_file(dirs[t].file("d.isp"), kDesign);
    write_file(dirs[t].file("serial"), "1\n");
    for (int port = 0; port < kPorts; ++port)
      write_file(dirs[t].file("tarnik-" + std::to_string(port) + ".sim"),
                 sim::format_board_file(sim::BoardState()));
  }
  std::vector<std::thread> benches;
  std::vector<std::string> failures(kTrays);
  for (int t = 0; t < kTrays; ++t) {
    benches.emplace_back([&, t] {
      for (int r = 0; r < repeats && failures[t].empty(); ++r) {
        const ProgramRun run =
            run_program(sim_program("tarnik"),
                        {"program", "d.isp", "-q", "--port=0", "--port=1", "--port=2",
                         "--ues=T" + std::to_string(t) + "%05d", "--serial=serial", "--log=" + log},
                        dirs[t].path());
        if (run.exit_code != 0)
          failures[t] = "repeat " + std::to_string(r) + ": exit " + std::to_string(run.exit_code) +
                        ": " + run.err;
      }
    });
  }
  for (std::thread& bench : benches)
    bench.join();
  for (int t = 0; t < kTrays; ++t)
    ASSERT_EQ(failures[t], "") << "tray " << t;

  const std::vector<json> lines = log_lines(log);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kTrays * kPorts * repeats));
  std::set<std::string> seen;
  for (const json& line : lines) {
    expect_fields_in_order(line);
    EXPECT_EQ(line["result"], "programmed");
    EXPECT_TRUE(seen.insert(line["ues"].get<std::string>()).second) << line["ues"] << " twice";
  }
  for (int t = 0; t < kTrays; ++t) {
    for (int n = 1; n <= kPorts * repeats; ++n) {
      char ues[16];
      std::snprintf(ues, sizeof ues, "T%d%05d", t, n);
      EXPECT_EQ(seen.count(ues), 1u) << ues << " lost";
    }
  }
}

}  // namespace
