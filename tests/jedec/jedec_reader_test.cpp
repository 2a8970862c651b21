// The JEDEC reader: which files it accepts, which fuses they give, and the
// round trip through the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "jedec_files.h"
#include "sim/sim_pc.h"
#include "stream_image.h"

namespace {

class JedecReaderTest : public testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
};

// Every stream bit the reader fills itself is as it must be: id, row
// addresses, and zero beyond the UES.
void expect_frame(const TRK_STRUCT* dev) {
  EXPECT_EQ(dev->stream[0], 8);
  for (int bit = 0; bit < (kImageBytes - 1) * 8; ++bit) {
    const int address = row_address_bit_value(bit);
    if (address >= 0) {
      ASSERT_EQ(stream_bit(dev->stream, bit), address == 1) << "row address bit " << bit;
    } else if (bit > kLastLinkedBit) {
      ASSERT_FALSE(stream_bit(dev->stream, bit)) << "bit " << bit;
    }
  }
}

struct ReaderCase {
  const char* name;
  std::string text;
  std::int16_t result;
  std::vector<int> links;  // the links set afterwards (every other link clear)
};

#define STX "\x02"

TEST_F(JedecReaderTest, SmallFilesGiveTheirFusesOrAreRejected) {
  const ReaderCase cases[] = {
      {"minimal", STX "*QF5892*L00000 1*", 8, {0}},
      {"without UES fuses", STX "*QF5828*L00000 1 0 1*", 8, {0, 2}},
      {"QF 5891", STX "*QF5891*L00000 1*", -3, {}},
      {"QF 1234", STX "*QF1234*L00000 1*", -3, {}},
      {"lower-case qf", STX "*qf5892*L00000 1*", -3, {}},
      {"QF only before the STX", "QF5892*" STX "*L00000 1*", -3, {}},
      {"L before QF", STX "*L00000 1*QF5892*L00001 1*", -3, {}},
      {"QV and QP before QF", STX "*QV1024*QP24*QF5892*L00003 1*", 8, {3}},
      {"blank before the count", STX "*QF 5892*L00000 1*", 8, {0}},
      {"first QF counts", STX "*QF5892*QF1234*L00004 1*", 8, {4}},
      // Numbers are held in 16 bits: 71428 is 5892 and 65537 is link 1.
      {"fuse count wraps", STX "*QF71428*L00000 1*", 8, {0}},
      {"link number wraps", STX "*QF5892*L65537 1*", 8, {1}},
      {"blanks, line ends, letters", STX "*QF5892*L00010 1 0\n1 x 1*", 8, {10, 12, 13}},
      {"other digits use up no link", STX "*QF5892*L00010 1 2 0 1*", 8, {10, 12}},
      {"lower-case l skipped", STX "*QF5892*l00005 1*", 8, {}},
      {"L without a number", STX "*QF5892*L 1 1*", 8, {1}},
      // The '*' goes with the number; "00100 1" is then read as fuse data.
      {"number runs into the star", STX "*QF5892*L00003*L00100 1*", 8, {5, 8}},
      {"no star at the end", STX "*QF5892*L00002 11", 8, {2, 3}},
      {"letter eats the STX", "X" STX "*QF5892*L00000 1*", -3, {}},
      {"letter ended before the STX", "X*" STX "*QF5892*L00000 1*", 8, {0}},
      {"second STX", "X" STX "*" STX "*QF5892*L00000 1*", 8, {0}},
      {"F1 and a wrong C", STX "*F1*QF5892*L00001 1*C1234*", 8, {1}},
      {"L after the ETX",
       STX "*QF5892*L00000 1*\x03"
           "0000 L00001 1*",
       8,
       {0, 1}},
      {"later L overrides", STX "*QF5892*L00000 11*L00000 0*", 8, {1}},
      // After Q and a character other than F or P the scan goes straight on.
      {"Q then another letter", STX "*QF5892*QXL00006 1*", 8, {6}},
      {"empty file", "", -3, {}},
      {"no STX", "*QF5892*L00000 1*", -3, {}},
      {"STX only", STX, -3, {}},
      {"no QF", STX "*F0*N note*", -3, {}},
      // The map ends at link 5891: nothing beyond it is applied.
      {"last fuse", STX "*QF5892*L05891 1*", 8, {5891}},
      {"one fuse too many", STX "*QF5892*L05890 111*", -3, {}},
      {"number beyond the map", STX "*QF5892*L05892 *", -3, {}},
      {"fuse beyond the map", STX "*QF5892*L05892 1*", -3, {}},
      {"largest number", STX "*QF5892*L65535 1*", -3, {}},
      {"beyond the map after good fields", STX "*QF5892*L00000 1*L09999 0*", -3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRK_STRUCT sentinel{};
    TRK_STRUCT* left = nullptr;
    const auto read = read_jedec(c.text, nullptr, &sentinel, &left);
    ASSERT_EQ(read.result, c.result);
    if (c.result != 8) {
      EXPECT_EQ(left, &sentinel) << "*dev_p changed";
      continue;
    }
    ASSERT_NE(read.device, nullptr);
    EXPECT_EQ(TRK_BUFFER, read.device->stream);
    EXPECT_EQ(set_links(read.device.get()), c.links);
    expect_frame(read.device.get());
  }
}

// A BIOS clock that stands still fails the timer calibration in TRK_NEW.
TEST_F(JedecReaderTest, NoDescriptorGivesMinusTwoAndLeavesTheTargetAlone) {
  sim::set_bios_clock([](std::uint64_t) { return 0L; });
  TRK_STRUCT sentinel{};
  TRK_STRUCT* left = nullptr;
  testing::internal::CaptureStdout();
  const auto read = read_jedec(STX "*QF5892*L00000 1*", nullptr, &sentinel, &left);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Timing initialization failure\n");
  EXPECT_EQ(read.result, -2);
  EXPECT_EQ(left, &sentinel);
}

TEST_F(JedecReaderTest, WriterOutputReadsBackToTheSameFuses) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Device source(TRK_NEW(8, 1, 0, 0, 0, 1));
    ASSERT_NE(source, nullptr);
    const auto image = random_image(seed);
    std::copy(image.begin(), image.end(), source->stream);
    const auto written = write_jedec(source.get());
    ASSERT_EQ(written.result, 8);

    const auto read = read_jedec(written.text);
    ASSERT_EQ(read.result, 8);
    const std::vector<std::uint8_t> got(read.device->stream, read.device->stream + kImageBytes);
    EXPECT_EQ(got, as_read_back(image));
  }
}

TEST_F(JedecReaderTest, UesTextOverridesTheUesFuses) {
  Device source(TRK_NEW(8, 1, 0, 0, 0, 1));
  ASSERT_NE(source, nullptr);
  const auto image = random_image(99);
  std::copy(image.begin(), image.end(), source->stream);
  ASSERT_EQ(TRK_STRING_TO_UES("OLD-UES!", source.get()), 1);
  const auto written = write_jedec(source.get());

  const auto plain = read_jedec(written.text);
  ASSERT_EQ(plain.result, 8);
  char* text = TRK_UES_TO_STRING(plain.device.get());
  EXPECT_STREQ(text, "OLD-UES!");
  std::free(text);

  const auto replaced = read_jedec(written.text, "NEWUES");
  ASSERT_EQ(replaced.result, 8);
  text = TRK_UES_TO_STRING(replaced.device.get());
  EXPECT_STREQ(text, "NEWUES");
  std::free(text);
  // Only the UES bits differ.
  for (int bit = 0; bit < (kImageBytes - 1) * 8; ++bit) {
    if (bit >= 6092 && bit <= 6155)
      continue;
    ASSERT_EQ(stream_bit(plain.device->stream, bit), stream_bit(replaced.device->stream, bit))
        << bit;
  }
}

TEST_F(JedecReaderTest, FileOfAnotherToolGivesTheFusesItLists) {
  std::mt19937 random(5);
  std::set<int> listed;
  for (int i = 0; i < 600; ++i)
    listed.insert(static_cast<int>(random() % 5892));

  // Other field order, F and G fields, notes, four-digit link numbers, 20
  // fuses to a line with a blank every 5, a lower-case checksum, CR LF.
  std::string text = STX "Design: counter\r\n*N CREATED BY X*QP28*";
  text += "N two notes*G0*F0*QF5892*\r\n";
  for (int link = 0; link < 5892; link += 20) {
    char head[16];
    std::snprintf(head, sizeof head, "L%04d ", link);
    text += head;
    for (int k = 0; k < 20 && link + k < 5892; ++k) {
      text += listed.count(link + k) != 0 ? '1' : '0';
      if (k % 5 == 4)
        text += ' ';
    }
    text += "*\r\n";
  }
  text +=
      "C1a2b*\r\n\x03"
      "0000\r\n";

  const auto read = read_jedec(text);
  ASSERT_EQ(read.result, 8);
  EXPECT_EQ(set_links(read.device.get()), std::vector<int>(listed.begin(), listed.end()));
  expect_frame(read.device.get());
}

// Whatever the bytes, the reader ends with 8 or -3, never in a contract
// check, and what it builds keeps its frame.
TEST_F(JedecReaderTest, ArbitraryTextNeverBreaksTheReader) {
  const std::string alphabet = STX "*LQFPlqfx0123456789 \n\r\x03\xff";
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::string text = round % 2 == 0 ? STX "*QF5892*" : "";
    const int length = static_cast<int>(random() % 200);
    for (int i = 0; i < length; ++i)
      text += alphabet[random() % alphabet.size()];
    const auto read = read_jedec(text);
    ASSERT_TRUE(read.result == 8 || read.result == -3) << read.result;
    if (read.result == 8)
      expect_frame(read.device.get());
  }
}

}  // namespace
