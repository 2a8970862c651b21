// Outputs and outcomes: no run loses a file or ends with success after
// something went wrong, tried as a user would. Each row is a command with
// what it prints on both streams, its exit code, and every file left in
// its directory (old outputs intact, no temporary left).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "board_holder.h"
#include "run_program.h"
#include "sim_designs.h"
#include "text_lines.h"
#include "tool_texts.h"
#include "stream_image.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

struct CliRow {
  std::string what;
  Files files;          // made in the directory before the run
  std::string program;  // one of the four, run on the virtual board
  std::vector<std::string> args;
  std::string shell;  // instead of args: a bash command, the program's path in "$1"
  std::string out;    // standard output byte for byte; empty: only `out_has` is checked
  std::vector<std::string> out_has;  // appear on standard output in this order
  std::string err;                   // the error stream, byte for byte
  int exit_code;
  std::vector<std::string> left;  // every name in the directory afterwards, sorted
  Files contents;  // files afterwards and their bytes; a name from `files` with its old bytes:
                   // left as it was
  long file_size_limit = -1;
  bool board_held = false;
};

// A design with every row address right, as a stream file of 781 bytes.
const std::string& design() {
  static const std::string bytes = [] {
    const std::vector<std::uint8_t> image = as_read_back(random_image(99));
    return std::string(image.begin(), image.end());
  }();
  return bytes;
}

// The design as a JEDEC file, as strmtofuse writes it.
const std::string& design_jedec() {
  static const std::string text = jedec_file(design());
  return text;
}

std::vector<CliRow> rows() {
  const std::string isp = design();
  const std::string jed = design_jedec();
  const std::string programmed = "\n Device programmed and verified! \n";
  const std::string complete = "\n Conversion Complete \n";
  const std::string too_large = "ERROR WRITING OUTPUT FILE: File too large\n";
  const std::string not_written_back =
      "tarnik.sim: board not written back: cannot write tarnik.sim: File too large\n";
  const std::string old_jed(9000, 'o');
  const std::string old_isp(2000, 'o');
  const std::string first_only = " (only its first character counts): ";
  // The transmission checksum: the text from the STX (the first byte) to the ETX.
  unsigned text_sum = 0;
  for (std::size_t i = 0; i <= jed.find('\x03'); ++i)
    text_sum += static_cast<unsigned char>(jed[i]);
  char transmission[120];
  std::snprintf(
      transmission, sizeof transmission,
      "WARNING: the transmission checksum 0001 disagrees with the text, whose sum is %04X\n",
      text_sum & 0xFFFF);
  // clang-format off
  std::vector<CliRow> table = {
    // Inputs: a source however it is handed over or named.
    // A stream file from a pipe loads like the regular file with the same bytes.
    {"stream file from a pipe, converted", {{"a.isp", isp}}, "strmtofuse", {},
     R"(exec -a strmtofuse "$1" <(cat a.isp) p.jed)", "", {complete}, "", 0,
     {"a.isp", "p.jed"}, {{"p.jed", jed}}},
    {"stream file from a pipe, programmed", {{"a.isp", isp}}, "trk_prog", {},
     R"(exec -a trk_prog "$1" <(cat a.isp))", "", {programmed}, "", 0, {"a.isp", "tarnik.sim"},
     {}},
    {"782 bytes from a pipe", {}, "strmtofuse", {},
     R"(exec -a strmtofuse "$1" <(head -c 782 /dev/zero) p.jed)",
     banner("strmtofuse", "strmtofuse") + "ERROR: File size too big. Wrong file? ", {}, "", 1, {},
     {}},
    // A JEDEC source without end is an invalid JEDEC file.
    {"JEDEC source without end", {}, "fusetostrm", {"/dev/zero", "x.isp"}, "",
     banner("fusetostrm", invoked("fusetostrm")) +
         "\n ERROR: Invalid JEDEC file \n\n NO CONVERSION PERFORMED \n",
     {}, "ERROR: /dev/zero is too large for a TARNIK JEDEC file (more than 67108864 bytes)\n", 1,
     {}, {}},
    // A file named like an option is still reachable.
    {"a file named --help", {}, "trk_read", {"./--help"}, "", "",
     {"\nispStream written to output file ./--help\n"}, "", 0, {"--help", "tarnik.sim"}, {}},

    // Outputs: what a failed write keeps, what a good one replaces.
    // A failed write leaves the old output as it was.
    {"failed JEDEC write keeps the old file", {{"a.isp", isp}, {"old.jed", old_jed}},
     "strmtofuse", {"a.isp", "old.jed"}, "", "", {}, too_large, 1, {"a.isp", "old.jed"},
     {{"old.jed", old_jed}}, 4000},
    {"failed stream write keeps the old file", {{"a.jed", jed}, {"old.isp", old_isp}},
     "fusetostrm", {"a.jed", "old.isp"}, "", "", {"Error writing isp_file \n"}, too_large, 1,
     {"a.jed", "old.isp"}, {{"old.isp", old_isp}}, 500},
    {"failed read-back write keeps the old file", {{"old.isp", old_isp}}, "trk_read",
     {"old.isp"}, "", "", {"Error writing isp_file \n"}, too_large + not_written_back, 1,
     {"old.isp"}, {{"old.isp", old_isp}}, 500},
    {"a good write replaces the old file", {{"a.isp", isp}, {"old.jed", old_jed}}, "strmtofuse",
     {"a.isp", "old.jed"}, "", "", {complete}, "", 0, {"a.isp", "old.jed"}, {{"old.jed", jed}}},
    {"an output that is no regular file is written directly", {{"a.isp", isp}}, "strmtofuse",
     {"a.isp", "/dev/null"}, "", "", {complete}, "", 0, {"a.isp"}, {}},

    // The board file: written back, held, never an output, bounded.
    // A board that was not written back is a failure.
    {"board not written back", {{"a.isp", isp}, {"tarnik.sim", "id 8\n"}}, "trk_prog", {"a.isp"},
     "", "", {programmed}, not_written_back, 1, {"a.isp", "tarnik.sim"},
     {{"tarnik.sim", "id 8\n"}}, 1000},
    // A board held by another program.
    {"board held by another program", {{"a.isp", isp}, {"tarnik.sim", "id 8\n"}}, "trk_prog",
     {"a.isp"}, "",
     banner("trk_prog", invoked("trk_prog")) + "\nProgramming.... Please wait. \n", {},
     "tarnik.sim: another program is using this board; try again when it has ended\n", 1,
     {"a.isp", "tarnik.sim"}, {{"tarnik.sim", "id 8\n"}}, -1, true},
    // The board file is no output of a program that holds it.
    {"reading onto the board file", {}, "trk_read", {"tarnik.sim"}, "", "",
     {"\nDevice type: tarnik\n"},
     "ERROR OPENING OUTPUT FILE: tarnik.sim holds the virtual board\n", 1, {"tarnik.sim"}, {}},
    {"reading onto the board file's old temporary name", {}, "trk_read", {"tarnik.sim.tmp"}, "",
     "", {"\nispStream written to output file tarnik.sim.tmp\n"}, "", 0,
     {"tarnik.sim", "tarnik.sim.tmp"}, {}},
    // A board file larger than any board file.
    {"board file too large", {{"a.isp", isp}, {"tarnik.sim", std::string(1 << 21, '#')}},
     "trk_prog", {"a.isp"}, "", "", {}, "tarnik.sim: too large for a board file (more than 1048576 bytes)\n",
     1, {"a.isp", "tarnik.sim"}, {{"tarnik.sim", std::string(1 << 21, '#')}}},

    // Messages: how a doubtful argument or input was read, and both streams in one log.
    // How a doubtful argument was read.
    {"third argument longer than s", {{"a.isp", isp}}, "trk_prog", {"a.isp", "1", "secure"}, "",
     "", {programmed}, "WARNING: 'secure' was ignored: only s or S as the third argument secures\n",
     0, {"a.isp", "tarnik.sim"}, {}},
    {"second argument read by its first character", {{"a.isp", isp}}, "trk_prog",
     {"a.isp", "show"}, "", "", {programmed, "Securing device\n"},
     "WARNING: 'show' was read as s" + first_only + "the device will be secured, on port 1\n", 0,
     {"a.isp", "tarnik.sim"}, {}},
    // One log of both streams keeps their order.
    {"error report after the banner in one log", {}, "strmtofuse", {},
     R"(exec -a strmtofuse "$1" missing.isp x.jed 2>&1)",
     banner("strmtofuse", "strmtofuse") + "ERROR OPENING SOURCE FILE: No such file or directory\n",
     {}, "", 1, {}, {}},
    {"the date warning after the banner in one log", {{"a.isp", isp}}, "strmtofuse", {},
     R"(SOURCE_DATE_EPOCH=soon exec -a strmtofuse "$1" a.isp a.jed 2>&1)",
     banner("strmtofuse", "strmtofuse") +
         "SOURCE_DATE_EPOCH is not a number of seconds since 1970-01-01 00:00:00 UTC "
         "(0 to 253402300799); the JEDEC header takes the calendar time\n" + complete,
     {}, "", 0, {"a.isp", "a.jed"}, {}},
    {"warning after the banner in one log", {{"a.isp", isp}}, "trk_prog", {},
     R"(exec -a trk_prog "$1" a.isp 2x 2>&1)", "",
     {banner("trk_prog", "trk_prog") + "WARNING: '2x' was read as 2" + first_only +
      "port 2 is used\n\nProgramming.... Please wait. \n"},
     "", 255, {"a.isp", "tarnik.sim"}, {}},
    // Doubtful input converts, with a warning.
    {"fuse checksum that disagrees", {{"a.jed", replaced(jed, "\n*C", "\n*C0000*C")}},
     "fusetostrm", {"a.jed", "x.isp"}, "", "", {complete},
     "WARNING: the fuse checksum 0000 (its C field) disagrees with the fuses read, whose checksum is " +
         jed.substr(jed.find("\n*C") + 3, 4) + "\n",
     0, {"a.jed", "x.isp"}, {}},
    {"transmission checksum that disagrees", {{"a.jed", replaced(jed, "\x03" "0000", "\x03" "0001")}},
     "fusetostrm", {"a.jed", "x.isp"}, "", "", {complete}, transmission, 0, {"a.jed", "x.isp"},
     {}},
    {"JEDEC file cut off before its ETX", {{"a.jed", jed.substr(0, jed.size() - 7)}},
     "fusetostrm", {"a.jed", "x.isp"}, "", "", {complete},
     "WARNING: no ETX: the file ends without its end mark and may have been cut off; fuses "
     "after the cut are read as 0\n", 0,
     {"a.jed", "x.isp"}, {}},
    {"secured device read back", {{"tarnik.sim", "secured 1\n"}}, "trk_read", {"z.isp"}, "", "",
     {"\nispStream written to output file z.isp\n"},
     "WARNING: every cell read 0, as from a secured device: z.isp holds no design\n", 0,
     {"tarnik.sim", "z.isp"}, {}},
    {"UES text longer than eight characters", {{"a.jed", jed}}, "fusetostrm",
     {"a.jed", "x.isp", "0123456789"}, "", "", {complete},
     "WARNING: the UES text '0123456789' is longer than eight characters; only '01234567' is "
     "kept\n",
     0, {"a.jed", "x.isp"}, {}},
  };
  // clang-format on
  // Help and version: --help, -h and --version alone touch nothing; --help names the port variables
  // after the usage text. What can't be written is a failure.
  const std::string full = "ERROR WRITING STANDARD OUTPUT: No space left on device\n";
  for (const std::string program : {"trk_prog", "trk_read", "strmtofuse", "fusetostrm"}) {
    const std::string name = invoked(program);
    for (const std::string option : {"--help", "-h"}) {
      table.push_back({program + " " + option,
                       {},
                       program,
                       {option},
                       "",
                       banner(program, name) + usage(program, name) + port_help(program),
                       {},
                       "",
                       0,
                       {},
                       {}});
    }
    table.push_back({program + " --version",
                     {},
                     program,
                     {"--version"},
                     "",
                     banner(program, name) + "TARNIK tools 1.0\n",
                     {},
                     "",
                     0,
                     {},
                     {}});
    for (const std::string option : {"--help", "--version"}) {
      table.push_back({program + " " + option + " into a full disk",
                       {},
                       program,
                       {},
                       "\"$1\" " + option + " >/dev/full",
                       "",
                       {},
                       full,
                       1,
                       {},
                       {}});
    }
  }
  return table;
}

TEST(NothingLostCli, EachWayThroughEndsAsItShouldAndLosesNoFile) {
  setenv("SOURCE_DATE_EPOCH", "0", 1);
  for (const CliRow& row : rows()) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    for (const auto& [name, bytes] : row.files)
      write_file(dir.file(name), bytes);

    const BoardHolder holder(row.board_held ? dir.path() : "");
    const ProgramRun run =
        row.shell.empty()
            ? run_program(sim_program(row.program), row.args, dir.path(), row.program,
                          row.file_size_limit)
            : run_program("/bin/bash", {"-c", row.shell, "bash", sim_program(row.program)},
                          dir.path(), "", row.file_size_limit);

    EXPECT_EQ(run.exit_code, row.exit_code) << run.out << run.err;
    if (!row.out.empty()) {
      EXPECT_EQ(run.out, row.out);
    }
    EXPECT_EQ(first_missing_in_order(run.out, row.out_has), "") << "in:\n" << run.out;
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(files_in(dir.path()), row.left);
    for (const auto& [name, bytes] : row.contents)
      EXPECT_TRUE(read_file(dir.file(name)) == bytes) << name << " is not as it should be";
  }
}

}  // namespace
