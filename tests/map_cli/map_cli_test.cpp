// trk_map run as a user runs it: the text map, the comparison of two
// designs, the stream check, files it can't read, standard input and the
// command line; standard output, the error stream and the exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "map_files.h"
#include "run_program.h"
#include "stream_image.h"
#include "text_lines.h"

namespace {

// Each test puts its files into a scratch directory of its own and runs trk_map with that
// directory passed along, so files go by bare names on the command line and in the expected
// messages.
class TrkMapCli : public testing::Test {
 protected:
  // Runs the virtual board build. `input` is the path of a file for standard input, not its text;
  // left out, standard input has nothing in it, which the dash test relies on.
  ProgramRun trk_map(const std::vector<std::string>& args, const std::string& input = "") {
    return run_program(sim_program("trk_map"), args, dir_.path(), "trk_map", -1, {}, input);
  }
  void put(const std::string& name, const std::string& bytes) {
    write_file(dir_.file(name), bytes);
  }
  ScratchDir dir_;
};

// A row line of the map, made from the image by the layout: the row's 132
// fuses by column, ten to a group.
std::string expected_row_line(const std::vector<std::uint8_t>& image, int row) {
  // The label takes 10 characters for a one- or two-digit row, so column 0 falls under the 0 of
  // the ruler, whose own label is padded to the same width.
  char name[16];
  std::snprintf(name, sizeof name, "row %2d    ", row);
  std::string line = name;
  for (int column = 0; column < 132; ++column) {
    // The gap comes before columns 10, 20 and so on to 130, giving 13 full groups and a last one
    // of two. A group and its gap take 11 characters, the distance between the ruler's numbers.
    if (column > 0 && column % 10 == 0)
      line += ' ';
    // The stream goes by row: 138 bits each, the 132 fuses and then six bits of row address. Row
    // 2, column 3 is bit 2 * 138 + 3 = 279, while its link number, which goes by column, is 44 * 3
    // + 2 = 134.
    line += stream_bit(image.data(), row * 138 + column) ? '1' : '0';
  }
  return line;
}

// The expected rows are worked out here from the image's bits, so a program that mixes up rows and
// columns, or link and stream order, fails even though its map looks plausible.
TEST_F(TrkMapCli, MapShowsEveryFuseWhereTheLayoutPutsIt) {
  std::vector<std::uint8_t> image = design_image(7);
  // The UES "MAP\\" and four zero bytes: a backslash and non-printing bytes.
  const unsigned char ues[8] = {'M', 'A', 'P', '\\', 0, 0, 0, 0};
  // A character's top bit comes first in the stream: bit 0 of the UES is bit 7 of 'M' (0x4D,
  // 01001101), and bit 8 is bit 7 of 'A'.
  for (int bit = 0; bit < 64; ++bit)
    put_stream_bit(image.data(), 6092 + bit, ((ues[bit / 8] >> (7 - bit % 8)) & 1) != 0);
  put("d.isp", as_file(image, 781));

  const ProgramRun run = trk_map({"d.isp"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = lines_of(run.out);
  // An ASSERT, since the fixed indexes below, up to 60, would read past the end of a shorter list.
  // A line added to the map moves all the indexes after it.
  ASSERT_EQ(lines.size(), 61U) << run.out;
  EXPECT_EQ(lines[0], "d.isp: stream file, 781 bytes");
  EXPECT_EQ(lines[1], "stream check: every row address and the spare bits as they must be");
  EXPECT_EQ(lines[2], "1: as an erased cell reads, 0: a programmed cell");
  EXPECT_EQ(lines[4],
            "array fuses: links 0 to 5807; link = 44 * column + row, row = link % 44, column = "
            "link / 44");
  const std::string ruler =
      "column    0          10         20         30         40         50         60         70 "
      "        80         90         100        110        120        130";
  EXPECT_EQ(lines[5], ruler);
  for (int row = 0; row < 44; ++row)
    EXPECT_EQ(lines[6 + static_cast<std::size_t>(row)], expected_row_line(image, row));
  EXPECT_EQ(lines[50], ruler);

  // Ten blanks, the width of the row labels, then the 20 bits in two groups of ten.
  std::string arch = "          ";
  for (int bit = 0; bit < 20; ++bit) {
    if (bit == 10)
      arch += ' ';
    // image_fuse is asked by link number here, not by stream position; the architecture fuses
    // follow the 44 * 132 = 5808 links of the array.
    arch += image_fuse(image, 5808 + bit) ? '1' : '0';
  }
  EXPECT_EQ(lines[52], "architecture fuses: links 5808 to 5827; link = 5808 + bit");
  EXPECT_EQ(lines[53], "bit       0          10");
  EXPECT_EQ(lines[54], arch);

  EXPECT_EQ(lines[56],
            "UES fuses: links 5828 to 5891; link = 5828 + bit; character = bit / 8, its top bit "
            "first");
  EXPECT_EQ(lines[57],
            "bit       0        8        16       24       32       40       48       56");
  EXPECT_EQ(lines[58],
            "          01001101 01000001 01010000 01011100 00000000 00000000 00000000 00000000");
  EXPECT_EQ(lines[59],
            "hex       4d       41       50       5c       00       00       00       00");
  // Unescaped, the line ends in "MAP\\" within quotes: the one backslash of the UES is shown
  // doubled, and the four zero bytes add nothing to the text, though the bit and hex lines above
  // show them.
  EXPECT_EQ(lines[60], "text      \"MAP\\\\\"");
}

TEST_F(TrkMapCli, StreamAndJedecFilesOfOneDesignHaveTheSameFuses) {
  const std::vector<std::uint8_t> image = design_image(11);
  // A stream file may have 780 or 781 bytes; both lengths are written from one image and must
  // compare as equal.
  put("short.isp", as_file(image, 780));
  put("long.isp", as_file(image, 781));
  put("d.jed", jedec_of(dir_, image));
  // The pairs cover two lengths of stream file, each kind of file in first and second place, and a
  // file compared with itself.
  const std::vector<std::vector<std::string>> pairs = {
      {"short.isp", "long.isp"}, {"short.isp", "d.jed"}, {"d.jed", "long.isp"}, {"d.jed", "d.jed"}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0] + " " + pair[1]);
    const ProgramRun run = trk_map(pair);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "0 fuses differ\n");
    EXPECT_EQ(run.err, "");
  }
  // The JEDEC file's map is the stream file's, but for its first line and
  // the stream check, which a JEDEC file has no need of.
  const std::vector<std::string> from_stream = lines_of(trk_map({"short.isp"}).out);
  const std::vector<std::string> from_jedec = lines_of(trk_map({"d.jed"}).out);
  ASSERT_EQ(from_stream.size(), from_jedec.size() + 1);
  EXPECT_EQ(from_jedec[0].rfind("d.jed: JEDEC file, ", 0), 0U) << from_jedec[0];
  EXPECT_EQ(std::vector<std::string>(from_stream.begin() + 2, from_stream.end()),
            std::vector<std::string>(from_jedec.begin() + 1, from_jedec.end()));
}

// What a JEDEC file asks for that no fuse map shows is told on the error
// stream, the map and the comparison as they were.
TEST_F(TrkMapCli, JedecFieldsNoFuseShowsAreTold) {
  const std::string jedec = jedec_of(dir_, design_image(12));
  // The digit is two places after the '*' that is found, so changing that one character makes G1
  // of G0 and leaves the fuse fields as they are.
  const std::size_t g0 = jedec.find("*G0");
  ASSERT_NE(g0, std::string::npos);
  std::string asks_security = jedec;
  asks_security[g0 + 2] = '1';
  // The checksum C0001 counts link 0 alone, the lowest bit of the first byte. The 64 ones from
  // link 5828 on would add 0x7F8 if they were counted, so the file is right only with the sum
  // stopping at its QF count.
  const std::string beyond_count =
      std::string("\x02*QF5828*F0*L00000 1*L05828 ") + std::string(64, '1') + "*C0001*\x03";
  const struct {
    const char* what;
    std::string text;
    std::string warning;
  } cases[] = {
      {"G1", asks_security,
       "its G field asks for the security fuse (G1), but the conversion carries no security: a "
       "stream file has none"},
      {"QF5828 and the UES beyond it", beyond_count,
       "L fields give 64 fuses beyond the 5828 its QF field counts (UES bits), which no fuse "
       "checksum of the file covers; they are read all the same"},
  };
  // The unchanged G0 file is the partner in the comparisons. It brings no warning of its own, so
  // the exact match of the error stream below also shows that.
  put("d.jed", jedec);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("asks.jed", c.text);
    const ProgramRun map = trk_map({"asks.jed"});
    EXPECT_EQ(map.exit_code, 0);
    EXPECT_EQ(map.err, "trk_map: asks.jed: " + c.warning + "\n");
    // Only the error stream is checked here: the second case has other fuses than d.jed, so the
    // list of differences and the exit code are not the same for both cases.
    const ProgramRun compared = trk_map({"asks.jed", "d.jed"});
    EXPECT_EQ(compared.err, "trk_map: asks.jed: " + c.warning + "\n");
  }
  // The fuses of the G1 file and the G0 file are the same.
  put("asks.jed", asks_security);
  // The loop left the QF5828 file under this name, which is why the G1 text is put back before
  // this comparison.
  EXPECT_EQ(trk_map({"asks.jed", "d.jed"}).out, "0 fuses differ\n");
}

TEST_F(TrkMapCli, EachDifferingFuseIsNamedWithBothValues) {
  struct Case {
    int link;
    const char* where;
  };
  // The first and last link of each of the three ranges, where an error of one would show. 5807 is
  // 44 * 131 + 43, so row 43, column 131; 5891 is UES bit 63, character 63 / 8 = 7, and bit 7 - 63
  // % 8 = 0 of it.
  const Case cases[] = {
      {0, "row 0, column 0"},
      {5807, "row 43, column 131"},
      {5808, "architecture bit 0"},
      {5827, "architecture bit 19"},
      {5828, "UES bit 0 (character 0, bit 7)"},
      {5891, "UES bit 63 (character 7, bit 0)"},
  };
  const std::vector<std::uint8_t> image = design_image(23);
  put("a.isp", as_file(image));
  for (const auto& c : cases) {
    SCOPED_TRACE("link " + std::to_string(c.link));
    // Copied afresh for each case, so exactly one fuse differs and the count line is in the
    // singular.
    std::vector<std::uint8_t> changed = image;
    flip_fuse(changed, c.link);
    put("b.isp", as_file(changed, 781));
    put("b.jed", jedec_of(dir_, changed));
    // The values are read from the images, since the design decides whether a given fuse starts as
    // 1 or 0.
    const std::string first = image_fuse(image, c.link) ? "1" : "0";
    const std::string second = image_fuse(changed, c.link) ? "1" : "0";
    const std::string line = "link " + std::to_string(c.link) + ": " + c.where + ": ";
    for (const char* other : {"b.isp", "b.jed"}) {
      ProgramRun run = trk_map({"a.isp", other});
      EXPECT_EQ(run.exit_code, 1) << other;
      EXPECT_EQ(run.out, line + first + " " + second + "\n1 fuse differs\n") << other;
      EXPECT_EQ(run.err, "");
      // With the files swapped the two values must swap too: the first value printed belongs to
      // the first file named.
      run = trk_map({other, "a.isp"});
      EXPECT_EQ(run.exit_code, 1) << other;
      EXPECT_EQ(run.out, line + second + " " + first + "\n1 fuse differs\n") << other;
    }
  }
}

TEST_F(TrkMapCli, DifferencesComeInLinkOrderThenTheirCount) {
  const std::vector<std::uint8_t> image = design_image(5);
  // Flipped out of order on purpose of the check: the output must be sorted by link, so 1 (row 1,
  // column 0) comes before 44 (row 0, column 1), which is not the stream's order.
  std::vector<std::uint8_t> changed = image;
  for (const int link : {5891, 44, 1, 5809})
    flip_fuse(changed, link);
  put("a.isp", as_file(image));
  put("b.isp", as_file(changed));
  const ProgramRun run = trk_map({"a.isp", "b.isp"});
  EXPECT_EQ(run.exit_code, 1);
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 5U) << run.out;
  // The compared part stops before the two fuse values, which depend on the design; the
  // single-fuse test checks those.
  EXPECT_EQ(lines[0].substr(0, 25), "link 1: row 1, column 0: ");
  EXPECT_EQ(lines[1].substr(0, 26), "link 44: row 0, column 1: ");
  EXPECT_EQ(lines[2].substr(0, 30), "link 5809: architecture bit 1:");
  EXPECT_EQ(lines[3].substr(0, 10), "link 5891:");
  EXPECT_EQ(lines[4], "4 fuses differ");
  // Quiet: the exit code alone.
  const ProgramRun quiet = trk_map({"-q", "a.isp", "b.isp"});
  EXPECT_EQ(quiet.exit_code, 1);
  EXPECT_EQ(quiet.out, "");
  // Quiet keeps the exit code's meaning: 1 above for designs that differ, 0 here for a file
  // against itself.
  EXPECT_EQ(trk_map({"--quiet", "a.isp", "a.isp"}).exit_code, 0);
}

TEST_F(TrkMapCli, StreamFileTheDeviceWouldProgramOtherwiseIsFlagged) {
  std::vector<std::uint8_t> image = design_image(3);
  // Row 5 carries the address 7, row 44 the address 61; a spare bit is set.
  put_stream_bit(image.data(), 5 * 138 + 133, true);
  // Row addresses are stored lowest bit first. 44 is 32 + 8 + 4; setting bits 0 and 4 adds 1 and
  // 16, which gives 61. In row 5, bit 133 is the address's second bit, worth 2, so 5 becomes 7.
  put_stream_bit(image.data(), 6224 + 0, true);
  put_stream_bit(image.data(), 6224 + 1, false);
  put_stream_bit(image.data(), 6224 + 4, true);
  // The second of the spare bits 6230 to 6235, hence 010000 in the message.
  put_stream_bit(image.data(), 6231, true);
  put("bad.isp", as_file(image));
  // The same design without the changes. Only address and spare bits were touched, so the two
  // files have equal fuses.
  put("good.isp", as_file(design_image(3)));
  // In the order they are reported: rows by number, then the spare bits. Both the map and the
  // comparison are checked against this one list.
  const std::vector<std::string> problems = {
      "row 5 carries row address 7 instead of 5: the device would not program it as row 5",
      "row 44 carries row address 61 instead of 44: the device would not program it as row 44",
      "spare bits 6230 to 6235 are 010000, not all 0",
  };

  const ProgramRun map = trk_map({"bad.isp"});
  // Findings of the stream check do not make the run fail: the map is still drawn, and they are
  // part of its standard output.
  EXPECT_EQ(map.exit_code, 0);
  EXPECT_EQ(map.err, "");
  const std::vector<std::string> lines = lines_of(map.out);
  ASSERT_GT(lines.size(), 5U);
  EXPECT_EQ(lines[1], "stream check: NOT as the device would program it");
  for (std::size_t i = 0; i < problems.size(); ++i)
    EXPECT_EQ(lines[2 + i], "  " + problems[i]);

  // Compared, the fuses are the same; the findings go to the error stream.
  const ProgramRun compared = trk_map({"good.isp", "bad.isp"});
  EXPECT_EQ(compared.exit_code, 0);
  EXPECT_EQ(compared.out, "0 fuses differ\n");
  std::string warnings;
  for (const auto& problem : problems)
    warnings += "trk_map: bad.isp: " + problem + "\n";
  // An exact match, so good.isp must add no warning, and each line must name the file it is about.
  EXPECT_EQ(compared.err, warnings);

  // A file shorter than a stream file: every row address after the end
  // reads as 0.
  put("one.isp", std::string(1, '\x08'));
  // The single byte 8 is enough for the file to be taken as a stream file, so it gets a map and a
  // check instead of being refused.
  const std::vector<std::string> short_lines = lines_of(trk_map({"one.isp"}).out);
  ASSERT_GT(short_lines.size(), 3U);
  EXPECT_EQ(short_lines[2], "  only 1 byte, not 780 or 781: the bits beyond read as 0");
  // Row 0 is not reported, because the zeros read past the end happen to be its right address; row
  // 1 is the first that fails.
  EXPECT_EQ(short_lines[3],
            "  row 1 carries row address 0 instead of 1: the device would not program it as row 1");
}

TEST_F(TrkMapCli, FilesThatCantBeReadAreTroubleNamedOnTheErrorStream) {
  const std::vector<std::uint8_t> image = design_image(1);
  put("good.isp", as_file(image));
  put("empty", "");
  put("text.txt", "hello\n");
  // One byte past the longest stream file, with the right first byte, so the length alone is the
  // reason to refuse it.
  put("long.isp", as_file(image, 781) + "x");
  put("qf.jed", "\x02\n*QF1234*\n*L00000 1*\n\x03");
  // Begins as a JEDEC file with the right fuse count, and is then stretched to 67108865 bytes, one
  // more than the bound, so its size is what must be reported.
  put("big.jed", "\x02*QF5892*");
  // Past the bound: the rest reads as zero bytes, without taking the room.
  ASSERT_EQ(truncate(dir_.file("big.jed").c_str(), (off_t{64} << 20) + 1), 0);
  mkdir(dir_.file("folder").c_str(), 0755);
  struct Case {
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {"missing.isp", "No such file or directory"},
      {"folder", "Is a directory"},
      {"empty", "empty: neither a stream file nor a JEDEC file"},
      {"text.txt", "neither a stream file (first byte 8) nor a TARNIK JEDEC file"},
      {"qf.jed",
       "a JEDEC file for 1234 fuses, not a TARNIK's: a TARNIK's has 5892, or 5828 without the "
       "UES"},
      {"long.isp", "782 bytes, but a stream file (first byte 8) has at most 781"},
      {"big.jed", "larger than any stream file or TARNIK JEDEC file (more than 67108864 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string message = "trk_map: " + c.file + ": " + c.reason + "\n";
    // The bad file alone, second, first, and with a picture asked for. The message must be the
    // same each time, and standard output empty, so nothing is printed before every file has been
    // read.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {c.file}, {"good.isp", c.file}, {c.file, "good.isp"}, {"--svg=out.svg", c.file}}) {
      const ProgramRun run = trk_map(args);
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, message);
    }
    // A failed run must not leave a picture behind, not even an empty one.
    EXPECT_FALSE(file_exists(dir_.file("out.svg")));
  }
}

TEST_F(TrkMapCli, StandardInputIsReadForADash) {
  const std::vector<std::uint8_t> image = design_image(17);
  put("d.isp", as_file(image, 781));
  put("d.jed", jedec_of(dir_, image));

  // The kind of file is told by its content, as standard input has no name ending to go by; a
  // JEDEC file and then a stream file are fed in, once as each operand.
  ProgramRun run = trk_map({"-", "d.isp"}, dir_.file("d.jed"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "0 fuses differ\n");

  run = trk_map({"d.jed", "-"}, dir_.file("d.isp"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "0 fuses differ\n");

  run = trk_map({"-"}, dir_.file("d.jed"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "standard input: JEDEC file, " + std::to_string(read_file(dir_.file("d.jed")).size()) +
                " bytes");
  // From the first line break on, the map must equal that of the same file read by name; only the
  // heading names the source.
  EXPECT_EQ(run.out.substr(run.out.find('\n')),
            trk_map({"d.jed"}).out.substr(trk_map({"d.jed"}).out.find('\n')));

  run = trk_map({"-"});  // /dev/null
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "trk_map: standard input: empty: neither a stream file nor a JEDEC file\n");
}

TEST_F(TrkMapCli, CommandLine) {
  put("d.isp", as_file(design_image(2)));
  const std::string try_help = "Try 'trk_map --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each of these must fail before any file is looked at: e.isp does not exist, yet the complaint
  // is about --svg. Without its '=' the option must not take the next operand as the file to
  // write.
  const Case usage_errors[] = {
      {{}, "trk_map: a file to show, or two to compare, is missing\n"},
      {{"d.isp", "d.isp", "d.isp"}, "trk_map: extra operand 'd.isp'\n"},
      {{"--frobnicate", "d.isp"}, "trk_map: unrecognized option '--frobnicate'\n"},
      {{"-x", "d.isp"}, "trk_map: invalid option -- 'x'\n"},
      {{"d.isp", "--svg"}, "trk_map: --svg takes its file name as --svg=OUT\n"},
      {{"--svg", "d.isp", "e.isp"}, "trk_map: --svg takes its file name as --svg=OUT\n"},
      {{"--svg=", "d.isp"}, "trk_map: --svg needs a file name\n"},
      {{"-", "-"}, "trk_map: standard input can be read only once\n"},
  };
  for (const auto& c : usage_errors) {
    const ProgramRun run = trk_map(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err + try_help);
  }

  const ProgramRun help = trk_map({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // rfind from position 0 finds the text only at the very start, so this checks a prefix and
  // leaves the rest of the help free to change.
  EXPECT_EQ(help.out.rfind("Usage: trk_map [OPTION]... FILE [FILE2]\n", 0), 0U);
  EXPECT_NE(help.out.find("--svg=OUT"), std::string::npos);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(trk_map({"-h"}).out, help.out);

  const ProgramRun version = trk_map({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "trk_map (TARNIK tools) 1.0\n");
  EXPECT_EQ(trk_map({"-V"}).out, version.out);

  // A name from the command line reaches the error stream without its
  // control characters.
  const ProgramRun escaped = trk_map({"bad\x1b[2Jname"});
  EXPECT_EQ(escaped.exit_code, 2);
  // The escape character comes out as the four plain characters \x1b, so the name can't clear or
  // recolour a terminal; the printable [2J after it stays.
  EXPECT_EQ(escaped.err, "trk_map: bad\\x1b[2Jname: No such file or directory\n");
  EXPECT_EQ(trk_map({"--x\ty"}).err, "trk_map: unrecognized option '--x\\x09y'\n" + try_help);

  // "--" ends the options: a file may be called "-q".
  put("-q", as_file(design_image(2)));
  // Without the "--", -q would be the quiet option and d.isp the only file. The printed count
  // shows that it was taken as a name.
  const ProgramRun dashed = trk_map({"--", "-q", "d.isp"});
  EXPECT_EQ(dashed.exit_code, 0);
  EXPECT_EQ(dashed.out, "0 fuses differ\n");
}

TEST_F(TrkMapCli, TheInstalledBuildAnswersAsTheVirtualBoardBuild) {
  const std::vector<std::uint8_t> image = design_image(29);
  std::vector<std::uint8_t> changed = image;
  flip_fuse(changed, 77);
  put("a.isp", as_file(image));
  put("b.jed", jedec_of(dir_, changed));
  // A map from each kind of file, a comparison that finds a difference, and a missing file, so
  // exit codes 0, 1 and 2 and both output streams are compared between the builds.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"a.isp"}, {"b.jed"}, {"a.isp", "b.jed"}, {"missing"}}) {
    const ProgramRun sim = trk_map(args);
    const ProgramRun pc = run_program(pc_program("trk_map"), args, dir_.path(), "trk_map");
    EXPECT_EQ(pc.exit_code, sim.exit_code) << args[0];
    EXPECT_EQ(pc.out, sim.out) << args[0];
    EXPECT_EQ(pc.err, sim.err) << args[0];
  }
  // Checked after the loop, so it covers the runs of both builds, which share this directory.
  EXPECT_FALSE(file_exists(dir_.file("tarnik.sim")));  // no port touched
}

}  // namespace
