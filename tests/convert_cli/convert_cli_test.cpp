// strmtofuse and fusetostrm, run as programs in a scratch directory: their
// messages, exit codes and the files they leave behind, byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "scoped_env.h"
#include "stream_image.h"
#include "tool_texts.h"

namespace {

// These banners open the expected standard output of usage, failure and success runs alike, so the
// cases below spell out only what follows them.
const std::string kStrmBanner = banner("strmtofuse", invoked("strmtofuse"));
const std::string kFuseBanner = banner("fusetostrm", invoked("fusetostrm"));
const std::string kComplete = "\n Conversion Complete \n";
// A rejected JEDEC file is reported on standard output with exit code 1, and the error stream
// stays empty.
const std::string kInvalidJedec = "\n ERROR: Invalid JEDEC file \n\n NO CONVERSION PERFORMED \n";

// The expected system messages come from the C library on the machine running the test, so no
// wording is fixed here. Returning a std::string keeps a copy that a later strerror call can't
// overwrite.
std::string system_text(int error) {
  return std::strerror(error);
}

// The iterator range keeps zero bytes, which stream images are full of; building the string from a
// C string would stop at the first one.
std::string bytes(const std::vector<std::uint8_t>& image) {
  return std::string(image.begin(), image.end());
}

// The JEDEC text with its creation date masked.
std::string without_date(const std::string& text) {
  const std::string marker = "created on ";
  const auto from = text.find(marker);
  if (from == std::string::npos)
    return text;
  // Only the date goes; the search for the line end starts at the marker, so the newline and the
  // rest of the file stay in the comparison. "created on Tue Nov 14 22:13:20 2023\n" becomes
  // "created on <date>\n". A text with the marker must also have a line end after it, or substr
  // throws.
  return text.substr(0, from + marker.size()) + "<date>" + text.substr(text.find('\n', from));
}

// GoogleTest builds a new fixture for each test, so files pass between the runs of one test but
// never from one test to another.
class ConvertCliTest : public testing::Test {
 protected:
  // The last argument is the name the program is invoked by, which its banner repeats; it has to
  // match the name kStrmBanner was built from.
  ProgramRun strmtofuse(const std::vector<std::string>& args) {
    return run_program(sim_program("strmtofuse"), args, dir_.path(), "strmtofuse");
  }
  ProgramRun fusetostrm(const std::vector<std::string>& args) {
    return run_program(sim_program("fusetostrm"), args, dir_.path(), "fusetostrm");
  }
  // A JEDEC file of `image` made by strmtofuse.
  std::string jedec_of(const std::vector<std::uint8_t>& image) {
    // Each call overwrites in.isp and made.jed. Callers keep the returned text and write it under
    // a name of their own when a later run needs it.
    write_file(dir_.file("in.isp"), bytes(image));
    const auto run = strmtofuse({"in.isp", "made.jed"});
    // An ASSERT can't be used in a function that returns a value, so a failed conversion is
    // recorded here and the caller goes on with whatever the file held.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return read_file(dir_.file("made.jed"));
  }
  ScratchDir dir_;
};

// One run and its full outcome. expect_run compares only the last three fields, so tests that
// start the program themselves pass {} for args and any label for name.
struct Expected {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

// All three checks are EXPECTs, so a wrong exit code still shows the output that explains it.
void expect_run(const ProgramRun& run, const Expected& e) {
  EXPECT_EQ(run.exit_code, e.exit_code);
  EXPECT_EQ(run.out, e.out);
  EXPECT_EQ(run.err, e.err);
}

TEST_F(ConvertCliTest, StrmtofuseUsageAndFailures) {
  // A wrong number of arguments prints the usage on standard output and exits with 0, not with an
  // error code.
  const std::string usage = "\nUsage: strmtofuse isp_filename jed_filename ";
  write_file(dir_.file("ok.isp"), bytes(random_design_image(1)));
  // The id byte and 781 zeros make 782 bytes, one more than the longest stream file that the 780
  // and 781 byte test converts.
  write_file(dir_.file("big.isp"), "\x08" + std::string(781, '\0'));
  write_file(dir_.file("empty.isp"), "");
  // The id byte and 779 zeros make 780 bytes, an accepted size, so the id alone can be the reason
  // for the refusal.
  write_file(dir_.file("seven.isp"), "\x07" + std::string(779, '\0'));
  // The cases also fix which stream carries a message: failures to open or write a file go to the
  // error stream with the system's text, while a refused size or id is told on standard output,
  // without a final newline.
  const Expected cases[] = {
      {"no arguments", {}, 0, kStrmBanner + usage, ""},
      {"one argument", {"ok.isp"}, 0, kStrmBanner + usage, ""},
      {"three arguments", {"ok.isp", "a.jed", "b"}, 0, kStrmBanner + usage, ""},
      {"missing stream file",
       {"none.isp", "out.jed"},
       1,
       kStrmBanner,
       "ERROR OPENING SOURCE FILE: " + system_text(ENOENT) + "\n"},
      {"782 bytes",
       {"big.isp", "out.jed"},
       1,
       kStrmBanner + "ERROR: File size too big. Wrong file? ",
       ""},
      {"empty file",
       {"empty.isp", "out.jed"},
       1,
       kStrmBanner +
           "Invalid device id, found 255 expected 8\nERROR: Could not initialize TRK_STRUCT ",
       ""},
      {"wrong id",
       {"seven.isp", "out.jed"},
       1,
       kStrmBanner +
           "Invalid device id, found 7 expected 8\nERROR: Could not initialize TRK_STRUCT ",
       ""},
      {"output can't be created",
       {"ok.isp", "no/such/dir.jed"},
       1,
       kStrmBanner,
       "ERROR OPENING OUTPUT FILE: " + system_text(ENOENT) + "\n"},
      {"full disk",
       {"ok.isp", "/dev/full"},
       1,
       kStrmBanner,
       "ERROR WRITING OUTPUT FILE: " + system_text(ENOSPC) + "\n"},
  };
  // The cases share one directory, so an output file left by one of them would also fail the
  // checks of those after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_run(strmtofuse(c.args), c);
    EXPECT_FALSE(file_exists(dir_.file("out.jed")));
    EXPECT_FALSE(file_exists(dir_.file("a.jed")));
  }
}

TEST_F(ConvertCliTest, StrmtofuseBannerNamesTheInvocation) {
  if (under_valgrind())
    GTEST_SKIP() << "the invocation name can't be chosen under valgrind";
  const auto run = run_program(sim_program("strmtofuse"), {}, dir_.path(), "./my-strmtofuse");
  // rfind with position 0 can match only at the very start, so this is a prefix test; the usage
  // text that follows the banner is not looked at.
  EXPECT_EQ(run.out.rfind("./my-strmtofuse: version 1.0 -- TARNIK ISP to JEDEC Conversion\n\n", 0),
            0U)
      << run.out;
}

TEST_F(ConvertCliTest, StreamFilesOf780And781BytesGiveTheSameJedecFile) {
  auto image = random_design_image(3);
  write_file(dir_.file("long.isp"), bytes(image));
  // Only the last byte is dropped, so equal JEDEC files show that byte 780 has no effect on the
  // conversion.
  write_file(dir_.file("short.isp"), bytes(image).substr(0, 780));
  const auto long_run = strmtofuse({"long.isp", "long.jed"});
  const auto short_run = strmtofuse({"short.isp", "short.jed"});
  expect_run(long_run, {"781", {}, 0, kStrmBanner + kComplete, ""});
  expect_run(short_run, {"780", {}, 0, kStrmBanner + kComplete, ""});
  const std::string long_jed = read_file(dir_.file("long.jed"));
  // A file that lists 5892 fuses at one character each has to be about this long. Without the
  // check, two empty or cut-off files would compare as equal.
  ASSERT_GT(long_jed.size(), 6000U);
  // The two runs can fall in different seconds, so the dates are masked first.
  EXPECT_EQ(without_date(long_jed), without_date(read_file(dir_.file("short.jed"))));
}

TEST_F(ConvertCliTest, ShortStreamFileIsCompletedWithZeroBits) {
  std::vector<std::uint8_t> zero(kImageBytes, 0);
  // Byte 0 is the device id, and strmtofuse accepts only 8 there; the rest of the image stays
  // zero.
  zero[0] = 8;
  const std::string from_zero = without_date(jedec_of(zero));
  // The file holds the id byte and nothing else, so all other bits of the result come from the
  // completion.
  write_file(dir_.file("one.isp"), "\x08");
  ASSERT_EQ(strmtofuse({"one.isp", "one.jed"}).exit_code, 0);
  EXPECT_EQ(without_date(read_file(dir_.file("one.jed"))), from_zero);
  // This checks the reference itself: a fuse checksum of 0 goes with fuses that are all 0, which
  // the equality above would not show on its own.
  EXPECT_NE(from_zero.find("\n*C0000\n"), std::string::npos);
}

TEST_F(ConvertCliTest, FusetostrmUsageAndFailures) {
  const std::string usage = "\nUsage: fusetostrm jed_filename isp_filename  [ UES_string ]";
  std::vector<std::uint8_t> zero(kImageBytes, 0);
  zero[0] = 8;
  // The valid input is made by strmtofuse, so the output failures below can't be blamed on the
  // JEDEC text.
  write_file(dir_.file("ok.jed"), jedec_of(zero));
  // A hex escape in a literal takes in as many hex digits as follow it. The '*' ends "\x02" here;
  // a digit or a letter from A to F in its place would change the byte.
  write_file(dir_.file("bad.jed"), "\x02*QF1234*L00000 1*");
  // The map has links 0 to 5891. The field starts at the last one and lists two fuses, so the
  // second falls on 5892, one past the end.
  write_file(dir_.file("beyond.jed"), "\x02*QF5892*L05891 11*");
  const Expected cases[] = {
      {"one argument", {"ok.jed"}, 0, kFuseBanner + usage, ""},
      {"four arguments", {"ok.jed", "out.isp", "UES", "x"}, 0, kFuseBanner + usage, ""},
      {"missing JEDEC file",
       {"none.jed", "out.isp"},
       1,
       kFuseBanner,
       "ERROR OPENING JEDEC SOURCE FILE: " + system_text(ENOENT) + "\n"},
      {"rejected JEDEC file", {"bad.jed", "out.isp"}, 1, kFuseBanner + kInvalidJedec, ""},
      {"fuses beyond the map",
       {"beyond.jed", "out.isp", "UES"},
       1,
       kFuseBanner + kInvalidJedec,
       ""},
      {"output can't be created",
       {"ok.jed", "no/such/dir.isp"},
       1,
       kFuseBanner,
       "ERROR OPENING OUTPUT FILE: " + system_text(ENOENT) + "\n"},
      // A failed write is a failure: no success line, exit code 1.
      {"full disk",
       {"ok.jed", "/dev/full"},
       1,
       kFuseBanner + "Error writing isp_file \n",
       "ERROR WRITING OUTPUT FILE: " + system_text(ENOSPC) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_run(fusetostrm(c.args), c);
    // No case may leave out.isp behind, whether it stopped at the usage text or at a rejected
    // JEDEC file.
    EXPECT_FALSE(file_exists(dir_.file("out.isp")));
  }
}

// Changes the first match only, in its own copy of the text. A text without `from` comes back
// unchanged, so `from` has to occur in it for a case to test its change.
std::string replaced_once(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The doubts read the file as the reader does, field by field: a file the
// reader takes whole is not doubted, and what the reader takes in a way the
// user should hear of is told. The conversion itself stays as it was.
TEST_F(ConvertCliTest, JedecDoubtsAgreeWithTheReader) {
  const std::string written = jedec_of(random_design_image(5));
  std::vector<std::uint8_t> zero(kImageBytes, 0);
  zero[0] = 8;
  const std::string blank = jedec_of(zero);
  const std::size_t c_field = written.find("*C");
  // The test has to stop here when the field is missing: npos + 2 wraps around to 1, and substr
  // would take four unrelated characters as the checksum.
  ASSERT_NE(c_field, std::string::npos);
  const std::string checksum = written.substr(c_field + 2, 4);
  // The 5827 zeros fill links 0 to 5826, and the 64 ones start at 5828. Link 5827 is the only one
  // below the QF count that is not listed, hence "1 of the 5828" in the expected warning; with an
  // F field it would have a default and raise none.
  const std::string without_ues_link = std::string("\x02*QF5828*L00000 ") + std::string(5827, '0') +
                                       "*L05828 " + std::string(64, '1') + "*\x03";
  const std::string warning = "WARNING: ";
  // A QF5828 file whose C field sums its 5828 fuses, and an L field at
  // 5828: the UES, beyond what its count and its checksum cover.
  const std::string qf5828_with_ues =
      std::string("\x02*QF5828*F0*L00000 1*L05828 ") + std::string(64, '1') + "*C0001*\x03";
  // The full map of 5892 less the 5828 counted by QF leaves these 64 fuses.
  const std::string beyond_qf5828 =
      "L fields give 64 fuses beyond the 5828 its QF field counts (UES bits), which no fuse "
      "checksum of the file covers; they are read all the same\n";
  const std::string asks_security =
      "its G field asks for the security fuse (G1), but the conversion carries no security: a "
      "stream file has none\n";
  // Each case gives the exact error stream, so an additional warning fails it as a missing one
  // does. Numbers wrap at 65536, which the expected texts follow: 71428 - 65536 = 5892 is a valid
  // QF count, and 65580 - 65536 = 44 is a link inside the map. In the C field warnings the line
  // feed before the closing '*' belongs to the quoted field and is shown as the four characters
  // \x0a.
  struct Case {
    const char* what;
    std::string text;
    std::string err;
    int exit_code;
  } const cases[] = {
      {"a blank after QF, as the reader takes it", replaced_once(written, "*QF5892", "*QF 5892"),
       "", 0},
      {"fields after the ETX", blank + "*L00000 0*L00008 0*",
       warning + "L fields after the ETX give 2 fuses, which no checksum of the file covers; "
                 "they are read all the same\n",
       0},
      {"an unlisted fuse below QF5828, the UES listed beyond it", without_ues_link,
       warning +
           "no L field gives 1 of the 5828 fuses its QF field counts and no F field says "
           "what they are; they are read as 0\n" +
           warning + beyond_qf5828,
       0},
      {"QF5828 with its checksum, the UES listed beyond the count", qf5828_with_ues,
       warning + beyond_qf5828, 0},
      {"the security fuse asked for", replaced_once(written, "*G0", "*G1"), warning + asks_security,
       0},
      {"the security fuse asked for after a blank", replaced_once(written, "*G0", "*G 1"),
       warning + asks_security, 0},
      {"a C field with a blank", replaced_once(written, "*C" + checksum, "*C " + checksum),
       warning + "its C field 'C " + checksum +
           "\\x0a' holds no fuse checksum of four hex digits; the fuses read, whose checksum "
           "is " +
           checksum + ", are not checked\n",
       0},
      {"a C field of five digits", replaced_once(written, "*C" + checksum, "*C0" + checksum),
       warning + "its C field 'C0" + checksum +
           "\\x0a' holds no fuse checksum of four hex digits; the fuses read, whose checksum "
           "is " +
           checksum + ", are not checked\n",
       0},
      {"an L field ended at once", std::string("\x02*QF5892*F0*L00010*N rev 1010*\x03"),
       warning + "the L field of link 10 ends right after its number: the text of the field "
                 "after it is read as its fuses, from link 10\n",
       0},
      {"an empty L field", std::string("\x02*QF5892*F0*L*N 1 0*\x03"),
       warning + "an L field without a number: the text of the field after it is read as its "
                 "fuses, from link 1\n",
       0},
      {"a QF number past 65535", std::string("\x02*QF71428*F0*L00000 1*\x03"),
       warning + "the QF field's number 71428 is more than 65535 and is read as 5892\n", 0},
      {"an L number past 65535", std::string("\x02*QF5892*F0*L65580 1*\x03"),
       warning + "the L field's number 65580 is more than 65535 and is read as link 44\n", 0},
      // Leading zeros, however many, are no part of a number's size.
      {"a QF number past 65535 behind 20 zeros",
       std::string("\x02*QF0000000000000000000071428*F0*L00000 1*\x03"),
       warning + "the QF field's number 71428 is more than 65535 and is read as 5892\n", 0},
      {"an L number past 65535 behind 16 zeros",
       std::string("\x02*QF5892*F0*L000000000000000065580 1*\x03"),
       warning + "the L field's number 65580 is more than 65535 and is read as link 44\n", 0},
      {"an L number of 20 zeros and 5 digits within the map",
       std::string("\x02*QF5892*F0*L0000000000000000000005891 1*\x03"), "", 0},
      {"a valid file over 1 MiB",
       std::string("\x02*QF5892*F0*N ") + std::string(3 << 20, 'n') + "*L00000 1*\x03", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_.file("in.jed"), c.text);
    const ProgramRun run = fusetostrm({"in.jed", "out.isp"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Standard output is the same for doubted and undoubted files; a doubt shows on the error
    // stream alone and does not change the exit code.
    EXPECT_EQ(run.out, kFuseBanner + kComplete);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(ConvertCliTest, RejectedJedecFileLeavesAnExistingStreamFileAlone) {
  // The text has no STX character to start a JEDEC transmission, so the reader refuses it.
  write_file(dir_.file("bad.jed"), "no start here");
  write_file(dir_.file("kept.isp"), "previous contents");
  expect_run(fusetostrm({"bad.jed", "kept.isp"}),
             {"rejected", {}, 1, kFuseBanner + kInvalidJedec, ""});
  // Opening the output for writing before the input is accepted would already have emptied this
  // file.
  EXPECT_EQ(read_file(dir_.file("kept.isp")), "previous contents");
}

// For any stream image, fusetostrm of strmtofuse's output gives back the
// image's bytes 0 to 779 with every row address and zero spare bits.
TEST_F(ConvertCliTest, RandomImagesSurviveBothConverters) {
  // Fixed seeds give the same images in every run, and the trace names the seed, so a failure can
  // be repeated.
  for (std::uint32_t seed = 20; seed < 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto image = random_design_image(seed);
    write_file(dir_.file("in.isp"), bytes(image));
    expect_run(strmtofuse({"in.isp", "mid.jed"}), {"to JEDEC", {}, 0, kStrmBanner + kComplete, ""});
    expect_run(fusetostrm({"mid.jed", "out.isp"}), {"back", {}, 0, kFuseBanner + kComplete, ""});
    const std::string out = read_file(dir_.file("out.isp"));
    ASSERT_EQ(out.size(), 780U);
    // as_read_back puts the row addresses and zero spare bits into the expected image, since a
    // JEDEC file carries only fuses and can't bring back what else the input held there. The last
    // byte is cut off because fusetostrm writes 780.
    EXPECT_EQ(out, bytes(as_read_back(image)).substr(0, 780));
  }
}

TEST_F(ConvertCliTest, UesTextReplacesTheFileUes) {
  auto image = random_image(40);
  const std::string jed = jedec_of(image);
  write_file(dir_.file("in.jed"), jed);
  struct Case {
    std::string text;
    std::vector<std::uint8_t> ues;
    std::string err;  // a longer text: which eight characters were kept
  };
  // The three texts are shorter than, equal to and longer than the eight characters of the UES. A
  // short one is filled up with zero bytes, and a long one keeps its first eight and is warned
  // about.
  const Case cases[] = {
      {"AB", {'A', 'B', 0, 0, 0, 0, 0, 0}, ""},
      {"TARNIK01", {'T', 'A', 'R', 'N', 'I', 'K', '0', '1'}, ""},
      {"0123456789",
       {'0', '1', '2', '3', '4', '5', '6', '7'},
       "WARNING: the UES text '0123456789' is longer than eight characters; only '01234567' is "
       "kept\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_run(fusetostrm({"in.jed", "out.isp", c.text}),
               {"ues", {}, 0, kFuseBanner + kComplete, c.err});
    const std::string out = read_file(dir_.file("out.isp"));
    ASSERT_EQ(out.size(), 780U);
    // The expected image starts from what the file alone would give, and only its UES bits are
    // replaced, so the comparison also shows that the text changes nothing else.
    auto expected = as_read_back(image);
    for (int i = 0; i < 8; ++i) {
      for (int k = 0; k < 8; ++k) {
        // Characters follow each other from stream bit 6092 on, highest bit first. 'A' is
        // 01000001, so with i = 0 it sets bits 6093 and 6099; 'B' starts at 6100, and the eighth
        // character ends at 6155.
        put_stream_bit(expected.data(), 6092 + 8 * i + k, ((c.ues[i] >> (7 - k)) & 1) != 0);
      }
    }
    EXPECT_EQ(out, bytes(expected).substr(0, 780));
  }
}

// The demo design converts, keeps its UES and reads back to its own fuses.
TEST_F(ConvertCliTest, DemoDesignConverts) {
  const std::string demo = read_file(std::string(TARNIK_EXAMPLES_DIR) + "/demo.jed");
  // A missing or empty example stops the test here, not later as a puzzling conversion failure.
  ASSERT_FALSE(demo.empty());
  write_file(dir_.file("demo.jed"), demo);
  expect_run(fusetostrm({"demo.jed", "demo.isp"}), {"demo", {}, 0, kFuseBanner + kComplete, ""});
  const std::string isp = read_file(dir_.file("demo.isp"));
  // stream_bit below gets a bare pointer without a length, so the size has to be certain before
  // the UES is read.
  ASSERT_EQ(isp.size(), 780U);
  std::string ues;
  for (int i = 0; i < 8; ++i) {
    int character = 0;
    for (int k = 0; k < 8; ++k) {
      // Undoes the bit order of the UES: each step shifts the earlier bits up and adds the next
      // one at the bottom, so the first bit read ends as the highest. The bits 01000100 give 0x44,
      // 'D'.
      character =
          character << 1 |
          (stream_bit(reinterpret_cast<const std::uint8_t*>(isp.data()), 6092 + 8 * i + k) ? 1 : 0);
    }
    ues += static_cast<char>(character);
  }
  EXPECT_EQ(ues, "DEMO0001");

  // Written again by strmtofuse, the fuse lists and the checksum are the demo's own.
  expect_run(strmtofuse({"demo.isp", "again.jed"}), {"again", {}, 0, kStrmBanner + kComplete, ""});
  const std::string again = read_file(dir_.file("again.jed"));
  const auto checksum_of = [](const std::string& text) {
    const auto at = text.find("*C");
    return at == std::string::npos ? std::string("<none>") : text.substr(at + 2, 4);
  };
  const auto fuse_lines = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // A match starts at the newline before "*L". Moving one character on makes the collected line
    // begin with '*' and keeps the next search from finding the same place again.
    while ((at = text.find("\n*L", at)) != std::string::npos) {
      ++at;
      lines.push_back(text.substr(at, text.find('\n', at) - at));
    }
    return lines;
  };
  // Only the L lines and the checksum are compared, because the header and its date may differ
  // between the two files.
  EXPECT_EQ(fuse_lines(again), fuse_lines(demo));
  // The fixed count keeps two empty lists from passing as equal.
  EXPECT_EQ(fuse_lines(demo).size(), 134U);
  EXPECT_EQ(checksum_of(again), checksum_of(demo));
  EXPECT_NE(checksum_of(demo), "0000");
}

// SOURCE_DATE_EPOCH makes the conversion reproducible: equal files, and the
// date line names that moment in UTC.
TEST_F(ConvertCliTest, OneSourceDateEpochGivesEqualJedecFiles) {
  write_file(dir_.file("in.isp"), bytes(random_design_image(5)));
  // The zone is five hours behind UTC, so a date line in local time would read 17:13:20 and not
  // the 22:13:20 expected below. Both variables are held by named objects because an unnamed one
  // would be destroyed at the end of its own statement, before the programs run.
  const ScopedEnv zone("TZ", "EST+5");
  const ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  expect_run(strmtofuse({"in.isp", "first.jed"}), {"first", {}, 0, kStrmBanner + kComplete, ""});
  expect_run(strmtofuse({"in.isp", "second.jed"}), {"second", {}, 0, kStrmBanner + kComplete, ""});
  const std::string first = read_file(dir_.file("first.jed"));
  ASSERT_GT(first.size(), 6000U);
  // The dates are not masked here: with the epoch set, the whole files must agree, header
  // included.
  EXPECT_EQ(read_file(dir_.file("second.jed")), first);
  EXPECT_EQ(first.substr(0, first.find("*F0")),
            "\x02\nJEDEC file for tarnik, created on Tue Nov 14 22:13:20 2023\n \n");
}

TEST_F(ConvertCliTest, UnreadableSourceDateEpochIsOneLineOnTheErrorStream) {
  write_file(dir_.file("in.isp"), bytes(random_design_image(5)));
  const ScopedEnv epoch("SOURCE_DATE_EPOCH", "last tuesday");
  const auto run = strmtofuse({"in.isp", "out.jed"});
  // An unreadable epoch does not stop the conversion: the exit code stays 0 and standard output is
  // the usual one.
  expect_run(run, {"bad epoch",
                   {},
                   0,
                   kStrmBanner + kComplete,
                   "SOURCE_DATE_EPOCH is not a number of seconds since 1970-01-01 00:00:00 UTC "
                   "(0 to 253402300799); the JEDEC header takes the calendar time\n"});
  // The header falls back to the current time, so the dates are masked. jedec_of runs with the
  // same bad epoch, but it checks only the exit code, so the additional error line does not fail
  // it.
  EXPECT_EQ(without_date(read_file(dir_.file("out.jed"))),
            without_date(jedec_of(random_design_image(5))));
}

// The real-PC converters run on a PC without ports (its timer on virtual
// time); what they print and write must be what the virtual-board ones do.
TEST(ConvertersOnBothPcsTest, RealPcConvertersMatchTheVirtualOnes) {
  // Both programs then write the same date, which lets their JEDEC files be compared byte for byte
  // without masking.
  const ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  const std::string demo = read_file(std::string(TARNIK_EXAMPLES_DIR) + "/demo.jed");
  ASSERT_FALSE(demo.empty());
  const std::map<std::string, std::string> inputs = {
      {"demo.jed", demo},
      {"random.isp", bytes(random_design_image(11))},
      {"seven.isp", "\x07" + std::string(779, '\0')},
      {"bad.jed", "not a JEDEC file"},
  };
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  // The cases cover a conversion in each direction, refused input for both programs, the usage
  // text and a missing source file.
  const Case cases[] = {
      {"fusetostrm", {"demo.jed", "demo.isp", "HELLO"}},
      {"fusetostrm", {"bad.jed", "bad.isp"}},
      {"fusetostrm", {}},
      {"strmtofuse", {"random.isp", "random.jed"}},
      {"strmtofuse", {"seven.isp", "seven.jed"}},
      {"strmtofuse", {"missing.isp", "missing.jed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]));
    // Each case gets two new directories, so the file lists compared at the end hold the inputs
    // and what this one run wrote.
    ScratchDir pc_dir;
    ScratchDir sim_dir;
    for (const auto& [name, content] : inputs) {
      write_file(pc_dir.file(name), content);
      write_file(sim_dir.file(name), content);
    }
    // Both programs are started under the same name, so a difference in their output can't come
    // from the name given here.
    const auto pc = run_program(pc_program(c.program), c.args, pc_dir.path(), c.program);
    const auto sim = run_program(sim_program(c.program), c.args, sim_dir.path(), c.program);
    EXPECT_EQ(pc.exit_code, sim.exit_code);
    // Under valgrind the banners name the two programs' paths.
    const auto after_banner = [](const std::string& out) { return out.substr(out.find('\n')); };
    // The comparison starts at the first newline, which leaves out the line that names the
    // program.
    EXPECT_EQ(after_banner(pc.out), after_banner(sim.out));
    EXPECT_EQ(pc.err, sim.err);
    // This loop shows that each file of the virtual run exists with equal contents in the other
    // directory. It would not notice a file that only the real-PC program left; the equal counts
    // after it rule that out.
    for (const auto& entry : std::filesystem::directory_iterator(sim_dir.path())) {
      const std::string name = entry.path().filename().string();
      ASSERT_TRUE(file_exists(pc_dir.file(name))) << name;
      EXPECT_EQ(read_file(pc_dir.file(name)), read_file(entry.path())) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pc_dir.path()),
                            std::filesystem::directory_iterator()),
              std::distance(std::filesystem::directory_iterator(sim_dir.path()),
                            std::filesystem::directory_iterator()));
  }
}

}  // namespace
