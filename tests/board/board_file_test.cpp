// The board file: its text, both ways, and the messages for malformed files.
#include "sim/board_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_size_limit.h"
#include "run_program.h"

namespace {

using sim::BoardFileError;
using sim::BoardState;

// Parses text that should be well formed. EXPECT rather than ASSERT, because gtest's fatal checks
// need a function returning void: after a failure the caller still gets the state as the parser
// left it, so look at the first failure reported. The state starts as a default board, so keywords
// the text leaves out show their defaults.
BoardState parsed(const std::string& text) {
  BoardState state;
  BoardFileError error;
  EXPECT_TRUE(sim::parse_board_file(text, state, error))
      << "line " << error.line << ": " << error.message;
  return state;
}

TEST(BoardFile, EveryKeywordRoundTrips) {
  BoardState state;
  state.port = 0x3BC;
  state.id = 0x5A;
  state.sdo = sim::SdoLine::stuck_low;
  state.secured = true;
  // The remainder comes to (r + 2c) % 5, so row 0 begins 1 0 0 1 0 and row 1 begins 1 0 1 0 0. A
  // period of five never lines up with the four columns of a hex digit, and neighbouring rows
  // differ, so a shifted digit or row shows up.
  for (int r = 0; r < sim::kBoardRows; ++r) {
    for (int c = 0; c < sim::kBoardColumns; ++c)
      state.rows[r][c] = (r * 31 + c * 17) % 5 < 2;
  }
  for (int k = 0; k < sim::kBoardArchBits; ++k)
    state.arch[k] = k % 3 == 0;
  // Cell 12, 7 is set by the pattern above, (372 + 119) % 5 = 1, yet stuck at 0. The round trip
  // therefore needs the parser to keep rows and stuck cells apart, not force the stuck level into
  // the row.
  state.stuck = {{12, 7, 0}, {44, 131, 1}, {0, 0, 1}};
  state.stuck_arch = {{19, 0}, {0, 1}};
  // The largest 32-bit value, the top of the accepted range; the malformed cases below refuse
  // 4294967296, one more.
  state.busy_us[0] = 4294967295u;
  state.busy_us[1] = 0;
  state.busy_us[2] = 1;
  state.sdi_setup_us = 25;
  state.violations = 123456;
  state.sdo_noise_percent = 100;
  state.sdo_noise_seed = 4294967295u;
  const std::string text = sim::format_board_file(state);
  // The first check catches a field lost or changed on the way; the second, that writing the
  // parsed board again gives the same text to the byte.
  EXPECT_EQ(parsed(text), state);
  EXPECT_EQ(sim::format_board_file(parsed(text)), text);

  // stuck_low went through above, so these are the other two levels.
  for (sim::SdoLine sdo : {sim::SdoLine::normal, sim::SdoLine::stuck_high}) {
    state.sdo = sdo;
    EXPECT_EQ(parsed(sim::format_board_file(state)), state);
  }
}

TEST(BoardFile, BlankDeviceIsWrittenInFull) {
  const std::string text = sim::format_board_file(BoardState());
  // 132 columns at four to a digit make 33 digits, and an erased cell is a 1.
  const std::string ones(33, 'F');
  std::string expected = "port 0x378\nid 8\nsdo normal\nsecured 0\n";
  for (int r = 0; r < sim::kBoardRows; ++r)
    expected += "row " + std::to_string(r) + " " + ones + "\n";
  expected += "arch FFFFF\nbusy-us 100000 80000 500\nviolations 0\n";
  // After the comment line that opens the file.
  ASSERT_EQ(text.compare(0, 1, "#"), 0);
  // Only the wording of the opening comment is left free. The rest must match exactly, so a blank
  // board's file has no stuck, sdi-setup-us or sdo-noise line.
  EXPECT_EQ(text.substr(text.find('\n') + 1), expected);
}

// In the row, digit 0 is 8, which sets column 0; digit 31 is a (1010), columns 124 and 126; digit
// 32 is 1, column 131. The text also mixes in what a hand-written file may hold: blank lines,
// trailing comments, indents, lowercase digits and decimal numbers.
TEST(BoardFile, CellsReadTopBitOfTheFirstDigitFirst) {
  const BoardState state = parsed(
      "# a scenario\n"
      "\n"
      "row 3 8000000000000000000000000000000a1   # columns 0, 124, 126, 131\n"
      "arch 0001f\n"
      "  id 0x10\n\tport 632\n"
      "stuck 12 7 0\n");
  for (int c = 0; c < sim::kBoardColumns; ++c)
    EXPECT_EQ(state.rows[3][c], c == 0 || c == 124 || c == 126 || c == 131) << c;
  for (int k = 0; k < sim::kBoardArchBits; ++k)
    EXPECT_EQ(state.arch[k], k >= 15) << k;
  EXPECT_TRUE(state.rows[2].all()) << "rows left out stay blank";
  EXPECT_EQ(state.id, 0x10);
  // 632 in decimal; the port is matched by value, not by how it is spelled.
  EXPECT_EQ(state.port, 0x278);
  ASSERT_EQ(state.stuck.size(), 1u);
  EXPECT_EQ(state.stuck[0], (sim::StuckCell{12, 7, 0}));
  EXPECT_EQ(state.sdo, sim::SdoLine::normal);
  EXPECT_EQ(state.busy_us[1], 80000u);
}

TEST(BoardFile, ToleratesCrLfLineEnds) {
  const BoardState state = parsed("id 9\r\nsecured 1\r\n");
  EXPECT_EQ(state.id, 9);
  EXPECT_TRUE(state.secured);
}

// Lines count from 1, blank ones included. A number just past its range is reported as out of
// range, but one of 23 digits as a bad number. Unprintable bytes in a quoted word come out as \x
// escapes, and a long word is cut to 40 characters plus dots.
TEST(BoardFile, MalformedFilesNameTheLineAndTheFault) {
  // One digit short of a row. With a G added the length is right, so that case gets as far as the
  // digit check.
  const std::string row32(32, 'F');
  struct Case {
    std::string text;
    int line;
    std::string message;
  } const cases[] = {
      {"port 0x378\nid 8\nfoo 1\n", 3, "unknown keyword 'foo'"},
      {"Port 0x378\n", 1, "unknown keyword 'Port'"},
      {"id eight\n", 1, "bad number 'eight' for id"},
      {"id -1\n", 1, "bad number '-1' for id"},
      {"id 256\n", 1, "id '256' out of range (0 to 255)"},
      {"id 0x\n", 1, "bad number '0x' for id"},
      {"id\n", 1, "'id' needs 1 value, found 0"},
      {"id 8 9\n", 1, "'id' needs 1 value, found 2"},
      {"port 0x379\n", 1, "bad port '0x379' (0x3BC, 0x378 or 0x278)"},
      {"port lpt1\n", 1, "bad port 'lpt1' (0x3BC, 0x378 or 0x278)"},
      {"sdo floating\n", 1, "bad sdo 'floating' (normal, stuck-high or stuck-low)"},
      {"secured 2\n", 1, "secured '2' out of range (0 to 1)"},
      {"sdo-noise 101 1\n", 1, "sdo-noise share '101' out of range (0 to 100)"},
      {"sdo-noise 5\n", 1, "'sdo-noise' needs 2 values, found 1"},
      {"sdo-noise 5 4294967296\n", 1, "sdo-noise seed '4294967296' out of range (0 to 4294967295)"},
      {"row 45 " + std::string(33, 'F') + "\n", 1, "row '45' out of range (0 to 44)"},
      {"\n\nrow 3 " + row32 + "\n", 3, "row 3 needs 33 hex digits, found 32"},
      {"row 3 " + row32 + "G\n", 1, "bad hex digit 'G' in row 3"},
      {"row 3\n", 1, "'row' needs 2 values, found 1"},
      {"arch FFFF\n", 1, "arch needs 5 hex digits, found 4"},
      {"arch FFFFFF\n", 1, "arch needs 5 hex digits, found 6"},
      {"stuck 12 132 0\n", 1, "column '132' out of range (0 to 131)"},
      {"stuck 12 7 2\n", 1, "level '2' out of range (0 to 1)"},
      {"stuck 45 7 0\n", 1, "row '45' out of range (0 to 44)"},
      {"stuck arch 20 1\n", 1, "arch bit '20' out of range (0 to 19)"},
      {"stuck 12 7\n", 1, "'stuck' needs 3 values, found 2"},
      {"busy-us 100000 80000\n", 1, "'busy-us' needs 3 values, found 2"},
      {"busy-us 1 2 4294967296\n", 1, "load time '4294967296' out of range (0 to 4294967295)"},
      {"busy-us 1 2 99999999999999999999999\n", 1,
       "bad number '99999999999999999999999' for load time"},
      {"violations many\n", 1, "bad number 'many' for violations"},
      {"sdi-setup-us\n", 1, "'sdi-setup-us' needs 1 value, found 0"},
      {"sdi-setup-us 5us\n", 1, "bad number '5us' for SDI setup time"},
      {"sdi-setup-us 4294967296\n", 1,
       "SDI setup time '4294967296' out of range (0 to 4294967295)"},
      {std::string("id 8\n\x01\xff\n", 8), 2, "unknown keyword '\\x01\\xff'"},
      {"x" + std::string(100, 'y') + "\n", 1, "unknown keyword 'x" + std::string(39, 'y') + "...'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh for each case, so no line or message from the case before can satisfy the checks.
    BoardState state;
    BoardFileError error;
    EXPECT_FALSE(sim::parse_board_file(c.text, state, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.message, c.message);
  }
}

// gtest builds a new fixture for each test, so no test sees another's files.
class BoardFileOnDisk : public testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(BoardFileOnDisk, SaveReplacesTheFileThroughATemporary) {
  const std::string path = dir_.file("tarnik.sim");
  write_file(path, "old\n");
  BoardState state;
  state.id = 3;
  std::string why;
  ASSERT_TRUE(sim::save_board_file(path, state, why)) << why;
  EXPECT_EQ(read_file(path), sim::format_board_file(state));
  EXPECT_FALSE(temporary_left_beside(path));

  BoardState loaded;
  BoardFileError error;
  EXPECT_EQ(sim::load_board_file(path, loaded, error), sim::BoardFileLoad::loaded);
  EXPECT_EQ(loaded, state);
}

TEST_F(BoardFileOnDisk, FailedSaveLeavesTheOldFileWhole) {
  const std::string path = dir_.file("tarnik.sim");
  write_file(path, "id 9\n");
  // A file-size limit below a whole board: the write fails as on a full disk.
  std::string why;
  {
    // The 45 rows alone take 1485 digits, so the write is bound to run into the limit. The inner
    // block confines the limit to the save.
    const FileSizeLimit limit(100);
    EXPECT_FALSE(sim::save_board_file(path, BoardState(), why));
  }
  // The tail is the system's own text for EFBIG.
  EXPECT_EQ(why, "cannot write " + path + ": File too large");
  EXPECT_EQ(read_file(path), "id 9\n");
  EXPECT_FALSE(temporary_left_beside(path));
}

TEST_F(BoardFileOnDisk, LoadTellsMissingFromMalformed) {
  BoardState state;
  // Moved off its default so that the comparison below proves a missing file resets the caller's
  // state to a blank board, rather than leaving it untouched.
  state.id = 1;
  BoardFileError error;
  EXPECT_EQ(sim::load_board_file(dir_.file("tarnik.sim"), state, error),
            sim::BoardFileLoad::missing);
  EXPECT_EQ(state, BoardState());

  write_file(dir_.file("tarnik.sim"), "id 9\nbogus\n");
  EXPECT_EQ(sim::load_board_file(dir_.file("tarnik.sim"), state, error), sim::BoardFileLoad::bad);
  EXPECT_EQ(error.line, 2);

  // Neither a directory nor a FIFO is read: the FIFO would block for good.
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& path : {dir_.path(), fifo}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(sim::load_board_file(path, state, error), sim::BoardFileLoad::bad);
    EXPECT_EQ(error.line, 0);
    EXPECT_EQ(error.message, "not a regular file");
  }
}

// The temporary has a name of its own each time and is made anew: a link
// left where an older program put its temporary is never written through.
TEST_F(BoardFileOnDisk, SaveNeverWritesThroughALinkAtAnOldTemporaryName) {
  const std::string path = dir_.file("tarnik.sim");
  const std::string elsewhere = dir_.file("elsewhere");
  write_file(elsewhere, "keep\n");
  // A save that opened this fixed name for writing would follow the link and overwrite
  // "elsewhere".
  ASSERT_EQ(symlink(elsewhere.c_str(), (path + ".tmp").c_str()), 0);
  std::string why;
  ASSERT_TRUE(sim::save_board_file(path, BoardState(), why)) << why;
  EXPECT_EQ(read_file(elsewhere), "keep\n");
  EXPECT_EQ(read_file(path), sim::format_board_file(BoardState()));
  struct stat status {};
  // lstat, because stat would follow a link and report a regular file even if the board's path had
  // become one.
  ASSERT_EQ(lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  // The planted link is still there, and the save has added no other name to the directory.
  EXPECT_EQ(files_in(dir_.path()),
            (std::vector<std::string>{"elsewhere", "tarnik.sim", "tarnik.sim.tmp"}));
}

}  // namespace
