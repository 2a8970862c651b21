// The lines as the shipped trk_prog and tarnik leave them when a
// termination signal ends a run, through the preloaded fake kernel, which
// raises the signal in the program at a chosen transfer: ppdev's data
// lines low and let go (PPDATADIR reverse) as the port is released, the
// program ended by the signal, and tarnik's JSON object telling it. (The
// whole runs' ends are checked with the runs themselves.)
#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "preloaded_kernel.h"
#include "text_lines.h"

namespace {

using nlohmann::json;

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
    for (const auto& entry : std::filesystem::directory_iterator(work_.path()))
      EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos)
          << "a temporary left: " << entry.path();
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

}  // namespace
