// The fault matrix: every way a run on the virtual board can go wrong, one
// row each, with what the user sees, the exit code, and what is left of
// the board and the files afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board_holder.h"
#include "run_program.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "stream_image.h"

namespace {

// The stream file every row programs: random fuses with every row address
// right, architecture bits alternating 0, 1, ... and the cells that the
// stuck-cell rows hold at 1 programmed to 0.
std::string design_file() {
  std::vector<std::uint8_t> image = as_read_back(random_image(2024));
  for (int k = 0; k < 20; ++k)
    put_stream_bit(image.data(), 6072 + k, k % 2 == 1);
  put_stream_bit(image.data(), 12 * 138 + 7, false);
  put_stream_bit(image.data(), 30 * 138 + 0, false);
  return std::string(image.begin(), image.end());
}

// A JEDEC file for the converters' rows, made by strmtofuse itself.
std::string design_jedec(const ScratchDir& dir) {
  write_file(dir.file("jedec-source.isp"), design_file());
  const ProgramRun run =
      run_program(sim_program("strmtofuse"), {"jedec-source.isp", "design.jed"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  return read_file(dir.file("design.jed"));
}

sim::BoardState board_of(const std::string& text) {
  sim::BoardState state;
  sim::BoardFileError error;
  EXPECT_TRUE(sim::parse_board_file(text, state, error)) << error.line << ": " << error.message;
  return state;
}

// The board's cells hold exactly the rows and architecture bits of the
// stream image `design`.
bool holds_image(const sim::BoardState& board, const std::string& design) {
  const auto* image = reinterpret_cast<const std::uint8_t*>(design.data());
  for (int row = 0; row < sim::kBoardRows; ++row) {
    const int first = row < 44 ? row * 138 : 6092;
    for (int column = 0; column < sim::kBoardColumns; ++column) {
      if (board.rows[row][column] != stream_bit(image, first + column))
        return false;
    }
  }
  for (int k = 0; k < sim::kBoardArchBits; ++k) {
    if (board.arch[k] != stream_bit(image, 6072 + k))
      return false;
  }
  return true;
}

bool holds_design(const sim::BoardState& board) {
  return holds_image(board, design_file());
}

bool blank_cells(const sim::BoardState& board) {
  for (const auto& row : board.rows) {
    if (!row.all())
      return false;
  }
  return board.arch.all();
}

// What a row leaves of the board.
enum class Leaves {
  nothing,             // the port was never touched: the board file is as it was, or absent
  file_as_it_was,      // the board file is byte for byte what it was before the run
  untouched_board,     // the device was touched by the id exchange or a read only
  not_secured,         // programmed (as far as its cells let it), security fuse clear
  programmed_secured,  // holds the design and is secured
  spoilt_program,      // programming steps violated: not the design, not secured
};

struct FaultRow {
  const char* fault;
  std::string board;                                    // tarnik.sim before the run; empty: no file
  std::string input_name;                               // the input file the command names
  std::function<std::string(const ScratchDir&)> input;  // its bytes; null: not created
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> out_lines;  // each appears in standard output
  std::string err;                     // the error stream, byte for byte
  int exit_code;
  Leaves board_after;
  std::string output_name;  // a file the command would write
  bool output_exists;
  long file_size_limit = -1;  // caps every file the program writes (bytes); -1: none
  bool board_held = false;    // another program holds the board during the run
};

std::string bytes(int n, char fill) {
  return std::string(static_cast<std::size_t>(n), fill);
}

std::vector<FaultRow> fault_rows() {
  const auto design = [](const ScratchDir&) { return design_file(); };
  const auto jedec = [](const ScratchDir& d) { return design_jedec(d); };
  const auto empty = [](const ScratchDir&) { return std::string(); };
  const auto oversize = [](const ScratchDir&) { return bytes(782, '\x08'); };
  const auto wrong_id = [](const ScratchDir&) { return '\x07' + design_file().substr(1); };
  const std::string not_initialized = "ERROR: Could not initialize TRK_STRUCT ";
  const std::string full_disk = "ERROR WRITING OUTPUT FILE: No space left on device\n";
  const std::string no_dir = "ERROR OPENING OUTPUT FILE: No such file or directory\n";
  const std::string programmed = "\n Device programmed and verified! \n";
  const std::string not_written_back =
      "tarnik.sim: board not written back: cannot write tarnik.sim: File too large\n";
  const std::string held =
      "tarnik.sim: another program is using this board; try again when it has ended\n";
  const std::string onto_board = "ERROR OPENING OUTPUT FILE: tarnik.sim holds the virtual board\n";
  const std::string huge_board = "# " + bytes(2 << 20, '#') + "\n";
  // clang-format off
  return {
    // fault; board file; input file and its bytes; command; stdout lines; stderr; exit code;
    // what is left of the board; an output file and whether it exists
    // The device: none, another, on another port, stuck cells, slow work.
    {"no device: SDO stuck high", "sdo stuck-high\n", "f.isp", design, "trk_prog", {"f.isp"},
     {"Error- expected device id 8, found 255\n"}, "", 255, Leaves::untouched_board, "", false},
    {"no device: SDO stuck low", "sdo stuck-low\n", "f.isp", design, "trk_prog", {"f.isp"},
     {"Error- expected device id 8, found 0\n"}, "", 255, Leaves::untouched_board, "", false},
    {"no device, reading", "sdo stuck-high\n", "", nullptr, "trk_read", {"g.isp"},
     {"ERROR: Device ID is incorrect, found 255, expected 8\n"}, "", 1, Leaves::untouched_board,
     "g.isp", false},
    {"another id", "id 9\n", "f.isp", design, "trk_prog", {"f.isp", "1", "s"},
     {"Error- expected device id 8, found 9\n"}, "", 255, Leaves::untouched_board, "", false},
    {"another id, reading", "id 9\n", "", nullptr, "trk_read", {"g.isp"},
     {"ERROR: Device ID is incorrect, found 9, expected 8\n"}, "", 1, Leaves::untouched_board,
     "g.isp", false},
    {"board on port 2, tool on port 1", "port 0x278\n", "f.isp", design, "trk_prog", {"f.isp"},
     {"Error- expected device id 8, found 255\n"}, "", 255, Leaves::untouched_board, "", false},
    {"stuck cells: verify fails, never secured", "stuck 12 7 1\nstuck 30 0 1\n", "f.isp", design,
     "trk_prog", {"f.isp", "s"},
     {"Verify Fail: Row 12 \n", "Verify Fail: Row 30 \n", "\n ERROR: Device did not verify \n"},
     "", 1, Leaves::not_secured, "", false},
    {"architecture cell stuck: verify fails, never secured", "stuck arch 3 0\n", "f.isp", design,
     "trk_prog", {"f.isp", "s"},
     {"Arch verify fail bit 3, expected 1, found 0\n", "\n ERROR: Device did not verify \n"},
     "", 1, Leaves::not_secured, "", false},
    {"device work longer than the waits", "busy-us 100000 90000 500\n", "f.isp", design,
     "trk_prog", {"f.isp", "s"}, {"Verify Fail: Row 0 \n", "\n ERROR: Device did not verify \n"},
     "", 1, Leaves::spoilt_program, "", false},
    {"securing on port 2", "port 0x278\n", "f.isp", design, "trk_prog", {"f.isp", "2", "s"},
     {"\n Device programmed and verified! \n", "Securing device\n"}, "", 0,
     Leaves::programmed_secured, "", false},
    // Inputs: missing, unreadable, empty, oversize, of another device.
    {"missing input", "", "", nullptr, "trk_prog", {"f.isp"}, {},
     "ERROR OPENING SOURCE FILE: No such file or directory\n", 1, Leaves::nothing, "", false},
    {"unreadable input (a path through a file)", "", "f.isp", design, "trk_prog", {"f.isp/inner"},
     {}, "ERROR OPENING SOURCE FILE: Not a directory\n", 1, Leaves::nothing, "", false},
    {"empty input", "", "f.isp", empty, "trk_prog", {"f.isp"},
     {"Invalid device id, found 255 expected 8\n" + not_initialized}, "", 1, Leaves::nothing,
     "", false},
    {"oversize input", "", "f.isp", oversize, "trk_prog", {"f.isp"},
     {"ERROR: File size too big. Wrong file? "}, "", 1, Leaves::nothing, "", false},
    {"wrong-id input", "", "f.isp", wrong_id, "trk_prog", {"f.isp"},
     {"Invalid device id, found 7 expected 8\n" + not_initialized}, "", 1, Leaves::nothing,
     "", false},
    {"oversize input, converting", "", "f.isp", oversize, "strmtofuse", {"f.isp", "f.jed"},
     {"ERROR: File size too big. Wrong file? "}, "", 1, Leaves::nothing, "f.jed", false},
    {"empty JEDEC file", "", "f.jed", empty, "fusetostrm", {"f.jed", "f.isp"},
     {"\n ERROR: Invalid JEDEC file \n\n NO CONVERSION PERFORMED \n"}, "", 1, Leaves::nothing,
     "f.isp", false},
    {"missing JEDEC file", "", "", nullptr, "fusetostrm", {"f.jed", "f.isp"}, {},
     "ERROR OPENING JEDEC SOURCE FILE: No such file or directory\n", 1, Leaves::nothing,
     "f.isp", false},
    // Outputs: into a missing directory, onto a full disk.
    {"reading into a missing directory", "", "", nullptr, "trk_read", {"nowhere/g.isp"},
     {"\nDevice type: tarnik\n"}, no_dir, 1, Leaves::untouched_board, "", false},
    {"converting into a missing directory", "", "f.isp", design, "strmtofuse",
     {"f.isp", "nowhere/f.jed"}, {}, no_dir, 1, Leaves::nothing, "", false},
    {"JEDEC into a missing directory", "", "f.jed", jedec, "fusetostrm",
     {"f.jed", "nowhere/f.isp"}, {}, no_dir, 1, Leaves::nothing, "", false},
    {"full disk, reading", "", "", nullptr, "trk_read", {"/dev/full"},
     {"Error writing isp_file \n"}, full_disk, 1, Leaves::untouched_board, "", false},
    {"full disk, stream to JEDEC", "", "f.isp", design, "strmtofuse", {"f.isp", "/dev/full"},
     {}, full_disk, 1, Leaves::nothing, "", false},
    {"full disk, JEDEC to stream", "", "f.jed", jedec, "fusetostrm", {"f.jed", "/dev/full"},
     {"Error writing isp_file \n"}, full_disk, 1, Leaves::nothing, "", false},
    // The board file itself: not written back, held by another program, named as the output,
    // too large.
    {"board not written back after programming", "id 8\n", "f.isp", design, "trk_prog",
     {"f.isp"}, {programmed}, not_written_back, 1, Leaves::file_as_it_was, "", false, 1000},
    {"board not written back after reading", "", "", nullptr, "trk_read", {"g.isp"},
     {"ispStream written to output file g.isp\n"}, not_written_back, 1, Leaves::nothing, "g.isp",
     true, 1000},
    {"board held by another program", "id 8\n", "f.isp", design, "trk_prog", {"f.isp", "s"},
     {"\nProgramming.... Please wait. \n"}, held, 1, Leaves::file_as_it_was, "", false, -1, true},
    // The holder made the missing board file empty, as a program does.
    {"board held by another program, reading", "", "", nullptr, "trk_read", {"g.isp"}, {}, held,
     1, Leaves::file_as_it_was, "g.isp", false, -1, true},
    {"reading onto the board file", "id 8\n", "", nullptr, "trk_read", {"tarnik.sim"},
     {"\nDevice type: tarnik\n"}, onto_board, 1, Leaves::untouched_board, "", false},
    {"reading onto the board file by another name", "", "", nullptr, "trk_read",
     {"./tarnik.sim"}, {"\nDevice type: tarnik\n"}, onto_board, 1, Leaves::untouched_board, "",
     false},
    {"reading onto the old temporary's name is a plain output", "", "", nullptr, "trk_read",
     {"tarnik.sim.tmp"}, {"ispStream written to output file tarnik.sim.tmp\n"}, "", 0,
     Leaves::untouched_board, "tarnik.sim.tmp", true},
    {"board file too large", huge_board, "f.isp", design, "trk_prog", {"f.isp"}, {},
     "tarnik.sim: too large for a board file (more than 1048576 bytes)\n", 1,
     Leaves::file_as_it_was, "", false},
  };
  // clang-format on
}

TEST(FaultMatrixTest, EachFaultGivesItsMessagesExitCodeAndLeftovers) {
  for (const FaultRow& row : fault_rows()) {
    SCOPED_TRACE(row.fault);
    ScratchDir dir;
    if (!row.board.empty())
      write_file(dir.file("tarnik.sim"), row.board);
    if (row.input)
      write_file(dir.file(row.input_name), row.input(dir));
    const sim::BoardState before = board_of(row.board);

    const BoardHolder holder(row.board_held ? dir.path() : "");
    const ProgramRun run =
        run_program(sim_program(row.program), row.args, dir.path(), "", row.file_size_limit);

    EXPECT_EQ(run.exit_code, row.exit_code) << run.out << run.err;
    for (const std::string& line : row.out_lines) {
      EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "\nin:\n"
                                                       << run.out;
    }
    EXPECT_EQ(run.err, row.err);
    // A failure shows no success line, unless the row lists it: printed before the board
    // file failed, it stays in the output.
    if (row.exit_code != 0) {
      for (const char* success :
           {"Device programmed and verified!", "Conversion Complete", "ispStream written"}) {
        const bool listed =
            std::any_of(row.out_lines.begin(), row.out_lines.end(),
                        [&](const std::string& l) { return l.find(success) != std::string::npos; });
        if (!listed) {
          EXPECT_EQ(run.out.find(success), std::string::npos) << success;
        }
      }
    }
    EXPECT_FALSE(temporary_left_beside(dir.file("tarnik.sim")));
    if (!row.output_name.empty()) {
      EXPECT_EQ(file_exists(dir.file(row.output_name)), row.output_exists) << row.output_name;
    }

    const bool board_written = file_exists(dir.file("tarnik.sim"));
    const sim::BoardState after = board_of(read_file(dir.file("tarnik.sim")));
    switch (row.board_after) {
      case Leaves::nothing:
        // The run never reached the port, or could not write the board back: no board file.
        EXPECT_FALSE(board_written);
        break;
      case Leaves::file_as_it_was:
        EXPECT_EQ(read_file(dir.file("tarnik.sim")), row.board);
        break;
      case Leaves::untouched_board:
        ASSERT_TRUE(board_written);
        EXPECT_EQ(after, before) << "the device was touched beyond the id exchange";
        break;
      case Leaves::not_secured:
        ASSERT_TRUE(board_written);
        EXPECT_FALSE(blank_cells(after));
        EXPECT_FALSE(after.secured);
        break;
      case Leaves::programmed_secured:
        EXPECT_TRUE(holds_design(after));
        EXPECT_TRUE(after.secured);
        break;
      case Leaves::spoilt_program:
        EXPECT_GT(after.violations, 0u);
        EXPECT_FALSE(after.secured);
        EXPECT_FALSE(holds_design(after));
        break;
    }
  }
}

// A program killed at any moment leaves a board file that loads: the old
// one, or the whole new one, never half of one.
TEST(FaultMatrixTest, InterruptedRunLeavesABoardFileThatLoads) {
  const std::string design = design_file();
  for (int delay_us : {0, 500, 2000, 5000, 10000, 20000, 40000}) {
    SCOPED_TRACE(delay_us);
    ScratchDir dir;
    write_file(dir.file("f.isp"), design);
    write_file(dir.file("tarnik.sim"), "# a blank board\n");
    const std::string program = sim_program("trk_prog");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0)
        _exit(126);
      if (std::freopen("/dev/null", "w", stdout) == nullptr)
        _exit(126);
      execl(program.c_str(), "trk_prog", "f.isp", "r", static_cast<char*>(nullptr));
      _exit(127);
    }
    usleep(static_cast<useconds_t>(delay_us));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    sim::BoardState state;
    sim::BoardFileError error;
    EXPECT_NE(sim::load_board_file(dir.file("tarnik.sim"), state, error), sim::BoardFileLoad::bad)
        << error.line << ": " << error.message;
    const ProgramRun again = run_program(sim_program("trk_read"), {"g.isp"}, dir.path());
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  }
}

// Forty runs started at once on one board: each either has the board to
// itself, from loading it to writing it back, or finds it held and ends
// before driving a line. On a board whose work outlasts the waits every
// run that had it adds the same count of timing violations, so an update
// lost to another run's write-back shows in the count left.
TEST(FaultMatrixTest, ConcurrentRunsOnOneBoardHoldItOneAtATime) {
  constexpr int kRuns = 40;
  const std::string slow_board = "busy-us 100000 90000 500\n";
  const std::string not_verified = "\n ERROR: Device did not verify \n";
  ScratchDir dir;
  write_file(dir.file("f.isp"), design_file());
  write_file(dir.file("tarnik.sim"), slow_board);
  const ProgramRun alone = run_program(sim_program("trk_prog"), {"f.isp"}, dir.path());
  ASSERT_NE(alone.out.find(not_verified), std::string::npos) << alone.out;
  const std::uint32_t per_run = board_of(read_file(dir.file("tarnik.sim"))).violations;
  ASSERT_GT(per_run, 0u);

  write_file(dir.file("tarnik.sim"), slow_board);
  std::vector<ProgramRun> runs(kRuns);
  std::vector<std::thread> threads;
  for (ProgramRun& run : runs)
    threads.emplace_back(
        [&] { run = run_program(sim_program("trk_prog"), {"f.isp"}, dir.path()); });
  for (std::thread& thread : threads)
    thread.join();

  std::uint32_t holders = 0;
  for (const ProgramRun& run : runs) {
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    if (run.out.find(not_verified) != std::string::npos) {
      EXPECT_EQ(run.err, "");
      ++holders;
    } else {
      EXPECT_EQ(run.err,
                "tarnik.sim: another program is using this board; try again when it has ended\n");
      EXPECT_EQ(run.out.find("Erased"), std::string::npos) << "drove the lines while held";
    }
  }
  EXPECT_GT(holders, 0u);
  EXPECT_EQ(board_of(read_file(dir.file("tarnik.sim"))).violations, holders * per_run);
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"f.isp", "tarnik.sim"}));
}

}  // namespace
