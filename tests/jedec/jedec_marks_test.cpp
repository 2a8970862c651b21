// The marks the reader passes over: the fuse checksum field, the ETX and
// the transmission checksum, as the fusetostrm warnings find them.
#include <gtest/gtest.h>

#include <string>

#include "jedec_files.h"
#include "stream_image.h"
#include "trk_conv.h"

namespace {

TRK_JEDEC_MARKS marks_of(const std::string& text) {
  return TRK_JEDEC_FIND_MARKS(text.data(), text.size());
}

std::uint16_t byte_sum(const std::string& text) {
  unsigned sum = 0;
  for (char c : text)
    sum += static_cast<unsigned char>(c);
  return static_cast<std::uint16_t>(sum);
}

TEST(JedecMarksTest, TheWritersFileCarriesItsChecksumAndEndMark) {
  const std::vector<std::uint8_t> image = random_image(7);
  Device device(TRK_NEW(8, 1, 0, 0, 0, 1));
  std::copy(image.begin(), image.end(), device->stream);
  const WrittenJedec written = write_jedec(device.get());
  const TRK_JEDEC_MARKS marks = marks_of(written.text);
  EXPECT_TRUE(marks.has_fuse_checksum);
  EXPECT_EQ(marks.fuse_checksum, CHECKSUM);
  EXPECT_EQ(marks.fuse_count, 5892);
  EXPECT_TRUE(marks.has_etx);
  EXPECT_TRUE(marks.has_transmission_checksum);
  EXPECT_EQ(marks.transmission_checksum, 0);
  // From the STX to the ETX, both counted: all but the "0000\n" behind it.
  EXPECT_EQ(marks.text_sum, byte_sum(written.text.substr(0, written.text.size() - 5)));

  // The checksum of the fuses read back is the one the writer wrote.
  const ReadJedec read = read_jedec(written.text);
  ASSERT_EQ(read.result, 8);
  EXPECT_EQ(TRK_FUSE_CHECKSUM(5892), marks.fuse_checksum);
  EXPECT_NE(TRK_FUSE_CHECKSUM(5828), marks.fuse_checksum) << "the UES fuses count too";
}

TEST(JedecMarksTest, OnlyMarksAfterTheStxCount) {
  struct Case {
    const char* what;
    std::string text;
    bool fuse_checksum;
    std::uint16_t checksum;
    bool etx;
    bool transmission;
    std::uint16_t transmission_checksum;
  } const cases[] = {
      {"no STX at all",
       "*C1234*\x03"
       "1111\n",
       false, 0, false, false, 0},
      {"before the STX and in the design text", "C1111*\x02 C2222 *QF5892*\x03", false, 0, true,
       false, 0},
      {"lower or upper hex, blanks around",
       "\x02*QF5892 * c1234*  Cabcd \n*\x03"
       "BEEF\n",
       true, 0xABCD, true, true, 0xBEEF},
      {"the first C field counts", "\x02*C0001*C0002*\x03", true, 1, true, false, 0},
      {"not four hex digits",
       "\x02*C12G4*C123*C12345*\x03"
       "12\n",
       false, 0, true, false, 0},
      {"cut off before the ETX", "\x02*QF5892*L0 0101*C0005*", true, 5, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TRK_JEDEC_MARKS marks = marks_of(c.text);
    EXPECT_EQ(marks.has_fuse_checksum, c.fuse_checksum);
    if (c.fuse_checksum) {
      EXPECT_EQ(marks.fuse_checksum, c.checksum);
    }
    EXPECT_EQ(marks.has_etx, c.etx);
    EXPECT_EQ(marks.has_transmission_checksum, c.transmission);
    if (c.transmission) {
      EXPECT_EQ(marks.transmission_checksum, c.transmission_checksum);
    }
  }
}

}  // namespace
