// The lines as the shipped trk_prog and tarnik leave them when a
// termination signal ends a run or a transfer fails, through the preloaded
// fake kernel, which raises the signal in the program at a chosen transfer
// or fails the transfers from a chosen one on: ppdev's data lines let go
// (PPDATADIR reverse) as the port is released, the program ended by the
// signal or with the failure's lines, and tarnik's JSON object telling it.
// (The whole runs' ends are checked with the runs themselves.)
#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "preloaded_kernel.h"
#include "run_program.h"
#include "text_lines.h"

namespace {

using nlohmann::json;

void expect_no_temporary(const std::string& dir) {
  for (const std::string& name : files_in(dir))
    EXPECT_EQ(name.find(".tmp."), std::string::npos) << "a temporary left: " << name;
}

TEST_F(PreloadedKernel, PpdevLinesAreParkedWhereverASignalEndsARun) {
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const std::vector<std::uint8_t> design = fake::design_image(52);
  write_file(work_.file("design.isp"), std::string(design.begin(), design.end()));
  const struct Case {
    const char* where;
    std::string program;
    std::vector<std::string> args;
    long transfer;  // the fake kernel's transfer in which the signal comes
    int signal;
    const char* step;          // tarnik --json: the step it tells
    const char* device_holds;  // and what it says the device holds; "" none
  } cases[] = {
      {"in the id exchange", "trk_prog", {"design.isp"}, 20, SIGTERM, "", ""},
      {"while programming", "trk_prog", {"design.isp"}, 8000, SIGINT, "", ""},
      {"while verifying", "trk_prog", {"design.isp", "r"}, 30000, SIGHUP, "", ""},
      {"tarnik in its id check",
       "tarnik",
       {"program", "design.isp", "--json"},
       20,
       SIGTERM,
       "id",
       ""},
      {"tarnik while programming",
       "tarnik",
       {"program", "design.isp", "--json", "--trace=t.dbg"},
       8000,
       SIGTERM,
       "program",
       "rows 0 to "},
      {"tarnik while verifying",
       "tarnik",
       {"program", "design.isp", "--json"},
       30000,
       SIGINT,
       "verify",
       "programmed, not verified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    put_board(sim::BoardState());
    unlink(kernel_.file("parport-lines").c_str());
    write_file(kernel_.file("signal-at"),
               std::to_string(c.transfer) + " " + std::to_string(c.signal) + "\n");
    const bool traced = std::find(c.args.begin(), c.args.end(), "r") != c.args.end() ||
                        std::find(c.args.begin(), c.args.end(), "--trace=t.dbg") != c.args.end();
    const std::string trace = work_.file(c.program == "tarnik" ? "t.dbg" : "trk_prog.dbg");
    unlink(trace.c_str());
    const ProgramRun run_ = run(c.program, c.args, "/dev/parport3");
    EXPECT_EQ(run_.exit_code, 128 + c.signal) << run_.out << run_.err;
    EXPECT_EQ(lines_of(read_file(kernel_.file("parport-lines"))),
              std::vector<std::string>{"data 0x00 reverse"});
    if (traced) {
      // The trace is kept, with every line of what was driven up to the signal.
      EXPECT_GT(lines_of(read_file(trace)).size(), 7000u) << trace;
    }
    expect_no_temporary(work_.path());
    if (c.program != "tarnik") {
      EXPECT_EQ(run_.err, "");
      continue;
    }
    const json object = json::parse(run_.out);
    EXPECT_EQ(object.at("result"), "interrupted");
    EXPECT_EQ(object.at("exit_code"), 128 + c.signal) << "the exit code the process ends with";
    EXPECT_EQ(object.at("step"), c.step);
    if (*c.device_holds != '\0') {
      EXPECT_EQ(object.at("device_holds").get<std::string>().rfind(c.device_holds, 0), 0u)
          << object.dump();
    }
    EXPECT_NE(object.at("error").get<std::string>().find("interrupted by SIG"), std::string::npos);
  }
  unlink(kernel_.file("signal-at").c_str());
}

// A transfer that fails part way (the fake kernel's transfers fail from
// the chosen one on): the park tries every step, so the reverse still lets
// go of the data lines, and the run's message says what they were left
// driving, for a port that can't make them inputs. tarnik's JSON object
// carries the same lines.
TEST_F(PreloadedKernel, PpdevLinesAfterAFailedTransferAreToldAndLetGo) {
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const std::vector<std::uint8_t> design = fake::design_image(53);
  write_file(work_.file("design.isp"), std::string(design.begin(), design.end()));
  const std::string head = "Parallel port /dev/parport3 (TARNIK_PORT1): ";
  const std::string failed =
      "cannot write the data register through /dev/parport3: Input/output error";
  // The words for the data lines' levels, by the data register's bits.
  const char* const kLevels[] = {"",
                                 "SDI high, SCLK and MODE low",
                                 "SCLK high, SDI and MODE low",
                                 "SDI and SCLK high, MODE low",
                                 "MODE high, SDI and SCLK low",
                                 "SDI and MODE high, SCLK low",
                                 "SCLK and MODE high, SDI low",
                                 "SDI, SCLK and MODE high"};
  const struct Case {
    const char* where;
    std::string program;
    std::vector<std::string> args;
    long fail_after;
    int exit_code;
  } cases[] = {
      {"in the id exchange", "trk_prog", {"design.isp"}, 2, 1},
      {"while programming", "trk_prog", {"design.isp"}, 10001, 1},
      {"tarnik in its id check", "tarnik", {"program", "design.isp", "--json"}, 2, 2},
      {"tarnik while programming", "tarnik", {"program", "design.isp", "--json"}, 10001, 2},
  };
  bool left_high = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    put_board(sim::BoardState());
    unlink(kernel_.file("parport-lines").c_str());
    write_file(kernel_.file("fail-after"), std::to_string(c.fail_after) + "\n");
    const ProgramRun run_ = run(c.program, c.args, "/dev/parport3");
    EXPECT_EQ(run_.exit_code, c.exit_code) << run_.out << run_.err;
    const std::vector<std::string> released = lines_of(read_file(kernel_.file("parport-lines")));
    ASSERT_EQ(released.size(), 1u);
    // "data 0xNN reverse": let go, with what the last write left on them.
    ASSERT_EQ(released[0].size(), 17u) << released[0];
    EXPECT_EQ(released[0].substr(9), " reverse");
    const unsigned data = std::stoul(released[0].substr(7, 2), nullptr, 16);
    ASSERT_LT(data, 8u);
    std::vector<std::string> said = {head + failed};
    if (data != 0) {
      said.push_back(head + "the lines may still be driven, unless the port made them inputs: " +
                     kLevels[data] + "; check the port before touching the board");
    }
    // tarnik leads each line with its name.
    std::vector<std::string> told = said;
    for (std::string& line : told)
      line = (c.program == "tarnik" ? "tarnik: " : "") + line;
    const std::vector<std::string> err = lines_of(run_.err);
    ASSERT_GE(err.size(), told.size()) << run_.err;
    EXPECT_EQ(std::vector<std::string>(err.begin(), err.begin() + told.size()), told);
    left_high = left_high || data != 0;
    if (c.program == "tarnik") {
      const json object = json::parse(run_.out);
      EXPECT_EQ(object.at("exit_code"), c.exit_code);
      EXPECT_NE(object.at("error").get<std::string>().find(said.back()), std::string::npos)
          << object.dump();
    }
  }
  EXPECT_TRUE(left_high) << "no row shows the lines that may still be driven";
  unlink(kernel_.file("fail-after").c_str());
}

// A reader of standard output that went away: the result can't be told,
// and SIGPIPE ends tarnik there, after the run's end, so the device was
// secured and the lines parked and let go with the port's release.
TEST_F(PreloadedKernel, PpdevLinesAreParkedWhenNobodyReadsTheResult) {
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const std::vector<std::uint8_t> design = fake::design_image(54);
  write_file(work_.file("design.isp"), std::string(design.begin(), design.end()));
  put_board(sim::BoardState());
  unlink(kernel_.file("parport-lines").c_str());
  // The program's standard output is a FIFO whose reader has gone; the
  // fake kernel is loaded into tarnik alone.
  std::vector<std::string> args = {
      "-c", "mkfifo p && exec 4<>p 5>p 4<&- && rm p && exec env \"$@\" >&5", "bash"};
  // env's unsettings first, then its settings, then the program.
  std::vector<std::string> settings;
  for (const std::string& variable : kernel_.program_env(TARNIK_FAKE_KERNEL, "/dev/parport3")) {
    if (variable.find('=') == std::string::npos)
      args.insert(args.end(), {"-u", variable});
    else
      settings.push_back(variable);
  }
  args.insert(args.end(), settings.begin(), settings.end());
  args.insert(args.end(), {pc_program("tarnik"), "program", "design.isp", "--secure", "--json"});
  const ProgramRun run_ = run_program("/bin/bash", args, work_.path());
  EXPECT_EQ(run_.exit_code, 128 + SIGPIPE) << run_.out << run_.err;
  EXPECT_EQ(run_.err, "");
  EXPECT_EQ(lines_of(read_file(kernel_.file("parport-lines"))),
            std::vector<std::string>{"data 0x00 reverse"});
  expect_no_temporary(work_.path());
}

// Another device on the lines between tarnik's own id check and the
// operation's: the operation finds the other id, and tarnik ends with its
// own "not a TARNIK" (exit 1), never an exit code of the library's; the
// lines are parked and let go.
TEST_F(PreloadedKernel, AnIdThatChangesUnderTheRunIsNotATarnik) {
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const std::vector<std::uint8_t> design = fake::design_image(55);
  write_file(work_.file("design.isp"), std::string(design.begin(), design.end()));
  for (const std::string command : {"program"}) {
    SCOPED_TRACE(command);
    put_board(sim::BoardState());
    unlink(kernel_.file("parport-lines").c_str());
    // Past tarnik's own id exchange, before the operation's.
    write_file(kernel_.file("id-at"), "60 7\n");
    std::vector<std::string> args = {command, "--json"};
    args.push_back("design.isp");
    const ProgramRun run_ = run("tarnik", args, "/dev/parport3");
    EXPECT_EQ(run_.exit_code, 1) << run_.out << run_.err;
    const json object = json::parse(run_.out);
    EXPECT_EQ(object.at("exit_code"), 1);
    EXPECT_EQ(object.at("result"), "not a TARNIK") << object.dump();
    EXPECT_EQ(object.at("device_id"), 7);
    EXPECT_EQ(lines_of(read_file(kernel_.file("parport-lines"))),
              std::vector<std::string>{"data 0x00 reverse"});
  }
  unlink(kernel_.file("id-at").c_str());
}

}  // namespace
