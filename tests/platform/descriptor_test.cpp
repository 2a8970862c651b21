// The device descriptor, its buffers, and the library's contract check.
#include "tarnik.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/sim_pc.h"
#include "trk_contract.h"

namespace {

// Resetting the virtual PC on both sides of a test keeps a scripted BIOS clock from reaching the
// calibration that TRK_NEW runs in the next one.
class DescriptorTest : public testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override { sim::reset(); }
};

bool all_zero(const std::uint8_t* bytes, int n) {
  for (int i = 0; i < n; ++i) {
    if (bytes[i] != 0)
      return false;
  }
  return true;
}

TEST_F(DescriptorTest, NewSetsTheGeometryAndTheBuffersAskedFor) {
  struct Case {
    std::int16_t alloc_stream;
    std::int16_t alloc_ues;
  };
  // The four cases cover each mix of the two allocation flags, so a buffer tied to the wrong flag
  // shows up in the mixed ones.
  for (const Case& c : {Case{1, 0}, Case{0, 0}, Case{1, 1}, Case{0, 1}}) {
    testing::internal::CaptureStdout();
    TRK_STRUCT* device = TRK_NEW(8, c.alloc_stream, c.alloc_ues, 0x379, 0x378, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->id, 8);
    EXPECT_EQ(device->rows, 44);
    EXPECT_EQ(device->row_len, 138);
    EXPECT_EQ(device->ues_len, 64);
    // 44 rows of 132 fuses, 64 UES bits and 20 architecture bits: 5808 + 64 + 20 = 5892. The row
    // length of 138 adds six address bits to the 132.
    EXPECT_EQ(device->jedec_fuses, 5892);
    EXPECT_EQ(device->stream_bits, 6236);
    EXPECT_EQ(device->stream_len, 6244);
    EXPECT_EQ(device->first_ues, 6092);
    EXPECT_EQ(device->inport, 0x379);
    EXPECT_EQ(device->outport, 0x378);
    EXPECT_EQ(device->device_number, 1);
    EXPECT_EQ(device->own_stream, c.alloc_stream);
    EXPECT_EQ(device->own_ues, c.alloc_ues);
    EXPECT_EQ(device->stream != nullptr, c.alloc_stream != 0);
    EXPECT_EQ(device->ues != nullptr, c.alloc_ues != 0);
    if (device->stream != nullptr) {
      // 6244 bits fill 780.5 bytes, so the stream buffer has 781.
      EXPECT_TRUE(all_zero(device->stream, 781));
    }
    if (device->ues != nullptr) {
      EXPECT_TRUE(all_zero(device->ues, 8));
    }
    EXPECT_EQ(TRK_DELETE(device), 1);
  }
}

TEST_F(DescriptorTest, NewRefusesAnyIdButEight) {
  // 7 and 9 are the neighbours of the valid id; 0 and 255 are the ends of the byte's range.
  for (int id : {7, 255, 0, 9}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(TRK_NEW(static_cast<std::uint8_t>(id), 1, 1, 0, 0, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid device id, found " + std::to_string(id) + " expected 8\n");
  }
}

TEST_F(DescriptorTest, FailedCalibrationPrintsOnlyTheTimingMessage) {
  sim::set_bios_clock([](std::uint64_t) { return 0L; });
  testing::internal::CaptureStdout();
  // Id 7 would be refused too, so the single message shows that calibration comes before the id
  // check. A clock that stays at 0 counts no ticks across the wait, which fails it.
  EXPECT_EQ(TRK_NEW(7, 1, 0, 0, 0, 1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Timing initialization failure\n");
}

TEST_F(DescriptorTest, NewAndDeleteLeaveTheActiveDescriptorAlone) {
  TRK_STRUCT other{};
  TRK_ACTIVE = &other;
  TRK_STRUCT* device = TRK_NEW(8, 1, 0, 0, 0, 1);
  EXPECT_EQ(TRK_ACTIVE, &other);
  TRK_DELETE(device);
  EXPECT_EQ(TRK_ACTIVE, &other);
  // `other` ends with this test, so the global must not keep its address.
  TRK_ACTIVE = nullptr;
}

TEST_F(DescriptorTest, DeleteReleasesOnlyOwnedBuffers) {
  EXPECT_EQ(TRK_DELETE(nullptr), 0);
  // Buffers attached from outside, with the flags clear, outlive the
  // descriptor; the sanitizer build would report a double free otherwise.
  auto* stream = static_cast<std::uint8_t*>(std::calloc(781, 1));
  auto* ues = static_cast<std::uint8_t*>(std::calloc(8, 1));
  // With both allocation arguments 0 the ownership flags stay clear, and attaching buffers by hand
  // below doesn't set them.
  TRK_STRUCT* device = TRK_NEW(8, 0, 0, 0, 0, 1);
  ASSERT_NE(device, nullptr);
  device->stream = stream;
  device->ues = ues;
  EXPECT_EQ(TRK_DELETE(device), 1);
  stream[780] = 0x5A;
  ues[7] = 0xA5;
  EXPECT_EQ(stream[780], 0x5A);
  std::free(stream);
  std::free(ues);
}

// 45 is the first row past the limit. The text also names a lower bound that the condition doesn't
// test, so a report with that text shows it comes from the second argument.
void broken_contract() {
  const int row = 45;
  TRK_CONTRACT(row <= 44, "( row >=0) && (row <=44)");
}

// The file name is expected without its directory, and any line number matches, so edits above the
// check don't break the test.
TEST(ContractDeathTest, ReportsTheTextFileAndLineThenExitsThree) {
  EXPECT_EXIT(broken_contract(), testing::ExitedWithCode(3),
              "^Assertion failed: \\( row >=0\\) && \\(row <=44\\), file descriptor_test\\.cpp, "
              "line [0-9]+\n$");
}

// The pattern allows one line from start to end, so the unflushed text would fail it on either
// side of the report.
TEST(ContractDeathTest, DoesNotFlushStandardOutput) {
  // The child's standard output goes to its error stream, so a flushed
  // buffer would show up there, around the report.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        std::printf("buffered but never shown");
        broken_contract();
      },
      testing::ExitedWithCode(3), "^Assertion failed: [^\n]*\n$");
}

}  // namespace
