// Stream-image helpers shared by the tests of the fuse map, the UES helpers
// and the JEDEC converters. They follow the stream image's layout directly,
// not the library's code.
#ifndef TARNIK_TESTS_STREAM_IMAGE_H
#define TARNIK_TESTS_STREAM_IMAGE_H

#include <cstdint>
#include <random>
#include <vector>

constexpr int kImageBytes = 781;
constexpr int kLastLinkedBit = 6155;  // the last UES bit

inline bool stream_bit(const std::uint8_t* image, int bit) {
  return (image[1 + bit / 8] & (0x80 >> (bit % 8))) != 0;
}

inline void put_stream_bit(std::uint8_t* image, int bit, bool set) {
  const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
  image[1 + bit / 8] =
      static_cast<std::uint8_t>(set ? image[1 + bit / 8] | mask : image[1 + bit / 8] & ~mask);
}

// Row r's address lies at r*138 + 132 to r*138 + 137 for rows 0 to 43 and
// at 6224 to 6229 for row 44, least significant bit first. -1: not an
// address bit.
inline int row_address_bit_value(int bit) {
  if (bit < 6072 && bit % 138 >= 132)
    return ((bit / 138) >> (bit % 138 - 132)) & 1;
  if (bit >= 6224 && bit <= 6229)
    return (44 >> (bit - 6224)) & 1;
  return -1;
}

// What a JEDEC round trip makes of `image`: the id 8, every row address,
// the fuses as they are, and zero wherever no fuse and no address lies.
inline std::vector<std::uint8_t> as_read_back(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> expected(image);
  expected.resize(kImageBytes, 0);
  expected[0] = 8;
  for (int bit = 0; bit < (kImageBytes - 1) * 8; ++bit) {
    const int address = row_address_bit_value(bit);
    if (address >= 0) {
      put_stream_bit(expected.data(), bit, address == 1);
    } else if (bit > kLastLinkedBit) {
      put_stream_bit(expected.data(), bit, false);
    }
  }
  return expected;
}

// A stream image with the id 8 and random bits everywhere else.
inline std::vector<std::uint8_t> random_image(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> image(kImageBytes);
  for (auto& byte : image)
    byte = static_cast<std::uint8_t>(random());
  image[0] = 8;
  return image;
}

// A random image as a design's stream file holds it: random bits with every
// row carrying its own row address.
inline std::vector<std::uint8_t> random_design_image(std::uint32_t seed) {
  std::vector<std::uint8_t> image = random_image(seed);
  for (int bit = 0; bit < (kImageBytes - 1) * 8; ++bit) {
    const int address = row_address_bit_value(bit);
    if (address >= 0)
      put_stream_bit(image.data(), bit, address == 1);
  }
  return image;
}

#endif
