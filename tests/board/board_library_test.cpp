// The device library's operations against the virtual board: what
// TRK_PROGRAM writes, TRK_VERIFY accepts and TRK_READ brings back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/board.h"
#include "sim/sim_pc.h"
#include "tarnik.h"

namespace {

// Programs a patterned design into the virtual board through the library, then compares the
// board's cells and a second structure's stream with it bit by bit. The helpers share one layout:
// byte 0 of a stream is the device ID, and bits follow from byte 1, top bit first. The fixture
// builds the design before each test, and the library calls then run in the order a real job
// needs: program, verify, then read or secure.
bool stream_bit(const std::uint8_t* stream, int k) {
  return (stream[1 + k / 8] & (0x80 >> (k % 8))) != 0;
}
// Bit 10, for example, is in byte 1 + 10 / 8 = 2 under mask 0x80 >> 2 = 0x20. The other bits of
// the byte are kept.
void set_stream_bit(std::uint8_t* stream, int k, bool level) {
  const auto mask = static_cast<std::uint8_t>(0x80 >> (k % 8));
  stream[1 + k / 8] =
      static_cast<std::uint8_t>(level ? stream[1 + k / 8] | mask : stream[1 + k / 8] & ~mask);
}
// Rows 0 to 43 follow one another at 138 bits each, 132 cells and 6 address bits, so row 43 starts
// at 5934. Row 44 has a start of its own.
int row_start(int row) {
  return row < 44 ? 138 * row : TRK_FIRST_UES;
}

class BoardLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::attach(0x378, &board_);
    testing::internal::CaptureStdout();
    design_ = TRK_NEW(8, 1, 0, 0x379, 0x378, 1);
    readback_ = TRK_NEW(8, 1, 0, 0x379, 0x378, 1);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(design_, nullptr);
    ASSERT_NE(readback_, nullptr);
    // A design with every row's address behind its cells.
    design_->stream[0] = 8;
    for (int r = 0; r <= TRK_ROWS; ++r) {
      for (int c = 0; c < 132; ++c)
        set_stream_bit(design_->stream, row_start(r) + c, (r * 5 + c * 3) % 7 < 4);
      // The address goes in least significant bit first: row 5 becomes 1 0 1 0 0 0.
      for (int b = 0; b < 6; ++b)
        set_stream_bit(design_->stream, row_start(r) + 132 + b, ((r >> b) & 1) != 0);
    }
    for (int k = 0; k < TRK_ARCH_LEN; ++k)
      set_stream_bit(design_->stream, TRK_FIRST_ARCH + k, k % 3 != 1);
  }
  void TearDown() override {
    TRK_DELETE(design_);
    TRK_DELETE(readback_);
    // This global outlives the test, so it is cleared once the structures are deleted and no stale
    // pointer reaches the next test.
    TRK_ACTIVE = nullptr;
    sim::reset();
  }

  sim::TarnikBoard board_;
  TRK_STRUCT* design_ = nullptr;
  TRK_STRUCT* readback_ = nullptr;
};

TEST_F(BoardLibraryTest, ProgramThenVerifyAndReadRoundTrip) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(TRK_PROGRAM(design_), 1);
  EXPECT_EQ(TRK_VERIFY(design_, 1), 1);
  EXPECT_EQ(TRK_READ(readback_), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("fail"), std::string::npos) << out;
  // The library's waits must be long enough for the board: a clock edge during unfinished work
  // would be counted here.
  EXPECT_EQ(board_.state().violations, 0u);

  // The board holds the design, cell for cell.
  for (int r = 0; r <= TRK_ROWS; ++r) {
    for (int c = 0; c < 132; ++c)
      ASSERT_EQ(board_.state().rows[r][c], stream_bit(design_->stream, row_start(r) + c))
          << "row " << r << " column " << c;
  }
  for (int k = 0; k < TRK_ARCH_LEN; ++k)
    EXPECT_EQ(board_.state().arch[k], stream_bit(design_->stream, TRK_FIRST_ARCH + k)) << k;

  // And reads it back, row addresses included.
  EXPECT_EQ(readback_->stream[0], 8);
  // This runs over the whole stream, so the address bits between the rows are compared as well as
  // the cells.
  for (int k = 0; k <= TRK_LAST_STREAM_BIT; ++k)
    ASSERT_EQ(stream_bit(readback_->stream, k), stream_bit(design_->stream, k))
        << "stream bit " << k;
}

TEST_F(BoardLibraryTest, SecuredDeviceReadsZerosButAnswersItsId) {
  testing::internal::CaptureStdout();
  TRK_PROGRAM(design_);
  TRK_VERIFY(design_, 1);
  TRK_SECURE();
  EXPECT_TRUE(board_.state().secured);
  EXPECT_EQ(TRK_GET_ID(readback_), 8);
  // A read of a secured device still counts as successful although its cells are zeros; it is the
  // verify that fails, because the design holds ones.
  EXPECT_EQ(TRK_READ(readback_), 1);
  EXPECT_EQ(TRK_VERIFY(design_, 1), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(board_.state().violations, 0u);
  for (int r = 0; r <= TRK_ROWS; ++r) {
    // The loop stops at column 132, leaving out the six address bits, which aren't expected to be
    // zero.
    for (int c = 0; c < 132; ++c)
      ASSERT_FALSE(stream_bit(readback_->stream, row_start(r) + c)) << r << " " << c;
  }
  for (int k = 0; k < TRK_ARCH_LEN; ++k)
    EXPECT_FALSE(stream_bit(readback_->stream, TRK_FIRST_ARCH + k)) << k;
}

}  // namespace
