// The JEDEC writer: layout, fuse placement and the fuse checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "jedec_files.h"
#include "sim/sim_pc.h"
#include "scoped_env.h"
#include "stream_image.h"
#include "text_lines.h"
#include "trk_conv_date.h"

namespace {

// "Mon Jan 01 12:00:00 1996": English names, every number with its zeros.
bool is_date_text(const std::string& date) {
  // The names stand in runs of three letters without separators, so a name is valid only at an
  // offset divisible by three.
  const std::string days = "SunMonTueWedThuFriSat";
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // A '0' stands for any digit, a blank or colon for itself. Letters are not checked here; the
  // name lookup below does that.
  const std::string shape = "www mmm 00 00:00:00 0000";
  if (date.size() != shape.size())
    return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = date[i] >= '0' && date[i] <= '9';
    if (shape[i] == '0' && !digit)
      return false;
    if ((shape[i] == ' ' || shape[i] == ':') && date[i] != shape[i])
      return false;
  }
  // The remainder test rejects pieces that straddle two names, such as "unM" at offset 1.
  const auto name_at = [](const std::string& names, const std::string& name) {
    const auto at = names.find(name);
    return at != std::string::npos && at % 3 == 0;
  };
  // Both sides are two digits by now, so comparing them as strings orders them as numbers. The
  // length of the month is not considered: 31 passes for February as well.
  return name_at(days, date.substr(0, 3)) && name_at(months, date.substr(4, 3)) &&
         date.substr(8, 2) >= "01" && date.substr(8, 2) <= "31";
}

// Every fuse character of the file, in the order of its L fields.
std::string all_fuses(const std::string& text) {
  std::string fuses;
  for (const auto& line : lines_of(text)) {
    // A field head such as "*L05808 " is eight characters long; what follows it on the line is
    // fuses.
    if (line.rfind("*L", 0) == 0)
      fuses += line.substr(8);
  }
  return fuses;
}

// The fuse characters of the L field that starts with `field`.
std::string fuses_of(const std::string& text, const std::string& field) {
  // The newline in front and the blank behind make the match a whole field head at the start of a
  // line. Those two characters are the 2 added below to reach the first fuse.
  const auto at = text.find("\n" + field + " ");
  if (at == std::string::npos)
    return "<missing>";
  const auto from = at + field.size() + 2;
  return text.substr(from, text.find('\n', from) - from);
}

class JedecWriterTest : public testing::Test {
 protected:
  // The simulated PC is reset before TRK_NEW, since TRK_NEW calibrates its timer on the simulated
  // BIOS clock and gives no device if that fails.
  void SetUp() override {
    sim::reset();
    device_.reset(TRK_NEW(8, 1, 0, 0, 0, 1));
    ASSERT_NE(device_, nullptr);
  }
  // Starts at byte 1 because byte 0 of the stream holds the device id, not fuses.
  void fill(std::uint8_t value) {
    std::fill(device_->stream + 1, device_->stream + kImageBytes, value);
  }
  Device device_;
};

TEST_F(JedecWriterTest, AllOnesImageGivesTheWholeLayout) {
  fill(0xFF);
  const auto written = write_jedec(device_.get());
  ASSERT_EQ(written.result, 8);
  // The 5892 fuses make 736 full bytes of 0xFF and four bits more, 0x0F: 736 * 255 + 15 = 187695,
  // which is 0xDD2F modulo 65536.
  EXPECT_EQ(CHECKSUM, 0xDD2F);
  ASSERT_EQ(written.text.back(), '\n');
  const auto lines = lines_of(written.text);
  // Six header lines, 5808 / 44 = 132 lines of fuses and the six lines from the shift register
  // note to the ETX.
  ASSERT_EQ(lines.size(), 144U);

  std::vector<std::string> expected = {"\x02", "<date line>", " ", "*F0 *G0 ", "*QP28 *QF5892", ""};
  for (int link = 0; link < 5808; link += 44) {
    char head[16];
    std::snprintf(head, sizeof head, "*L%05d ", link);
    expected.push_back(head + std::string(44, '1'));
  }
  expected.push_back("*N Architechure Shift Register");
  expected.push_back("*L05808 " + std::string(20, '1'));
  expected.push_back("*N UES");
  expected.push_back("*L05828 " + std::string(64, '1'));
  expected.push_back("*CDD2F");
  expected.push_back(
      "*\x03"
      "0000");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The date line changes from run to run, so its entry in `expected` is a placeholder and its
    // shape is checked below.
    if (i == 1)
      continue;
    EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
  }
  // Weekday, month, two-digit day with its leading zero, time, year.
  const std::string prefix = "JEDEC file for tarnik, created on ";
  ASSERT_EQ(lines[1].rfind(prefix, 0), 0U) << lines[1];
  EXPECT_TRUE(is_date_text(lines[1].substr(prefix.size()))) << lines[1];
}

TEST_F(JedecWriterTest, AllZeroImageGivesOnlyZeroFuses) {
  // The device is used as SetUp made it, without a fill, so this also shows that a new stream
  // starts with its fuses clear.
  const auto written = write_jedec(device_.get());
  ASSERT_EQ(written.result, 8);
  EXPECT_EQ(all_fuses(written.text), std::string(5892, '0'));
  EXPECT_NE(written.text.find("\n*C0000\n*\x03"
                              "0000\n"),
            std::string::npos);
  EXPECT_EQ(CHECKSUM, 0);
}

// One stream bit set: where its fuse shows and what the checksum becomes.
TEST_F(JedecWriterTest, SingleStreamBitShowsAtItsLink) {
  struct Case {
    int bit;
    const char* field;
    std::size_t position;
    const char* checksum;
  };
  // In the lines of 44, one link along is 138 stream bits further and one line down is a single
  // bit further, so bit 1 is link 44. Links 5808 and 5809 lie in reverse order, at bits 6073 and
  // 6072. The checksum takes eight links to a word, lowest link in the lowest bit: 44 % 8 = 4
  // gives 0010.
  const Case cases[] = {
      {0, "*L00000", 0, "0001"},        // link 0
      {7 * 138, "*L00000", 7, "0080"},  // link 7: the top bit of the first word
      {8 * 138, "*L00000", 8, "0001"},  // link 8: the next word
      {138, "*L00000", 1, "0002"},      // link 1
      {1, "*L00044", 0, "0010"},        // link 44
      {6072, "*L05808", 1, "0002"},     // link 5809
      {6073, "*L05808", 0, "0001"},     // link 5808
      {6092, "*L05828", 0, "0010"},     // link 5828
      {6155, "*L05828", 63, "0008"},    // link 5891: the final half word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("stream bit " + std::to_string(c.bit));
    // Clears the bit of the previous case, which would otherwise show as a second '1'.
    fill(0);
    put_stream_bit(device_->stream, c.bit, true);
    const auto written = write_jedec(device_.get());
    ASSERT_EQ(written.result, 8);
    const std::string fuses = fuses_of(written.text, c.field);
    ASSERT_LT(c.position, fuses.size());
    EXPECT_EQ(fuses[c.position], '1');
    const std::string fuses_everywhere = all_fuses(written.text);
    EXPECT_EQ(fuses_everywhere.size(), 5892U);
    // Counting over the whole file shows that the bit appears at no other link as well.
    EXPECT_EQ(std::count(fuses_everywhere.begin(), fuses_everywhere.end(), '1'), 1);
    EXPECT_NE(written.text.find(std::string("\n*C") + c.checksum + "\n"), std::string::npos);
  }
}

// Row addresses, the 68 bits after the UES, row 44's address, the spare
// bits and the padding: setting them all changes nothing but the date.
TEST_F(JedecWriterTest, BitsNoLinkReachesNeverShow) {
  // Both bases are needed: on zeros the unreached bits are set, on ones they are cleared, so a
  // leak of either value would show.
  for (const std::uint8_t base : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    fill(base);
    const std::string plain = without_date(write_jedec(device_.get()).text);
    for (int bit = 0; bit < (kImageBytes - 1) * 8; ++bit) {
      // A result of 0 or 1 is the value of a row address bit; a negative one means that the bit is
      // not part of a row address.
      if (row_address_bit_value(bit) >= 0 || bit > kLastLinkedBit) {
        put_stream_bit(device_->stream, bit, base == 0);
      }
    }
    EXPECT_EQ(without_date(write_jedec(device_.get()).text), plain) << "base " << int{base};
  }
}

TEST_F(JedecWriterTest, UnusableDescriptorWritesNothing) {
  EXPECT_EQ(write_jedec(nullptr).result, -1);
  EXPECT_EQ(write_jedec(nullptr).text, "");

  // The id is 8 here too, but the second argument is 0 where the fixture passes 1, and the writer
  // refuses a descriptor without a stream.
  Device bare(TRK_NEW(8, 0, 0, 0, 0, 1));
  ASSERT_NE(bare, nullptr);
  const auto without_stream = write_jedec(bare.get());
  EXPECT_EQ(without_stream.result, -1);
  EXPECT_EQ(without_stream.text, "");

  device_->id = 7;
  const auto wrong_id = write_jedec(device_.get());
  EXPECT_EQ(wrong_id.result, -1);
  EXPECT_EQ(wrong_id.text, "");
  EXPECT_EQ(TRK_BUFFER, device_->stream);  // taken before the id is examined
}

TEST_F(JedecWriterTest, TwoRunsDifferOnlyInTheDate) {
  const auto image = random_image(7);
  std::copy(image.begin(), image.end(), device_->stream);
  EXPECT_EQ(without_date(write_jedec(device_.get()).text),
            without_date(write_jedec(device_.get()).text));
}

TEST(SourceDateEpochTest, ReadsOnlyAWholeNumberOfSecondsInRange) {
  struct Case {
    const char* text;
    bool accepted;
    long long seconds;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"1700000000", true, 1700000000},
      {"0001700000000", true, 1700000000},
      {"253402300799", true, 253402300799LL},  // 9999-12-31 23:59:59
      {"253402300800", false, 0},              // a fifth digit of the year
      {"99999999999999999999999", false, 0},   // beyond any integer type
      {"", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"12abc", false, 0},
      {"1.5", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // A value that no accepted case uses: finding 42 afterwards proves that a rejected text leaves
    // the target untouched.
    std::time_t seconds = 42;
    EXPECT_EQ(TRK_PARSE_SOURCE_DATE_EPOCH(c.text, &seconds), c.accepted);
    EXPECT_EQ(static_cast<long long>(seconds), c.accepted ? c.seconds : 42);
  }
}

// The date line a run writes, the error stream beside it.
struct DatedRun {
  std::string date_line;
  std::string err;
};

// The capture has to start before the write, as the complaint about the variable is printed during
// it. The date is on the second line, behind the STX, hence index 1.
DatedRun dated_run(TRK_STRUCT* device) {
  testing::internal::CaptureStderr();
  const auto written = write_jedec(device);
  DatedRun run{lines_of(written.text).at(1), testing::internal::GetCapturedStderr()};
  return run;
}

// In UTC, whatever the local time zone says.
TEST_F(JedecWriterTest, SourceDateEpochNamesTheHeaderDateInUtc) {
  // A zone five hours behind UTC makes a mix-up visible: second 0 would come out as 19:00:00 on
  // Dec 31 1969 in local time.
  const ScopedEnv zone("TZ", "EST+5");
  tzset();
  const struct {
    const char* epoch;
    const char* date;
  } cases[] = {
      {"0", "Thu Jan 01 00:00:00 1970"},
      {"1000000000", "Sun Sep 09 01:46:40 2001"},
      {"1700000000", "Tue Nov 14 22:13:20 2023"},
      {"253402300799", "Fri Dec 31 23:59:59 9999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epoch);
    const ScopedEnv epoch("SOURCE_DATE_EPOCH", c.epoch);
    const DatedRun run = dated_run(device_.get());
    EXPECT_EQ(run.date_line, std::string("JEDEC file for tarnik, created on ") + c.date);
    EXPECT_EQ(run.err, "");
  }
  tzset();
}

TEST_F(JedecWriterTest, UnreadableSourceDateEpochIsReportedAndTheCalendarTimeTaken) {
  for (const char* bad : {"yesterday", "", "-5", "253402300800"}) {
    SCOPED_TRACE(std::string("\"") + bad + "\"");
    const ScopedEnv epoch("SOURCE_DATE_EPOCH", bad);
    // The clock is read before and after the run, so a run that crosses midnight on New Year's Eve
    // may show either year.
    const std::time_t before = std::time(nullptr);
    const DatedRun run = dated_run(device_.get());
    const std::string prefix = "JEDEC file for tarnik, created on ";
    ASSERT_EQ(run.date_line.rfind(prefix, 0), 0U) << run.date_line;
    const std::string date = run.date_line.substr(prefix.size());
    EXPECT_TRUE(is_date_text(date)) << date;
    // The calendar time, not some moment from the variable: this year.
    const std::time_t after = std::time(nullptr);
    std::tm first{};
    std::tm last{};
    localtime_r(&before, &first);
    localtime_r(&after, &last);
    // Weekday, month, day and time with their blanks take 20 characters; the year is the rest.
    const std::string year = date.substr(20);
    EXPECT_TRUE(year == std::to_string(1900 + first.tm_year) ||
                year == std::to_string(1900 + last.tm_year))
        << date;
    EXPECT_EQ(run.err,
              "SOURCE_DATE_EPOCH is not a number of seconds since 1970-01-01 00:00:00 UTC "
              "(0 to 253402300799); the JEDEC header takes the calendar time\n");
  }
}

TEST_F(JedecWriterTest, OneSourceDateEpochGivesEqualFiles) {
  const auto image = random_image(8);
  std::copy(image.begin(), image.end(), device_->stream);
  const ScopedEnv epoch("SOURCE_DATE_EPOCH", "1234567890");
  // The texts are compared whole, without `without_date`, because the fixed moment leaves nothing
  // that may differ.
  const std::string first = write_jedec(device_.get()).text;
  EXPECT_EQ(write_jedec(device_.get()).text, first);
}

using JedecWriterDeathTest = JedecWriterTest;

TEST_F(JedecWriterDeathTest, FuseBeyondTheMapBreaksTheContract) {
  // TRK_FIND_JEDEC_VALUE takes no device, so the buffer is set first; the range check is then what
  // ends the process. 5892 is the first number past the last link, 5891. The pattern leaves the
  // source line open, so that code may move.
  TRK_BUFFER = device_->stream;
  EXPECT_EXIT(TRK_FIND_JEDEC_VALUE(5892), testing::ExitedWithCode(3),
              "Assertion failed: \\(fusenum >= 0\\) && \\(fusenum <=5891\\), file "
              "trk_conv_write.cpp, line [0-9]+");
}

}  // namespace
