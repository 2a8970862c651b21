// The row-address check of a stream image: which row is the first that
// does not carry its own address, and what it carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_image.h"
#include "trk_stream_check.h"

namespace {

// Row r's address bits, by the stream image's layout.
void put_row_address(std::vector<std::uint8_t>& image, int row, int address) {
  // The address takes the last six of a row's 138 bits, low bit first; for row 44 these are bits
  // 6224 to 6229.
  const int first = (row < 44 ? 138 * row : 6092) + 132;
  for (int k = 0; k < 6; ++k)
    put_stream_bit(image.data(), first + k, ((address >> k) & 1) != 0);
}

TEST(StreamCheckTest, FindsTheFirstRowThatDoesNotCarryItsOwnAddress) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> image;
    int first_wrong;
    int carried;
  };
  const std::vector<std::uint8_t> design = random_design_image(9);
  // Byte 0 lies ahead of the stream bits, so setting it leaves each row carrying address 0. That
  // is right for row 0, which makes row 1 the first wrong one.
  std::vector<std::uint8_t> one_byte(kImageBytes, 0);
  one_byte[0] = 8;
  std::vector<std::uint8_t> row_44 = design;
  put_row_address(row_44, 44, 12);
  std::vector<std::uint8_t> rows_3_and_9 = design;
  // Row 9 is changed before row 3, yet row 3 must be found: the lowest row number counts.
  put_row_address(rows_3_and_9, 9, 63);
  put_row_address(rows_3_and_9, 3, 2);
  std::vector<std::uint8_t> row_0 = design;
  put_row_address(row_0, 0, 1);
  const Case cases[] = {
      {"a design", design, -1, 0},
      {"a 1-byte file: row 0 carries 0, row 1 too", one_byte, 1, 0},
      {"row 44, behind the architecture bits", row_44, 44, 12},
      {"rows 3 and 9: the first counts", rows_3_and_9, 3, 2},
      {"row 0", row_0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TRK_FIRST_MISADDRESSED_ROW(c.image.data()), c.first_wrong);
    // With -1 there is no wrong row whose address could be asked for.
    if (c.first_wrong >= 0) {
      EXPECT_EQ(TRK_ROW_ADDRESS_CARRIED(c.image.data(), c.first_wrong), c.carried);
    }
  }
  for (int row = 0; row <= 44; ++row)
    EXPECT_EQ(TRK_ROW_ADDRESS_CARRIED(design.data(), row), row);
  // The message is about the row asked for, even though row 3 is wrong too.
  EXPECT_EQ(TRK_ROW_ADDRESS_PROBLEM(rows_3_and_9.data(), 9),
            "row 9 carries row address 63 instead of 9: the device would not program it as row 9");
}

}  // namespace
