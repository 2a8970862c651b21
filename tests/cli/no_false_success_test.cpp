// Outcomes and messages: a run that leaves a wrong, locked or erased
// device never reports success, and a source nobody can read gets its
// message. Each row is the board and the files before, the command, both
// streams, the exit code, and the board and every file after.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "stream_image.h"
#include "tarnik.h"
#include "tool_texts.h"
#include "trk_conv.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

std::string as_bytes(const std::vector<std::uint8_t>& image) {
  return std::string(image.begin(), image.end());
}

// A design whose architecture bit 0 is `arch_0`, as fusetostrm writes it.
std::string design(int seed, bool arch_0) {
  // The seed picks the random fuses, and as_read_back runs before the bit is set below, so the
  // chosen architecture level is the last word.
  std::vector<std::uint8_t> image = as_read_back(random_image(static_cast<std::uint32_t>(seed)));
  // The 44 rows before the architecture bits take 138 stream bits each, so architecture bit 0 is
  // stream bit 44 * 138 = 6072.
  put_stream_bit(image.data(), 6072, arch_0);
  // 780 bytes are 6240 bits, which covers the last row, whose address ends at bit 6229. stream_of
  // cuts at the same length.
  return as_bytes(image).substr(0, 780);
}

// The board's cells holding `isp` as programming leaves them, before
// `faults` are applied.
sim::BoardState holding(const std::string& isp, const sim::BoardState& faults = {}) {
  // Starting from a copy of `faults` keeps its stuck cells and other settings; just the cells are
  // overwritten. Stuck levels are not worked into the cells here, so a caller whose design
  // disagrees with a stuck cell must set that cell afterwards.
  sim::BoardState state = faults;
  const auto* image = reinterpret_cast<const std::uint8_t*>(isp.data());
  for (int row = 0; row < sim::kBoardRows; ++row) {
    // The 20 architecture bits sit between row 43 and row 44, so the last row starts at 6072 + 20
    // = 6092 and not at a multiple of 138. The six address bits that end each row have no cell on
    // the board and are skipped.
    const int first = row < 44 ? row * 138 : 6092;
    for (int column = 0; column < sim::kBoardColumns; ++column)
      state.rows[row][column] = stream_bit(image, first + column);
  }
  for (int k = 0; k < sim::kBoardArchBits; ++k)
    state.arch[k] = stream_bit(image, 6072 + k);
  return state;
}

// The JEDEC file of `isp`, as strmtofuse writes it.
std::string jedec_of(const std::string& isp) {
  // A directory of its own keeps d.isp and d.jed out of the row's directory, where a stray file
  // would fail the check of names.
  ScratchDir dir;
  write_file(dir.file("d.isp"), isp);
  const ProgramRun run = run_program(sim_program("strmtofuse"), {"d.isp", "d.jed"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  return read_file(dir.file("d.jed"));
}

// The stream file the JEDEC reader makes of `jed`: what fusetostrm writes.
std::string stream_of(const std::string& jed) {
  // Starts as null so that a failed conversion can be told below, where it gives an empty string
  // instead of a read through a null pointer.
  TRK_STRUCT* device = nullptr;
  EXPECT_EQ(TRK_FUSETOSTRM_TEXT(&device, jed, nullptr), 8);
  if (device == nullptr)
    return "";
  // The bytes are copied out before TRK_DELETE ends the structure they live in.
  const std::string bytes(reinterpret_cast<const char*>(device->stream), 780);
  TRK_DELETE(device);
  return bytes;
}

// One run from start to finish. The table fills these fields by position, so a new or moved field
// means changing every row. An empty board text stands for no tarnik.sim at all, which leaves no
// way to ask for an empty one.
struct GuardRow {
  std::string what;
  std::string board;              // tarnik.sim before; empty: none
  Files files;                    // the other files before
  std::vector<std::string> dirs;  // directories before
  std::string program;
  std::vector<std::string> args;
  std::string out;         // standard output, byte for byte; empty: `out_starts` only
  // This field decides how standard output is checked: while it is empty, `out` is compared in
  // full even when `out` is empty too. The trk_map -q rows use that to demand silence.
  std::string out_starts;  // what standard output begins with
  std::string err;         // the error stream, byte for byte
  int exit_code;
  std::string board_after;  // tarnik.sim after, byte for byte; empty: none
  Files files_after;        // every other file after, with its bytes
};

// Builds the boards, files and messages that rows share, then the table. This already runs
// strmtofuse through jedec_of, so the environment must be set before the call.
std::vector<GuardRow> rows() {
  const std::string prog = banner("trk_prog", invoked("trk_prog"));
  const std::string strm = banner("strmtofuse", invoked("strmtofuse"));
  const std::string fuse = banner("fusetostrm", invoked("fusetostrm"));
  // Stops where verifying begins, because the verdict that follows differs from row to row.
  const std::string programmed =
      "\nProgramming.... Please wait. \n\nErased...\nProgramming \nProgramming Complete\n"
      "Verifying.... Please wait. \n";
  const std::string complete = "\n Conversion Complete \n";

  // The device: a board whose architecture cell 0 reads 1.
  const std::string arch_0_low = design(1, false);
  const std::string arch_0_high = design(1, true);
  sim::BoardState stuck;
  // Cell 0 held at level 1: a design that wants 0 there cannot verify, while one that wants 1 can.
  stuck.stuck_arch.push_back({0, 1});
  const std::string stuck_board = sim::format_board_file(stuck);
  sim::BoardState wrong_arch = holding(arch_0_low, stuck);
  // holding() has just put the design's 0 in this cell, but the stuck cell still reads 1 after
  // programming. `secured` is left clear, since a failed verify must not secure the device even
  // with "s" given.
  wrong_arch.arch[0] = true;
  sim::BoardState secured = holding(arch_0_high, stuck);
  secured.secured = true;

  // Design checks: files that are no design, and a board holding an old one.
  const std::string old_design = design(2, true);
  // The board holds a design instead of being blank, so an erase before the refusal would change
  // the file and show up.
  const std::string old_board = sim::format_board_file(holding(old_design));
  // 100 bytes are 800 bits. Row 4 ends at bit 689 and is whole, but the address of row 5 lies at
  // bits 822 to 827, past the end, and counts as 0. Row 5 is therefore the first row with a wrong
  // address.
  const std::string short_isp = design(3, false).substr(0, 100);
  std::string damaged = design(3, false);
  // The address follows the 132 cells, least significant bit first. Row 17 is binary 010001, so
  // clearing its first address bit leaves 010000, which is 16, the number in the expected message.
  put_stream_bit(reinterpret_cast<std::uint8_t*>(&damaged[0]), 17 * 138 + 132, false);
  const std::string not_sent = "; nothing was sent to the device\n";
  const std::string row_5 =
      "'short.isp': row 5 carries row address 0 instead of 5: the device would not program it as "
      "row 5";

  // Doubtful JEDEC files: one cut off before its end, one whose checksum disagrees.
  const std::string jed = jedec_of(design(4, false));
  // The cut length shows again in the "3000 bytes" that trk_map is expected to print.
  const std::string cut = jed.substr(0, 3000);
  // Skips the three characters of "\n*C" to reach the four checksum digits.
  const std::string checksum = jed.substr(jed.find("\n*C") + 3, 4);
  // Differs from the true checksum whatever that is: "0000" becomes "0001", and anything else
  // becomes "0000".
  const std::string other = checksum == "0000" ? "0001" : "0000";
  // The fuses stay the same and just the checksum field changes, which is why comparing this file
  // with the good one finds 0 differences and exits with 0.
  const std::string bad_sum = replaced(jed, "\n*C" + checksum, "\n*C" + other);
  const std::string no_etx =
      "no ETX: the file ends without its end mark and may have been cut off; fuses after the cut "
      "are read as 0\n";
  const std::string sum_differs =
      "the fuse checksum " + other +
      " (its C field) disagrees with the fuses read, whose checksum is " + checksum + "\n";

  // Unreadable sources: their messages.
  const std::string invalid_jedec = "\n ERROR: Invalid JEDEC file \n\n NO CONVERSION PERFORMED \n";
  const std::string too_big = "ERROR: File size too big. Wrong file? ";
  const std::string is_a_directory = "Is a directory\n";

  // clang-format off
  return {
    {"the device: the architecture verify fails: no success, never secured", stuck_board,
     {{"design.isp", arch_0_low}}, {}, "trk_prog", {"design.isp", "s"},
     prog + programmed + "Arch verify fail bit 0, expected 0, found 1\n"
         "\n ERROR: Device did not verify \n", "", "", 1,
     sim::format_board_file(wrong_arch), {{"design.isp", arch_0_low}}},
    {"the device: the same board, a design that wants the stuck level: verified and secured",
     stuck_board, {{"design.isp", arch_0_high}}, {}, "trk_prog", {"design.isp", "s"},
     prog + programmed + "\n Device programmed and verified! \nSecuring device\n", "", "", 0,
     sim::format_board_file(secured), {{"design.isp", arch_0_high}}},

    {"design checks: a 100-byte file: refused before a line is driven, no trace line", old_board,
     {{"short.isp", short_isp}}, {}, "trk_prog", {"short.isp", "r"}, prog, "",
     "ERROR: " + row_5 + not_sent, 1, old_board,
     {{"short.isp", short_isp}, {"trk_prog.dbg", ""}}},
    {"design checks: a damaged row address: refused, the device kept", old_board,
     {{"damaged.isp", damaged}}, {}, "trk_prog", {"damaged.isp", "2", "s"}, prog, "",
     "ERROR: 'damaged.isp': row 17 carries row address 16 instead of 17: the device would not "
     "program it as row 17" + not_sent, 1, old_board, {{"damaged.isp", damaged}}},
    {"design checks: an empty file still gets the id message", old_board, {{"empty.isp", ""}}, {},
     "trk_prog", {"empty.isp"},
     prog + "Invalid device id, found 255 expected 8\nERROR: Could not initialize TRK_STRUCT ",
     "", "", 1, old_board, {{"empty.isp", ""}}},
    {"design checks: strmtofuse converts the 100-byte file and says so", "", {{"short.isp", short_isp}},
     {}, "strmtofuse", {"short.isp", "short.jed"}, strm + complete, "", "WARNING: " + row_5 + "\n",
     0, "", {{"short.isp", short_isp}, {"short.jed", jedec_of(short_isp)}}},

    {"doubtful JEDEC: fusetostrm converts a cut-off file with its warning", "", {{"cut.jed", cut}}, {},
     "fusetostrm", {"cut.jed", "cut.isp"}, fuse + complete, "", "WARNING: " + no_etx, 0, "",
     {{"cut.isp", stream_of(cut)}, {"cut.jed", cut}}},
    {"doubtful JEDEC: trk_map shows the cut-off file and warns as fusetostrm does", "", {{"cut.jed", cut}},
     {}, "trk_map", {"cut.jed"}, "", "cut.jed: JEDEC file, 3000 bytes\n",
     "trk_map: cut.jed: " + no_etx, 0, "", {{"cut.jed", cut}}},
    {"doubtful JEDEC: trk_map -q: nothing on standard output, the warning all the same", "",
     {{"cut.jed", cut}}, {}, "trk_map", {"-q", "cut.jed"}, "", "", "trk_map: cut.jed: " + no_etx,
     0, "", {{"cut.jed", cut}}},
    {"doubtful JEDEC: trk_map compares a file whose checksum disagrees: its exit code, the warning", "",
     {{"bad.jed", bad_sum}, {"good.jed", jed}}, {}, "trk_map", {"bad.jed", "good.jed"},
     "0 fuses differ\n", "", "trk_map: bad.jed: " + sum_differs, 0, "",
     {{"bad.jed", bad_sum}, {"good.jed", jed}}},
    {"doubtful JEDEC: trk_map compares the cut-off file: they differ", "",
     {{"cut.jed", cut}, {"good.jed", jed}}, {}, "trk_map", {"-q", "good.jed", "cut.jed"}, "", "",
     "trk_map: cut.jed: " + no_etx, 1, "", {{"cut.jed", cut}, {"good.jed", jed}}},

    {"unreadable source: fusetostrm of a directory: the invalid-JEDEC message is back", "", {}, {"adir"},
     "fusetostrm", {"adir", "x.isp"}, fuse + invalid_jedec, "",
     "ERROR READING JEDEC SOURCE FILE: " + is_a_directory, 1, "", {}},
    {"unreadable source: strmtofuse of a directory: the size message is back", "", {}, {"adir"}, "strmtofuse",
     {"adir", "x.jed"}, strm + too_big, "", "ERROR READING SOURCE FILE: " + is_a_directory, 1,
     "", {}},
    {"unreadable source: trk_prog of a directory: the size message, the board untouched", old_board, {},
     {"adir"}, "trk_prog", {"adir", "s"}, prog + too_big, "",
     "ERROR READING SOURCE FILE: " + is_a_directory, 1, old_board, {}},
    {"unreadable source: a read error with nothing read and a small status: the empty file's id message",
     old_board, {}, {}, "trk_prog", {"/proc/self/mem"},
     prog + "Invalid device id, found 255 expected 8\nERROR: Could not initialize TRK_STRUCT ",
     "", "ERROR READING SOURCE FILE: Input/output error\n", 1, old_board, {}},
  };
  // clang-format on
}

// Each row runs in a fresh directory, so rows cannot affect one another. A failed ASSERT in the
// setup ends the whole test, while a failed EXPECT lets the remaining checks and rows go on.
TEST(NoFalseSuccessCli, EachWayThroughEndsAsItShould) {
  // Fixes the time for output that carries one. It comes before rows() because short.jed is
  // compared byte for byte with a file made while the table is built.
  setenv("SOURCE_DATE_EPOCH", "0", 1);
  for (const GuardRow& row : rows()) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    if (!row.board.empty())
      write_file(dir.file("tarnik.sim"), row.board);
    for (const auto& [name, bytes] : row.files)
      write_file(dir.file(name), bytes);
    for (const std::string& name : row.dirs) {
      ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0);
      // Entries enough that the directory's status gives more than 781
      // bytes on any file system.
      for (int i = 0; i < 64; ++i)
        write_file(dir.file(name) + "/entry-with-a-long-name-" + std::to_string(i), "");
      // The size message needs a directory whose status gives more than 781 bytes. Checking that
      // here makes an unsuitable file system fail at the setup and not as a puzzling difference in
      // the output.
      struct stat status {};
      ASSERT_EQ(stat(dir.file(name).c_str(), &status), 0);
      ASSERT_GT(status.st_size, 781);
    }

    const ProgramRun run = run_program(sim_program(row.program), row.args, dir.path(), row.program);

    EXPECT_EQ(run.exit_code, row.exit_code) << run.out << run.err;
    if (row.out_starts.empty()) {
      EXPECT_EQ(run.out, row.out);
    } else {
      // rfind from position 0 can match at the very start or not at all, so this is a "begins
      // with" test.
      EXPECT_EQ(run.out.rfind(row.out_starts, 0), 0u) << run.out;
    }
    EXPECT_EQ(run.err, row.err);

    // Works both ways: a row with no board afterwards fails if the program creates one.
    EXPECT_EQ(file_exists(dir.file("tarnik.sim")), !row.board_after.empty());
    if (!row.board_after.empty()) {
      EXPECT_EQ(read_file(dir.file("tarnik.sim")), row.board_after);
    }
    std::vector<std::string> expected_names = row.dirs;
    for (const auto& [name, bytes] : row.files_after) {
      expected_names.push_back(name);
      // Compared with == inside EXPECT_TRUE so that a failure prints the file's name and not two
      // binary streams.
      EXPECT_TRUE(read_file(dir.file(name)) == bytes) << name << " is not as it should be";
    }
    if (!row.board_after.empty())
      expected_names.push_back("tarnik.sim");
    std::sort(expected_names.begin(), expected_names.end());
    // Comparing the full list of names catches what the checks above cannot: an output file left
    // by a refused run, or a leftover temporary. The names were gathered as directories, files,
    // then board, hence the sort.
    EXPECT_EQ(files_in(dir.path()), expected_names);
  }
}

}  // namespace
