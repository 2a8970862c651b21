// The UES helpers on the stream image and on the separate UES buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_pc.h"
#include "stream_image.h"
#include "tarnik.h"

namespace {

// Lets the smart pointer hand the descriptor back to TRK_DELETE on every exit, including a failed
// ASSERT. unique_ptr skips the deleter when it holds null.
struct DeviceDeleter {
  void operator()(TRK_STRUCT* device) const { TRK_DELETE(device); }
};
using Device = std::unique_ptr<TRK_STRUCT, DeviceDeleter>;

// Reads the UES back as a std::string and releases the C buffer, which the caller of
// TRK_UES_TO_STRING owns. A null result becomes "<null>", so a comparison fails legibly instead of
// crashing.
std::string ues_text(const TRK_STRUCT* device) {
  char* text = TRK_UES_TO_STRING(device);
  if (text == nullptr)
    return "<null>";
  // The copy stops at the first zero byte, so anything stored behind an earlier zero does not show
  // in the result.
  std::string copy(text);
  // Zero after the eight characters, up to the buffer's 65th byte.
  for (int i = 8; i <= 64; ++i)
    EXPECT_EQ(text[i], '\0') << i;
  std::free(text);
  return copy;
}

class UesTest : public testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
};

struct StreamCase {
  const char* name;
  std::string text;
  // Nine bytes for eight characters, because the text starts in the low nibble of byte 762: 'A'
  // (0x41) puts 4 there and 1 in the high nibble of 763.
  std::vector<std::uint8_t> bytes_762_to_770;  // starting from an all-zero image
  std::string read_back;
};

TEST_F(UesTest, TextIntoTheStreamImageAndBack) {
  const StreamCase cases[] = {
      {"eight", "ABCDEFGH", {0x04, 0x14, 0x24, 0x34, 0x44, 0x54, 0x64, 0x74, 0x80}, "ABCDEFGH"},
      {"two", "AB", {0x04, 0x14, 0x20, 0, 0, 0, 0, 0, 0}, "AB"},
      {"ten", "ABCDEFGHIJ", {0x04, 0x14, 0x24, 0x34, 0x44, 0x54, 0x64, 0x74, 0x80}, "ABCDEFGH"},
      {"top bits", "\xC1\xFF", {0x0C, 0x1F, 0xF0, 0, 0, 0, 0, 0, 0}, "\xC1\xFF"},
      {"empty", "", {0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device device(TRK_NEW(8, 1, 0, 0, 0, 1));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(TRK_STRING_TO_UES(c.text.c_str(), device.get()), 1);
    std::vector<std::uint8_t> image(device->stream, device->stream + kImageBytes);
    // The end iterator is exclusive, so 771 takes in byte 770, whose high nibble holds the last
    // four bits.
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 762, image.begin() + 771),
              c.bytes_762_to_770);
    EXPECT_EQ(ues_text(device.get()), c.read_back);
  }
}

// Every bit outside the 64 UES bits keeps what it held, set or clear, and
// every UES bit is written, also where the text gives zero bits.
TEST_F(UesTest, NeighboursOfTheUesAreNeitherReadNorChanged) {
  // Zeros reveal a neighbour wrongly set, ones a neighbour wrongly cleared or a UES bit left
  // unwritten.
  for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(fill));
    Device device(TRK_NEW(8, 1, 0, 0, 0, 1));
    ASSERT_NE(device, nullptr);
    std::fill(device->stream, device->stream + kImageBytes, fill);
    std::vector<std::uint8_t> expected(device->stream, device->stream + kImageBytes);
    const std::string text = "A";
    // Characters go in text order, highest bit first: 'A' sets only bits 6093 and 6099, and the
    // other seven characters are zero.
    for (int bit = 6092; bit <= 6155; ++bit) {
      const int i = (bit - 6092) / 8, k = (bit - 6092) % 8;
      const int character = i == 0 ? 'A' : 0;
      put_stream_bit(expected.data(), bit, ((character >> (7 - k)) & 1) != 0);
    }
    ASSERT_EQ(TRK_STRING_TO_UES(text.c_str(), device.get()), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(device->stream, device->stream + kImageBytes), expected);

    // Reading sees only the UES bits: all-ones neighbours add nothing.
    std::fill(device->stream, device->stream + kImageBytes, fill);
    for (int bit = 6092; bit <= 6155; ++bit)
      put_stream_bit(device->stream, bit, false);
    EXPECT_EQ(ues_text(device.get()), "");
  }
}

TEST_F(UesTest, ZeroByteInTheUesEndsTheText) {
  Device device(TRK_NEW(8, 1, 0, 0, 0, 1));
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(TRK_STRING_TO_UES("ABCDEFGH", device.get()), 1);
  // Clears the third character, bits 6108 to 6115. "DEFGH" stays in the image behind it but must
  // not be read.
  for (int bit = 6092 + 16; bit < 6092 + 24; ++bit)
    put_stream_bit(device->stream, bit, false);
  EXPECT_EQ(ues_text(device.get()), "AB");
}

TEST_F(UesTest, SeparateBufferKeepsSevenCharactersWithoutTheirTopBits) {
  struct Case {
    std::string text;
    // The eighth byte stays zero as the terminator. Top bits are stored as given and dropped only
    // on reading: 0xC1 comes back as 0x41, 'A'.
    std::vector<std::uint8_t> buffer;
    std::string read_back;
  };
  const Case cases[] = {
      {"ABCDEFGH", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 0}, "ABCDEFG"},
      {"AB", {'A', 'B', 0, 0, 0, 0, 0, 0}, "AB"},
      {"\xC1\xC2", {0xC1, 0xC2, 0, 0, 0, 0, 0, 0}, "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Device device(TRK_NEW(8, 0, 1, 0, 0, 1));
    ASSERT_NE(device, nullptr);
    // Without a stream image, the helpers have only the separate buffer to work on.
    ASSERT_EQ(device->stream, nullptr);
    EXPECT_EQ(TRK_STRING_TO_UES(c.text.c_str(), device.get()), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(device->ues, device->ues + 8), c.buffer);
    EXPECT_EQ(ues_text(device.get()), c.read_back);
  }
}

TEST_F(UesTest, StreamImageWinsOverTheSeparateBuffer) {
  Device device(TRK_NEW(8, 1, 1, 0, 0, 1));
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(TRK_STRING_TO_UES("STREAM", device.get()), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(device->ues, device->ues + 8),
            std::vector<std::uint8_t>(8, 0));
  // Makes the two places differ, so a read from the buffer could not pass as "STREAM".
  device->ues[0] = 'X';
  EXPECT_EQ(ues_text(device.get()), "STREAM");
}

TEST_F(UesTest, NoDescriptorOrNoBufferIsRefused) {
  EXPECT_EQ(TRK_STRING_TO_UES("AB", nullptr), -1);
  EXPECT_EQ(TRK_UES_TO_STRING(nullptr), nullptr);
  Device bare(TRK_NEW(8, 0, 0, 0, 0, 1));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(TRK_STRING_TO_UES("AB", bare.get()), -1);
  EXPECT_EQ(TRK_UES_TO_STRING(bare.get()), nullptr);
  Device with_stream(TRK_NEW(8, 1, 0, 0, 0, 1));
  ASSERT_NE(with_stream, nullptr);
  // Here there is room for the text, so the null text alone causes the refusal.
  EXPECT_EQ(TRK_STRING_TO_UES(nullptr, with_stream.get()), -1);
}

using UesDeathTest = UesTest;

// EXPECT_EXIT runs each statement in a child process and matches only its standard error, hence
// the dup2, which leaves the parent's output alone.
TEST_F(UesDeathTest, CompareUesSaysItIsMissingAndEndsWith255) {
  Device first(TRK_NEW(8, 1, 0, 0, 0, 1));
  Device second(TRK_NEW(8, 0, 1, 0, 0, 1));
  EXPECT_EXIT(
      {
        dup2(2, 1);  // its message goes to standard output
        TRK_COMPARE_UES(first.get(), second.get());
      },
      testing::ExitedWithCode(255), "^UES Compare not implemented \n$");
  // Null descriptors must give the same message and exit status, so neither argument may be
  // dereferenced first.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        TRK_COMPARE_UES(nullptr, nullptr);
      },
      testing::ExitedWithCode(255), "^UES Compare not implemented \n$");
}

}  // namespace
