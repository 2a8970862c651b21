// trk_prog and trk_read as a user runs them, on the virtual board kept in
// tarnik.sim: ports and options, messages and exit codes byte for byte,
// the pin trace of a whole run, and the files left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "sim_designs.h"
#include "stream_image.h"
#include "text_lines.h"
#include "tool_texts.h"
#include "wire_record.h"

namespace {

// The constants from here to kReadBanner depend on their order: kProgBanner and kProgUsage are
// built from kProg while the globals are initialized, which goes top to bottom within one source
// file.
const std::string kProg = invoked("trk_prog");
const std::string kProgBanner = banner("trk_prog", kProg);
const std::string kProgUsage = usage("trk_prog", kProg);
const std::string kReadBanner = banner("trk_read", invoked("trk_read"));
// Standard output of a successful run after the banner, without securing. A run that also secures
// the device adds "Securing device\n" at the end, which the tests append themselves.
const std::string kProgramOk =
    "\nProgramming.... Please wait. \n"
    "\nErased...\nProgramming \nProgramming Complete\n"
    "Verifying.... Please wait. \n"
    "\n Device programmed and verified! \n";
// Eight characters fill the whole 8-character field that trk_read prints, so the expected text in
// the read-back test needs no padding. A shorter UES would be padded on the left, as the UES cases
// below show.
const std::string kUes = "TK-0042A";

ProgramRun trk_prog(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_program(sim_program("trk_prog"), args, dir.path(), "trk_prog");
}
ProgramRun trk_read(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_program(sim_program("trk_read"), args, dir.path(), "trk_read");
}

// A missing tarnik.sim is the proof that no port was touched: the virtual board lives in that
// file, and the directory starts without one.
TEST(TrkProgCli, NoArgumentShowsTheUsageAndTouchesNothing) {
  ScratchDir dir;
  const ProgramRun run = trk_prog(dir, {});
  EXPECT_EQ(run.out, kProgBanner + kProgUsage);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(file_exists(dir.file("tarnik.sim")));
}

TEST(TrkProgCli, InvocationNameIsShownAsGiven) {
  if (under_valgrind())
    GTEST_SKIP() << "valgrind passes the program's path";
  ScratchDir dir;
  const ProgramRun run = run_program(sim_program("trk_prog"), {}, dir.path(), "./bin/TRK_PROG");
  // Only the first line is compared here. If the output held no line end, find would give npos and
  // substr the whole text, so the comparison would still be well defined.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "./bin/TRK_PROG Version 1.0 -- TARNIK Program");
  EXPECT_NE(run.out.find("Usage: ./bin/TRK_PROG isp_filename"), std::string::npos);
}

// One command line and the board it meets. The argument selects the port (0 is 0x3BC, 1 is 0x378,
// 2 is 0x278, and anything else falls back to port 1), while board_port says where the board
// really is. Where the two differ, no device answers and the exit code is 255.
struct OptionCase {
  std::vector<std::string> options;  // after the stream file's name
  const char* board_port;
  int exit_code;
  bool secured;
  // Expected even when the run fails: with R and the board on 0x278 the program ends with 255, yet
  // trk_prog.dbg exists.
  bool traced;
  // The default lets a row leave this out, and such a row then demands an empty error stream, so
  // an unexpected warning fails the case.
  std::string warnings = "";  // the error stream: how a doubtful argument was read
};

TEST(TrkProgCli, PortsAndOptionsFollowTheSecondAndThirdArguments) {
  // Common tails of the warnings, each to be preceded by the quoted argument. This one is for a
  // second argument that selects nothing, such as x, 3 or the empty string.
  const std::string nothing =
      " means nothing (0, 1 or 2 for a port, r for a trace, s to secure); port 1 is used\n";
  // For an argument longer than one character whose first character is valid: 2x is taken as 2,
  // read as r, secure as s. The third argument gets no such leniency, so sec there is ignored
  // rather than taken as s.
  const std::string first_only = " (only its first character counts): ";
  const std::string sec_ignored =
      "WARNING: 'sec' was ignored: only s or S as the third argument secures\n";
  // clang-format off
  const std::vector<OptionCase> cases = {
      {{}, "0x378", 0, false, false},           {{}, "0x278", 255, false, false},
      {{"0"}, "0x3BC", 0, false, false},        {{"0"}, "0x378", 255, false, false},
      {{"1"}, "0x378", 0, false, false},        {{"2"}, "0x278", 0, false, false},
      {{"2x"}, "0x278", 0, false, false, "WARNING: '2x' was read as 2" + first_only + "port 2 is used\n"},
      {{"2"}, "0x378", 255, false, false},
      {{"x"}, "0x378", 0, false, false, "WARNING: 'x'" + nothing},
      {{""}, "0x378", 0, false, false, "WARNING: the empty second argument" + nothing},
      {{"3"}, "0x378", 0, false, false, "WARNING: '3'" + nothing},
      {{"r"}, "0x378", 0, false, true},
      {{"R"}, "0x278", 255, false, true},
      {{"read"}, "0x378", 0, false, true,
       "WARNING: 'read' was read as r" + first_only + "the pin trace goes to trk_prog.dbg, on port 1\n"},
      {{"s"}, "0x378", 0, true, false},         {{"S"}, "0x378", 0, true, false},
      {{"secure"}, "0x378", 0, true, false,
       "WARNING: 'secure' was read as s" + first_only + "the device will be secured, on port 1\n"},
      {{"s"}, "0x278", 255, false, false},
      {{"2", "s"}, "0x278", 0, true, false},    {{"1", "S"}, "0x378", 0, true, false},
      {{"1", "sec"}, "0x378", 0, false, false, sec_ignored},
      {{"s", "sec"}, "0x378", 0, true, false, sec_ignored},
      {{"r", "s"}, "0x378", 0, true, true},
      {{"1", "x", "s"}, "0x378", 0, false, false,
       "WARNING: 'x' was ignored: only s or S as the third argument secures\n"
       "WARNING: 's' was ignored: trk_prog takes at most three arguments\n"},
  };
  // clang-format on
  const std::string design = design_file(11);
  for (const OptionCase& c : cases) {
    std::string label = "options:";
    for (const std::string& o : c.options)
      label += " '" + o + "'";
    SCOPED_TRACE(label + ", board on " + c.board_port);
    ScratchDir dir;
    write_file(dir.file("f.isp"), design);
    const std::string board = std::string("port ") + c.board_port + "\n";
    // Written before the run, so the program finds a blank board at this address instead of the
    // one it would start with when there is no file.
    write_file(dir.file("tarnik.sim"), board);
    std::vector<std::string> args = {"f.isp"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun run = trk_prog(dir, args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_EQ(run.err, c.warnings);
    // Success is checked in the board's cells as well as in the messages, so a run that only
    // claims to have programmed the device fails here.
    if (c.exit_code == 0) {
      EXPECT_EQ(run.out, kProgBanner + kProgramOk + (c.secured ? "Securing device\n" : ""));
      EXPECT_TRUE(holds(board_in(dir), design));
    } else {
      // With nobody answering at the chosen port all eight id bits read as 1, which gives 255
      // instead of 8. The program stops there, before "Erased..." is printed.
      EXPECT_EQ(run.out, kProgBanner +
                             "\nProgramming.... Please wait. \n"
                             "Error- expected device id 8, found 255\n");
      EXPECT_EQ(board_in(dir), board_of(board))
          << "the board on the other port is a blank device still";
    }
    // Checked on failing rows too: s with the board on 0x278 must leave it unsecured.
    EXPECT_EQ(board_in(dir).secured, c.secured);
    EXPECT_EQ(file_exists(dir.file("trk_prog.dbg")), c.traced);
  }
}

// The stream file's faults: each stops before the device is touched.
struct FileCase {
  // Label for the failure message only; the run doesn't depend on it.
  const char* what;
  // False leaves f.isp out of the directory, and bytes is then ignored.
  bool create;
  std::string bytes;
  std::string out;  // after the banner
  std::string err;
};

TEST(TrkProgCli, StreamFileFaultsStopBeforeTheDevice) {
  // 780 bytes long, so the two zeros appended below make 782, one more than the longest accepted
  // length of 781.
  const std::string design = design_file(5);
  std::string wrong_id = design;
  // Byte 0 of a stream file is the device id. Changing it from 8 to 7 leaves the rest of the
  // design intact, so the id check alone can refuse the file.
  wrong_id[0] = 7;
  const std::vector<FileCase> cases = {
      {"missing", false, "", "", "ERROR OPENING SOURCE FILE: No such file or directory\n"},
      {"782 bytes", true, design + std::string(2, '\0'), "ERROR: File size too big. Wrong file? ",
       ""},
      {"empty", true, "",
       "Invalid device id, found 255 expected 8\nERROR: Could not initialize TRK_STRUCT ", ""},
      {"id 7", true, wrong_id,
       "Invalid device id, found 7 expected 8\nERROR: Could not initialize TRK_STRUCT ", ""},
  };
  for (const FileCase& c : cases) {
    // Each fault is tried with and without a trace, because the trace file is the one thing that
    // may be left behind.
    for (const char* option : {"1", "r"}) {
      SCOPED_TRACE(std::string(c.what) + ", option " + option);
      ScratchDir dir;
      if (c.create)
        write_file(dir.file("f.isp"), c.bytes);
      const ProgramRun run = trk_prog(dir, {"f.isp", option});
      EXPECT_EQ(run.out, kProgBanner + c.out);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_FALSE(file_exists(dir.file("tarnik.sim"))) << "no port was touched";
      // The trace file is created before the stream file is opened.
      EXPECT_EQ(file_exists(dir.file("trk_prog.dbg")), option[0] == 'r');
      // With r the file exists but is empty, since no pin was written. With 1 there is no file,
      // and read_file has to give an empty string for that as well.
      EXPECT_EQ(read_file(dir.file("trk_prog.dbg")), "");
    }
  }
}

TEST(TrkProgCli, TraceFileThatCannotBeCreatedIsNoObstacle) {
  ScratchDir dir;
  const std::string design = design_file(6);
  write_file(dir.file("f.isp"), design);
  // A directory where the trace file would go: the run goes on untraced.
  ASSERT_EQ(mkdir(dir.file("trk_prog.dbg").c_str(), 0755), 0);
  // The argument r still selects port 1, where the fresh board is, so losing the trace must change
  // neither the output nor the programming.
  const ProgramRun run = trk_prog(dir, {"f.isp", "r"});
  EXPECT_EQ(run.out, kProgBanner + kProgramOk);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(holds(board_in(dir), design));
}

// The stuck cell spoils exactly one bit, number 12 * 138 + 7 = 1663 of the stream. Programming
// itself reports no error, and the fault first shows when row 12 is verified. The run asks for s,
// so the unsecured board at the end shows that securing depends on a good verify.
TEST(TrkProgCli, FailedVerifyIsAFailureAndNeverSecures) {
  ScratchDir dir;
  const std::string design = design_file(8);
  write_file(dir.file("f.isp"), design);
  // Row 12's cell 7 holds the level the design does not want.
  const int level =
      stream_bit(reinterpret_cast<const std::uint8_t*>(design.data()), 12 * 138 + 7) ? 0 : 1;
  // Without a port line the board stays on its usual port 1, which is also the port that s alone
  // selects.
  write_file(dir.file("tarnik.sim"), "stuck 12 7 " + std::to_string(level) + "\n");
  const ProgramRun run = trk_prog(dir, {"f.isp", "s"});
  EXPECT_EQ(run.out, kProgBanner +
                         "\nProgramming.... Please wait. \n"
                         "\nErased...\nProgramming \nProgramming Complete\n"
                         "Verifying.... Please wait. \n"
                         "Verify Fail: Row 12 \n"
                         "\n ERROR: Device did not verify \n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(board_in(dir).secured);
}

TEST(TrkProgCli, FilesOf780And781BytesProgramTheSameDevice) {
  const std::string design = design_file(21, 781);
  std::vector<sim::BoardState> boards;
  // The same 781 bytes are used whole and with the last one cut off, so any difference between the
  // two boards could only come from that last byte.
  for (const std::size_t length : {780u, 781u}) {
    ScratchDir dir;
    write_file(dir.file("f.isp"), design.substr(0, length));
    const ProgramRun run = trk_prog(dir, {"f.isp"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    boards.push_back(board_in(dir));
  }
  EXPECT_EQ(boards[0], boards[1]);
  // Equal boards could also be two equally wrong ones, so one of them is compared with the design
  // itself.
  EXPECT_TRUE(holds(boards[0], design));
}

// The trace file of a whole run: every data-register write as one line,
// and a comparison line ahead of each compared bit's three pin lines.
TEST(TrkProgCli, TraceFileRecordsEveryPinWriteAndComparison) {
  ScratchDir dir;
  const std::string design = design_file(3);
  const auto* image = reinterpret_cast<const std::uint8_t*>(design.data());
  write_file(dir.file("f.isp"), design);
  const ProgramRun run = trk_prog(dir, {"f.isp", "r"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  std::istringstream trace(read_file(dir.file("trk_prog.dbg")));
  std::vector<std::string> lines;
  // Also takes a last line that has no line end, so a trace cut short shows up as a wrong count
  // further down.
  for (std::string line; std::getline(trace, line);)
    lines.push_back(line);

  std::vector<wire::Write> pins;
  std::vector<int> compared;  // 1 for "90", 0 for "80", in order
  // Splits the trace into two sequences that keep their order: pin levels in pins and comparison
  // results in compared.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == "90" || line == "80") {
      compared.push_back(line == "90");
      // Stops the test before the next check reads past the end of lines.
      ASSERT_LT(i + 3, lines.size());
      EXPECT_EQ(lines[i + 1] + lines[i + 2] + lines[i + 3], "020") << "line " << i + 1;
      // Skips the comparison line alone. The three pin lines after it (0, 2, 0: one clock pulse)
      // go through the loop on their own and so count among the pin writes.
      continue;
    }
    // A pin line is a single digit from 0 to 7, because SDI (1), SCLK (2) and MODE (4) are the
    // only bits that are driven. The time is set to 0 since the trace holds none, which makes all
    // pauses 0 in wire::executions.
    ASSERT_TRUE(line.size() == 1 && line[0] >= '0' && line[0] <= '7') << "line " << i + 1;
    pins.push_back(wire::Write{static_cast<std::uint8_t>(line[0] - '0'), 0});
  }

  // Program: id exchange, 10 to open, 26 for the erase, 463 a row, 109
  // for the architecture bits, 6 to close. Verify: id exchange, 10, 504 a
  // row, 26 to select and 26 to load the architecture register, 79 to
  // compare it, 6.
  const std::size_t program_writes = 36 + 10 + 26 + 45 * 463 + 109 + 6;
  // The sums are 21022 writes for programming and 22863 for verifying, 43885 in all. A change in
  // how the library drives the pins has to be carried over into these terms.
  const std::size_t verify_writes = 36 + 10 + 45 * 504 + 26 + 26 + 79 + 6;
  EXPECT_EQ(pins.size(), program_writes + verify_writes);
  const std::vector<std::uint8_t> id = wire::id_exchange();
  for (const std::size_t start : {std::size_t{0}, program_writes}) {
    // The second condition keeps a short trace from being read past its end; the count above has
    // already reported it.
    for (std::size_t i = 0; i < id.size() && start + i < pins.size(); ++i)
      ASSERT_EQ(pins[start + i].value, id[i]) << "id exchange at pin line " << start + i;
  }
  // 93 executions for programming (1 + 45 * 2 + 2) and 138 for verifying (45 * 3 + 3). The id
  // exchange adds none, because its pulses with MODE low come in the idle state, where the decoder
  // ignores them.
  std::vector<wire::Execution> script = wire::program_script();
  for (const wire::Execution& e : wire::verify_script())
    script.push_back(e);
  // The trace has no time: waits don't show.
  for (wire::Execution& e : script)
    e.wait_ms = 0;
  // Compares instruction, pulse count and wait, but not the SDI levels that were shifted. The data
  // is covered by the compared bits below and, in other tests, by the board's cells.
  EXPECT_EQ(wire::executions(pins), script);

  // Every row's 138 bits, row 44 included, then the architecture bits.
  std::vector<int> expected;
  // 45 rows of 138 bits and 20 architecture bits make 6230 comparisons. The order is that of the
  // verify, row 0 to 44 and then the architecture bits, whatever their places in the stream;
  // first_bit_of_row gives each row's place.
  for (int row = 0; row <= 44; ++row) {
    for (int n = first_bit_of_row(row); n < first_bit_of_row(row) + 138; ++n)
      expected.push_back(stream_bit(image, n));
  }
  for (int n = 6072; n < 6092; ++n)
    expected.push_back(stream_bit(image, n));
  EXPECT_EQ(compared, expected);
}

TEST(DeviceCli, ProgrammedStreamFileReadsBackTheSame) {
  ScratchDir dir;
  const std::string design = design_file(1);
  write_file(dir.file("f.isp"), design);
  const ProgramRun prog = trk_prog(dir, {"f.isp"});
  ASSERT_EQ(prog.exit_code, 0) << prog.out << prog.err;
  EXPECT_EQ(prog.out, kProgBanner + kProgramOk);

  // A separate process, which knows the design only through the board that the first run left in
  // tarnik.sim.
  const ProgramRun read = trk_read(dir, {"g.isp"});
  EXPECT_EQ(read.out, kReadBanner + "\nDevice type: tarnik\n" + "\nUES:     " + kUes + "\n" +
                          "\nispStream written to output file g.isp\n");
  EXPECT_EQ(read.err, "");
  EXPECT_EQ(read.exit_code, 0);
  const std::string back = read_file(dir.file("g.isp"));
  // trk_read writes one byte more than the 780 of the design, a zero at the end. Both lengths are
  // accepted by trk_prog.
  ASSERT_EQ(back.size(), 781u);
  EXPECT_EQ(back.substr(0, 780), design);
  EXPECT_EQ(back[780], '\0');
  // The count comes from the saved board after both runs, so a violation in either of them would
  // show.
  EXPECT_EQ(board_in(dir).violations, 0u);
}

TEST(TrkReadCli, UsageUnlessExactlyOneArgument) {
  // The element type is spelled out because a range-for can't deduce one type from nested bare
  // braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a.isp", "b.isp"}}) {
    ScratchDir dir;
    const ProgramRun run = trk_read(dir, args);
    EXPECT_EQ(run.out, kReadBanner + "\nUsage: trk_read isp_filename \n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(file_exists(dir.file("tarnik.sim"))) << "the port is not touched";
  }
}

struct UesCase {
  const char* what;
  // At most 16 bytes, or the padding computed in the test below would wrap around; the cases use
  // eight.
  std::string ues;  // the board's row 44 starts with these bytes
  // The text form brings its own line ends before and after, while the "<not printable>" form has
  // neither. That is why the cases carry them instead of the comparison.
  std::string shown;
};

TEST(TrkReadCli, UesIsShownAsTextUnlessItsFirstCharacterIsNotAscii) {
  const std::vector<UesCase> cases = {
      {"eight characters", "ABCDEFGH", "\nUES:     ABCDEFGH\n"},
      {"short text", std::string("AB\0\0\0\0\0\0", 8), "\nUES:           AB\n"},
      {"all zero", std::string(8, '\0'), "\nUES:             \n"},
      // Bytes that are no printable ASCII reach the terminal escaped.
      {"later characters above 127", "A\xC1\xC2\xC3\xC4\xC5\xC6\xC7",
       "\nUES:     A\\xc1\\xc2\\xc3\\xc4\\xc5\\xc6\\xc7\n"},
      {"a line end and a terminal's title sequence", "A\n\x1B]0;x\a",
       "\nUES:     A\\x0a\\x1b]0;x\\x07\n"},
      {"a backslash, which is printable", std::string("C:\\TMP\0\0", 8), "\nUES:       C:\\TMP\n"},
      {"first character above 127", "\x80\x41\x42\x43\x44\x45\x46\x47", "UES: <not printable>"},
      {"a blank device", std::string(8, '\xFF'), "UES: <not printable>"},
  };
  for (const UesCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // Row 44's first 64 cells are the UES; the rest stay erased.
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    // Two hex digits a byte, high half first: 0xC1 becomes "C1". The cast keeps bytes above 127
    // from being shifted as negative numbers where char is signed.
    for (const char ch : c.ues) {
      hex += digits[(static_cast<unsigned char>(ch) >> 4) & 0xF];
      hex += digits[static_cast<unsigned char>(ch) & 0xF];
    }
    // A row in the board file has 33 hex digits for its 132 cells. The UES takes 16 of them, so 17
    // F digits follow, F being four erased cells.
    hex += std::string(33 - hex.size(), 'F');
    write_file(dir.file("tarnik.sim"), "row 44 " + hex + "\n");
    const ProgramRun run = trk_read(dir, {"g.isp"});
    EXPECT_EQ(run.out, kReadBanner + "\nDevice type: tarnik\n" + c.shown +
                           "\nispStream written to output file g.isp\n");
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST(DeviceCli, NoDeviceAnsweringLeavesTheBoardAndTheFilesAlone) {
  ScratchDir dir;
  // The board is programmed first because an erase or a stray write would go unnoticed on a blank
  // one.
  const std::string design = design_file(2);
  write_file(dir.file("f.isp"), design);
  ASSERT_EQ(trk_prog(dir, {"f.isp"}).exit_code, 0);
  // The programmed board, now without a device answering.
  sim::BoardState before = board_in(dir);
  // Appending keeps the programmed rows and adds only the fault. The same change is made to the
  // expected state, so the later comparisons cover everything else on the board.
  write_file(dir.file("tarnik.sim"), read_file(dir.file("tarnik.sim")) + "sdo stuck-high\n");
  before.sdo = sim::SdoLine::stuck_high;

  const ProgramRun prog = trk_prog(dir, {"f.isp", "r"});
  // A data line stuck high reads as eight 1 bits, so the id is 255, the same message as with no
  // board on the port.
  EXPECT_EQ(prog.out, kProgBanner +
                          "\nProgramming.... Please wait. \n"
                          "Error- expected device id 8, found 255\n");
  EXPECT_EQ(prog.err, "");
  EXPECT_EQ(prog.exit_code, 255);
  EXPECT_EQ(board_in(dir), before) << "fuses untouched";
  // The trace of the id exchange was flushed by the program's end.
  std::string id_trace;
  // Each value is written as its decimal digit on a line of its own, 36 lines in all. There is no
  // 90 or 80 line, because the program gives up before comparing any design bit.
  for (const std::uint8_t v : wire::id_exchange())
    id_trace += std::to_string(v) + "\n";
  EXPECT_EQ(read_file(dir.file("trk_prog.dbg")), id_trace);

  const ProgramRun read = trk_read(dir, {"g.isp"});
  // trk_read has its own text for a wrong id and exits with 1, where trk_prog exits with 255. It
  // gives up before creating g.isp.
  EXPECT_EQ(read.out, kReadBanner + "ERROR: Device ID is incorrect, found 255, expected 8\n");
  EXPECT_EQ(read.err, "");
  EXPECT_EQ(read.exit_code, 1);
  EXPECT_FALSE(file_exists(dir.file("g.isp")));
  EXPECT_EQ(board_in(dir), before);
}

TEST(DeviceCli, SecuredDeviceReadsAsZerosUntilItIsProgrammedAgain) {
  ScratchDir dir;
  const std::string design = design_file(4);
  write_file(dir.file("f.isp"), design);
  // With no board file yet, the fresh board is on port 1, so a run on port 2 finds no device.
  ASSERT_EQ(trk_prog(dir, {"f.isp", "2", "s"}).exit_code, 255) << "no board on port 2";
  // Replaces the whole file, so the next run starts from a blank board on port 2.
  write_file(dir.file("tarnik.sim"), "port 0x278\n");
  const ProgramRun secure = trk_prog(dir, {"f.isp", "2", "s"});
  EXPECT_EQ(secure.out, kProgBanner + kProgramOk + "Securing device\n");
  EXPECT_EQ(secure.exit_code, 0);
  EXPECT_TRUE(board_in(dir).secured);
  // Looks at the cells saved in the board file, which the security fuse doesn't hide; only reading
  // through the device gives zeros.
  EXPECT_TRUE(holds(board_in(dir), design)) << "securing keeps the cells";

  // Moves the secured board to port 1, the one trk_read drives. The line is appended, so it has to
  // win over any port line already in the file.
  write_file(dir.file("tarnik.sim"), read_file(dir.file("tarnik.sim")) + "port 0x378\n");
  const ProgramRun read = trk_read(dir, {"g.isp"});
  EXPECT_EQ(read.out, kReadBanner + "\nDevice type: tarnik\n\nUES:             \n" +
                          "\nispStream written to output file g.isp\n");
  const std::string back = read_file(dir.file("g.isp"));
  ASSERT_EQ(back.size(), 781u);
  const auto* image = reinterpret_cast<const std::uint8_t*>(back.data());
  for (int row = 0; row <= 44; ++row) {
    // Checks the 132 cells of the row and leaves out the last 6 of its 138 stream bits, which
    // belong to no cell.
    for (int column = 0; column < 132; ++column)
      ASSERT_FALSE(stream_bit(image, first_bit_of_row(row) + column)) << row << "/" << column;
  }
  for (int k = 0; k < 20; ++k)
    EXPECT_FALSE(stream_bit(image, 6072 + k));

  // The erase clears the security fuse.
  const ProgramRun again = trk_prog(dir, {"f.isp"});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_FALSE(board_in(dir).secured);
}

TEST(TrkReadCli, FullDiskIsReportedAndFails) {
  ScratchDir dir;
  // On Linux /dev/full can be opened but refuses writes with ENOSPC, so the failure comes after
  // the device was read and the UES shown. The board is blank, hence "<not printable>".
  const ProgramRun run = trk_read(dir, {"/dev/full"});
  EXPECT_EQ(run.out, kReadBanner + "\nDevice type: tarnik\nUES: <not printable>" +
                         "Error writing isp_file \n");
  EXPECT_EQ(run.err, "ERROR WRITING OUTPUT FILE: No space left on device\n");
  EXPECT_EQ(run.exit_code, 1);
}

TEST(TrkReadCli, OutputFileThatCannotBeCreated) {
  ScratchDir dir;
  const ProgramRun run = trk_read(dir, {"no/such/dir/g.isp"});
  // The UES is already printed, so the device is read before the output file is opened. Unlike on
  // a full disk, no "Error writing" line follows.
  EXPECT_EQ(run.out, kReadBanner + "\nDevice type: tarnik\nUES: <not printable>");
  EXPECT_EQ(run.err, "ERROR OPENING OUTPUT FILE: No such file or directory\n");
  EXPECT_EQ(run.exit_code, 1);
}

// The real-PC build is the same program: on a machine without the port it
// says so and fails before any file is made. The port variables point at
// device files no machine has, so that a real port is never driven.
TEST(DeviceCli, RealPcProgramsShareTheTextsAndFailWithoutAPort) {
  ScratchDir dir;
  const std::vector<std::string> no_port = {"TARNIK_PORT0=/dev/parport990",
                                            "TARNIK_PORT1=/dev/parport991",
                                            "TARNIK_PORT2=/dev/parport992"};
  const ProgramRun bare =
      run_program(pc_program("trk_prog"), {}, dir.path(), "trk_prog", -1, no_port);
  // Valgrind passes the program's path as its name, so the expected texts must use that path
  // there.
  const std::string name = under_valgrind() ? pc_program("trk_prog") : "trk_prog";
  EXPECT_EQ(bare.out, banner("trk_prog", name) + usage("trk_prog", name));
  EXPECT_EQ(bare.exit_code, 0);
  // trk_read drives port 1 alone.
  const ProgramRun read =
      run_real_pc_program("trk_read", {"g.isp"}, dir.path(), {"TARNIK_PORT1=/dev/parport991"});
  EXPECT_EQ(read.exit_code, 1);
  // rfind with position 0 tests for a prefix, leaving the rest of the line open.
  EXPECT_EQ(read.err.rfind("Parallel port /dev/parport991 (TARNIK_PORT1): no such device", 0), 0u)
      << read.out << read.err;
  // The first line end is also the last character, so there is exactly one line. The prefix check
  // above rules out an empty stream, for which both sides would be npos.
  EXPECT_EQ(read.err.find('\n'), read.err.size() - 1) << read.err;
  EXPECT_FALSE(file_exists(dir.file("g.isp")));
}

// Variables named like a port's that this run can't use are named on the
// error stream before the port is opened; the run goes on as if they were
// not there. An empty one chooses nothing and is not named.
TEST(DeviceCli, RealPcPortVariablesThatCannotApplyAreNamed) {
  ScratchDir dir;
  const ProgramRun read =
      run_real_pc_program("trk_read", {"g.isp"}, dir.path(),
                          {"TARNIK_PORT1=/dev/parport991", "TARNIK_PORT=ftdi", "TARNIK_PORT2=ftdi",
                           "TARNIK_PORT0=", "TARNIK_PORT3=ftdi", "TARNIK_PORT01=ftdi"});
  EXPECT_EQ(read.exit_code, 1);
  std::vector<std::string> lines = lines_of(read.err);
  // Four named variables and the port's own error. Of the six settings, TARNIK_PORT1 is the one
  // used and the empty TARNIK_PORT0 isn't named.
  ASSERT_EQ(lines.size(), 5u) << read.err;
  EXPECT_EQ(lines.back().rfind("Parallel port /dev/parport991 (TARNIK_PORT1): no such device", 0),
            0u)
      << read.err;
  // The port error is taken off first because its place at the end matters. The other lines are
  // sorted, since the order of environment variables is not something to rely on; the expected
  // list is in byte order, with the quote before T and the space before 2.
  lines.pop_back();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "'TARNIK_PORT01' is set but is no port variable (TARNIK_PORT0 to "
                       "TARNIK_PORT2), so nothing reads it",
                       "TARNIK_PORT is set but names no port, so nothing reads it; this run uses "
                       "port 1, chosen by TARNIK_PORT1",
                       "TARNIK_PORT2 is set but this run uses port 1, so it is ignored; port 1's "
                       "back end is chosen by TARNIK_PORT1",
                       "TARNIK_PORT3 is set but there is no port 3 (ports 0 to 2), so nothing "
                       "reads it"}))
      << read.err;
}

// The two back ends a machine without a port or an adapter can still be
// asked for: each ends with one line and exit code 1, before any file.
TEST(DeviceCli, RealPcTrkReadWithoutTheChosenHardwareFailsInOneLine) {
  // Each setting picks a different way to fail, and start is the beginning of the one line it must
  // produce. What follows is not compared.
  const struct {
    const char* setting;
    const char* start;
  } cases[] = {
      {"TARNIK_PORT1=ftdi:vid=0403,pid=0001", "FTDI adapter (TARNIK_PORT1): "},
      {"TARNIK_PORT1=gpiod:chip=tarnik-no-such-chip,sdi=0,sclk=1,mode=2,sdo=3",
       "GPIO chip tarnik-no-such-chip (TARNIK_PORT1): "},
      {"TARNIK_PORT1=lpt1", "TARNIK_PORT1: 'lpt1' is not a port; "},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const ProgramRun read = run_real_pc_program("trk_read", {"g.isp"}, dir.path(), {c.setting});
    EXPECT_EQ(read.exit_code, 1) << c.setting;
    EXPECT_EQ(read.err.rfind(c.start, 0), 0u) << read.out << read.err;
    EXPECT_EQ(read.err.find('\n'), read.err.size() - 1) << read.err;
    EXPECT_FALSE(file_exists(dir.file("g.isp")));
  }
}

// In one log of both streams the port's error line comes after what the
// program printed before it, as every other error line does.
TEST(DeviceCli, RealPcPortErrorFollowsTheBannerInOneLog) {
  ScratchDir dir;
  // The shell joins both streams so that their order can be seen. Standard output that doesn't go
  // to a terminal is buffered, so the banner would come after the error unless it is flushed
  // first. exec -a sets the name shown in the banner, and because it replaces the shell, the exit
  // code is the program's own.
  const ProgramRun run =
      run_program("/bin/bash",
                  {"-c", R"(TARNIK_PORT1=/dev/parport991 exec -a trk_read "$1" g.isp 2>&1)", "bash",
                   pc_program("trk_read")},
                  dir.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out.rfind("trk_read: version 1.0 -- TARNIK Read\n"
                          "Parallel port /dev/parport991 (TARNIK_PORT1): no such device",
                          0),
            0u)
      << run.out;
}

}  // namespace
