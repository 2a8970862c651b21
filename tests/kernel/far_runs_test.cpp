// The far sides' check of each program run: a table of runs as the lines
// saw them, each with the record it must leave.
#include "far_runs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

using far_runs::Ending;
using far_runs::Lines;

// A state change `after_ns` after the one before; all three lines driven
// unless `driven` says otherwise.
struct Step {
  std::uint8_t levels;
  far_runs::Nanos after_ns = 2000;
  std::uint8_t driven = far_runs::kAllThree;
  bool inherited = false;
  std::uint32_t violations = 0;  // the board counted at it
};

constexpr Step kLetGo = {0, 2000, 0};

// The protocol's start (MODE high, a clock), then the park and the let-go.
std::vector<Step> whole_run() {
  return {{0}, {4}, {6}, {4}, {0}, {1}, {3}, {1}, {0}, kLetGo};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  Ending ending;
  const char* record;  // text the record holds
  bool fails;
  const char* program = "trk_prog design.isp";
  far_runs::Nanos full_rate_ns = far_runs::kShortestAllowedNs;
};

std::string run_case(const Case& c, far_runs::Runs& runs, const std::string& record) {
  far_runs::Nanos t = 1000000;
  std::uint32_t total = 3;  // the board's count from runs before
  runs.start(c.program, t, total, c.full_rate_ns);
  for (const Step& s : c.steps) {
    t += s.after_ns;
    runs.lines({s.driven, s.levels}, t, s.inherited);
    total += s.violations;
    runs.violations(total);
  }
  runs.end(t + 5000, c.ending);
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FarRuns, EachRunIsCheckedAndItsRecordNamesTheProgramTheCheckAndTheStates) {
  std::vector<Case> cases = {
      {"a whole run", whole_run(), Ending::let_go, "ok: 10 line states, the shortest 2.000 us",
       false},
      {"SCLK and MODE high as the lines are taken",
       {{0, 2000, 1}, {2, 2000, 3}, {6, 2000, 7}, {4}, {6}, {4}, {0}, kLetGo},
       Ending::let_go,
       "FAILED: the take: sdi=0 sclk=1 mode=- before the protocol's first state (sdi=0 sclk=0 "
       "mode=1)",
       true},
      {"the latch left by the one before is not the program's",
       {{6, 0, 7, true}, {0}, {4}, {6}, {4}, {0}, kLetGo},
       Ending::let_go,
       "ok:",
       false},
      {"a program that never took the port leaves the latch as it was",
       {{6, 0, 7, true}},
       Ending::let_go,
       "ok: 1 line states, none of them its own: it never took the lines",
       false},
      {"a request the kernel refused part way leaves a line low as it set it up",
       {{0, 2000, 1}},
       Ending::let_go,
       "ok: 1 line states, never all three lines driven: its request was refused",
       false},
      {"a line state shorter than the rate claimed",
       {{0}, {4}, {6, 250}, {4}, {0}, kLetGo},
       Ending::let_go,
       "FAILED: the pin rate: a line state of 0.250 us, shorter than the 1.000 us",
       true},
      {"a rate asked on the command line is the one held to", whole_run(), Ending::let_go,
       "FAILED: the pin rate: a line state of 2.000 us, shorter than the 10.000 us", true,
       "TARNIK_PIN_RATE=100k trk_prog design.isp"},
      {"a port that paces itself at the full rate is not held to it",
       {{0}, {4}, {6, 250}, {4}, {0}, kLetGo},
       Ending::let_go,
       "the shortest 0.250 us (at the full rate the port's own access time paces it)",
       false,
       "trk_prog design.isp",
       0},
      {"but it is to a rate asked",
       {{0}, {4}, {6, 250}, {4}, {0}, kLetGo},
       Ending::let_go,
       "FAILED: the pin rate: a line state of 0.250 us, shorter than the 1.000 us",
       true,
       "tarnik program --pin-rate=1M design.jed",
       0},
      {"a timing violation",
       {{0}, {4}, {6}, {4}, {6, 2000, 7, false, 1}, {4}, {0}, kLetGo},
       Ending::let_go,
       "FAILED: timing: the board saw 1 timing violation(s) (a clock edge while the device was "
       "busy), the first in state #4:",
       true},
      {"let go without the park",
       {{0}, {4}, {6}, {4}, kLetGo},
       Ending::let_go,
       "FAILED: the end: sdi=0 sclk=0 mode=1 as the lines were let go, not parked low",
       true},
      {"parked but left driven",
       {{0}, {4}, {6}, {4}, {0}},
       Ending::let_go,
       "FAILED: the end: the lines were left driven (sdi=0 sclk=0 mode=0), not let go",
       true},
      {"a line high again after the park",
       {{0}, {4}, {6}, {4}, {0}, {2, 2000, 2}, kLetGo},
       Ending::let_go,
       "FAILED: the end: sdi=- sclk=1 mode=- after the park",
       true},
      {"the far side stopped with the run open",
       {{0}, {4}, {6}, {4}, {0}},
       Ending::never,
       "FAILED: the end: the run never let the lines go",
       true},
      {"the adapter unplugged in the middle",
       {{0}, {4}, {6}, {4}, {6}, {0, 2000, 0}},
       Ending::unplugged,
       "ended unplugged (the lines dead)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string record = dir.path() + "/runs";
    far_runs::Runs runs(record);
    const std::string text = run_case(c, runs, record);
    EXPECT_NE(text.find("run 1 '" + std::string(c.program) + "': "), std::string::npos) << text;
    EXPECT_NE(text.find(c.record), std::string::npos) << text;
    EXPECT_EQ(text.find("FAILED") != std::string::npos, c.fails) << text;
    EXPECT_EQ(runs.failed_runs(), c.fails ? 1 : 0);
  }
}

// The state a fault is in is marked among its neighbours, with times.
TEST(FarRuns, AFaultShowsTheStatesAroundIt) {
  ScratchDir dir;
  far_runs::Runs runs(dir.path() + "/runs");
  runs.start("tarnik blank-check", 0, 0);
  runs.lines({7, 0}, 1000);
  runs.lines({7, 6}, 3000);  // SCLK with MODE before MODE alone
  runs.lines({7, 4}, 5000);
  runs.lines({7, 0}, 7000);
  runs.lines({0, 0}, 9000);
  runs.end(10000);
  std::ifstream in(dir.path() + "/runs");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("run 1 'tarnik blank-check': FAILED: the take: sdi=0 sclk=1 mode=1"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("\n      #0 at 1.000 us, sdi=0 sclk=0 mode=0 for 2.000 us"
                            "\n    > #1 at 3.000 us, sdi=0 sclk=1 mode=1 for 2.000 us"
                            "\n      #2 at 5.000 us, sdi=0 sclk=0 mode=1 for 2.000 us"),
            std::string::npos)
      << text.str();
}

// Runs one after another: each judged on its own states and violations,
// numbered in order; a new start closes a run left open.
TEST(FarRuns, RunsAreJudgedOneByOne) {
  ScratchDir dir;
  const std::string record = dir.path() + "/runs";
  far_runs::Runs runs(record);
  far_runs::Nanos t = 0;
  std::uint32_t total = 0;
  auto play = [&](const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      t += s.after_ns;
      runs.lines({s.driven, s.levels}, t, s.inherited);
      total += s.violations;
      runs.violations(total);
    }
  };
  runs.start("tarnik verify", t, 0);
  play({{0}, {4}, {6}, {4}, {6, 2000, 7, false, 2}, {0}, kLetGo});
  runs.end(t);
  runs.start("trk_prog", t, total);  // the board's count goes on: 2 before it
  play({{0}, {4}, {6}, {4}, {0}});
  runs.start("trk_read", t, total);  // trk_prog never let go
  play(whole_run());
  runs.end(t);
  std::ifstream in(record);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line))
    if (line.rfind("run ", 0) == 0)
      lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("run 1 'tarnik verify': FAILED: timing: the board saw 2", 0), 0u);
  EXPECT_EQ(lines[1].rfind("run 2 'trk_prog': FAILED: the end: the run never let the lines go", 0),
            0u);
  EXPECT_EQ(lines[2].rfind("run 3 'trk_read': ok:", 0), 0u);
  EXPECT_EQ(runs.runs(), 3);
  EXPECT_EQ(runs.failed_runs(), 2);
}

// The rate a run is held to: the one its command line asks for, else
// the full rate (also for a rate that does not read as one: the program
// refuses it before it takes the lines).
TEST(FarRuns, TheRateClaimedComesFromTheCommandLine) {
  const struct {
    const char* command;
    far_runs::Nanos shortest;
  } cases[] = {
      {"tarnik program design.jed", 1000},
      {"tarnik program --pin-rate=100k design.jed", 10000},
      {"TARNIK_PIN_RATE=10000 trk_prog design.isp", 100000},
      {"tarnik id --pin-rate=1M", 1000},
      {"tarnik id --pin-rate=3k", 333334},  // rounded up: never shorter than asked
      {"tarnik id --pin-rate=fast", 1000},
      {"tarnik id --pin-rate=0", 1000},
      {"tarnik id --pin-rate=10x", 1000},
      {"tarnik id X--pin-rate=10", 1000},  // not a word of its own
  };
  for (const auto& c : cases)
    EXPECT_EQ(far_runs::shortest_claimed(c.command), c.shortest) << c.command;
}

// While a run is open its marker names the program, so that a test can
// tell, once the program has ended, that it never let its lines go.
TEST(FarRuns, AnOpenRunIsMarkedUntilItEnds) {
  ScratchDir dir;
  const std::string marker = dir.file("running");
  far_runs::Runs runs(dir.file("runs"), marker);
  EXPECT_FALSE(std::ifstream(marker).good());
  runs.start("trk_prog design.isp", 0, 0);
  runs.lines({7, 0}, 1000);
  std::string held;
  std::getline(std::ifstream(marker), held);
  EXPECT_EQ(held, "trk_prog design.isp");
  runs.lines({0, 0}, 3000);
  runs.end(4000);
  EXPECT_FALSE(std::ifstream(marker).good()) << "the marker outlived its run";
}

}  // namespace
