// tarnik as a user runs it, on the virtual board kept in tarnik.sim: for
// each command a table of the board and files before, the command line,
// standard output, the error stream, the exit code, and the board and
// files after. --json output is parsed, not compared as text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <utility>
#include <map>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "board_holder.h"
#include "run_program.h"
#include "sim_designs.h"
#include "text_lines.h"

namespace {

using nlohmann::json;

// SOURCE_DATE_EPOCH pins the time for programs that follow that convention. strmtofuse in jedec_of
// and tarnik get the same value, so a JEDEC file from one can be compared byte for byte with one
// from the other, whenever the two runs happen. This vector must stay above kJedec, whose
// initializer already runs a program with it.
const std::vector<std::string> kEnvironment = {"SOURCE_DATE_EPOCH=1700000000", "TARNIK_PORT1",
                                               "TERM"};

// Runs the program in the case's own directory, where tarnik.sim and the design files lie, so
// names in the arguments and messages stay relative. Tests that need standard input or more
// environment variables call run_program themselves with the same first arguments.
ProgramRun tarnik(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_program(sim_program("tarnik"), args, dir.path(), "tarnik", -1, kEnvironment);
}

// The JEDEC file strmtofuse writes for a stream file.
std::string jedec_of(const std::string& stream_file) {
  // The conversion has a directory of its own, so its files never show up in the directory a test
  // lists or compares afterwards.
  ScratchDir dir;
  write_file(dir.file("d.isp"), stream_file);
  const ProgramRun run = run_program(sim_program("strmtofuse"), {"d.isp", "d.jed"}, dir.path(),
                                     "strmtofuse", -1, kEnvironment);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function giving a
  // string can't do. A failed conversion is therefore recorded and the function goes on to read
  // whatever is there.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  return read_file(dir.file("d.jed"));
}

// The stream file trk_read writes of a board.
std::string trk_read_of(const sim::BoardState& board) {
  // The board is written out as tarnik.sim, read by trk_read and the stream file handed back.
  // TarnikRead takes this as its measure, so tarnik is checked against another program and not
  // against its own output.
  ScratchDir dir;
  write_file(dir.file("tarnik.sim"), sim::format_board_file(board));
  const ProgramRun run = run_program(sim_program("trk_read"), {"d.isp"}, dir.path(), "trk_read");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  return read_file(dir.file("d.isp"));
}

// A design as a JEDEC file carries it: no link shows the cells of row 44
// behind the UES, so they are 0 here.
std::string linked_only(std::string design) {
  // Rows 0 to 43 take 138 stream bits each, which ends at 6072; 20 architecture bits and 64 UES
  // bits follow, up to 6155. The next 68 bits, 6156 to 6223, are the rest of row 44. The design
  // comes by value, so the caller's copy keeps its bits, and it must be long enough to hold bit
  // 6223.
  for (int bit = 6156; bit < 6224; ++bit)
    put_stream_bit(reinterpret_cast<std::uint8_t*>(&design[0]), bit, false);
  return design;
}

// These globals are built in the order they stand here, before any test runs: kJedec and
// kProgrammed are made from kDesign, so it has to come first. Building kJedec runs strmtofuse.
const std::string kDesign = linked_only(design_file(18));
const std::string kJedec = jedec_of(kDesign);
// A board with its default state, which is what a run without tarnik.sim is expected to meet.
// run_cases compares against it when a case names no board.
const sim::BoardState kBlank;
const sim::BoardState kProgrammed = board_holding(kDesign);

// Takes the board by value, so kProgrammed passed in stays unsecured for the other tests. The
// cells are kept as they were; the flag alone makes the device read as zeros.
sim::BoardState secured(sim::BoardState board) {
  board.secured = true;
  return board;
}
// A TARNIK answers with id 8. The tests pass 7 here to get a device that answers clearly but is
// another one, which must be refused before it is erased or programmed.
sim::BoardState with_id(std::uint8_t id) {
  sim::BoardState board;
  board.id = id;
  return board;
}
// The line from the device held at one level: stuck high makes the id read 255, stuck low makes it
// read 0. Both are told apart from a foreign id such as 7 in the messages.
sim::BoardState with_sdo(sim::SdoLine sdo) {
  sim::BoardState board;
  board.sdo = sdo;
  return board;
}
// The port is an I/O address: 0x378 is port 1, which the commands use without --port, and 0x278 is
// port 2. A board on 0x278 looked for on port 1 reads like no device at all, so the id comes back
// as 255.
sim::BoardState on_port(std::uint16_t port, sim::BoardState board = sim::BoardState()) {
  board.port = port;
  return board;
}

// A JEDEC link's array fuse, by row and column, and its place in the stream.
int link_of(int row, int column) {
  // Links count down the 44 array rows first, then on to the next column: row 12, column 7 is 44 *
  // 7 + 12 = 320. This holds for rows 0 to 43 only; row 44 would give the number of row 0 in the
  // next column. The array ends at link 5807, the architecture starts at 5808 and the UES at 5828,
  // both counted straight on.
  return 44 * column + row;
}

// What a run must leave: the board file (absent: never touched) and files.
struct After {
  using Check = std::function<bool(const sim::BoardState&)>;
  // An empty {} in a table comes here and is a real check, not a missing one: the board may be
  // read, but must end equal to what it was, with no timing violation.
  After() = default;
  After(bool touched, Check check = nullptr, std::map<std::string, std::string> files_after = {},
        std::vector<std::string> absent_after = {})
      : board_touched(touched),
        board(std::move(check)),
        files(std::move(files_after)),
        absent(std::move(absent_after)) {}
  // False is the stricter claim: tarnik.sim must keep its exact text, or still be absent. True
  // says that the run may drive the lines and that the state afterwards is parsed and judged by
  // the member below.
  bool board_touched = true;
  std::function<bool(const sim::BoardState&)> board;  // null: as it was before
  std::map<std::string, std::string> files;           // name: whole contents
  std::vector<std::string> absent;                    // names that must not be there
};

struct CliCase {
  std::string what;
  // The table borrows the state and does not own it, so each board a case points to is a named
  // local or global that outlives run_cases.
  const sim::BoardState* board;  // null: no board file, a blank device on port 1
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  // Compared with standard output only when json_check is not set. A case with json_check leaves
  // this empty, and its output is parsed instead.
  std::string out;
  std::string err;
  int exit_code;
  After after;
  std::function<void(const json&)> json_check = nullptr;  // set: stdout is one JSON object
};

// Runs each case in a new directory: write the board and files, run tarnik, then compare exit
// code, both streams, board and files. Since nothing carries over, cases can be added or moved
// freely. An EXPECT failure lets the rest go on, while a failed ASSERT leaves this function and
// skips the cases still to come.
void run_cases(const std::vector<CliCase>& cases) {
  for (const CliCase& c : cases) {
    std::string line;
    for (const std::string& a : c.args)
      line += " " + a;
    SCOPED_TRACE(c.what + ": tarnik" + line);
    ScratchDir dir;
    if (c.board != nullptr)
      write_file(dir.file("tarnik.sim"), sim::format_board_file(*c.board));
    for (const auto& file : c.files)
      write_file(dir.file(file.first), file.second);
    // Read back from the disk and not taken from c.board, because some cases supply a malformed
    // tarnik.sim through their files. An empty text stands for no board file in the check below.
    const std::string board_text = read_file(dir.file("tarnik.sim"));

    const ProgramRun run = tarnik(dir, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
    if (c.json_check) {
      const std::vector<std::string> lines = lines_of(run.out);
      // Exactly one line, so that a script can take standard output as one object; progress text
      // mixed in would fail here, before the parse.
      ASSERT_EQ(lines.size(), 1u) << run.out;
      const json object = json::parse(lines[0]);
      // The object repeats the exit status of the process, and the two must agree in each JSON
      // case. The cases' own checks therefore leave it out.
      EXPECT_EQ(object.at("exit_code"), c.exit_code);
      c.json_check(object);
    } else {
      EXPECT_EQ(run.out, c.out);
    }

    if (!c.after.board_touched) {
      // A run that must not touch the board must not create its file either: absent before means
      // absent after.
      EXPECT_EQ(file_exists(dir.file("tarnik.sim")), !board_text.empty());
      EXPECT_EQ(read_file(dir.file("tarnik.sim")), board_text) << "no line was driven";
    } else {
      const sim::BoardState after = board_in(dir);
      // The virtual board counts lines moved faster than the device allows. No run in these tables
      // may cause one, not even a run that fails for another reason. Tests that expect violations
      // can't use run_cases.
      EXPECT_EQ(after.violations, 0u);
      // With no check given, the whole state must equal the one before, or a blank board when the
      // case had none. That is how a refused erase is shown to have erased nothing.
      if (c.after.board)
        EXPECT_TRUE(c.after.board(after)) << sim::format_board_file(after);
      else
        EXPECT_EQ(after, c.board != nullptr ? *c.board : kBlank);
    }
    for (const auto& file : c.after.files)
      EXPECT_EQ(read_file(dir.file(file.first)), file.second) << file.first;
    // An input file must come through unchanged unless the case lists new contents for it. With
    // another device on the port, `read out.isp` must leave the old out.isp as it was, and this is
    // where that is tested.
    for (const auto& file : c.files) {
      if (c.after.files.count(file.first) == 0) {
        EXPECT_EQ(read_file(dir.file(file.first)), file.second) << file.first << " unchanged";
      }
    }
    for (const std::string& name : c.after.absent)
      EXPECT_FALSE(file_exists(dir.file(name))) << name;
    // No name with .tmp. in it may remain, whether the run succeeded or failed.
    for (const std::string& name : files_in(dir.path()))
      EXPECT_EQ(name.find(".tmp."), std::string::npos) << "temporary left: " << name;
  }
}

// Asks for the security flag to be off as well, so the case that programs over a secured device
// also proves that the old security went with the erase.
bool holds_design(const sim::BoardState& board) {
  return holds(board, kDesign) && !board.secured;
}

// A command failing on the id points to the command that says which line is wrong.
const std::string kRunDoctor = "tarnik: run 'tarnik doctor' to find which line is wrong\n";
// Built from kRunDoctor, which therefore has to be defined above it. The same text is expected of
// program, verify, read and erase, so a change of wording is made here once.
const std::string kNoTarnik7 =
    "tarnik: no TARNIK on port 1 (0x378): the id reads 7, not 8: another device\n" + kRunDoctor;
const std::string kNoDevice =
    "tarnik: no TARNIK on port 1 (0x378): the id reads 255: no device answers (SDO stays high); "
    "check the cable, the board's power and --port\n" +
    kRunDoctor;

TEST(TarnikProgram, ProgramsVerifiesAndSecuresAJedecOrAStreamFile) {
  const sim::BoardState other_id = with_id(7);
  const sim::BoardState no_device = with_sdo(sim::SdoLine::stuck_high);
  const sim::BoardState port2 = on_port(0x278);
  const sim::BoardState secured_design = secured(kProgrammed);
  // The whole state expected after --ues: the same design with another UES. Comparing all of it
  // shows that the option changes the UES bits and no fuse beside them. linked_only is needed
  // because the design given to the run has the cells behind the UES at 0 too.
  const std::string other_ues_design = linked_only(design_file(18, 780, "NEW-UES1"));
  // The text given is ABCDEFG and a two-byte character, nine bytes in all. Keeping eight would
  // leave half a character, so the cut falls after seven, and this design holds just ABCDEFG.
  const std::string cut_ues_design = linked_only(design_file(18, 780, "ABCDEFG"));
  const std::vector<CliCase> cases = {
      {"JEDEC file, blank board",
       nullptr,
       {{"d.jed", kJedec}},
       {"program", "d.jed"},
       "programmed and verified d.jed\n",
       "",
       0,
       {true, holds_design}},
      {"stream file, over a secured device",
       &secured_design,
       {{"d.isp", kDesign}},
       {"program", "d.isp"},
       "programmed and verified d.isp\n",
       "",
       0,
       {true, holds_design}},
      {"--secure",
       nullptr,
       {{"d.jed", kJedec}},
       {"program", "--secure", "d.jed"},
       "programmed and verified d.jed, then secured\n",
       "",
       0,
       {true, [](const sim::BoardState& b) { return holds(b, kDesign) && b.secured; }}},
      {"--ues on a JEDEC file",
       nullptr,
       {{"d.jed", kJedec}},
       {"program", "d.jed", "--ues=NEW-UES1"},
       "programmed and verified d.jed\n",
       "",
       0,
       {true, [&](const sim::BoardState& b) { return holds(b, other_ues_design); }}},
      {"--ues on a stream file",
       nullptr,
       {{"d.isp", kDesign}},
       {"program", "--ues", "NEW-UES1", "d.isp"},
       "programmed and verified d.isp\n",
       "",
       0,
       {true, [&](const sim::BoardState& b) { return holds(b, other_ues_design); }}},
      {"a UES text too long",
       nullptr,
       {{"d.isp", kDesign}},
       {"program", "--ues=NEW-UES1-and-more", "d.isp"},
       "programmed and verified d.isp\n",
       "tarnik: warning: the UES text 'NEW-UES1-and-more' is longer than eight bytes; only "
       "'NEW-UES1' is kept\n",
       0,
       {true, [&](const sim::BoardState& b) { return holds(b, other_ues_design); }}},
      {"a UES text whose eighth byte is inside a character is cut before it",
       nullptr,
       {{"d.isp", kDesign}},
       {"program", "--ues=ABCDEFG\xc3\xa9", "d.isp"},
       "programmed and verified d.isp\n",
       "tarnik: warning: the UES text 'ABCDEFG\xc3\xa9' is longer than eight bytes; only "
       "'ABCDEFG' is kept\n",
       0,
       {true, [&](const sim::BoardState& b) { return holds(b, cut_ues_design); }}},
      {"-q",
       nullptr,
       {{"d.jed", kJedec}},
       {"program", "-q", "d.jed"},
       "",
       "",
       0,
       {true, holds_design}},
      {"board on port 2, --port=2",
       &port2,
       {{"d.jed", kJedec}},
       {"program", "--port=2", "d.jed"},
       "programmed and verified d.jed\n",
       "",
       0,
       {true, [](const sim::BoardState& b) { return holds(b, kDesign) && b.port == 0x278; }}},
      {"board on port 2, no --port",
       &port2,
       {{"d.jed", kJedec}},
       {"program", "d.jed"},
       "",
       kNoDevice,
       1,
       {}},
      {"another id",
       &other_id,
       {{"d.jed", kJedec}},
       {"program", "--secure", "d.jed"},
       "",
       kNoTarnik7,
       1,
       {}},
      {"no device", &no_device, {{"d.isp", kDesign}}, {"program", "d.isp"}, "", kNoDevice, 1, {}},
      {"--json",
       nullptr,
       {{"d.jed", kJedec}},
       {"program", "--json", "d.jed"},
       "",
       "",
       0,
       {true, holds_design},
       [](const json& j) {
         // The object tells what the run did without a word on standard output beside it. The port
         // is text, since ports can also be names, and it reads 1 although the command line gave
         // none.
         EXPECT_EQ(j.at("command"), "program");
         EXPECT_EQ(j.at("result"), "programmed");
         EXPECT_EQ(j.at("device_id"), 8);
         EXPECT_EQ(j.at("tarnik"), true);
         EXPECT_EQ(j.at("secured"), false);
         EXPECT_EQ(j.at("file"), "d.jed");
         EXPECT_EQ(j.at("file_kind"), "jedec");
         EXPECT_EQ(j.at("port"), "1");
       }},
      {"--json, another id",
       &other_id,
       {{"d.isp", kDesign}},
       {"program", "--json", "d.isp"},
       "",
       kNoTarnik7,
       1,
       {},
       [](const json& j) {
         EXPECT_EQ(j.at("result"), "not a TARNIK");
         EXPECT_EQ(j.at("device_id"), 7);
         EXPECT_EQ(j.at("tarnik"), false);
         // The kind of file is known even though the device was refused: the design is loaded and
         // checked before the port is opened.
         EXPECT_EQ(j.at("file_kind"), "stream");
       }},
  };
  run_cases(cases);
}

TEST(TarnikProgram, AFailedVerifyFailsNamesTheLinksAndNeverSecures) {
  // Row 12's cell 7 holds the level the design does not want.
  const bool wanted =
      stream_bit(reinterpret_cast<const std::uint8_t*>(kDesign.data()), 12 * 138 + 7);
  // One cell of an otherwise blank board is held at a level. It is set to the opposite of what the
  // design wants there, stream bit 12 * 138 + 7 = 1663, so exactly one fuse differs whatever the
  // design holds. A fixed level could happen to be the right one, and the verify would then pass.
  sim::BoardState stuck;
  stuck.stuck.push_back({12, 7, wanted ? 0 : 1});
  // The row's name and count with the columns' labels, then the link with
  // the file's value under "file" and the device's under "device".
  const std::string difference =
      std::string("tarnik: row 12: 1 fuse differs          file  device\n") +
      "tarnik:   link 320, column 7               " + (wanted ? "1       0" : "0       1") + "\n";
  // Both cases ask for --secure and must end unsecured: once secured, the device would read as
  // zeros and the wrong cell could no longer be found. In the JSON case the differences still go
  // to the error stream, so standard output stays one object.
  const std::vector<CliCase> cases = {
      {"text",
       &stuck,
       {{"d.jed", kJedec}},
       {"program", "--secure", "d.jed"},
       "",
       difference +
           "tarnik: 1 fuse differs\n"
           "tarnik: the device did not verify after programming d.jed; it was not secured\n",
       1,
       {true, [](const sim::BoardState& b) { return !b.secured; }}},
      {"--json",
       &stuck,
       {{"d.jed", kJedec}},
       {"program", "--json", "--secure", "d.jed"},
       "",
       difference +
           "tarnik: 1 fuse differs\n"
           "tarnik: the device did not verify after programming d.jed; it was not secured\n",
       1,
       {true, [](const sim::BoardState& b) { return !b.secured; }},
       [&](const json& j) {
         EXPECT_EQ(j.at("result"), "failed to verify");
         EXPECT_EQ(j.at("secured"), false);
         // The same link as in the text, 44 * 7 + 12 = 320, computed here so that number and text
         // check each other.
         EXPECT_EQ(j.at("differing_links"), json::array({link_of(12, 7)}));
       }},
  };
  run_cases(cases);
}

// `program -` and `verify -` take the design from standard input, a JEDEC
// file or a stream file alike, and name it so.
TEST(TarnikProgram, ReadsTheDesignFromStandardInput) {
  // Pointers, so the list does not copy the two designs. One kind of file after the other goes
  // through the same steps, since the kind must be told from the contents when there is no name to
  // go by.
  for (const std::string* design : {&kJedec, &kDesign}) {
    ScratchDir dir;
    write_file(dir.file("piped"), *design);
    // The last argument names the file fed to standard input. Verify below passes it again, so
    // each run reads the design from its start.
    const ProgramRun program = run_program(sim_program("tarnik"), {"program", "-"}, dir.path(),
                                           "tarnik", -1, kEnvironment, dir.file("piped"));
    EXPECT_EQ(program.exit_code, 0) << program.err;
    EXPECT_EQ(program.out, "programmed and verified standard input\n");
    sim::BoardState board;
    sim::BoardFileError error;
    // Loaded with the result checked, so a board file that is missing or unreadable stops the test
    // here and is not mistaken for a blank board.
    ASSERT_EQ(sim::load_board_file(dir.file("tarnik.sim"), board, error),
              sim::BoardFileLoad::loaded);
    EXPECT_TRUE(holds_design(board));
    const ProgramRun verify = run_program(sim_program("tarnik"), {"verify", "-"}, dir.path(),
                                          "tarnik", -1, kEnvironment, dir.file("piped"));
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_EQ(verify.out, "the device holds standard input\n");
  }
  ScratchDir dir;
  // No file is passed for standard input, and the run must find it empty. That is trouble, exit 2,
  // and since the design comes before the port, no tarnik.sim may appear.
  const ProgramRun empty =
      run_program(sim_program("tarnik"), {"program", "-"}, dir.path(), "tarnik", -1, kEnvironment);
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_EQ(empty.err, "tarnik: standard input: empty: neither a stream file nor a JEDEC file\n");
  EXPECT_FALSE(file_exists(dir.file("tarnik.sim")));
}

// A device with another UES: one line of text, not a line per UES bit;
// -v gives every link.
// -v: each step in order, the virtual PC's calibration once and in a step
// of its own (not inside the file's load), what the port reached, and the
// library's own lines whole; every line headed as tarnik's.
TEST(TarnikProgram, VerboseTellsEachStepOnceOnLinesOfItsOwn) {
  ScratchDir dir;
  write_file(dir.file("d.jed"), kJedec);
  const ProgramRun run = tarnik(dir, {"program", "-v", "d.jed"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> steps;
  for (const std::string& line : lines_of(run.err)) {
    // rfind with position 0 can match at the very start only, so it serves as a test for the
    // prefix.
    ASSERT_EQ(line.rfind("tarnik: ", 0), 0u) << line;
    // The prefix takes 8 characters, so the step is the text from there to the next colon:
    // `tarnik: opened: the virtual board` gives `opened`. A line without a second colon is kept to
    // its end, because the length taken from npos is then larger than the line.
    steps.push_back(line.substr(8, line.find(':', 8) - 8));
  }
  // The design is loaded and checked before the port is looked for.
  EXPECT_EQ(steps, (std::vector<std::string>{"calibrate", "load", "pin rate", "opened", "id",
                                             "Erased...", "Programming", "Programming Complete",
                                             "erase and program", "verify"}))
      << run.err;
  EXPECT_NE(run.err.find("tarnik: opened: the virtual board of tarnik.sim at 0x378 ("),
            std::string::npos)
      << run.err;
}

TEST(TarnikVerify, AnotherUesIsOneLineOfText) {
  ScratchDir dir;
  write_file(dir.file("d.jed"), kJedec);
  // The UES holds a quotation mark, and the text output must show it as it is, without an escape.
  // At five bytes it is also shorter than the eight a UES has.
  ASSERT_EQ(tarnik(dir, {"program", "--ues=HE\"LO", "d.jed"}).exit_code, 0);
  const ProgramRun verify = tarnik(dir, {"verify", "d.jed"});
  EXPECT_EQ(verify.exit_code, 1) << verify.err;
  const std::vector<std::string> lines = lines_of(verify.out);
  // One line for the UES and one for the total. Were the UES bits listed one by one, or counted in
  // a row of their own, there would be more lines.
  ASSERT_EQ(lines.size(), 2u) << verify.out;
  EXPECT_EQ(lines[0].rfind("UES: file \"", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("\", device \"HE\"LO\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" fuses differ"), std::string::npos) << lines[1];
  const ProgramRun every = tarnik(dir, {"verify", "-v", "d.jed"});
  EXPECT_NE(every.out.find("\nUES: "), std::string::npos) << every.out;
  // UES links run from 5828 to 5891, so a line for one of them starts with link 58. Under -v they
  // are listed beside the line with both texts, not in place of it.
  EXPECT_NE(every.out.find("\n  link 58"), std::string::npos) << every.out;
}

// The differences by row, at most 20 links a row and the rest counted, so
// that a row wholly off does not hide one cell off in another; -v and the
// JSON give every link.
TEST(TarnikVerify, GroupsTheDifferencesByRowAtMostTwentyLinksARow) {
  // Row 5 gets 30 wrong cells, ten more than a row may show, and row 40 gets one. The flips are
  // made on the programmed board, so each is a difference from the file whatever value the design
  // has there.
  sim::BoardState board = kProgrammed;
  for (int column = 0; column < 30; ++column)
    board.rows[5].flip(column);
  board.rows[40].flip(131);
  ScratchDir dir;
  write_file(dir.file("tarnik.sim"), sim::format_board_file(board));
  write_file(dir.file("d.jed"), kJedec);

  const ProgramRun text = tarnik(dir, {"verify", "d.jed"});
  EXPECT_EQ(text.exit_code, 1) << text.err;
  const std::vector<std::string> lines = lines_of(text.out);
  // A head for row 5, 20 links, the line that counts 10 more, a head for row 40, its one link and
  // the total: 25 lines.
  ASSERT_EQ(lines.size(), 25u) << text.out;
  EXPECT_EQ(lines[0], "row 5: 30 fuses differ          file  device");
  for (int column = 0; column < 20; ++column) {
    const std::string head =
        "  link " + std::to_string(link_of(5, column)) + ", column " + std::to_string(column) + " ";
    EXPECT_EQ(lines[static_cast<std::size_t>(column) + 1].rfind(head, 0), 0u)
        << lines[static_cast<std::size_t>(column) + 1];
  }
  EXPECT_EQ(lines[21], "  ... and 10 more in row 5 (-v lists every link)");
  EXPECT_EQ(lines[22], "row 40: 1 fuse differs          file  device");
  // The last column in one of the last rows: 44 * 131 + 40 = 5804.
  EXPECT_EQ(lines[23].rfind("  link 5804, column 131 ", 0), 0u) << lines[23];
  EXPECT_EQ(lines[24], "31 fuses differ");

  const ProgramRun every = tarnik(dir, {"verify", "-v", "d.jed"});
  // Without the cut: two heads, 30 and 1 links and the total make 34 lines. The JSON list below is
  // never cut, so it has 31 numbers without -v.
  EXPECT_EQ(lines_of(every.out).size(), 34u) << every.out;
  EXPECT_EQ(every.out.find(" more in "), std::string::npos) << every.out;
  const ProgramRun object = tarnik(dir, {"verify", "--json", "d.jed"});
  EXPECT_EQ(json::parse(object.out).at("differing_links").size(), 31u) << object.out;
}

TEST(TarnikVerify, ComparesTheDeviceWithAFileFuseByFuse) {
  sim::BoardState one_off = kProgrammed;
  one_off.rows[3].flip(100);
  one_off.arch.flip(5);
  // Read after the flip, so these are the device's values, and the file's are the opposite. The
  // expected text follows from them and holds for any design.
  const bool cell = one_off.rows[3][100];
  const bool arch = one_off.arch[5];
  ASSERT_EQ(link_of(3, 100), 4403);
  // By row, each with its count and the columns' labels: the file's value,
  // then the device's.
  const std::string differences =
      std::string("row 3: 1 fuse differs           file  device\n") +
      "  link 4403, column 100            " + (cell ? "0       1" : "1       0") + "\n" +
      // The architecture links swap in pairs: bit 5 is link 5812.
      "architecture: 1 fuse differs    file  device\n" + "  link 5812, bit 4                 " +
      (arch ? "0       1" : "1       0") + "\n2 fuses differ\n";
  // Every link is one stream bit: the 132 fuses of rows 0 to 43, the 20
  // architecture bits, the 64 UES bits.
  const auto* image = reinterpret_cast<const std::uint8_t*>(kDesign.data());
  // Counts the fuses the file wants at 0, which are the ones that differ from a blank device,
  // since an erased cell reads 1. The columns stop at 132 of a row's 138 stream bits because the
  // last six are the row's address and no fuse.
  int zeros = 0;
  for (int row = 0; row < 44; ++row) {
    for (int column = 0; column < 132; ++column)
      zeros += stream_bit(image, 138 * row + column) ? 0 : 1;
  }
  // Bits 6072 to 6155 are the 20 architecture and 64 UES bits. The 68 cells after them belong to
  // no fuse, so the expected text adds them apart: 5892 fuses and 68 cells make the 5960 cells of
  // the device.
  for (int bit = 6072; bit < 6156; ++bit)
    zeros += stream_bit(image, bit) ? 0 : 1;
  const sim::BoardState secured_design = secured(kProgrammed);
  const sim::BoardState other_id = with_id(7);
  const std::vector<CliCase> cases = {
      {"the same design, as JEDEC",
       &kProgrammed,
       {{"d.jed", kJedec}},
       {"verify", "d.jed"},
       "the device holds d.jed\n",
       "",
       0,
       {}},
      {"the same design, as a stream file",
       &kProgrammed,
       {{"d.isp", kDesign}},
       {"verify", "d.isp"},
       "the device holds d.isp\n",
       "",
       0,
       {}},
      {"two fuses off", &one_off, {{"d.jed", kJedec}}, {"verify", "d.jed"}, differences, "", 1, {}},
      {"-q", &one_off, {{"d.jed", kJedec}}, {"verify", "-q", "d.jed"}, "", "", 1, {}},
      {"--json",
       &one_off,
       {{"d.isp", kDesign}},
       {"verify", "--json", "d.isp"},
       "",
       "",
       1,
       {},
       [](const json& j) {
         EXPECT_EQ(j.at("command"), "verify");
         EXPECT_EQ(j.at("result"), "differs");
         // The array link first, then the architecture link: 44 * 100 + 3 = 4403 and 5812. The
         // list is compared as a whole, so its order counts.
         EXPECT_EQ(j.at("differing_links"), json::array({link_of(3, 100), 5812}));
         EXPECT_EQ(j.at("secured"), false);
       }},
      // The cells no fuse names beside the fuses: the count meets
      // blank-check's for the same design.
      {"a blank device, as text: one line, no fuse lines",
       nullptr,
       {{"d.jed", kJedec}},
       {"verify", "d.jed"},
       "the device is blank (erased); the file has " + std::to_string(zeros) + " fuses at 0 (" +
           std::to_string(zeros + 68) + " of 5960 cells, with 68 cells no fuse names)\n",
       "",
       1,
       {}},
      {"a blank device",
       nullptr,
       {{"d.isp", kDesign}},
       {"verify", "--json", "d.isp"},
       "",
       "",
       1,
       {},
       [](const json& j) { EXPECT_GT(j.at("differing_links").size(), 2000u); }},
      {"a secured device, as text: one line, no fuse lines",
       &secured_design,
       {{"d.jed", kJedec}},
       {"verify", "d.jed"},
       "the device reads as secured: every cell reads 0\n",
       "",
       1,
       {}},
      {"a secured device",
       &secured_design,
       {{"d.jed", kJedec}},
       {"verify", "--json", "d.jed"},
       "",
       "",
       1,
       {},
       [](const json& j) {
         // Security is no result of its own in verify: the device differs, and the secured flag
         // tells why. blank-check, in contrast, has a result named secured.
         EXPECT_EQ(j.at("result"), "differs");
         EXPECT_EQ(j.at("secured"), true);
       }},
      {"another id", &other_id, {{"d.jed", kJedec}}, {"verify", "d.jed"}, "", kNoTarnik7, 1, {}},
      {"a missing file",
       nullptr,
       {},
       {"verify", "none.jed"},
       "",
       "tarnik: none.jed: No such file or directory\n",
       2,
       {false}},
  };
  run_cases(cases);
}

TEST(TarnikRead, ReadsTheDeviceIntoAJedecOrAStreamFile) {
  // What trk_read gives for the same board is the expected stream file, and strmtofuse turns it
  // into the expected JEDEC file. Both must be matched byte for byte.
  const std::string read_back = trk_read_of(kProgrammed);
  // Stops here if the helper gave nothing or a short file. Otherwise a wrong expectation would
  // show up as a row of confusing failures in the table.
  ASSERT_EQ(read_back.size(), 781u);
  const std::string jedec = jedec_of(read_back);
  const sim::BoardState other_id = with_id(7);
  const sim::BoardState secured_design = secured(kProgrammed);
  // A secured device can be read, it just gives zeros. The run therefore succeeds with exit 0 and
  // writes a file of zeros, and the warning on the error stream is what tells the user.
  const std::string secured_jedec = jedec_of(trk_read_of(secured_design));
  // Without --format the ending of the name decides the kind, and --format wins over it. An ending
  // that says nothing is refused before the board is touched, so no output file may appear; a
  // directory that does not exist is found just as early.
  const std::vector<CliCase> cases = {
      {".jed",
       &kProgrammed,
       {},
       {"read", "out.jed"},
       "read the device into out.jed\n",
       "",
       0,
       {true, nullptr, {{"out.jed", jedec}}}},
      {".isp",
       &kProgrammed,
       {},
       {"read", "out.isp"},
       "read the device into out.isp\n",
       "",
       0,
       {true, nullptr, {{"out.isp", read_back}}}},
      {"--format=isp over an old file",
       &kProgrammed,
       {{"out.bin", "old"}},
       {"read", "--format=isp", "out.bin"},
       "read the device into out.bin\n",
       "",
       0,
       {true, nullptr, {{"out.bin", read_back}}}},
      {"--format=jed wins over .isp",
       &kProgrammed,
       {},
       {"read", "--format=jed", "out.isp"},
       "read the device into out.isp\n",
       "",
       0,
       {true, nullptr, {{"out.isp", jedec}}}},
      {"standard output", &kProgrammed, {}, {"read", "--format=jed", "-"}, jedec, "", 0, {}},
      {"a secured device",
       &secured_design,
       {},
       {"read", "out.jed"},
       "read the device into out.jed\n",
       "tarnik: warning: every cell read 0, as from a secured device: out.jed holds no design\n",
       0,
       {true, nullptr, {{"out.jed", secured_jedec}}}},
      {"no kind",
       &kProgrammed,
       {},
       {"read", "out.bin"},
       "",
       "tarnik: out.bin: neither .jed nor .isp; say which with --format=jed or --format=isp\n",
       2,
       {false, nullptr, {}, {"out.bin"}}},
      {"another id", &other_id, {{"out.isp", "old"}}, {"read", "out.isp"}, "", kNoTarnik7, 1, {}},
      {"a missing directory",
       &kProgrammed,
       {},
       {"read", "no/out.jed"},
       "",
       "tarnik: no/out.jed: No such file or directory\n",
       2,
       {false}},
      {"--json",
       &kProgrammed,
       {},
       {"read", "--json", "out.isp"},
       "",
       "",
       0,
       {true, nullptr, {{"out.isp", read_back}}},
       [](const json& j) {
         EXPECT_EQ(j.at("result"), "read");
         EXPECT_EQ(j.at("file_kind"), "stream");
         EXPECT_EQ(j.at("secured"), false);
       }},
  };
  run_cases(cases);
}

// Cells stuck at 0 on a programmed board: one in row 12; or 22 in row 3
// (two past the 20 a row shows), a UES cell and one no fuse names in row 44.
sim::BoardState with_stuck_cells(const std::vector<sim::StuckCell>& cells) {
  // Starts from the programmed board, so an erase has real work to do and the stuck cells are what
  // remains of it. They are held at 0 because an erase takes cells to 1; a cell stuck at 1 would
  // look erased.
  sim::BoardState board = kProgrammed;
  board.stuck = cells;
  return board;
}

std::vector<sim::StuckCell> many_stuck_cells() {
  std::vector<sim::StuckCell> cells;
  // 22 cells in row 3 are two more than a row shows. With the two in row 44 that makes 24 cells
  // but 23 fuses: column 5 is UES bit 5, while column 100 lies past the 64 UES columns and has no
  // link.
  for (int column = 0; column < 22; ++column)
    cells.push_back({3, column, 0});
  cells.push_back({44, 5, 0});
  cells.push_back({44, 100, 0});
  return cells;
}

// The error-stream lines erase gives for many_stuck_cells(): -v names
// every cell, and then the -v steps come first.
std::string stuck_cells_text(bool every_cell) {
  std::string text = "tarnik: row 3: 22 cells read 0\n";
  // Link numbers go up by 44 from column to column in a row: 3, 47, 91 and on to 927 for column
  // 21. In row 44 the UES links count straight instead, so column 5 is 5828 + 5 = 5833.
  for (int column = 0; column < (every_cell ? 22 : 20); ++column)
    text += "tarnik:   link " + std::to_string(column * 44 + 3) + ", column " +
            std::to_string(column) + "\n";
  if (!every_cell)
    text += "tarnik:   ... and 2 more in row 3 (-v lists every cell)\n";
  text +=
      "tarnik: row 44: 2 cells read 0\n"
      "tarnik:   link 5833, column 5 (UES bit 5)\n"
      "tarnik:   column 100 (no fuse)\n";
  return text;
}

TEST(TarnikErase, ChecksTheIdThenErasesOnly) {
  const sim::BoardState stuck_cell = with_stuck_cells({{12, 40, 0}});
  const sim::BoardState stuck_cells = with_stuck_cells(many_stuck_cells());
  // Looks at row 0 and the architecture, which have no stuck cells in either board, to show that
  // the erase did take place. Rows 3, 12 and 44 can't be all ones here.
  const auto erased_but_stuck = [](const sim::BoardState& b) {
    return !b.secured && b.rows[0].all() && b.arch.all();
  };
  const sim::BoardState secured_design = secured(kProgrammed);
  sim::BoardState programmed_on_2 = on_port(0x278, kProgrammed);
  // A programmed board with a foreign id and not a blank one: on a blank board an erase done in
  // error would leave no trace.
  sim::BoardState other_id = kProgrammed;
  other_id.id = 7;
  // Takes the port over from the board under test, so one check serves both ports. All other state
  // must be that of a new board, the security flag included.
  const auto blank = [](const sim::BoardState& b) {
    sim::BoardState expected;
    expected.port = b.port;
    return b == expected;
  };
  const std::vector<CliCase> cases = {
      {"a secured design", &secured_design, {}, {"erase"}, "erased\n", "", 0, {true, blank}},
      {"on port 2", &programmed_on_2, {}, {"erase", "--port=2"}, "erased\n", "", 0, {true, blank}},
      {"another id: nothing erased", &other_id, {}, {"erase"}, "", kNoTarnik7, 1, {}},
      // A cell the erase could not clear: read back, named, a failure.
      {"a stuck cell",
       &stuck_cell,
       {},
       {"erase"},
       "",
       "tarnik: row 12: 1 cell reads 0\n"
       "tarnik:   link 1772, column 40\n"
       "tarnik: erased, but the device is not blank: 1 of 5960 cells read 0 (1 fuse)\n",
       1,
       {true, erased_but_stuck}},
      {"stuck cells past a row's 20, in the UES and where no fuse is",
       &stuck_cells,
       {},
       {"erase"},
       "",
       stuck_cells_text(false) +
           "tarnik: erased, but the device is not blank: 24 of 5960 cells read 0 (23 fuses, and "
           "1 cell no fuse names)\n",
       1,
       {true, erased_but_stuck}},
      {"a stuck cell, --json",
       &stuck_cell,
       {},
       {"erase", "--json"},
       "",
       "tarnik: row 12: 1 cell reads 0\n"
       "tarnik:   link 1772, column 40\n"
       "tarnik: erased, but the device is not blank: 1 of 5960 cells read 0 (1 fuse)\n",
       1,
       {true, erased_but_stuck},
       [](const json& j) {
         // The erase was carried out, yet the result is not `erased`: a device that is not blank
         // after it counts as a failure with exit 1.
         EXPECT_EQ(j.at("result"), "not blank");
         EXPECT_EQ(j.at("cells_not_blank"), 1);
       }},
      {"--json",
       &kProgrammed,
       {},
       {"erase", "--json"},
       "",
       "",
       0,
       {true, blank},
       [](const json& j) {
         EXPECT_EQ(j.at("command"), "erase");
         EXPECT_EQ(j.at("result"), "erased");
         EXPECT_EQ(j.at("secured"), false);
       }},
  };
  run_cases(cases);
}

TEST(TarnikBlankCheck, SaysBlankNotBlankOrSecured) {
  sim::BoardState two_cells;
  // The first cell of the array and the last of the architecture, links 0 and 5808 + 19 = 5827, so
  // both ends of the numbering are covered.
  two_cells.rows[0][0] = false;
  two_cells.arch[19] = false;
  // A blank board with erase's stuck cells: the same lines, on standard
  // output.
  sim::BoardState stuck_cells;
  stuck_cells.stuck = many_stuck_cells();
  std::string stuck_cells_out =
      "not blank: 24 of 5960 cells read 0 (23 fuses, and 1 cell no fuse names)\n";
  // Drops the 8 characters of `tarnik: ` from each of erase's lines. blank-check gives its total
  // first and then the cells, on standard output, whereas erase names the cells first and the
  // total last.
  for (const std::string& line : lines_of(stuck_cells_text(false)))
    stuck_cells_out += line.substr(8) + "\n";
  const sim::BoardState secured_design = secured(kProgrammed);
  const sim::BoardState stuck_low = with_sdo(sim::SdoLine::stuck_low);
  const std::vector<CliCase> cases = {
      {"no board file", nullptr, {}, {"blank-check"}, "blank\n", "", 0, {}},
      {"two cells",
       &two_cells,
       {},
       {"blank-check"},
       "not blank: 2 of 5960 cells read 0 (2 fuses)\n"
       "row 0: 1 cell reads 0\n"
       "  link 0, column 0\n"
       "architecture: 1 cell reads 0\n"
       "  link 5827, bit 19\n",
       "",
       1,
       {}},
      {"stuck cells, each named as erase names them",
       &stuck_cells,
       {},
       {"blank-check"},
       stuck_cells_out,
       "",
       1,
       {true, [&](const sim::BoardState& b) { return b.stuck == stuck_cells.stuck; }}},
      {"secured",
       &secured_design,
       {},
       {"blank-check"},
       "secured: every cell reads 0; erase the device to use it again\n",
       "",
       1,
       {}},
      {"no device",
       &stuck_low,
       {},
       {"blank-check"},
       "",
       "tarnik: no TARNIK on port 1 (0x378): the id reads 0: SDO stays low; check the cable, the "
       "board's power and --port\n" +
           kRunDoctor,
       1,
       {}},
      {"--json, secured",
       &secured_design,
       {},
       {"blank-check", "--json"},
       "",
       "",
       1,
       {},
       [](const json& j) {
         EXPECT_EQ(j.at("result"), "secured");
         EXPECT_EQ(j.at("secured"), true);
         // 45 rows of 132 cells and 20 architecture cells are 5960, so a secured device counts as
         // not blank in each of them.
         EXPECT_EQ(j.at("cells_not_blank"), 5960);
       }},
      {"--json, blank",
       nullptr,
       {},
       {"blank-check", "--json"},
       "",
       "",
       0,
       {},
       [](const json& j) {
         EXPECT_EQ(j.at("result"), "blank");
         EXPECT_EQ(j.at("cells_not_blank"), 0);
       }},
  };
  run_cases(cases);
}

// A whole design: the count in cells, the fuses among them named, and
// each row's cells cut at 20 unless -v asks for every one.
TEST(TarnikBlankCheck, NamesTheCellsAtZeroAtMostTwentyARowUnlessVerbose) {
  // The expected number comes from the board itself: for each of the 45 rows, 132 less the cells
  // at 1, and likewise for the 20 architecture cells. Row 44 is included, unlike in verify's count
  // of fuses, since blank-check counts cells.
  int zeros = 0;
  for (int row = 0; row <= 44; ++row)
    zeros += static_cast<int>(132 - kProgrammed.rows[row].count());
  zeros += static_cast<int>(20 - kProgrammed.arch.count());
  ScratchDir dir;
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "-v" : "without -v");
    // Written anew for both rounds, so the second does not depend on the file the first run left
    // behind.
    write_file(dir.file("tarnik.sim"), sim::format_board_file(kProgrammed));
    const ProgramRun run = tarnik(dir, verbose ? std::vector<std::string>{"blank-check", "-v"}
                                               : std::vector<std::string>{"blank-check"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_FALSE(lines.empty());
    // The design programs the 68 cells of row 44 behind the UES to 0.
    EXPECT_EQ(lines[0], "not blank: " + std::to_string(zeros) + " of 5960 cells read 0 (" +
                            std::to_string(zeros - 68) + " fuses, and 68 cells no fuse names)");
    // named sums the cells listed and the cells merely counted, in_group counts the lines listed
    // since the last head. Together they show that the cut hides no cell without saying so.
    int named = 0;
    int in_group = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      // This test has to come before the next one, because both kinds of line start with two
      // blanks and a line of `and 10 more` would be taken for a cell.
      if (lines[i].rfind("  ... and ", 0) == 0) {
        EXPECT_FALSE(verbose) << lines[i];
        EXPECT_EQ(in_group, 20) << lines[i];
        // The text before the number is 10 characters long, and stoi stops at the blank after the
        // digits: `  ... and 10 more in row 5` adds 10.
        named += std::stoi(lines[i].substr(10));
      } else if (lines[i].rfind("  ", 0) == 0) {
        ++named;
        ++in_group;
        EXPECT_TRUE(verbose || in_group <= 20) << lines[i];
      } else {
        // A line without the two blanks is the head of a new group, so the count of 20 starts
        // again for each row and for the architecture.
        in_group = 0;
      }
    }
    EXPECT_EQ(named, zeros);
  }
}

TEST(TarnikErase, VerboseNamesEveryCellThatStayedZero) {
  ScratchDir dir;
  write_file(dir.file("tarnik.sim"), sim::format_board_file(with_stuck_cells(many_stuck_cells())));
  const ProgramRun run = tarnik(dir, {"erase", "-v"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  // A failed erase writes nothing to standard output; the cells, the total and the steps of -v all
  // go to the error stream.
  EXPECT_EQ(run.out, "");
  // The whole block is looked for as one text, so its lines must follow each other with no step of
  // -v in between.
  EXPECT_NE(run.err.find(stuck_cells_text(true)), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("tarnik: erase check: 24 cells read 0 ("), std::string::npos) << run.err;
}

TEST(TarnikId, TellsATarnikAndWhetherItReadsAsSecured) {
  const sim::BoardState secured_design = secured(kProgrammed);
  const sim::BoardState other_id = with_id(7);
  const sim::BoardState no_device = with_sdo(sim::SdoLine::stuck_high);
  // id answers a question, so another device is an answer on standard output with exit 1 and not
  // an error message. The other commands put the same finding on the error stream. A secured
  // TARNIK is still a TARNIK, exit 0.
  const std::vector<CliCase> cases = {
      {"blank", nullptr, {}, {"id"}, "id 8: a TARNIK\nsecured: no\nUES: none\n", "", 0, {}},
      // The UES as text, so a tray's serial numbers are checked with one command.
      {"a design",
       &kProgrammed,
       {},
       {"id"},
       "id 8: a TARNIK\nsecured: no\nUES: \"TK-0042A\"\n",
       "",
       0,
       {}},
      {"a design, --json",
       &kProgrammed,
       {},
       {"id", "--json"},
       "",
       "",
       0,
       {},
       [](const json& j) {
         EXPECT_EQ(j.at("secured"), false);
         EXPECT_EQ(j.at("ues"), "TK-0042A");
       }},
      {"secured",
       &secured_design,
       {},
       {"id"},
       "id 8: a TARNIK\nsecured: yes (every cell reads 0)\n",
       "",
       0,
       {}},
      {"another id",
       &other_id,
       {},
       {"id"},
       "id 7: not a TARNIK (the id reads 7, not 8: another device)\n",
       "",
       1,
       {}},
      {"no device",
       &no_device,
       {},
       {"id"},
       "id 255: not a TARNIK (the id reads 255: no device answers (SDO stays high); check the "
       "cable, the board's power and --port)\n",
       "",
       1,
       {}},
      {"--json",
       &secured_design,
       {},
       {"id", "--json"},
       "",
       "",
       0,
       {},
       [](const json& j) {
         EXPECT_EQ(j.at("command"), "id");
         EXPECT_EQ(j.at("device_id"), 8);
         EXPECT_EQ(j.at("tarnik"), true);
         EXPECT_EQ(j.at("secured"), true);
         // A secured device reads as zeros: no UES to show.
         EXPECT_TRUE(j.at("ues").is_null());
       }},
      {"--json, no device",
       &no_device,
       {},
       {"id", "--json"},
       "",
       "",
       1,
       {},
       [](const json& j) {
         EXPECT_EQ(j.at("device_id"), 255);
         EXPECT_EQ(j.at("tarnik"), false);
         // Null and not false: with no device answering, nothing is known about its security.
         EXPECT_TRUE(j.at("secured").is_null());
       }},
  };
  run_cases(cases);
}

std::string on_stuck_low() {
  // The full error text for SDO stuck low. Five readings are shown because doctor reads the id
  // five times before it judges the line.
  return "tarnik: the id read 5 times on port 1 (0x378): 0, 0, 0, 0, 0: SDO stays low (SDO "
         "shorted to ground, or the board unpowered with a pull-down on SDO)\n"
         "tarnik: check the board's power and the SDO wire for a short to ground\n";
}

// The seed makes the noise the same in each run. The tests expect exact readings, such as ids 10,
// 72, 12, 4, 8, so a change in how often doctor reads SDO, or in what order, would change the
// expected numbers with it.
sim::BoardState with_noise(std::uint32_t percent, std::uint64_t seed) {
  sim::BoardState board;
  board.sdo_noise_percent = percent;
  board.sdo_noise_seed = seed;
  return board;
}

// Each fault the board can have is one diagnosis: what is wrong and what to
// do on the error stream, the exit code, and the device left as it was.
TEST(TarnikDoctor, NamesTheFirstThingWrongAndWhatToDo) {
  const sim::BoardState secured_design = secured(kProgrammed);
  const sim::BoardState stuck_high = with_sdo(sim::SdoLine::stuck_high);
  const sim::BoardState stuck_low = with_sdo(sim::SdoLine::stuck_low);
  const sim::BoardState other_id = with_id(7);
  const sim::BoardState elsewhere = on_port(0x278);
  // 20 in 100 reads wrong: the id read five times differs.
  const sim::BoardState noisy = with_noise(20, 1);
  // 1 in 100, from these seeds: five steady ids, but bits shifted through
  // the device come back wrong, or two reads of the rows differ.
  const sim::BoardState noisy_echo = with_noise(1, 2);
  const sim::BoardState seldom_noisy = with_noise(1, 9);
  // Starts with a semicolon and ends the line, while steady_remedy has no line end of its own: the
  // two are joined into one line, with a hint on the level shifter between them in one case. Stuck
  // lines get no such ending in the expected text.
  const std::string no_rate_helps = "; no lower pin rate down to 1 k read steadily\n";
  const std::string steady_remedy =
      "tarnik: connect the board's ground to the adapter's, shorten the wires and keep them "
      "away from other cables";
  const std::string on = "tarnik: the id read 5 times on port 1 (0x378): ";
  // Doctor goes from the id through the echo to repeated reads, and each case fails at a later
  // point than a coarser fault would. A device that answers and is secured is ready all the same,
  // and a board file that can't be read is trouble, exit 2, as no check of the device was
  // possible. The empty After of most cases also proves that doctor changes nothing on the board.
  const std::vector<CliCase> cases = {
      {"a blank device",
       nullptr,
       {},
       {"doctor"},
       "the TARNIK on port 1 (0x378) answers (id 8, not secured), reading steadily at 1 M line "
       "states a second; ready\n",
       "",
       0,
       {}},
      {"a secured device is still ready",
       &secured_design,
       {},
       {"doctor"},
       "the TARNIK on port 1 (0x378) answers (id 8, secured), reading steadily at 1 M line "
       "states a second; ready\n",
       "",
       0,
       {}},
      {"the board on the port named",
       &elsewhere,
       {},
       {"doctor", "--port=2"},
       "the TARNIK on port 2 (0x278) answers (id 8, not secured), reading steadily at 1 M line "
       "states a second; ready\n",
       "",
       0,
       {}},
      {"SDO stuck high",
       &stuck_high,
       {},
       {"doctor"},
       "",
       on + "255, 255, 255, 255, 255: SDO stays high (no power on the board, SDO not wired, or "
            "no device on the lines)\n"
            "tarnik: check the board's power, the SDO wire and that the device sits on port 1 "
            "(0x378)\n",
       1,
       {}},
      {"no board on the port",
       &elsewhere,
       {},
       {"doctor"},
       "",
       on + "255, 255, 255, 255, 255: SDO stays high (no power on the board, SDO not wired, or "
            "no device on the lines)\n"
            "tarnik: check the board's power, the SDO wire and that the device sits on port 1 "
            "(0x378)\n",
       1,
       {}},
      {"SDO stuck low",
       &stuck_low,
       {},
       {"doctor"},
       "",
       on + "0, 0, 0, 0, 0: SDO stays low (SDO shorted to ground, or the board unpowered with a "
            "pull-down on SDO)\n"
            "tarnik: check the board's power and the SDO wire for a short to ground\n",
       1,
       {}},
      {"an id that changes between reads",
       &noisy,
       {},
       {"doctor"},
       "",
       on +
           "10, 72, 12, 4, 8: the id changes between reads (noise, long wires or a missing "
           "ground)\n" +
           steady_remedy + no_rate_helps,
       1,
       {}},
      {"a steady id, bits that come back wrong through the device",
       &noisy_echo,
       {},
       {"doctor"},
       "",
       "tarnik: the id reads 8 on port 1 (0x378), but 1 of 138 bits shifted through the device "
       "came back wrong at 1 M line states a second (lines that can't keep up: long wires, a "
       "slow level shifter; or noise)\n" +
           steady_remedy + ", and check the level shifter if there is one" + no_rate_helps,
       1,
       {}},
      {"a steady id and echo, rows that read wrong now and then",
       &seldom_noisy,
       {},
       {"doctor"},
       "",
       "tarnik: the device read twice on port 1 (0x378) gave 116 bits that differ: SDO reads "
       "wrong now and then (noise, long wires or a missing ground)\n" +
           steady_remedy + no_rate_helps,
       1,
       {}},
      {"another device: no lower rate makes it a TARNIK",
       &other_id,
       {},
       {"doctor"},
       "",
       on +
           "7, 7, 7, 7, 7: not a TARNIK's 8 (another device, or SDI and SCLK swapped)\n"
           "tarnik: check that the device is a TARNIK and that SDI and SCLK are not swapped" +
           no_rate_helps,
       1,
       {}},
      {"a board file that can't be read",
       nullptr,
       {{"tarnik.sim", "sdo floating\n"}},
       {"doctor"},
       "",
       "tarnik: tarnik.sim:1: bad sdo 'floating' (normal, stuck-high or stuck-low)\n"
       "tarnik: mend tarnik.sim or remove it for a blank device\n",
       2,
       {false}},
      {"-q: the end line too is left out", nullptr, {}, {"doctor", "-q"}, "", "", 0, {}},
  };
  run_cases(cases);
}

TEST(TarnikDoctor, JsonGivesEveryCheckMadeAndItsVerdict) {
  const sim::BoardState stuck_low = with_sdo(sim::SdoLine::stuck_low);
  // Flattens the list to one text for each check, such as `echo pass`, so that a single comparison
  // covers which checks were made, in what order and how each ended.
  const auto verdicts = [](const json& j) {
    std::vector<std::string> made;
    for (const json& check : j.at("checks"))
      made.push_back(check.at("check").get<std::string>() + " " +
                     check.at("verdict").get<std::string>());
    return made;
  };
  const std::vector<CliCase> cases = {
      {"ready",
       nullptr,
       {},
       {"doctor", "--json"},
       "",
       "",
       0,
       {},
       [&](const json& j) {
         EXPECT_EQ(j.at("command"), "doctor");
         EXPECT_EQ(j.at("result"), "ready");
         EXPECT_EQ(j.at("ids"), json::array({8, 8, 8, 8, 8}));
         EXPECT_EQ(j.at("secured"), false);
         EXPECT_EQ(verdicts(j),
                   (std::vector<std::string>{"board file pass", "opened pass", "id pass",
                                             "echo pass", "reads pass", "secured pass"}));
         EXPECT_EQ(j.at("steady_pin_rate"), 1000000);
         // The first rate was steady, so no other was tried. ASSERT, since the next line reads
         // element 0 and must not do so on an empty list.
         ASSERT_EQ(j.at("readings").size(), 1u);
         EXPECT_EQ(j.at("readings")[0].at("pin_rate"), 1000000);
         for (const json& check : j.at("checks"))
           EXPECT_TRUE(check.at("remedy").is_null()) << check;
       }},
      {"stops at the first fault",
       &stuck_low,
       {},
       {"doctor", "--json"},
       "",
       on_stuck_low(),
       1,
       {},
       [&](const json& j) {
         EXPECT_EQ(j.at("result"), "sdo stuck low");
         EXPECT_EQ(j.at("device_id"), 0);
         // The failed check comes last and is named after the fault, where a good device has `id
         // pass`. Echo, reads and security are left out, because they would say nothing with SDO
         // held low.
         EXPECT_EQ(verdicts(j), (std::vector<std::string>{"board file pass", "opened pass",
                                                          "sdo stuck low fail"}));
         EXPECT_TRUE(j.at("steady_pin_rate").is_null());
         EXPECT_EQ(j.at("checks").back().at("remedy"),
                   "check the board's power and the SDO wire for a short to ground");
       }},
  };
  run_cases(cases);

  // -v tells each check passed, in order, on the error stream.
  ScratchDir dir;
  const ProgramRun run = tarnik(dir, {"doctor", "-v"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> steps;
  // sizeof counts the literal's closing zero, so it is 8 and the search starts after `tarnik: `.
  // The colon found is the one that ends the step's name, not the one of the prefix.
  for (const std::string& line : lines_of(run.err))
    steps.push_back(line.substr(0, line.find(':', sizeof "tarnik:")));
  EXPECT_EQ(steps, (std::vector<std::string>{"tarnik: pin rate", "tarnik: board file",
                                             "tarnik: calibrate", "tarnik: opened", "tarnik: id",
                                             "tarnik: echo", "tarnik: reads", "tarnik: secured"}));
}

// A device that needs SDI longer before each SCLK edge than the pin rate
// gives: the id still reads 8, the echo does not; doctor then names the
// highest rate that reads steadily, and a program at that rate verifies.
TEST(TarnikDoctor, NamesTheRateALineThatCantKeepUpNeeds) {
  struct Case {
    // The time SDI must be stable before a clock edge, in microseconds. At 1 M line states a
    // second a state lasts 1 us, at 100 k it lasts 10 us and at 10 k 100 us. A device that needs 5
    // us is therefore served from 100 k on, and one that needs 50 us only from 10 k.
    std::uint32_t setup_us;
    std::vector<std::string> args;
    std::string err;
    int exit_code;
  } const cases[] = {
      {5,
       {"doctor"},
       "tarnik: the id reads 8 on port 1 (0x378), but 82 of 138 bits shifted through the device "
       "came back wrong at 1 M line states a second (lines that can't keep up: long wires, a "
       "slow level shifter; or noise)\n"
       "tarnik: at 100 k line states a second it reads steadily: pass --pin-rate=100k "
       "(TARNIK_PIN_RATE=100k for trk_prog and trk_read)\n",
       1},
      {50,
       {"doctor"},
       "tarnik: the id reads 8 on port 1 (0x378), but 80 of 138 bits shifted through the device "
       "came back wrong at 1 M line states a second (lines that can't keep up: long wires, a "
       "slow level shifter; or noise)\n"
       "tarnik: at 10 k line states a second it reads steadily: pass --pin-rate=10k "
       "(TARNIK_PIN_RATE=10k for trk_prog and trk_read)\n",
       1},
      {5, {"doctor", "--pin-rate=100k"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.setup_us) + " us, " + c.args.back());
    ScratchDir dir;
    sim::BoardState board = kBlank;
    board.sdi_setup_us = c.setup_us;
    write_file(dir.file("tarnik.sim"), sim::format_board_file(board));
    const ProgramRun run = tarnik(dir, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    EXPECT_EQ(run.err, c.err);
    const sim::BoardState after = board_in(dir);
    // Compared cell by cell and not through run_cases, which would also ask for no violations;
    // rates too fast for this device are part of the test. What counts is that the patterns
    // shifted through for the echo were never programmed.
    EXPECT_EQ(after.rows, kBlank.rows) << "nothing programmed";
    EXPECT_EQ(after.arch, kBlank.arch);
  }

  // --json: every rate tried, and the one that read steadily.
  ScratchDir dir;
  sim::BoardState board = kBlank;
  board.sdi_setup_us = 50;
  write_file(dir.file("tarnik.sim"), sim::format_board_file(board));
  const ProgramRun run = tarnik(dir, {"doctor", "--json"});
  EXPECT_EQ(run.exit_code, 1);
  const json j = json::parse(run.out);
  // The result names the check that failed at the rate asked for. It stays a failure with exit 1
  // although a steady rate was found, since the user still has to pass that rate.
  EXPECT_EQ(j.at("result"), "echo");
  EXPECT_EQ(j.at("steady_pin_rate"), 10000);
  std::vector<std::pair<int, bool>> tried;
  for (const json& reading : j.at("readings"))
    tried.emplace_back(reading.at("pin_rate").get<int>(), reading.at("steady").get<bool>());
  // Each rate is a tenth of the one before, and the search ends at the first that reads steadily.
  // The order matters, because the highest steady rate is the one to recommend.
  EXPECT_EQ(tried,
            (std::vector<std::pair<int, bool>>{{1000000, false}, {100000, false}, {10000, true}}));

  // The rate named is one a program verifies at.
  ScratchDir program_dir;
  // A directory of its own with the same slow board, so the diagnosis above can't have helped.
  // Exit 0 means that the design was written and also verified at the rate doctor named.
  write_file(program_dir.file("tarnik.sim"), sim::format_board_file(board));
  write_file(program_dir.file("d.jed"), kJedec);
  const ProgramRun at_rate = tarnik(program_dir, {"program", "d.jed", "--pin-rate=10k", "-q"});
  EXPECT_EQ(at_rate.exit_code, 0) << at_rate.err;
}

TEST(TarnikDoctor, TakesOnePortAndNoDesign) {
  // Both are errors of the command line, found before the board is looked for; tarnik.sim must not
  // even be created.
  const std::vector<CliCase> cases = {
      {"two ports",
       nullptr,
       {},
       {"doctor", "--port=1", "--port=2"},
       "",
       "tarnik: doctor takes one port\nTry 'tarnik --help' for more information.\n",
       2,
       {false}},
      {"a file",
       nullptr,
       {},
       {"doctor", "d.jed"},
       "",
       "tarnik: extra operand 'd.jed'\nTry 'tarnik --help' for more information.\n",
       2,
       {false}},
  };
  run_cases(cases);
}

TEST(TarnikPorts, ListsThePortTheVirtualBoardHangsOn) {
  const sim::BoardState port2 = on_port(0x278);
  // ports finds out where a board could be without driving a line, so each case wants the board
  // file unchanged or still absent. A board file it can't read is no failure of this command: the
  // reason is part of the answer on standard output, and the exit code stays 0.
  const std::vector<CliCase> cases = {
      {"no board file",
       nullptr,
       {},
       {"ports"},
       "--port=1  virtual board: the virtual TARNIK of tarnik.sim (not there yet: a blank device) "
       "at 0x378\n",
       "",
       0,
       {false}},
      {"board on port 2",
       &port2,
       {},
       {"ports"},
       "--port=2  virtual board: the virtual TARNIK of tarnik.sim at 0x278\n",
       "",
       0,
       {false}},
      {"a bad board file",
       nullptr,
       {{"tarnik.sim", "port 0x379\n"}},
       {"ports"},
       "no port found; check:\n  tarnik.sim:1: bad port '0x379' (0x3BC, 0x378 or 0x278)\n"
       "  mend tarnik.sim or remove it for a blank device\n",
       "",
       0,
       {false}},
      {"--json",
       &port2,
       {},
       {"ports", "--json"},
       "",
       "",
       0,
       {false},
       [](const json& j) {
         EXPECT_EQ(j.at("command"), "ports");
         ASSERT_EQ(j.at("ports").size(), 1u);
         // A list of texts: the values as they would be given to --port.
         EXPECT_EQ(j.at("ports")[0].at("port_values"), json::array({"2"}));
         EXPECT_EQ(j.at("ports")[0].at("kind"), "virtual board");
       }},
  };
  run_cases(cases);
}

// A JEDEC file with one fuse of its first L field flipped, its C field as
// it was.
std::string with_fuse_flipped(const std::string& jedec) {
  std::string edited = jedec;
  const std::size_t field = edited.find("*L00000 ");
  EXPECT_NE(field, std::string::npos);
  // The text searched for is 8 characters long, so this is the first fuse after it, link 0. The
  // checksum in the C field is left alone and no longer fits, which is the point of the edit.
  char& fuse = edited[field + 8];
  fuse = fuse == '0' ? '1' : '0';
  return edited;
}

// The stream file with row `row` carrying `address` instead of its own.
std::string with_row_address(std::string design, int row, int address) {
  // A row has 132 cells and then 6 address bits, lowest bit first. Six bits hold 0 to 63, enough
  // for rows 0 to 44. The cells of the row are not changed, so the address is the only thing wrong
  // with the file.
  for (int b = 0; b < 6; ++b)
    put_stream_bit(reinterpret_cast<std::uint8_t*>(&design[0]), first_bit_of_row(row) + 132 + b,
                   ((address >> b) & 1) != 0);
  return design;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Replaces the first match only. If the text is not found it comes back as it was, so a case
  // built on a field that is no longer in kJedec would run with the unedited file.
  const std::size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(TarnikProgram, DoubtfulFilesAreRefusedBeforeAnyLineIsDriven) {
  // Half of the file: the end mark and the later fuses are gone, while the part that remains still
  // reads as JEDEC.
  const std::string cut = kJedec.substr(0, kJedec.size() / 2);
  const std::string edited = with_fuse_flipped(kJedec);
  // Link 0 is row 0's column 0, the first stream bit.
  std::string edited_design = kDesign;
  // The expected device for the forced run: kDesign with the same fuse flipped as in the file, so
  // --force is shown to program the edited fuse and not the old one.
  auto* edited_image = reinterpret_cast<std::uint8_t*>(&edited_design[0]);
  put_stream_bit(edited_image, 0, !stream_bit(edited_image, 0));
  const std::string misaddressed = with_row_address(kDesign, 5, 0);
  // No F0, and the UES's L field and the fuse checksum gone: 64 fuses no
  // field gives.
  std::string unlisted = kJedec;
  unlisted.erase(unlisted.find("*F0 "), 4);
  // Removes each field from its star to the end of its line. The checksum has to go along with the
  // UES field, so that the fuses no field gives are what the file is refused for.
  for (const char* field : {"*L05828 ", "*C"}) {
    const std::size_t at = unlisted.find(field);
    unlisted.erase(at, unlisted.find('\n', at) + 1 - at);
  }
  const std::string nothing_sent = "; nothing was sent to the device\n";
  const std::string cut_off =
      "no ETX: the file ends without its end mark and may have been cut off; fuses after the cut "
      "are read as 0";
  // A QF5828 file whose C field sums its own 5828 fuses, and its UES's L
  // field still there, beyond the count.
  std::string qf5828 = replaced(kJedec, "*QF5892", "*QF5828");
  {
    // fusetostrm complains about the old checksum and names the right one. The four digits after
    // `whose checksum is `, 18 characters long, are put in place of the file's own. The file then
    // agrees with itself, and the UES fuses beyond the count are the one doubt left.
    ScratchDir dir;
    write_file(dir.file("q.jed"), qf5828);
    const ProgramRun run =
        run_program(sim_program("fusetostrm"), {"q.jed", "q.isp"}, dir.path(), "fusetostrm");
    const std::size_t at = run.err.find("whose checksum is ");
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::size_t c_field = qf5828.find("*C");
    ASSERT_NE(c_field, std::string::npos);
    qf5828.replace(c_field + 2, 4, run.err.substr(at + 18, 4));
  }
  const std::string beyond_qf =
      "L fields give 64 fuses beyond the 5828 its QF field counts (UES bits), which no fuse "
      "checksum of the file covers; they are read all the same";
  const std::string secured_jedec = replaced(kJedec, "*G0", "*G1");
  std::string checksum;  // the reader's words, with both checksums
  {
    ScratchDir dir;
    write_file(dir.file("e.jed"), edited);
    const ProgramRun run =
        run_program(sim_program("fusetostrm"), {"e.jed", "e.isp"}, dir.path(), "fusetostrm");
    const std::size_t at = run.err.find("the fuse checksum ");
    ASSERT_NE(at, std::string::npos) << run.err;
    // The sentence is taken from fusetostrm up to the end of its line, so the table demands that
    // tarnik say the same words with the same two checksums.
    checksum = run.err.substr(at, run.err.find('\n', at) - at);
  }
  // --force covers doubts about a file that is complete: a checksum that disagrees, or fuses
  // beyond the count. A file cut off, fuses given nowhere, a wrong row address or a number that
  // wraps is refused even with it. Numbers wrap at 65536: 71428 is read as 5892, a TARNIK's own
  // count, and link 65580 as link 44, so without the refusal such a file would pass for a good
  // one.
  const std::vector<CliCase> cases = {
      {"a JEDEC file cut off",
       nullptr,
       {{"d.jed", cut}},
       {"program", "d.jed"},
       "",
       "tarnik: d.jed: " + cut_off + nothing_sent,
       2,
       {false}},
      {"cut off, --force",
       nullptr,
       {{"d.jed", cut}},
       {"program", "--force", "d.jed"},
       "",
       "tarnik: d.jed: " + cut_off + nothing_sent,
       2,
       {false}},
      {"a fuse checksum that disagrees",
       &kProgrammed,
       {{"d.jed", edited}},
       {"program", "d.jed"},
       "",
       "tarnik: d.jed: " + checksum + "; --force takes it as it is" + nothing_sent,
       2,
       {false}},
      {"the same, verify",
       &kProgrammed,
       {{"d.jed", edited}},
       {"verify", "d.jed"},
       "",
       "tarnik: d.jed: " + checksum + "; --force takes it as it is" + nothing_sent,
       2,
       {false}},
      {"the same, --force",
       nullptr,
       {{"d.jed", edited}},
       {"program", "--force", "d.jed"},
       "programmed and verified d.jed\n",
       "tarnik: warning: " + checksum + "; taken as it is (--force)\n",
       0,
       {true, [&](const sim::BoardState& b) { return holds(b, edited_design); }}},
      {"fuses no field gives",
       nullptr,
       {{"d.jed", unlisted}},
       {"program", "--force", "d.jed"},
       "",
       "tarnik: d.jed: no L field gives 64 of the 5892 fuses its QF field counts and no F field "
       "says what they are; they are read as 0" +
           nothing_sent,
       2,
       {false}},
      {"a blank after QF, as the reader takes it",
       nullptr,
       {{"d.jed", replaced(kJedec, "*QF5892", "*QF 5892")}},
       {"program", "d.jed"},
       "programmed and verified d.jed\n",
       "",
       0,
       {true, [&](const sim::BoardState& b) { return holds(b, kDesign); }}},
      {"an L field ended at once by the next field",
       nullptr,
       {{"d.jed", "\x02*QF5892*F0*L00010*N rev 1010*\x03"}},
       {"program", "d.jed"},
       "",
       "tarnik: d.jed: the L field of link 10 ends right after its number: the text of the field "
       "after it is read as its fuses, from link 10; --force takes it as it is" +
           nothing_sent,
       2,
       {false}},
      {"a QF number past 65535, --force",
       nullptr,
       {{"d.jed", "\x02*QF71428*F0*L00000 1*\x03"}},
       {"program", "--force", "d.jed"},
       "",
       "tarnik: d.jed: the QF field's number 71428 is more than 65535 and is read as 5892" +
           nothing_sent,
       2,
       {false}},
      // Leading zeros, however many, are no part of a number's size.
      {"a QF number past 65535 behind 20 zeros",
       nullptr,
       {{"d.jed", "\x02*QF0000000000000000000071428*F0*L00000 1*\x03"}},
       {"program", "--force", "d.jed"},
       "",
       "tarnik: d.jed: the QF field's number 71428 is more than 65535 and is read as 5892" +
           nothing_sent,
       2,
       {false}},
      {"an L number past 65535 behind 16 zeros",
       nullptr,
       {{"d.jed", replaced(kJedec, "*L00000 ", "*L000000000000000065580 ")}},
       {"program", "--force", "d.jed"},
       "",
       "tarnik: d.jed: the L field's number 65580 is more than 65535 and is read as link 44" +
           nothing_sent,
       2,
       {false}},
      {"QF5828 with its own checksum and the UES beyond the count",
       nullptr,
       {{"d.jed", qf5828}},
       {"program", "d.jed"},
       "",
       "tarnik: d.jed: " + beyond_qf + "; --force takes it as it is" + nothing_sent,
       2,
       {false}},
      {"the same, --force",
       nullptr,
       {{"d.jed", qf5828}},
       {"program", "--force", "d.jed"},
       "programmed and verified d.jed\n",
       "tarnik: warning: " + beyond_qf + "; taken as it is (--force)\n",
       0,
       {true, [&](const sim::BoardState& b) { return holds(b, kDesign); }}},
      // The file's G1 secures nothing by itself: --secure does.
      {"the security fuse asked for by the file",
       nullptr,
       {{"d.jed", secured_jedec}},
       {"program", "d.jed"},
       "programmed and verified d.jed\n",
       "tarnik: warning: d.jed asks for the security fuse (G1); the device is secured only with "
       "--secure, and this run leaves it unsecured\n",
       0,
       {true, [&](const sim::BoardState& b) { return holds(b, kDesign) && !b.secured; }}},
      {"the same, --secure",
       nullptr,
       {{"d.jed", secured_jedec}},
       {"program", "--secure", "d.jed"},
       "programmed and verified d.jed, then secured\n",
       "",
       0,
       {true, [&](const sim::BoardState& b) { return b.secured; }}},
      {"the same, verify",
       &kProgrammed,
       {{"d.jed", secured_jedec}},
       {"verify", "d.jed"},
       "the device holds d.jed\n",
       "tarnik: warning: d.jed asks for the security fuse (G1); the device is compared without "
       "it\n",
       0,
       {false}},
      {"a UTF-8 name in JSON as it is",
       nullptr,
       {},
       {"program", "--json", "utf\xc3\xa9.jed"},
       "",
       "tarnik: utf\xc3\xa9.jed: No such file or directory\n",
       2,
       {false},
       [&](const json& j) {
         EXPECT_EQ(j.at("file"), "utf\xc3\xa9.jed");
         // The extra field appears only when the name could not be given as it is; its absence
         // tells a script that `file` is the real name.
         EXPECT_FALSE(j.contains("file_hex"));
       }},
      {"a name of no valid UTF-8 in JSON, escaped and in hex",
       nullptr,
       {},
       {"program", "--json", "\xff.jed"},
       "",
       "tarnik: \\xff.jed: No such file or directory\n",
       2,
       {false},
       [&](const json& j) {
         // A lone FF is no UTF-8, so the name shows a backslash, x and ff as four plain
         // characters. The hex field has the true bytes: ff, then 2e6a6564 for .jed.
         EXPECT_EQ(j.at("file"), "\\xff.jed");
         EXPECT_EQ(j.at("file_hex"), "ff2e6a6564");
       }},
      {"a stream file with a wrong row address",
       nullptr,
       {{"d.isp", misaddressed}},
       {"program", "--force", "d.isp"},
       "",
       "tarnik: d.isp: row 5 carries row address 0 instead of 5: the device would not program it "
       "as row 5" +
           nothing_sent,
       2,
       {false}},
      {"a stream file too long",
       nullptr,
       {{"d.isp", kDesign + "\n\n"}},
       {"program", "d.isp"},
       "",
       "tarnik: d.isp: 782 bytes, but a stream file (first byte 8) has at most 781\n",
       2,
       {false}},
      {"neither kind",
       &kProgrammed,
       {{"notes.txt", "hello\n"}},
       {"program", "notes.txt"},
       "",
       "tarnik: notes.txt: neither a stream file (first byte 8) nor a TARNIK JEDEC file\n",
       2,
       {false}},
      // A JEDEC file of another device says what it is.
      {"a JEDEC file for another fuse count",
       nullptr,
       {{"d.jed", replaced(kJedec, "*QF5892", "*QF5900")}},
       {"program", "d.jed"},
       "",
       "tarnik: d.jed: a JEDEC file for 5900 fuses, not a TARNIK's: a TARNIK's has 5892, or 5828 "
       "without the UES\n",
       2,
       {false}},
      {"a JEDEC fuse count that wraps to another",
       nullptr,
       {{"d.jed", replaced(kJedec, "*QF5892", "*QF0071436")}},
       {"verify", "d.jed"},
       "",
       "tarnik: d.jed: a JEDEC file for 71436 fuses, not a TARNIK's: a TARNIK's has 5892, or 5828 "
       "without the UES\n",
       2,
       {false}},
      {"a JEDEC file without a fuse count",
       nullptr,
       {{"d.jed", "\x02*F0*L00000 1*\x03"}},
       {"program", "d.jed"},
       "",
       "tarnik: d.jed: a JEDEC file without a fuse count (a QF field before its first L field); a "
       "TARNIK's has 5892, or 5828 without the UES\n",
       2,
       {false}},
      {"a JEDEC file with fuses beyond the map",
       nullptr,
       {{"d.jed", "\x02*QF5892*F0*L05891 11*\x03"}},
       {"program", "d.jed"},
       "",
       "tarnik: d.jed: a JEDEC file whose L fields go beyond link 5891, the last of a TARNIK's "
       "5892 fuses\n",
       2,
       {false}},
      {"an empty file",
       nullptr,
       {{"e.jed", ""}},
       {"verify", "e.jed"},
       "",
       "tarnik: e.jed: empty: neither a stream file nor a JEDEC file\n",
       2,
       {false}},
      {"--json",
       nullptr,
       {{"d.jed", cut}},
       {"program", "--json", "d.jed"},
       "",
       "tarnik: d.jed: " + cut_off + nothing_sent,
       2,
       {false},
       [&](const json& j) {
         EXPECT_EQ(j.at("result"), "trouble");
         EXPECT_EQ(j.at("file_kind"), "jedec");
         // Null because the file was refused before the port was opened, so no id was ever read.
         EXPECT_TRUE(j.at("device_id").is_null());
         // The same sentence as on the error stream, but without the program's name in front and
         // the line end behind.
         EXPECT_EQ(j.at("error"), "d.jed: " + cut_off + "; nothing was sent to the device");
       }},
  };
  run_cases(cases);
}

const std::string kTryHelp = "Try 'tarnik --help' for more information.\n";

TEST(TarnikCommandLine, UsageErrorsAreTroubleBeforeAnyLineIsDriven) {
  struct UsageCase {
    std::vector<std::string> args;
    std::string err;  // before the line that points to --help
  };
  // Each case has one error only, so the message can be expected whole. An option that exists but
  // does not fit the command is told apart from one that is unknown, and a number far too large
  // for an integer, such as 99999999999999999999k, must come out as too fast and not wrap to a
  // rate that is allowed.
  const std::vector<UsageCase> cases = {
      {{}, "tarnik: a command is missing\n"},
      {{"flash", "d.jed"}, "tarnik: unknown command 'flash'\n"},
      {{"program"}, "tarnik: program needs FILE\n"},
      {{"read"}, "tarnik: read needs OUT\n"},
      {{"erase", "d.jed"}, "tarnik: extra operand 'd.jed'\n"},
      {{"program", "a.jed", "b.jed"}, "tarnik: extra operand 'b.jed'\n"},
      {{"read", "--secure", "out.jed"}, "tarnik: --secure does not go with read\n"},
      {{"verify", "--ues=X", "d.jed"}, "tarnik: --ues does not go with verify\n"},
      {{"program", "--format=jed", "d.jed"}, "tarnik: --format does not go with program\n"},
      {{"ports", "--port=1"}, "tarnik: --port does not go with ports\n"},
      {{"read", "--format=hex", "out"}, "tarnik: --format is jed or isp, not 'hex'\n"},
      {{"id", "-q", "-v"}, "tarnik: -q and -v ask for opposite things: give one of them\n"},
      {{"id", "--port="},
       "tarnik: --port needs a port: 0, 1, 2, /dev/parportN, ftdi or gpiod:...\n"},
      {{"id", "--trace="}, "tarnik: --trace needs a file name\n"},
      {{"id", "--port"}, "tarnik: option '--port' needs an argument\n"},
      {{"id", "-x"}, "tarnik: invalid option -- 'x'\n"},
      {{"id", "--colour"}, "tarnik: unrecognized option '--colour'\n"},
      {{"erase", "-"}, "tarnik: extra operand '-'\n"},
      {{"read", "--json", "--format=jed", "-"},
       "tarnik: read - and --json would both write to standard output\n"},
      // With --json a usage error answers with an object too.
      {{"program", "--json"}, "tarnik: program needs FILE\n"},
      {{"id", "--json", "--port="},
       "tarnik: --port needs a port: 0, 1, 2, /dev/parportN, ftdi or gpiod:...\n"},
      {{"--json", "flash"}, "tarnik: unknown command 'flash'\n"},
      {{"id", "--pin-rate=2M"},
       "tarnik: --pin-rate: '2M' is faster than the device's timing allows: at most 1M line "
       "states a second\n"},
      {{"id", "--pin-rate=1000001"},
       "tarnik: --pin-rate: '1000001' is faster than the device's timing allows: at most 1M "
       "line states a second\n"},
      {{"id", "--pin-rate=99999999999999999999k"},
       "tarnik: --pin-rate: '99999999999999999999k' is faster than the device's timing allows: "
       "at most 1M line states a second\n"},
      {{"id", "--pin-rate=0"},
       "tarnik: --pin-rate: a pin rate of 0 never changes the lines; give line states a second, "
       "e.g. 100k, 1M or 10000 (k: thousands, M: millions)\n"},
      {{"id", "--pin-rate=1.5k"},
       "tarnik: --pin-rate: not a pin rate: '1.5k'; give line states a second, e.g. 100k, 1M or "
       "10000 (k: thousands, M: millions)\n"},
      {{"id", "--pin-rate=100K"},
       "tarnik: --pin-rate: not a pin rate: '100K'; give line states a second, e.g. 100k, 1M or "
       "10000 (k: thousands, M: millions)\n"},
      {{"id", "--pin-rate="},
       "tarnik: --pin-rate: not a pin rate: ''; give line states a second, e.g. 100k, 1M or "
       "10000 (k: thousands, M: millions)\n"},
      {{"ports", "--pin-rate=100k"}, "tarnik: --pin-rate does not go with ports\n"},
  };
  for (const UsageCase& c : cases) {
    std::string line;
    for (const std::string& a : c.args)
      line += " " + a;
    SCOPED_TRACE("tarnik" + line);
    ScratchDir dir;
    // The design file exists, so a refusal can't be due to a missing file, and the check at the
    // end can see that nothing was added beside it.
    write_file(dir.file("d.jed"), kJedec);
    const ProgramRun run = tarnik(dir, c.args);
    // args[0] is read further down only when --json was found, so the case with no arguments never
    // gets there.
    if (std::find(c.args.begin(), c.args.end(), "--json") == c.args.end()) {
      EXPECT_EQ(run.out, "");
    } else {
      const json object = json::parse(run.out);
      EXPECT_EQ(object.at("result"), "usage");
      EXPECT_EQ(object.at("exit_code"), 2);
      // The expected text starts with the 8 characters of `tarnik: `, which the object leaves out,
      // and ends with a newline, which the object lacks.
      EXPECT_EQ(object.at("error").get<std::string>() + "\n", c.err.substr(8));
      // When the option comes first, the command after it is the unknown `flash`, so there is no
      // command to name. In the other JSON cases the first argument is a valid command and must be
      // given even though its use was wrong.
      if (c.args[0] == "--json") {
        EXPECT_TRUE(object.at("command").is_null());
      } else {
        EXPECT_EQ(object.at("command"), c.args[0]);
      }
    }
    EXPECT_EQ(run.err, c.err + kTryHelp);
    EXPECT_EQ(run.exit_code, 2);
    // No tarnik.sim either: the virtual board was not created, so the error was found before any
    // port was opened.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"d.jed"}) << "no board, no file";
  }
}

TEST(TarnikCommandLine, HelpAndVersion) {
  ScratchDir dir;
  const ProgramRun help = tarnik(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  const std::vector<std::string> lines = lines_of(help.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Usage: tarnik COMMAND [OPTION]... [FILE]");
  // 79 characters leave a terminal of 80 columns one to spare, so no line wraps.
  for (const std::string& line : lines)
    EXPECT_LE(line.size(), 79u) << "fits a terminal: " << line;
  // Asks for a line end and two blanks before the name and a blank after it. A short name such as
  // id would otherwise be found inside other words.
  for (const char* command :
       {"program FILE", "verify FILE", "read OUT", "erase", "blank-check", "id", "ports", "doctor"})
    EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
  for (const char* option :
       {"--port=PORT", "--pin-rate=RATE", "--quiet", "--verbose", "--trace=FILE", "--log=FILE",
        "--json", "--force", "--ues=TEXT", "--format=jed|isp", "--secure", "--version",
        "TARNIK_PORT1", "TARNIK_PIN_RATE", "man tarnik-ports", "Exit status: 0"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;

  struct CommandHelp {
    std::string command;
    std::string usage;
    std::vector<std::string> options;  // those it takes
    // Options that belong to other commands. Listing them in this command's help would promise
    // something the command line refuses.
    std::vector<std::string> not_options;
  };
  const std::vector<CommandHelp> commands = {
      {"program",
       "Usage: tarnik program [OPTION]... FILE",
       {"--port", "--pin-rate", "--force", "--ues", "--secure", "--trace", "--log", "--json"},
       {"--format"}},
      {"read",
       "Usage: tarnik read [OPTION]... OUT",
       {"--format", "--port"},
       {"--secure", "--force"}},
      {"ports",
       "Usage: tarnik ports [OPTION]...",
       {"--json"},
       {"--port", "--pin-rate", "--trace", "--log"}},
      {"doctor",
       "Usage: tarnik doctor [OPTION]...",
       {"--port", "--json", "-v, --verbose"},
       {"--trace", "--log", "--force", "--ues"}},
  };
  for (const CommandHelp& c : commands) {
    SCOPED_TRACE(c.command);
    // Help can be asked for on either side of the command, and both orders must give the same
    // page.
    for (const std::vector<std::string>& args : {std::vector<std::string>{c.command, "--help"},
                                                 std::vector<std::string>{"--help", c.command}}) {
      const ProgramRun run = tarnik(dir, args);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(lines_of(run.out).at(0), c.usage);
      for (const std::string& line : lines_of(run.out))
        EXPECT_LE(line.size(), 79u) << "fits a terminal: " << line;
      for (const std::string& o : c.options)
        EXPECT_NE(run.out.find("  " + o), std::string::npos) << o;
      // The two blanks in front mark an entry in the list of options. A mention inside a sentence,
      // after a single blank, is not counted.
      for (const std::string& o : c.not_options)
        EXPECT_EQ(run.out.find("  " + o), std::string::npos) << o;
    }
  }
  const ProgramRun version = tarnik(dir, {"--version"});
  EXPECT_EQ(version.out, "tarnik (TARNIK tools) 1.0\n");
  EXPECT_EQ(version.exit_code, 0);
  // Neither help nor version may leave a file, not even a board; the one directory is used for all
  // the runs above, so this covers each of them.
  EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(TarnikCommandLine, PortTroubleIsExitStatus2) {
  // A board that can't be had is the virtual board's "no port".
  struct TroubleCase {
    std::string what;
    std::string board_text;
    // True has another holder keep the board during the run. The message for that case is left
    // empty in the table, which below means that some message must appear, whatever its wording.
    bool held;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<TroubleCase> cases = {
      {"a malformed board file",
       "port 0x379\n",
       false,
       {"id"},
       "tarnik: tarnik.sim:1: bad port '0x379' (0x3BC, 0x378 or 0x278)\n"},
      {"a board held by another program", "", true, {"erase"}, ""},
      {"--port=ftdi on the virtual board",
       "",
       false,
       {"id", "--port=ftdi"},
       "tarnik: --port: the virtual board hangs on a parallel port: use 0, 1 or 2 (tarnik.sim's "
       "port line says which)\n"},
  };
  for (const TroubleCase& c : cases) {
    for (const bool as_json : {false, true}) {
      SCOPED_TRACE(c.what + (as_json ? ", --json" : ""));
      ScratchDir dir;
      if (!c.board_text.empty())
        write_file(dir.file("tarnik.sim"), c.board_text);
      // Lives to the end of this round, so the board is still held while tarnik runs.
      BoardHolder holder(c.held ? dir.path() : "");
      std::vector<std::string> args = c.args;
      if (as_json)
        args.push_back("--json");
      const ProgramRun run = tarnik(dir, args);
      EXPECT_EQ(run.exit_code, 2) << run.err;
      if (!c.err.empty())
        EXPECT_EQ(run.err, c.err);
      else
        EXPECT_NE(run.err, "");
      // A board file that can't be read is left for the user to mend, not replaced by a blank one,
      // and a board that is held is not written to.
      EXPECT_EQ(read_file(dir.file("tarnik.sim")), c.board_text);
      if (!as_json) {
        EXPECT_EQ(run.out, "");
        continue;
      }
      // A script still gets its object, however the run ended.
      const std::vector<std::string> lines = lines_of(run.out);
      ASSERT_EQ(lines.size(), 1u) << run.out;
      const json object = json::parse(lines[0]);
      EXPECT_EQ(object.at("result"), "trouble");
      EXPECT_EQ(object.at("exit_code"), 2);
      EXPECT_EQ(object.at("command"), c.args[0]);
    }
  }
}

// The pin rate: a device whose SDI needs 5 us before each clock edge
// fails its verify at the most rate and programs at 100k, set by the
// option or by TARNIK_PIN_RATE (the option wins); -v and --json tell the
// rate. A rate the variable can't give is trouble before any line is
// driven, the board file untouched.
TEST(TarnikCommandLine, APinRateSlowsTheLinesForASlowDevice) {
  sim::BoardState slow;
  slow.sdi_setup_us = 5;
  // The full state expected after a good run: the design in place and the device as slow as
  // before, since the setup time belongs to the device and programming must not change it.
  sim::BoardState slow_programmed = kProgrammed;
  slow_programmed.sdi_setup_us = 5;
  // The device needs 5 us. The most rate, 1M, gives a state of 1 us and must fail, while 100k
  // gives 10 us. The 200k case gives exactly 5 us, just enough, and its variable asks for 1M: if
  // the variable won, the verify would fail, so exit 0 proves that the option does.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exit_code;
    long pin_rate;        // in --json
    const char* verbose;  // -v's line
  } cases[] = {
      {"the most rate",
       {},
       {},
       1,
       1000000,
       "tarnik: pin rate: 1M line states a second at most, the most ("},
      {"--pin-rate",
       {"--pin-rate=100k"},
       {},
       0,
       100000,
       "tarnik: pin rate: 100k line states a second at most ("},
      {"TARNIK_PIN_RATE",
       {},
       {"TARNIK_PIN_RATE=100000"},
       0,
       100000,
       "tarnik: pin rate: 100k line states a second at most, as TARNIK_PIN_RATE says ("},
      {"--pin-rate over TARNIK_PIN_RATE",
       {"--pin-rate=200k"},
       {"TARNIK_PIN_RATE=1M"},
       0,
       200000,
       "tarnik: pin rate: 200k line states a second at most ("},
      {"an empty TARNIK_PIN_RATE",
       {},
       {"TARNIK_PIN_RATE="},
       1,
       1000000,
       "tarnik: pin rate: 1M line states a second at most, the most ("},
  };
  for (const auto& c : cases) {
    for (const bool as_json : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (as_json ? ", --json" : ", -v"));
      ScratchDir dir;
      write_file(dir.file("d.jed"), kJedec);
      write_file(dir.file("tarnik.sim"), sim::format_board_file(slow));
      std::vector<std::string> args = {"program", as_json ? "--json" : "-v", "d.jed"};
      // Goes in after the command and before --json or -v, so the design file stays the last
      // argument.
      args.insert(args.begin() + 1, c.args.begin(), c.args.end());
      std::vector<std::string> env = kEnvironment;
      // Added to the usual environment and not put in its place, so these runs differ from the
      // others by the rate alone.
      env.insert(env.end(), c.env.begin(), c.env.end());
      const ProgramRun run =
          run_program(sim_program("tarnik"), args, dir.path(), "tarnik", -1, env);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
      const sim::BoardState after = board_in(dir);
      if (c.exit_code == 0) {
        EXPECT_EQ(after, slow_programmed);
      } else {
        // The run must fail for the reason meant here: the virtual board saw lines move too early,
        // and the verify noticed. A failure for any other reason would not satisfy both checks.
        EXPECT_GT(after.violations, 0u);
        EXPECT_NE(run.err.find("did not verify"), std::string::npos) << run.err;
      }
      if (as_json) {
        EXPECT_EQ(json::parse(lines_of(run.out).at(0)).at("pin_rate"), c.pin_rate) << run.out;
      } else {
        EXPECT_NE(run.err.find(c.verbose), std::string::npos) << run.err;
      }
    }
  }

  // No number, a rate that never moves the lines, and one beyond the most: the option refuses the
  // same kinds of value. The message must start with the variable's name, so the user looks there
  // and not at the command line.
  for (const char* value : {"fast", "0", "2M"}) {
    SCOPED_TRACE(value);
    ScratchDir dir;
    write_file(dir.file("tarnik.sim"), sim::format_board_file(slow));
    std::vector<std::string> env = kEnvironment;
    env.push_back(std::string("TARNIK_PIN_RATE=") + value);
    const ProgramRun run =
        run_program(sim_program("tarnik"), {"erase"}, dir.path(), "tarnik", -1, env);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("tarnik: TARNIK_PIN_RATE: ", 0), 0u) << run.err;
    // One line only: a bad variable is no error of the command line, so the pointer to --help is
    // left out.
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    // The command was erase, so a run that went on with some default rate would be able to change
    // the board; its text must be the same as before.
    EXPECT_EQ(read_file(dir.file("tarnik.sim")), sim::format_board_file(slow));
  }
}

TEST(TarnikCommandLine, TraceRecordsThePinsOfTheRun) {
  ScratchDir dir;
  const ProgramRun run = tarnik(dir, {"id", "--trace=pins.txt"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> pins = lines_of(read_file(dir.file("pins.txt")));
  // The id exchange as trk_prog.dbg has it, then the whole read.
  const std::vector<std::string> id = {"0", "4", "4", "6", "4", "0", "4", "4", "6", "4", "0"};
  // Makes the slice of 11 lines below valid, and asks for more than the id exchange, as the read
  // of the device has to follow it.
  ASSERT_GT(pins.size(), 36u);
  EXPECT_EQ(std::vector<std::string>(pins.begin(), pins.begin() + 11), id);
  // Each line is one digit from 0 to 7, the levels of three pins as one number. ASSERT stops at
  // the first bad line, so a broken trace does not give a message for each line.
  for (const std::string& pin : pins)
    ASSERT_TRUE(pin.size() == 1 && pin[0] >= '0' && pin[0] <= '7') << pin;

  // A trace that can't be written is trouble before any line is driven,
  // and so is one that would replace the design file.
  const ProgramRun refused = tarnik(dir, {"erase", "--trace=no/pins.txt"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err, "tarnik: no/pins.txt: No such file or directory\n");
  write_file(dir.file("d.jed"), kJedec);
  // The two names differ in spelling but lead to the same file, so comparing the names as text
  // would not be enough. Opening the trace first would have emptied the design before it was read.
  const ProgramRun over_input = tarnik(dir, {"program", "d.jed", "--trace=./d.jed"});
  EXPECT_EQ(over_input.exit_code, 2);
  EXPECT_EQ(over_input.err, "tarnik: ./d.jed: the same file as the input d.jed\n");
  EXPECT_EQ(read_file(dir.file("d.jed")), kJedec);
  // The erase and the program were both refused before the board was used. A design on it would
  // mean that the refusal came too late.
  EXPECT_EQ(board_in(dir), kBlank) << "not programmed: only the id run above touched the board";
}

}  // namespace
