// Outputs, links, the board lock, the pin trace, signals and messages,
// tried as a user would (some as root, some as the unprivileged user
// nobody): each row is the files and links before, the command, both
// streams, the exit code, and every file after with its bytes, owner, mode
// and link count; no temporary is left.
//
// The signal runs hold the program at a known point: the pin trace or an
// output is a FIFO that the test reads, or doesn't, so the program can go
// no further than the test lets it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"
#include "sim_designs.h"
#include "text_lines.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// A file after the run. Unset fields are not checked.
struct After {
  std::string name;
  std::optional<std::string> bytes{};  // exactly these
  std::vector<std::string> has{};      // these pieces, in order, the first at the start
  long uid = -1;
  int mode = -1;
  int links = -1;
  bool symlink = false;              // the name is still a symbolic link
  std::vector<std::string> lacks{};  // none of these anywhere
};

struct Row {
  std::string what;
  Files files;         // made before the run
  std::string before;  // then this shell text, in the directory (links, owners, modes)
  std::string program;
  // The command, as bash text; PROG stands for the program run under its
  // own name, NOBODY for it run as the user nobody.
  std::string command;
  std::optional<std::string> out;    // standard output exactly
  std::vector<std::string> out_has;  // or these pieces, in order
  std::string err;                   // the error stream exactly
  int exit_code;
  std::vector<std::string> left;  // every name afterwards, subdirectories' as dir/name, sorted
  std::vector<After> after{};
};

constexpr long kNobody = 65534;

const std::string& design() {
  static const std::string bytes = design_file(16, 781);
  return bytes;
}

const std::string& design_jedec() {
  static const std::string text = jedec_file(design());
  return text;
}

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), to), at += to.size();
  return text;
}

std::string shell_command(const Row& row) {
  std::string text = replaced_all(row.command, "NOBODY",
                                  "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$1\"");
  return replaced_all(text, "PROG", "exec -a " + row.program + " \"$1\"");
}

std::vector<std::string> names_under(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(entry.path().string().substr(dir.size() + 1));
  std::sort(names.begin(), names.end());
  return names;
}

void check_after(const std::string& dir, const After& file) {
  SCOPED_TRACE(file.name);
  const std::string path = dir + "/" + file.name;
  struct stat status {};
  ASSERT_EQ(lstat(path.c_str(), &status), 0) << "missing";
  EXPECT_EQ(S_ISLNK(status.st_mode), file.symlink);
  if (!file.symlink) {
    ASSERT_EQ(stat(path.c_str(), &status), 0);
  }
  // Only what is to be checked is read: a link may lead to a stream.
  const std::string bytes =
      file.bytes || !file.has.empty() || !file.lacks.empty() ? read_file(path) : "";
  if (file.bytes) {
    EXPECT_TRUE(bytes == *file.bytes) << "not as it should be: " << bytes.substr(0, 300);
  }
  std::size_t from = 0;
  for (const std::string& piece : file.has) {
    const std::size_t at = bytes.find(piece, from);
    if (&piece == &file.has.front()) {
      EXPECT_EQ(at, 0u) << "must start with " << piece;
    }
    EXPECT_NE(at, std::string::npos) << "missing: " << piece;
    from = at == std::string::npos ? from : at + piece.size();
  }
  for (const std::string& piece : file.lacks) {
    EXPECT_EQ(bytes.find(piece), std::string::npos) << "holds " << piece;
  }
  if (file.uid >= 0) {
    EXPECT_EQ(static_cast<long>(status.st_uid), file.uid);
    EXPECT_EQ(static_cast<long>(status.st_gid), file.uid) << "group";
  }
  if (file.mode >= 0) {
    EXPECT_EQ(static_cast<int>(status.st_mode & 07777), file.mode);
  }
  if (file.links >= 0) {
    EXPECT_EQ(static_cast<int>(status.st_nlink), file.links);
  }
}

const std::string kConvertBanner = "strmtofuse: version 1.0 -- TARNIK ISP to JEDEC Conversion\n";
const std::string kBackBanner = "fusetostrm: version 1.0 -- TARNIK Jedec to ISP Conversion\n";
const std::string kComplete = "\n Conversion Complete \n";
const std::string kProgrammed = "\n Device programmed and verified! \n";

std::vector<Row> rows() {
  const std::string isp = design();
  const std::string jed = design_jedec();
  const std::string log = "earlier\n";
  const std::string long_name(250, 'n');
  const std::string blank_row_44 = "row 44 FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n";
  const std::string same_as_input = "ERROR OPENING OUTPUT FILE: the same file as the input ";
  // clang-format off
  return {
    // Outputs: which name a program writes through, and what it never writes over.
    // A name of the program's own stream is written through it.
    {"/dev/stdout appended to a log", {{"a.isp", isp}, {"log.txt", log}}, "", "strmtofuse",
     "PROG a.isp /dev/stdout >> log.txt", "", {}, "", 0, {"a.isp", "log.txt"},
     {{"log.txt", log + kConvertBanner + jed + kComplete}}},
    {"/dev/stderr appended to a log", {{"a.isp", isp}, {"log.txt", log}}, "", "strmtofuse",
     "PROG a.isp /dev/stderr 2>> log.txt", kConvertBanner + kComplete, {}, "", 0,
     {"a.isp", "log.txt"}, {{"log.txt", log + jed}}},
    {"/dev/fd/3 appended to a log", {{"a.isp", isp}, {"log.txt", log}}, "", "strmtofuse",
     "PROG a.isp /dev/fd/3 3>> log.txt", kConvertBanner + kComplete, {}, "", 0,
     {"a.isp", "log.txt"}, {{"log.txt", log + jed}}},
    {"/proc/self/fd/3 appended to a log", {{"a.isp", isp}, {"log.txt", log}}, "", "strmtofuse",
     "PROG a.isp /proc/self/fd/3 3>> log.txt", kConvertBanner + kComplete, {}, "", 0,
     {"a.isp", "log.txt"}, {{"log.txt", log + jed}}},
    {"a link to /dev/stdout", {{"a.isp", isp}, {"log.txt", log}}, "ln -s /dev/stdout out.jed",
     "strmtofuse", "PROG a.isp out.jed >> log.txt", "", {}, "", 0, {"a.isp", "log.txt", "out.jed"},
     {{"log.txt", log + kConvertBanner + jed + kComplete}, {"out.jed", {}, {}, -1, -1, -1, true}}},
    {"trk_read onto /dev/stdout", {{"log.txt", log}}, "", "trk_read",
     "PROG /dev/stdout >> log.txt", "", {}, "", 0, {"log.txt", "tarnik.sim"},
     {{"log.txt", {}, {log + "trk_read: version 1.0 -- TARNIK Read\n\nDevice type: tarnik\n",
                       "\nispStream written to output file /dev/stdout\n"}}}},
    {"trk_map's picture onto /dev/stdout", {{"a.isp", isp}, {"log.txt", log}}, "", "trk_map",
     "PROG --svg=/dev/stdout a.isp >> log.txt", "", {}, "", 0, {"a.isp", "log.txt"},
     {{"log.txt", {}, {log + "<?xml", "</svg>\n"}}}},
    // An output that is an input is refused, the input untouched.
    {"strmtofuse onto its input", {{"a.isp", isp}}, "", "strmtofuse", "PROG a.isp a.isp",
     kConvertBanner, {}, same_as_input + "a.isp\n", 1, {"a.isp"}, {{"a.isp", isp}}},
    {"fusetostrm onto its input", {{"a.jed", jed}}, "", "fusetostrm", "PROG a.jed a.jed",
     kBackBanner, {}, same_as_input + "a.jed\n", 1, {"a.jed"}, {{"a.jed", jed}}},
    {"an output that is a hard link of the input", {{"a.isp", isp}}, "ln a.isp b.jed",
     "strmtofuse", "PROG a.isp b.jed", kConvertBanner, {}, same_as_input + "a.isp\n", 1,
     {"a.isp", "b.jed"}, {{"a.isp", isp, {}, -1, -1, 2}}},
    {"an output that is a link to the input", {{"a.isp", isp}}, "ln -s a.isp c.jed",
     "strmtofuse", "PROG a.isp c.jed", kConvertBanner, {}, same_as_input + "a.isp\n", 1,
     {"a.isp", "c.jed"}, {{"a.isp", isp, {}, -1, -1, 1}, {"c.jed", {}, {}, -1, -1, -1, true}}},
    {"trk_map's picture onto its input", {{"b.jed", jed}}, "", "trk_map", "PROG --svg=b.jed b.jed",
     "", {}, "trk_map: b.jed: the same file as the input b.jed\n", 2, {"b.jed"}, {{"b.jed", jed}}},
    {"trk_map's --svg as a separate word", {{"a.jed", jed}, {"b.isp", isp}}, "", "trk_map",
     "PROG --svg a.jed b.isp", "", {},
     "trk_map: --svg takes its file name as --svg=OUT\nTry 'trk_map --help' for more information.\n",
     2, {"a.jed", "b.isp"}, {{"a.jed", jed}}},
    // Owner, group and links.
    {"root replaces a file of nobody", {{"a.isp", isp}, {"n.jed", "old"}},
     "chown 65534:65534 n.jed; chmod 600 n.jed", "strmtofuse", "PROG a.isp n.jed",
     kConvertBanner + kComplete, {}, "", 0, {"a.isp", "n.jed"},
     {{"n.jed", jed, {}, kNobody, 0600, 1}}},
    {"a file with a second link is written in place", {{"a.isp", isp}, {"out.jed", "old"}},
     "ln out.jed other.jed", "strmtofuse", "PROG a.isp out.jed", kConvertBanner + kComplete, {},
     "", 0, {"a.isp", "other.jed", "out.jed"}, {{"other.jed", jed, {}, 0, -1, 2}}},
    {"nobody writes root's file it may write: in place, still root's", {{"a.isp", isp},
     {"r.jed", "old"}}, "chmod 777 .; chmod 644 a.isp; chmod 666 r.jed", "strmtofuse",
     "NOBODY a.isp r.jed", {}, {kComplete}, "", 0, {"a.isp", "r.jed"},
     {{"r.jed", jed, {}, 0, 0666, 1}}},
    // A file-size limit is a write failure.
    {"strmtofuse under ulimit -f 2", {{"a.isp", isp}, {"big.jed", "old"}}, "", "strmtofuse",
     "ulimit -f 2; PROG a.isp big.jed", kConvertBanner, {},
     "ERROR WRITING OUTPUT FILE: File too large\n", 1, {"a.isp", "big.jed"}, {{"big.jed", "old"}}},
    {"trk_map's picture under ulimit -f 2", {{"a.isp", isp}}, "", "trk_map",
     "ulimit -f 2; PROG --svg=p.svg a.isp", "", {}, "trk_map: p.svg: File too large\n", 2,
     {"a.isp"}, {}},
    // The longest names.
    {"a 250-byte name, made and replaced", {{"a.isp", isp}}, "", "strmtofuse",
     "(PROG a.isp " + long_name + " >/dev/null) && PROG a.isp " + long_name, kConvertBanner + kComplete,
     {}, "", 0, {"a.isp", long_name}, {{long_name, jed}}},
    // A directory that may be written and searched but not read.
    {"the board in a directory of mode 333", {{"w/a.isp", isp}},
     "chmod 711 .; chmod 644 w/a.isp; chmod 333 w", "trk_prog", "cd w && NOBODY a.isp", {},
     {kProgrammed}, "", 0, {"w", "w/a.isp", "w/tarnik.sim"},
     {{"w/tarnik.sim", {}, {"# virtual TARNIK board"}, kNobody}}},
    // Every output of a run meets the same guards before a line is
    // driven: never the board file under any name, never an input, never
    // another output of the run.
    {"tarnik's trace onto the board file", {{"a.jed", jed}}, "", "tarnik",
     "PROG program a.jed --trace=tarnik.sim", "", {},
     "tarnik: tarnik.sim: tarnik.sim holds the virtual board\n", 2, {"a.jed"}, {}},
    {"tarnik's trace onto a link to the board file", {{"tarnik.sim", "id 8\n"}},
     "ln -s tarnik.sim t.dbg", "tarnik", "PROG erase --trace=t.dbg", "", {},
     "tarnik: t.dbg: tarnik.sim holds the virtual board\n", 2, {"t.dbg", "tarnik.sim"},
     {{"tarnik.sim", "id 8\n"}}},
    {"tarnik read onto the board file", {{"tarnik.sim", "id 8\n"}}, "", "tarnik",
     "PROG read tarnik.sim --format=isp", "", {},
     "tarnik: tarnik.sim: tarnik.sim holds the virtual board\n", 2, {"tarnik.sim"},
     {{"tarnik.sim", "id 8\n", {}, -1, -1, 1}}},
    {"tarnik read onto a hard link of the board file", {{"tarnik.sim", "id 8\n"}},
     "ln tarnik.sim out.isp", "tarnik", "PROG read out.isp", "", {},
     "tarnik: out.isp: tarnik.sim holds the virtual board\n", 2, {"out.isp", "tarnik.sim"},
     {{"tarnik.sim", "id 8\n", {}, -1, -1, 2}}},
    {"tarnik read onto its own trace", {}, "", "tarnik", "PROG read out.isp --trace=out.isp", "",
     {}, "tarnik: out.isp: the same file as the pin trace out.isp\n", 2, {"out.isp"},
     {{"out.isp", ""}}},
    {"tarnik read onto a link to its own trace", {}, "ln -s out.isp t.dbg", "tarnik",
     "PROG read out.isp --trace=t.dbg", "", {},
     "tarnik: out.isp: the same file as the pin trace t.dbg\n", 2, {"out.isp", "t.dbg"},
     {{"out.isp", ""}}},
    {"trk_prog.dbg as a hard link of the input", {{"a.isp", isp}}, "ln a.isp trk_prog.dbg",
     "trk_prog", "PROG a.isp r", {}, {kProgrammed},
     "trk_prog.dbg: the same file as the input a.isp: no pin trace is written\n", 0,
     {"a.isp", "tarnik.sim", "trk_prog.dbg"}, {{"a.isp", isp, {}, -1, -1, 2}}},
    {"trk_prog.dbg as a hard link of the board file", {{"a.isp", isp}, {"tarnik.sim", "id 8\n"}},
     "ln tarnik.sim trk_prog.dbg", "trk_prog", "PROG a.isp r", {}, {kProgrammed},
     "trk_prog.dbg: tarnik.sim holds the virtual board: no pin trace is written\n", 0,
     {"a.isp", "tarnik.sim", "trk_prog.dbg"},
     {{"tarnik.sim", {}, {"# virtual TARNIK board", "row 44 "}, -1, -1, 2}}},
    {"trk_read's line escapes the name", {}, "", "trk_read", "PROG $'x\\e]0;PWNED\\a\\e[2J.isp'",
     {}, {"\nispStream written to output file x\\x1b]0;PWNED\\x07\\x1b[2J.isp\n"}, "", 0,
     {"tarnik.sim", "x\x1b]0;PWNED\a\x1b[2J.isp"}, {}},
    {"tarnik read onto /dev/fd/3", {{"a.isp", isp}}, "", "tarnik",
     "(PROG program a.isp >/dev/null) && PROG read /dev/fd/3 --format=isp 3>fd3.out", {},
     {"read the device into /dev/fd/3\n"}, "", 0, {"a.isp", "fd3.out", "tarnik.sim"},
     {{"fd3.out", isp}}},
    {"tarnik read onto a closed standard output", {}, "", "tarnik",
     "PROG read - --format=isp >&-", "", {}, "tarnik: standard output: Bad file descriptor\n", 2,
     {"tarnik.sim"}, {}},
    // A standard stream closed when the program began is no place for a
    // file it opens: no output, trace or board becomes descriptor 0, 1 or 2.
    {"strmtofuse with standard output closed: its lines never reach the output",
     {{"a.isp", isp}}, "", "strmtofuse", "PROG a.isp out.jed >&-", "", {}, "", 0,
     {"a.isp", "out.jed"}, {{"out.jed", jed}}},
    {"trk_prog with standard output closed: its lines never reach the trace", {{"a.isp", isp}},
     "", "trk_prog", "PROG a.isp r >&-", "", {}, "", 0, {"a.isp", "tarnik.sim", "trk_prog.dbg"},
     {{"trk_prog.dbg", {}, {}, -1, -1, -1, false, {"programmed", "TARNIK"}}}},
    {"tarnik's messages with the error stream closed never reach the trace", {{"a.isp", isp}},
     "", "tarnik", "PROG program a.isp -v --trace=t.dbg 2>&-", {}, {"programmed and verified"},
     "", 0, {"a.isp", "t.dbg", "tarnik.sim"},
     {{"t.dbg", {}, {}, -1, -1, -1, false, {"tarnik", "Erased"}}}},
    // Both closed: the trace, opened first, once became descriptor 2 and
    // took every message; the result line still can't be shown (exit 2).
    {"tarnik's messages with both streams closed never reach the trace", {{"a.isp", isp}}, "",
     "tarnik", "PROG program a.isp -v --trace=t.dbg >&- 2>&-", "", {}, "", 2,
     {"a.isp", "t.dbg", "tarnik.sim"},
     {{"t.dbg", {}, {"0\n"}, -1, -1, -1, false, {"tarnik", "Erased"}},
      {"tarnik.sim", {}, {"# virtual TARNIK board", "\nrow 44 "}}}},
    {"tarnik read with standard output closed says so, the output holding the device only", {},
     "", "tarnik", "PROG read out.isp >&-", "", {},
     "tarnik: standard output: Bad file descriptor\n", 2, {"out.isp", "tarnik.sim"},
     {{"out.isp", {}, {}, -1, -1, -1, false, {"read the device"}}}},
    {"a converter's output onto the board file", {{"a.isp", isp}, {"tarnik.sim", "id 8\n"}}, "",
     "strmtofuse", "PROG a.isp tarnik.sim", kConvertBanner, {},
     "ERROR OPENING OUTPUT FILE: tarnik.sim holds the virtual board\n", 1, {"a.isp", "tarnik.sim"},
     {{"tarnik.sim", "id 8\n"}}},

    // The board file: its lock, and links to it.
    // The lock is on the board file where it lies (here held by the
    // flock a program takes on it; two programs at once are tried below).
    {"a board reached through a link, held in its own directory", {{"a.isp", isp}},
     "mkdir boards w; printf 'id 8\\n' > boards/b.sim; ln -s ../boards/b.sim w/tarnik.sim",
     "trk_prog", "cd w && flock -n ../boards/b.sim bash -c \"exec -a trk_prog '$1' ../a.isp\"", {},
     {"\nProgramming.... Please wait. \n"},
     "tarnik.sim: another program is using this board; try again when it has ended\n", 1,
     {"a.isp", "boards", "boards/b.sim", "w", "w/tarnik.sim"}, {{"boards/b.sim", "id 8\n"}}},
    {"a dangling board link made where it points", {{"a.isp", isp}},
     "mkdir boards w; ln -s ../boards/new.sim w/tarnik.sim", "trk_prog", "cd w && PROG ../a.isp",
     {}, {kProgrammed}, "", 0, {"a.isp", "boards", "boards/new.sim", "w", "w/tarnik.sim"},
     {{"boards/new.sim", {}, {"# virtual TARNIK board", "row 44 "}}, {"w/tarnik.sim", {}, {}, -1, -1, -1, true}}},
    // A dangling link to the board file is no output.
    {"a dangling link to the board as the output", {}, "ln -s tarnik.sim out.isp", "trk_read",
     "PROG out.isp", {}, {"\nDevice type: tarnik\n"},
     "ERROR OPENING OUTPUT FILE: tarnik.sim holds the virtual board\n", 1,
     {"out.isp", "tarnik.sim"},
     {{"tarnik.sim", {}, {"# virtual TARNIK board", blank_row_44}}, {"out.isp", {}, {}, -1, -1, -1, true}}},

    // The pin trace, and tarnik's end.
    // The pin trace file.
    {"a planted link named trk_prog.dbg is not followed", {{"a.isp", isp}, {"victim", "mine"}},
     "ln -s victim trk_prog.dbg", "trk_prog", "PROG a.isp r", {}, {kProgrammed},
     "trk_prog.dbg is a symbolic link, which is not followed: no pin trace is written\n", 0,
     {"a.isp", "tarnik.sim", "trk_prog.dbg", "victim"},
     {{"victim", "mine"}, {"trk_prog.dbg", {}, {}, -1, -1, -1, true}}},
    {"a run refused for a held board keeps the trace there", {{"a.isp", isp},
     {"trk_prog.dbg", "7\n3\n"}}, "", "trk_prog", "flock -n tarnik.sim bash -c \"exec -a trk_prog '$1' a.isp r\"",
     {}, {}, "tarnik.sim: another program is using this board; try again when it has ended\n"
     "trk_prog.dbg: left as it is: another program holds the port or the board, and the trace "
     "is its run's\n", 1,
     {"a.isp", "tarnik.sim", "trk_prog.dbg"}, {{"trk_prog.dbg", "7\n3\n"}}},
    {"tarnik refused for a held board keeps the trace there", {{"t.dbg", "7\n3\n"}}, "",
     "tarnik", "flock -n tarnik.sim bash -c \"exec -a tarnik '$1' erase --trace=t.dbg\"", "", {},
     "tarnik: tarnik.sim: another program is using this board; try again when it has ended\n"
     "tarnik: t.dbg: left as it is: another program holds the port or the board, and the "
     "trace is its run's\n", 2, {"t.dbg", "tarnik.sim"}, {{"t.dbg", "7\n3\n"}}},
    {"tarnik that drives no line leaves an empty trace", {{"t.dbg", "7\n3\n"}}, "", "tarnik",
     "PROG program missing.jed --trace=t.dbg", "", {},
     "tarnik: missing.jed: No such file or directory\n", 2, {"t.dbg"}, {{"t.dbg", ""}}},
    {"a run that drives no line leaves an empty trace", {{"trk_prog.dbg", "7\n3\n"}}, "",
     "trk_prog", "PROG missing.isp r", {}, {},
     "ERROR OPENING SOURCE FILE: No such file or directory\n", 1, {"trk_prog.dbg"},
     {{"trk_prog.dbg", ""}}},
    {"a trace that can't be written is said", {{"a.isp", isp}}, "mknod trk_prog.dbg c 1 7",
     "trk_prog", "PROG a.isp r", {}, {kProgrammed},
     "trk_prog.dbg: pin trace lines could not be written: No space left on device\n", 0,
     {"a.isp", "tarnik.sim", "trk_prog.dbg"}, {}},
    {"a trace past a file-size limit is said, the old trace kept",
     {{"a.isp", isp}, {"trk_prog.dbg", "7\n3\n"}}, "", "trk_prog", "ulimit -f 8; PROG a.isp r",
     {}, {kProgrammed}, "trk_prog.dbg: pin trace lines could not be written: File too large\n", 0,
     {"a.isp", "tarnik.sim", "trk_prog.dbg"}, {{"trk_prog.dbg", "7\n3\n"}}},
    {"an old trace is replaced by the new run's", {{"a.isp", isp}, {"trk_prog.dbg",
     std::string(300000, '7')}}, "", "trk_prog", "PROG a.isp r", {}, {kProgrammed}, "", 0,
     {"a.isp", "tarnik.sim", "trk_prog.dbg"}, {{"trk_prog.dbg", {}, {"0\n"}}}},
    // The end of a tarnik run: its JSON object's exit code is the process's,
    // and no temporary is left, whatever went wrong at the end.
    // The erase reads the device back: its trace is past the limit too.
    {"tarnik with its board past a file-size limit", {}, "", "tarnik",
     "ulimit -f 1; PROG erase --json --trace=t.dbg", {}, {"\"exit_code\":2,", "\"error\":"},
     "tarnik: tarnik.sim: board not written back: cannot write tarnik.sim: File too large\n"
     "tarnik: t.dbg: File too large\n",
     2, {}, {}},
    // A reader that went away (SIGPIPE at the result): the run ended
    // first, so the board holds the secured device.
    {"tarnik with its standard output a pipe nobody reads", {{"a.jed", jed}}, "mkfifo p",
     "tarnik", "exec 4<>p 5>p 4<&-; rm p; PROG program a.jed --secure --json >&5", "", {}, "",
     128 + SIGPIPE, {"a.jed", "tarnik.sim"},
     {{"tarnik.sim", {}, {"# virtual TARNIK board", "\nsecured 1\n", "\nrow 44 "}}}},
    {"tarnik with its trace past a file-size limit", {{"a.isp", isp}}, "", "tarnik",
     "ulimit -f 3; PROG program a.isp --trace=p.dbg --json", {},
     {"\"result\":\"programmed\",\"exit_code\":2,", "\"error\":\"p.dbg: File too large\""},
     "tarnik: p.dbg: File too large\n", 2, {"a.isp", "tarnik.sim"}, {}},
    {"tarnik read on a board file it can't load", {{"tarnik.sim", "bogus\n"}}, "", "tarnik",
     "PROG read out.isp --json", {}, {"\"result\":\"trouble\",\"exit_code\":2,"},
     "tarnik: tarnik.sim:1: unknown keyword 'bogus'\n", 2, {"tarnik.sim"}, {{"tarnik.sim", "bogus\n"}}},

    // Messages: outside text in them.
    // Foreign bytes are escaped and cut.
    {"a JEDEC name with control characters, too large", {}, "truncate -s 67108865 $'a\\nb\\e[2J'",
     "fusetostrm", "PROG $'a\\nb\\e[2J' x.isp", kBackBanner +
     "\n ERROR: Invalid JEDEC file \n\n NO CONVERSION PERFORMED \n", {},
     "ERROR: a\\x0ab\\x1b[2J is too large for a TARNIK JEDEC file (more than 67108864 bytes)\n", 1,
     {"a\nb\x1b[2J"}, {}},
    {"an overlong JEDEC name is cut", {}, "truncate -s 67108865 " + std::string(240, 'j'),
     "fusetostrm", "PROG " + std::string(240, 'j') + " x.isp", {}, {}, "ERROR: " +
     std::string(200, 'j') + "... is too large for a TARNIK JEDEC file (more than 67108864 bytes)\n",
     1, {std::string(240, 'j')}, {}},
  };
  // clang-format on
}

// Makes the row's files in a new directory, runs its setup there, then
// `probe` (when given: a shell text whose exit code is returned), then the
// command, and checks what the row expects.
int try_row(const Row& row, const std::string& probe = "") {
  ScratchDir dir;
  for (const auto& [name, bytes] : row.files) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    write_file(dir.file(name), bytes);
  }
  if (!row.before.empty()) {
    const ProgramRun setup = run_program("/bin/bash", {"-c", row.before}, dir.path());
    EXPECT_EQ(setup.exit_code, 0) << setup.err;
    if (setup.exit_code != 0)
      return -1;
  }
  const int probed =
      probe.empty() ? -1 : run_program("/bin/bash", {"-c", probe}, dir.path()).exit_code;
  const ProgramRun run = run_program(
      "/bin/bash", {"-c", shell_command(row), "bash", sim_program(row.program)}, dir.path());
  chmod(dir.path().c_str(), 0700);
  chmod(dir.file("w").c_str(), 0755);

  EXPECT_EQ(run.exit_code, row.exit_code) << run.out << run.err;
  if (row.out) {
    EXPECT_EQ(run.out, *row.out);
  }
  EXPECT_EQ(first_missing_in_order(run.out, row.out_has), "") << "in:\n" << run.out;
  EXPECT_EQ(run.err, row.err);
  EXPECT_EQ(names_under(dir.path()), row.left) << "a temporary left, or a file lost";
  for (const After& file : row.after)
    check_after(dir.path(), file);
  return probed;
}

TEST(OutputsLinksSignalsCli, EachHostileTryEndsAsItShould) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the rows make files of other users and run as nobody: needs root";
  setenv("SOURCE_DATE_EPOCH", "0", 1);
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    try_row(row);
  }
}

// A link planted by another user in a sticky directory that anyone may
// write: the kernel, with fs.protected_symlinks set, follows it only for
// its owner or the directory's owner. The programs follow their outputs'
// links themselves, so they keep that rule themselves, for the output's
// link and each link it leads to, whatever the setting is.
struct StickyRow {
  Row row;
  std::string link;        // the name the kernel's own verdict is asked of ("" for none)
  bool followed;           // what the programs and, with the setting on, the kernel do
  bool as_nobody = false;  // the kernel is asked as nobody (as the command runs)
};

std::vector<StickyRow> sticky_rows() {
  const std::string isp = design();
  const std::string jed = design_jedec();
  const std::string mine = "mine\n";
  // root/ may be entered by root only; sticky/ is a sticky directory anyone
  // may write, as /tmp; pub/ anyone may write. `plant UID TARGET NAME`
  // makes a link owned by UID.
  const std::string setup =
      "plant() { ln -s \"$2\" \"$3\" && chown -h \"$1:$1\" \"$3\"; }; "
      "chmod 711 .; chmod 644 a.*; chmod 700 root; mkdir -m 1777 sticky; ";
  const Files files = {{"a.isp", isp}, {"root/target", mine}};
  const Files pub_files = {{"a.isp", isp}, {"root/target", mine}, {"pub/target", mine}};
  const std::string pub = "chmod 777 pub; chmod 666 pub/target; ";
  // clang-format off
  const std::vector<std::string> left = {"a.isp", "root", "root/target", "sticky",
                                         "sticky/victim.jed"};
  const std::vector<std::string> pub_left = {"a.isp", "pub", "pub/target", "root", "root/target",
                                             "sticky", "sticky/victim.jed"};
  const After link_stays = {"sticky/victim.jed", {}, {}, -1, -1, -1, true};
  const After untouched = {"root/target", mine, {}, 0, 0644, 1};
  const std::string refused = "ERROR OPENING OUTPUT FILE: Permission denied\n";
  // nobody's link to root/ in the sticky directory, and what a run through
  // it leaves: `names` beside the two directories, root's files untouched.
  const std::string sub = "plant 65534 ../root sticky/sub; ";
  const After sub_stays = {"sticky/sub", {}, {}, -1, -1, -1, true};
  const auto sub_left = [](std::vector<std::string> names, bool serial = false) {
    for (const char* name : {"root", "root/target", "sticky", "sticky/sub"})
      names.push_back(name);
    if (serial)
      names.push_back("root/serial.txt");
    std::sort(names.begin(), names.end());
    return names;
  };
  const Files jed_files = {{"a.jed", jed}, {"root/target", mine}};
  const std::vector<std::string> jed_names = {"a.jed"};
  const Files serial_files = {{"a.isp", isp}, {"root/target", mine}, {"root/serial.txt", "5\n"}};
  const std::string boards = "touch tarnik-0.sim tarnik-1.sim; ";
  // strmtofuse run by root onto sticky/victim.jed, as `links` leave it.
  const auto refused_for_root = [&](const std::string& what, const std::string& links,
                                    const std::string& probe) {
    return StickyRow{{what, files, setup + links, "strmtofuse", "PROG a.isp sticky/victim.jed",
                      kConvertBanner, {}, refused, 1, left, {untouched, link_stays}},
                     probe, false};
  };
  const auto followed_for_root = [&](const std::string& what, const std::string& links) {
    return StickyRow{{what, files, setup + links, "strmtofuse", "PROG a.isp sticky/victim.jed",
                      kConvertBanner + kComplete, {}, "", 0, left,
                      {{"root/target", jed}, link_stays}},
                     "sticky/victim.jed", true};
  };
  return {
    refused_for_root("root through nobody's link in root's sticky directory",
                     "plant 65534 ../root/target sticky/victim.jed", "sticky/victim.jed"),
    refused_for_root("root through nobody's dangling link there: nothing made",
                     "plant 65534 ../root/new.jed sticky/victim.jed", ""),
    refused_for_root("nobody's link there to /dev/stdout",
                     "plant 65534 /dev/stdout sticky/victim.jed", "sticky/victim.jed"),
    followed_for_root("root through its own link there",
                      "plant 0 ../root/target sticky/victim.jed"),
    followed_for_root("root through nobody's link in nobody's sticky directory",
                      "chown 65534:65534 sticky; plant 65534 ../root/target sticky/victim.jed"),
    followed_for_root("root through nobody's link in a sticky directory only its group may write",
                      "chmod 1770 sticky; plant 65534 ../root/target sticky/victim.jed"),
    followed_for_root("root through nobody's link in a directory anyone may write, not sticky",
                      "chmod 777 sticky; plant 65534 ../root/target sticky/victim.jed"),
    {{"nobody through root's link in root's sticky directory", pub_files,
      setup + pub + "plant 0 ../pub/target sticky/victim.jed", "strmtofuse",
      "NOBODY a.isp sticky/victim.jed", {}, {kComplete}, "", 0, pub_left,
      {{"pub/target", jed, {}, 0, 0666, 1}, link_stays}},
     "sticky/victim.jed", true, true},
    {{"nobody through another user's link in root's sticky directory", pub_files,
      setup + pub + "plant 1000 ../pub/target sticky/victim.jed", "strmtofuse",
      "NOBODY a.isp sticky/victim.jed", {}, {"version 1.0 -- TARNIK ISP to JEDEC Conversion\n"},
      refused, 1, pub_left,
      {{"pub/target", mine, {}, 0, 0666, 1}, link_stays}},
     "sticky/victim.jed", false, true},
    {{"root's own link to nobody's planted one: the second link refused", files,
      setup + "plant 65534 ../root/target sticky/victim.jed; ln -s sticky/victim.jed hop.jed",
      "strmtofuse", "PROG a.isp hop.jed", kConvertBanner, {}, refused, 1,
      {"a.isp", "hop.jed", "root", "root/target", "sticky", "sticky/victim.jed"},
      {untouched, link_stays}},
     "hop.jed", false},
    {{"tarnik's trace through nobody's link there", files,
      setup + "plant 65534 ../root/target sticky/victim.jed", "tarnik",
      "PROG erase --trace=sticky/victim.jed", "", {},
      "tarnik: sticky/victim.jed: Permission denied\n", 2, left, {untouched, link_stays}},
     "", false},
    {{"tarnik read through nobody's link there", files,
      setup + "plant 65534 ../root/target sticky/victim.jed", "tarnik",
      "PROG read sticky/victim.jed", "", {},
      "tarnik: sticky/victim.jed: Permission denied\n", 2, left, {untouched, link_stays}},
     "", false},
    {{"trk_map's picture through nobody's link there", files,
      setup + "plant 65534 ../root/target sticky/victim.jed", "trk_map",
      "PROG --svg=sticky/victim.jed a.isp", "", {},
      "trk_map: sticky/victim.jed: Permission denied\n", 2, left, {untouched, link_stays}},
     "", false},
    // A link to a directory partway along the path meets the rule too:
    // nobody's sticky/sub leads into root/, where only root may go.
    {{"fusetostrm through nobody's directory link there", jed_files, setup + sub,
      "fusetostrm", "PROG a.jed sticky/sub/target", kBackBanner, {}, refused, 1, sub_left(jed_names),
      {untouched, sub_stays}},
     "", false},
    {{"strmtofuse through nobody's directory link at the end of root's own", files,
      setup + sub + "ln -s sticky/sub hop", "strmtofuse", "PROG a.isp hop/target", kConvertBanner,
      {}, refused, 1, sub_left({"a.isp", "hop"}), {untouched, sub_stays}},
     "", false},
    {{"tarnik's trace through nobody's directory link there", files, setup + sub, "tarnik",
      "PROG id --trace=sticky/sub/t.txt", "", {}, "tarnik: sticky/sub/t.txt: Permission denied\n",
      2, sub_left({"a.isp"}), {untouched, sub_stays}},
     "", false},
    {{"tarnik read through nobody's directory link there", files, setup + sub, "tarnik",
      "PROG read sticky/sub/o.isp", "", {}, "tarnik: sticky/sub/o.isp: Permission denied\n", 2,
      sub_left({"a.isp"}), {untouched, sub_stays}},
     "", false},
    {{"trk_map's picture through nobody's directory link there", files, setup + sub, "trk_map",
      "PROG --svg=sticky/sub/p.svg a.isp", "", {}, "trk_map: sticky/sub/p.svg: Permission denied\n",
      2, sub_left({"a.isp"}), {untouched, sub_stays}},
     "", false},
    {{"the serial file through nobody's directory link there", serial_files, setup + sub + boards,
      "tarnik", "PROG program a.isp --port=0 --ues=B%04d --serial=sticky/sub/serial.txt", "", {},
      "tarnik: --serial 'sticky/sub/serial.txt': Permission denied\n", 2,
      sub_left({"a.isp", "tarnik-0.sim", "tarnik-1.sim"}, true),
      {untouched, sub_stays, {"root/serial.txt", "5\n"}}},
     "", false},
    // The serial file's lock is the file's own: a link planted where a lock
    // file once was is never opened.
    {{"nobody's link where the serial file's lock was", files,
      setup + boards + "echo 1 > sticky/serial.txt; plant 65534 ../root/created sticky/serial.txt.lock",
      "tarnik", "PROG program a.isp --ports=all --ues=B%04d --serial=sticky/serial.txt", {},
      {"2 programmed\n"}, "", 0,
      {"a.isp", "root", "root/target", "sticky", "sticky/serial.txt", "sticky/serial.txt.lock",
       "tarnik-0.sim", "tarnik-1.sim"},
      {untouched, {"sticky/serial.txt", "3\n"},
       {"sticky/serial.txt.lock", {}, {}, -1, -1, -1, true}}},
     "", false},
    {{"the board file through nobody's link there", files,
      setup + "plant 65534 ../root/target sticky/tarnik.sim", "trk_prog",
      "cd sticky && PROG ../a.isp", {}, {}, "tarnik.sim: cannot hold the board: Permission denied\n",
      1, {"a.isp", "root", "root/target", "sticky", "sticky/tarnik.sim"},
      {untouched, {"sticky/tarnik.sim", {}, {}, -1, -1, -1, true}}},
     "", false},
  };
  // clang-format on
}

// Sets a kernel setting under /proc/sys for the object's life; `held` says
// whether it could be set.
class KernelSetting {
 public:
  KernelSetting(std::string path, const std::string& value) : path_(std::move(path)) {
    old_ = read_file(path_);
    held_ = !old_.empty() && set(value + "\n") && read_file(path_) == value + "\n";
  }
  ~KernelSetting() {
    if (!old_.empty())
      set(old_);
  }
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;
  bool held() const { return held_; }
  std::string old() const { return old_; }

 private:
  bool set(const std::string& text) const {
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
      close(fd);
    return written;
  }
  std::string path_;
  std::string old_;
  bool held_ = false;
};

TEST(OutputsLinksSignalsCli, ALinkPlantedInAStickyDirectoryIsFollowedOnlyForItsOwners) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the rows make links of other users and run as nobody: needs root";
  const std::string kSetting = "/proc/sys/fs/protected_symlinks";
  // The setting is the machine's: a copy of this test in another build
  // tree, run at the same time, waits for this one to end.
  const std::string lock_name = std::string(file_exists("/run/lock") ? "/run/lock" : "/tmp") +
                                "/tarnik-protected-symlinks-test";
  const int machine_lock = open(lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  ASSERT_GE(machine_lock, 0) << std::strerror(errno);
  ASSERT_EQ(flock(machine_lock, LOCK_EX), 0) << std::strerror(errno);
  for (const std::string value : {"0", "1"}) {
    SCOPED_TRACE("fs.protected_symlinks = " + value);
    const KernelSetting setting(kSetting, value);
    if (!setting.held() && setting.old() != value + "\n") {
      // The programs' rule is theirs and holds either way: it is tried
      // under the setting there is.
      std::printf(
          "note: fs.protected_symlinks can't be set to %s here (it is %s): the rows "
          "run under the setting there is\n",
          value.c_str(), setting.old().empty() ? "unreadable" : setting.old().c_str());
    }
    const bool kernel_rule = read_file(kSetting) == "1\n";
    for (const StickyRow& sticky : sticky_rows()) {
      SCOPED_TRACE(sticky.row.what);
      // With the setting on, the kernel's own verdict for the link is the
      // programs'.
      std::string probe;
      if (kernel_rule && !sticky.link.empty())
        probe = std::string(sticky.as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups "
                                             : "") +
                "test -e " + sticky.link;
      const int probed = try_row(sticky.row, probe);
      // The programs' rows hold whatever the setting; the kernel's verdict
      // is its own only while the setting stays on.
      if (!probe.empty() && read_file(kSetting) == "1\n") {
        EXPECT_EQ(probed, sticky.followed ? 0 : 1) << "the kernel's own rule differs";
      } else if (!probe.empty()) {
        std::printf(
            "note: another program turned fs.protected_symlinks off meanwhile: the "
            "kernel's verdict is not compared\n");
      }
    }
  }
  close(machine_lock);
}

// A virtual-board program started in `dir` and not waited for; its two
// streams go to files of a directory of their own.
class Started {
 public:
  Started(const std::string& program, std::vector<std::string> args, const std::string& dir)
      : out_(logs_.file("out")), err_(logs_.file("err")) {
    std::vector<std::string> words;
    const char* valgrind = std::getenv("TARNIK_VALGRIND");
    if (valgrind != nullptr && *valgrind != '\0')
      words = {"/usr/bin/valgrind", "--quiet", "--error-exitcode=99",
               "--log-file=/tmp/tarnik-valgrind-%p.log"};
    words.push_back(sim_program(program));
    words.insert(words.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv = exec_argv(words);
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (chdir(dir.c_str()) != 0 || out < 0 || err < 0)
        _exit(126);
      dup2(out, 1);
      dup2(err, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Started() {
    if (pid_ > 0 && !ended_)
      kill(pid_, SIGKILL), wait_for_end();
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  void send(int signal) const { kill(pid_, signal); }
  // The exit code, or 128 + the signal that ended it.
  int wait_for_end() {
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  ScratchDir logs_;
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The reading end of a FIFO the program writes its pin trace to, with the
// smallest pipe buffer from before the program's first line, so that the
// program gets no further than the test reads. The FIFO is first opened
// for reading and writing (which waits for no one), its buffer made small
// while it is empty; the reading end proper is opened from the first read
// on, so that the trace's end is seen as the end of the file.
class TraceReader {
 public:
  explicit TraceReader(const std::string& fifo)
      : fifo_(fifo), fd_(open(fifo.c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(fcntl(fd_, F_SETPIPE_SZ, 4096), 0) << std::strerror(errno);
  }
  ~TraceReader() { close(fd_); }
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;

  void read_bytes(std::size_t count) {
    char chunk[4096];
    while (count > 0) {
      const ssize_t got = read(fd_, chunk, count < sizeof chunk ? count : sizeof chunk);
      ASSERT_GT(got, 0) << "the trace ended early";
      count -= static_cast<std::size_t>(got);
      if (!reading_only_) {
        // The program has its end open: from now on only it writes.
        const int reader = open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        close(fd_);
        fd_ = reader;
        reading_only_ = true;
      }
    }
  }

 private:
  std::string fifo_;
  int fd_;
  bool reading_only_ = false;
};

// Interrupted while it programs, trk_prog writes back the device as it is
// then: the rows programmed so far hold the new design, the others are
// erased, and nothing of the old design is left; the next trk_prog
// programs it whole. No temporary stays.
TEST(OutputsLinksSignalsCli, ASignalWhileProgrammingLeavesTheBoardAsTheDeviceIs) {
  const std::string old_design = design();
  const std::string new_design = design_file(17);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    write_file(dir.file("old.isp"), old_design);
    write_file(dir.file("new.isp"), new_design);
    ASSERT_EQ(run_program(sim_program("trk_prog"), {"old.isp"}, dir.path()).exit_code, 0);
    ASSERT_EQ(mkfifo(dir.file("trk_prog.dbg").c_str(), 0644), 0);
    {
      TraceReader trace(dir.file("trk_prog.dbg"));
      Started run("trk_prog", {"new.isp", "r"}, dir.path());
      trace.read_bytes(20000);  // some rows into the programming
      run.send(signal);
      EXPECT_EQ(run.wait_for_end(), 128 + signal);
      EXPECT_EQ(run.err(), "");
    }
    EXPECT_EQ(names_under(dir.path()),
              (std::vector<std::string>{"new.isp", "old.isp", "tarnik.sim", "trk_prog.dbg"}));
    const sim::BoardState board = board_in(dir);
    int programmed = 0;
    while (programmed < 45 && row_holds(board, new_design, programmed))
      ++programmed;
    EXPECT_GT(programmed, 0);
    EXPECT_LT(programmed, 44);
    for (int row = programmed + 1; row < 45; ++row)
      EXPECT_TRUE(board.rows[row].all()) << "row " << row << " is erased";
    EXPECT_FALSE(row_holds(board, old_design, 0));

    unlink(dir.file("trk_prog.dbg").c_str());
    const ProgramRun again = run_program(sim_program("trk_prog"), {"new.isp"}, dir.path());
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_NE(again.out.find(kProgrammed), std::string::npos);
  }
}

// Two ways to one board file, from two directories (symbolic links to it,
// or hard links of it): while a program holds it through one, a program
// through the other is refused, and the first run's write-back on a signal
// is not lost.
TEST(OutputsLinksSignalsCli, OneBoardThroughTwoLinksIsHeldByOneProgram) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard links" : "symbolic links");
    ScratchDir dir;
    for (const char* sub : {"boards", "one", "two"})
      ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0755), 0);
    write_file(dir.file("a.isp"), design());
    for (const char* sub : {"one", "two"}) {
      const std::string name = dir.file(std::string(sub) + "/tarnik.sim");
      if (hard) {
        write_file(dir.file("boards/b.sim"), "id 8\n");
        ASSERT_EQ(link(dir.file("boards/b.sim").c_str(), name.c_str()), 0);
      } else {
        ASSERT_EQ(symlink("../boards/b.sim", name.c_str()), 0);
      }
    }
    ASSERT_EQ(mkfifo(dir.file("one/trk_prog.dbg").c_str(), 0644), 0);
    TraceReader trace(dir.file("one/trk_prog.dbg"));
    Started first("trk_prog", {"../a.isp", "r"}, dir.file("one"));
    trace.read_bytes(1);  // past its first pin change: it holds the board
    const ProgramRun second = run_program(sim_program("trk_read"), {"x.isp"}, dir.file("two"));
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err,
              "tarnik.sim: another program is using this board; try again when it has ended\n");
    first.send(SIGTERM);
    EXPECT_EQ(first.wait_for_end(), 128 + SIGTERM);
    EXPECT_EQ(names_under(dir.path()),
              (std::vector<std::string>{"a.isp", "boards", "boards/b.sim", "one", "one/tarnik.sim",
                                        "one/trk_prog.dbg", "two", "two/tarnik.sim"}));
    EXPECT_NE(read_file(dir.file("boards/b.sim")).find("row 44 "), std::string::npos);
    EXPECT_EQ(read_file(dir.file("two/tarnik.sim")), read_file(dir.file("boards/b.sim")));
  }
}

// The board held by a program in a directory that may be written and
// searched but not read (mode 333) stays held for another user in another
// network namespace: the lock is the kernel's on the board file, which no
// namespace divides.
TEST(OutputsLinksSignalsCli, ABoardIsHeldAcrossNetworkNamespaces) {
  if (geteuid() != 0)
    GTEST_SKIP() << "runs a program as nobody in a network namespace of its own: needs root";
  if (run_program("/usr/bin/unshare", {"-n", "true"}, "/").exit_code != 0)
    GTEST_SKIP() << "unshare -n is not allowed here (no CAP_SYS_ADMIN in this container)";
  for (const bool board_there : {false, true}) {
    SCOPED_TRACE(board_there ? "a board file" : "no board file yet");
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("w").c_str(), 0755), 0);
    write_file(dir.file("w/a.isp"), design());
    if (board_there)
      write_file(dir.file("w/tarnik.sim"), "id 8\n");
    ASSERT_EQ(mkfifo(dir.file("w/trk_prog.dbg").c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    TraceReader trace(dir.file("w/trk_prog.dbg"));
    Started first("trk_prog", {"a.isp", "r"}, dir.file("w"));
    trace.read_bytes(1);  // it holds the board
    ASSERT_EQ(chmod(dir.file("w").c_str(), 0333), 0);
    const ProgramRun second = run_program("/usr/bin/unshare",
                                          {"-n", "setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups", sim_program("tarnik"), "erase"},
                                          dir.file("w"));
    chmod(dir.file("w").c_str(), 0755);
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(second.exit_code, 2) << second.out << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err,
              "tarnik: tarnik.sim: another program is using this board; try again when it has "
              "ended\n");
    first.send(SIGTERM);
    EXPECT_EQ(first.wait_for_end(), 128 + SIGTERM);
    EXPECT_NE(read_file(dir.file("w/tarnik.sim")).find("row 44 "), std::string::npos);
  }
}

// Held at an input that is a FIFO the test holds open and writes nothing
// to, each converter ends by the signal with nothing made: no output, no
// temporary.
TEST(OutputsLinksSignalsCli, ASignalWhileWaitingOnAFifoEndsTheProgramAndLeavesNothing) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> left;
  } const cases[] = {
      {"strmtofuse", {"fifo", "x.jed"}, {"fifo"}},
      {"fusetostrm", {"fifo", "x.isp"}, {"fifo"}},
  };
  for (const Case& c : cases) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(c.program + " " + strsignal(signal));
      ScratchDir dir;
      ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
      Started run(c.program, c.args, dir.path());
      // Opening our end waits for the program's: it is then at the FIFO,
      // and can go no further than reading it.
      const int fd = open(dir.file("fifo").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      run.send(signal);
      EXPECT_EQ(run.wait_for_end(), 128 + signal);
      close(fd);
      EXPECT_EQ(names_under(dir.path()), c.left);
    }
  }
}

}  // namespace
