// Bit addressing of stream images and of the buffers the protocol takes.
//
// Bit n of a buffer lies in byte n / 8 under the mask 0x80 >> (n % 8): the
// most significant bit of a byte comes first. A stream image keeps its
// stream bits from byte 1 on (byte 0 is the device id), so stream bit k is
// buffer bit k of the image from its byte 1.
#ifndef TARNIK_TRK_BITS_H
#define TARNIK_TRK_BITS_H

#include <cstdint>

inline bool TRK_buffer_bit(const std::uint8_t* buffer, unsigned n) {
  return (buffer[n / 8] & (0x80U >> (n % 8))) != 0;
}

inline void TRK_put_buffer_bit(std::uint8_t* buffer, unsigned n, bool set) {
  std::uint8_t& byte = buffer[n / 8];
  const auto mask = static_cast<std::uint8_t>(0x80U >> (n % 8));
  byte = static_cast<std::uint8_t>(set ? (byte | mask) : (byte & ~mask));
}

// The same for stream bits, given the stream image from its id byte.
inline bool TRK_stream_bit(const std::uint8_t* stream, unsigned bit) {
  return TRK_buffer_bit(stream + 1, bit);
}

inline void TRK_put_stream_bit(std::uint8_t* stream, unsigned bit, bool set) {
  TRK_put_buffer_bit(stream + 1, bit, set);
}

#endif
