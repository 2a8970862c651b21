// The programs' board session: the board file read at the first parallel
// access, the board hung on its port, the file written back at exit.
//
// Each case runs in a child process (EXPECT_EXIT), which changes into a
// scratch directory and ends the way a program would; the test's own
// working directory never changes.
#include "sim/board_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_size_limit.h"
#include "line_driver.h"
#include "run_program.h"
#include "sim/board_file.h"
#include "sim/sim_pc.h"

namespace {

using board_test::kErase;
using board_test::kEraseWait;
using board_test::LineDriver;
using board_test::programmed_state;
using sim::BoardState;
using testing::ExitedWithCode;

// In the child: the program's start, in `dir`.
void start_program_in(const std::string& dir) {
  if (chdir(dir.c_str()) != 0)
    std::_Exit(126);
  sim::reset();
  sim::on_first_parallel_access(sim::open_board_session);
}

// In the child: a program that erases the board, then ends with `end`.
[[noreturn]] void erase_then_end(const std::string& dir, void (*end)(int), int status) {
  start_program_in(dir);
  LineDriver lines;
  lines.open();
  lines.run(kErase, kEraseWait);
  end(status);
  std::_Exit(126);  // not reached
}

class BoardSessionTest : public testing::Test {
 protected:
  std::string board_file() const { return dir_.file(sim::kBoardFileName); }

  BoardState board_left() const {
    BoardState state;
    sim::BoardFileError error;
    EXPECT_EQ(sim::load_board_file(board_file(), state, error), sim::BoardFileLoad::loaded)
        << error.line << ": " << error.message;
    EXPECT_FALSE(temporary_left_beside(board_file()));
    return state;
  }

  ScratchDir dir_;
};

TEST_F(BoardSessionTest, MissingFileIsABlankDeviceOnPortOne) {
  EXPECT_EXIT(
      {
        start_program_in(dir_.path());
        const int id = LineDriver(0x378).read_id();
        const bool elsewhere_floats = LineDriver(0x278).read_id() == 255;
        std::exit(elsewhere_floats ? id : 99);
      },
      ExitedWithCode(8), "");
  EXPECT_EQ(board_left(), BoardState());
}

TEST_F(BoardSessionTest, BoardHangsOnThePortTheFileNames) {
  write_file(board_file(), "port 0x278\nid 42\n");
  EXPECT_EXIT(
      {
        start_program_in(dir_.path());
        std::exit(LineDriver(0x278).read_id());
      },
      ExitedWithCode(42), "");
  BoardState expected;
  expected.port = 0x278;
  expected.id = 42;
  EXPECT_EQ(board_left(), expected);
}

TEST_F(BoardSessionTest, LibraryExitStillWritesTheBoardBack) {
  write_file(board_file(), sim::format_board_file(programmed_state()));
  EXPECT_EXIT(erase_then_end(dir_.path(), std::exit, 255), ExitedWithCode(255), "");
  EXPECT_EQ(board_left(), BoardState());
}

TEST_F(BoardSessionTest, WorkUnderWayAtExitIsDoneOnlyIfItsTimeHasPassed) {
  struct Case {
    std::uint64_t idle_after_pulse;
    bool erased;
  } const cases[] = {{kEraseWait, true}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle_after_pulse);
    write_file(board_file(), sim::format_board_file(programmed_state()));
    EXPECT_EXIT(
        {
          start_program_in(dir_.path());
          LineDriver lines;
          lines.open();
          lines.enter(kErase);
          lines.write({0, 2, 0});
          lines.idle(c.idle_after_pulse);
          std::exit(0);
        },
        ExitedWithCode(0), "");
    const BoardState left = board_left();
    EXPECT_EQ(left.rows[0].all(), c.erased);
    EXPECT_EQ(left.violations, 0u);
  }
}

TEST_F(BoardSessionTest, AbnormalEndLeavesTheFileAsItWas) {
  const std::string before = "id 8\nrow 0 000000000000000000000000000000000\n";
  write_file(board_file(), before);
  EXPECT_EXIT(erase_then_end(dir_.path(), std::_Exit, 3), ExitedWithCode(3), "");
  EXPECT_EQ(read_file(board_file()), before);
}

TEST_F(BoardSessionTest, MalformedFileStopsTheRunWithOneLine) {
  struct Case {
    std::string text;
    std::string message;
  } const cases[] = {
      {"port 0x378\nid 8\nfoo 1\n", "tarnik.sim:3: unknown keyword 'foo'\n"},
      {"port 0x123\n", "tarnik.sim:1: bad port '0x123' (0x3BC, 0x378 or 0x278)\n"},
      {"# rows\nrow 45 FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n",
       "tarnik.sim:2: row '45' out of range (0 to 44)\n"},
      {"row 0 FFFF\n", "tarnik.sim:1: row 0 needs 33 hex digits, found 4\n"},
      {"busy-us 1 x 3\n", "tarnik.sim:1: bad number 'x' for program time\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(board_file(), c.text);
    EXPECT_EXIT(
        {
          start_program_in(dir_.path());
          if (std::freopen("stderr.txt", "w", stderr) == nullptr)
            std::_Exit(126);
          try {
            port_write(0x378, 0);
          } catch (const RunStopped& stopped) {
            std::fprintf(stderr, "%s\n", stopped.message.c_str());
            std::exit(stopped.signal == 0 && !stopped.held_elsewhere ? 1 : 127);
          }
          std::_Exit(0);  // not reached: the file stops the run first
        },
        ExitedWithCode(1), "");
    EXPECT_EQ(read_file(dir_.file("stderr.txt")), c.message);
    EXPECT_EQ(read_file(board_file()), c.text);
    EXPECT_FALSE(temporary_left_beside(board_file()));
  }
}

// A board that can't be written back is a run that did not end whole: the
// run's end says so in one line, and the program decides its exit code
// (the four programs turn success into 1); what standard output holds is
// still written, and the old board stays.
void end_run_and_tell(int status) {
  const RunEnd end = end_run();
  std::fprintf(stderr, "%s\n", end.message.c_str());
  std::exit(end.intact ? 100 : status);
}

TEST_F(BoardSessionTest, FailedWriteBackIsTheRunsEndsFailure) {
  struct Case {
    int status;
    int exit_code;
  } const cases[] = {{1, 1}};
  const std::string before = "id 8\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    write_file(board_file(), before);
    EXPECT_EXIT(
        {
          if (std::freopen((dir_.path() + "/out.txt").c_str(), "w", stdout) == nullptr)
            std::_Exit(126);
          std::printf("buffered line\n");
          const FileSizeLimit limit(100);
          erase_then_end(dir_.path(), end_run_and_tell, c.status);
        },
        ExitedWithCode(c.exit_code),
        "^tarnik.sim: board not written back: cannot write tarnik.sim: File too large\n$");
    EXPECT_EQ(read_file(board_file()), before);
    EXPECT_EQ(read_file(dir_.file("out.txt")), "buffered line\n");
    EXPECT_FALSE(temporary_left_beside(board_file()));
  }
}

// The board is held from the first access to the end: a second session in
// the same directory is refused until the first has ended.
TEST_F(BoardSessionTest, ABoardIsHeldByOneSessionAtATime) {
  EXPECT_EXIT(
      {
        start_program_in(dir_.path());
        std::string line;
        if (!sim::start_board_session(line))
          std::_Exit(10);
        if (sim::start_board_session(line) ||
            line != "tarnik.sim: another program is using this board; try again when it has ended")
          std::_Exit(11);
        if (!sim::end_board_session(line))
          std::_Exit(12);
        if (!sim::start_board_session(line))
          std::_Exit(13);
        std::_Exit(sim::end_board_session(line) ? 0 : 14);
      },
      ExitedWithCode(0), "");
  EXPECT_EQ(board_left(), BoardState());
}

}  // namespace
