// The fuse map and the bit-string helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <set>
#include <string>

#include "sim/sim_pc.h"
#include "stream_image.h"
#include "tarnik.h"

namespace {

// Each test gets its own fixture object, so it starts on a reset virtual PC with image_ all zero.
// Tests that write into the image can't affect one another.
class FuseMapTest : public testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  std::array<std::uint8_t, kImageBytes> image_{};
};

// One link with its stream bit and that bit's place in the image. Byte 0 is the id, so stream bit
// b lies in byte 1 + b / 8 under mask 0x80 >> (b % 8).
struct LinkCase {
  std::int16_t link;
  std::int16_t bit;
  int byte;
  std::uint8_t mask;
};

TEST_F(FuseMapTest, LinkLandsOnItsStreamBit) {
  // Array links count down the 44 rows before moving to the next column: link 43 is row 43, column
  // 0, so bit 43 * 138 = 5934, byte 742, mask 0x02. The architecture links listed land swapped in
  // pairs, 5808 on bit 6073 and 5809 on 6072; the UES links listed run straight on from 6092.
  const LinkCase cases[] = {
      {0, 0, 1, 0x80},         {1, 138, 18, 0x20},      {43, 5934, 742, 0x02},
      {44, 1, 1, 0x40},        {45, 139, 18, 0x10},     {5764, 131, 17, 0x10},
      {5807, 6065, 759, 0x40}, {5808, 6073, 760, 0x40}, {5809, 6072, 760, 0x80},
      {5810, 6075, 760, 0x10}, {5811, 6074, 760, 0x20}, {5826, 6091, 762, 0x10},
      {5827, 6090, 762, 0x20}, {5828, 6092, 762, 0x08}, {5891, 6155, 770, 0x10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("link " + std::to_string(c.link));
    const std::int16_t bit = LINK2BIT(c.link);
    EXPECT_EQ(bit, c.bit);
    EXPECT_EQ(1 + bit / 8, c.byte);
    EXPECT_EQ(0x80 >> (bit % 8), c.mask);
  }
}

TEST_F(FuseMapTest, MapIsOneToOneAndMissesEveryRowAddress) {
  std::set<int> bits;
  for (int link = 0; link <= 5891; ++link) {
    const int bit = LINK2BIT(static_cast<std::int16_t>(link));
    ASSERT_GE(bit, 0) << "link " << link;
    ASSERT_LE(bit, kLastLinkedBit) << "link " << link;
    ASSERT_EQ(row_address_bit_value(bit), -1) << "link " << link << " hits a row address";
    // insert() reports false in second when an earlier link already took this bit.
    ASSERT_TRUE(bits.insert(bit).second) << "link " << link << " shares bit " << bit;
  }
  // 6156 bits less the 264 row-address bits of rows 0 to 43.
  EXPECT_EQ(bits.size(), 6156U - 264U);
}

// Where a person finds a link on the map, and back from there to the link.
TEST_F(FuseMapTest, LinkPlaceNamesRowAndColumnOrBitInItsRange) {
  struct Case {
    int link;
    TRK_FUSE_KIND kind;
    int row, column, bit;
  };
  // Link 5807 is column 131, row 43, because 131 * 44 + 43 = 5807. Outside the array, bit counts
  // from the start of the fuse's own range: 5827 - 5808 = 19 and 5891 - 5828 = 63.
  const Case cases[] = {
      {0, TRK_FUSE_KIND::ARRAY, 0, 0, 0},   {1, TRK_FUSE_KIND::ARRAY, 1, 0, 0},
      {44, TRK_FUSE_KIND::ARRAY, 0, 1, 0},  {5807, TRK_FUSE_KIND::ARRAY, 43, 131, 0},
      {5808, TRK_FUSE_KIND::ARCH, 0, 0, 0}, {5827, TRK_FUSE_KIND::ARCH, 0, 0, 19},
      {5828, TRK_FUSE_KIND::UES, 0, 0, 0},  {5891, TRK_FUSE_KIND::UES, 0, 0, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("link " + std::to_string(c.link));
    const TRK_FUSE_PLACE place = TRK_fuse_place(c.link);
    EXPECT_EQ(place.kind, c.kind);
    EXPECT_EQ(place.bit, c.bit);
    // Row and column are compared for array fuses only; the zeros in the other cases are fillers.
    if (c.kind == TRK_FUSE_KIND::ARRAY) {
      EXPECT_EQ(place.row, c.row);
      EXPECT_EQ(place.column, c.column);
    }
  }
  // Every array position has its link, and an array fuse's stream bit is
  // its column within its row.
  for (int row = 0; row < TRK_ARRAY_ROWS; ++row) {
    for (int column = 0; column < TRK_ARRAY_COLUMNS; ++column) {
      const int link = TRK_array_link(row, column);
      const TRK_FUSE_PLACE place = TRK_fuse_place(link);
      ASSERT_EQ(place.row, row);
      ASSERT_EQ(place.column, column);
      // A row takes 138 stream bits, 132 columns and then 6 address bits, hence the factor.
      ASSERT_EQ(LINK2BIT(static_cast<std::int16_t>(link)), 138 * row + column);
    }
  }
}

TEST_F(FuseMapTest, Int2binGivesTheLowBitsMostSignificantFirst) {
  struct Case {
    std::uint16_t val, width;
    const char* digits;
  };
  // Higher bits are dropped without complaint: 200 is 11001000 in binary, and width 6 keeps
  // 001000.
  const Case cases[] = {{5, 6, "000101"},   {44, 6, "101100"},  {255, 7, "1111111"}, {0, 1, "0"},
                        {200, 6, "001000"}, {16, 7, "0010000"}, {15, 4, "1111"},     {1, 1, "1"}};
  for (const auto& c : cases) {
    // Nine characters leave room for the widest case: 7 digits, the terminating zero at s[7] and
    // the untouched mark at s[8].
    char s[9];
    std::memset(s, '#', sizeof s);
    char* result = INT2BIN(c.val, c.width, s);
    EXPECT_STREQ(s, c.digits) << c.val << " in " << c.width;
    EXPECT_EQ(result, s);
    EXPECT_EQ(s[c.width + 1], '#') << "wrote beyond width + 1 characters";
  }
}

TEST_F(FuseMapTest, SetbitsWritesTheLastCharacterAtBitloc) {
  struct Case {
    std::uint16_t bitloc;
    const char* str;
    std::uint8_t fill;
    std::vector<std::pair<int, bool>> bits;  // stream bit, value afterwards
  };
  // The string is laid down backwards from bitloc: the last character of "000101" goes to bit 822,
  // the one before it to 823. Running the same case over 0x00 and 0xFF shows that SETBITS clears
  // bits as well as setting them.
  const Case cases[] = {
      // Row 5's address: 1, 0, 1, 0, 0, 0 at rising bits.
      {822, "000101", 0x00, {{822, 1}, {823, 0}, {824, 1}, {825, 0}, {826, 0}, {827, 0}}},
      {822, "000101", 0xFF, {{822, 1}, {823, 0}, {824, 1}, {825, 0}, {826, 0}, {827, 0}}},
      {6224, "101100", 0x00, {{6224, 0}, {6225, 0}, {6226, 1}, {6227, 1}, {6228, 0}, {6229, 1}}},
      {0, "1", 0x00, {{0, 1}}},
      {0, "x", 0xFF, {{0, 0}}},
      {7, "12", 0x00, {{7, 0}, {8, 1}}},  // across a byte boundary; '2' clears
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.str) + " at " + std::to_string(c.bitloc));
    image_.fill(c.fill);
    auto expected = image_;
    for (const auto& [bit, value] : c.bits)
      put_stream_bit(expected.data(), bit, value);
    SETBITS(image_.data(), c.bitloc, c.str);
    EXPECT_EQ(image_, expected);  // the id byte and every other bit untouched
  }
}

// The report's text, file and line as an extended regular expression.
std::string assertion(const std::string& text, const std::string& file) {
  // Contract texts contain parentheses, + and other operators that a regular expression would
  // otherwise interpret, so each gets a backslash.
  std::string escaped;
  for (const char c : text) {
    if (std::strchr("()+*?.[]{}|\\^$", c) != nullptr)
      escaped += '\\';
    escaped += c;
  }
  // The line number stays open, so edits to the library source don't break these tests.
  return "Assertion failed: " + escaped + ", file " + file + ", line [0-9]+\n";
}

using FuseMapDeathTest = FuseMapTest;

TEST_F(FuseMapDeathTest, LinkOutsideTheMapBreaksTheContract) {
  const std::string report = assertion("(link >=0) && ( link <=5891)", "isptrk_fuse.cpp");
  // EXPECT_EXIT runs the call in a child process, so the library's exit with code 3 doesn't end
  // the test program. The values are the nearest ones outside the range 0 to 5891.
  EXPECT_EXIT(LINK2BIT(-1), testing::ExitedWithCode(3), report);
  EXPECT_EXIT(LINK2BIT(5892), testing::ExitedWithCode(3), report);
}

TEST_F(FuseMapDeathTest, Int2binOutsideItsRangeBreaksTheContract) {
  char s[10];
  const std::string width = assertion("(width < 8) && (width >0)", "isptrk_fuse.cpp");
  EXPECT_EXIT(INT2BIN(5, 0, s), testing::ExitedWithCode(3), width);
  EXPECT_EXIT(INT2BIN(5, 8, s), testing::ExitedWithCode(3), width);
  // Width 6 is valid here, so only the check on the value can fire.
  EXPECT_EXIT(INT2BIN(256, 6, s), testing::ExitedWithCode(3),
              assertion("(val <=255)", "isptrk_fuse.cpp"));
}

TEST_F(FuseMapDeathTest, SetbitsBeyondRow44PrintsBitlocAndBreaksTheContract) {
  // The last character position is what counts: 6225 + 6 - 1 = 6230, one past the limit, while the
  // same string at 6224 just fits.
  const std::string report = assertion("bitloc+strlen(str) -1 <= 6229", "isptrk_fuse.cpp");
  // Standard output joins the error stream so the bitloc text can be seen.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        SETBITS(image_.data(), 6225, "101100");
      },
      testing::ExitedWithCode(3), "^bitloc=6225" + report);
  // A bound that 16-bit arithmetic would wrap back below 6229.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        SETBITS(image_.data(), 65535, "11");
      },
      testing::ExitedWithCode(3), "^bitloc=65535" + report);
}

}  // namespace
