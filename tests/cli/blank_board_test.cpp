// What a user sees first: trk_read on the virtual board with no board file.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"
#include "stream_image.h"

namespace {

TEST(BlankBoardTest, ReadingWithoutABoardFileGivesABlankTarnik) {
  ScratchDir dir;
  const ProgramRun run = run_program(sim_program("trk_read"), {"g.isp"}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("UES: <not printable>"), std::string::npos) << run.out;

  const std::string file = read_file(dir.file("g.isp"));
  ASSERT_EQ(file.size(), 781u);
  const auto* image = reinterpret_cast<const std::uint8_t*>(file.data());
  EXPECT_EQ(image[0], 8);
  // Every fuse and architecture cell reads 1; each row brings its address.
  for (int bit = 0; bit <= 6229; ++bit) {
    const int address = row_address_bit_value(bit);
    EXPECT_EQ(stream_bit(image, bit), address < 0 || address == 1) << "stream bit " << bit;
  }
  // The spare bits and the last byte are never read from the device.
  for (int bit = 6230; bit < 780 * 8; ++bit)
    EXPECT_FALSE(stream_bit(image, bit)) << bit;
  EXPECT_TRUE(file_exists(dir.file("tarnik.sim"))) << "the board is written back";
}

}  // namespace
