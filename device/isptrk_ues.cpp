// The UES helpers: the 64 UES bits at the head of row 44 as a text of
// eight characters, in the stream image or in the separate UES buffer.
#include <cstdio>
#include <cstdlib>

#include "tarnik.h"
#include "trk_bits.h"

char* TRK_UES_TO_STRING(const TRK_STRUCT* device) {
  if (device == nullptr || (device->stream == nullptr && device->ues == nullptr))
    return nullptr;
  auto* text = static_cast<char*>(std::calloc(static_cast<std::size_t>(device->ues_len) + 1, 1));
  if (text == nullptr)
    return nullptr;
  const int num_bytes = device->ues_len / 8;
  if (device->stream != nullptr) {
    // Each character lies most significant bit first at rising stream bits.
    for (int i = 0; i < num_bytes; ++i) {
      unsigned character = 0;
      for (int k = 0; k < 8; ++k) {
        const unsigned bit =
            device->first_ues + 8U * static_cast<unsigned>(i) + static_cast<unsigned>(k);
        if (TRK_stream_bit(device->stream, bit))
          character |= 0x80U >> k;
      }
      text[i] = static_cast<char>(character);
    }
  } else {
    for (int i = 0; i < num_bytes; ++i)
      text[i] = static_cast<char>(device->ues[i] & 0x7F);
  }
  return text;
}

std::int16_t TRK_STRING_TO_UES(const char* ues_string, TRK_STRUCT* device) {
  if (device == nullptr || ues_string == nullptr)
    return -1;
  const int num_bytes = device->ues_len / 8;
  if (device->stream != nullptr) {
    // Every one of the UES bits is written; the text is read no further
    // than its terminating zero and padded with zero bytes.
    bool ended = false;
    for (int i = 0; i < num_bytes; ++i) {
      if (!ended && ues_string[i] == '\0')
        ended = true;
      const unsigned character = ended ? 0U : static_cast<unsigned char>(ues_string[i]);
      for (int k = 0; k < 8; ++k) {
        const unsigned bit =
            device->first_ues + 8U * static_cast<unsigned>(i) + static_cast<unsigned>(k);
        TRK_put_stream_bit(device->stream, bit, (character & (0x80U >> k)) != 0);
      }
    }
    return 1;
  }
  if (device->ues != nullptr) {
    // The buffer's last byte stays zero, so it always holds a terminated text.
    bool ended = false;
    for (int i = 0; i < num_bytes - 1; ++i) {
      if (!ended && ues_string[i] == '\0')
        ended = true;
      device->ues[i] = ended ? 0 : static_cast<std::uint8_t>(ues_string[i]);
    }
    return 1;
  }
  return -1;
}

void TRK_COMPARE_UES(const TRK_STRUCT* /*device1*/, const TRK_STRUCT* /*device2*/) {
  TRK_PRINTF("UES Compare not implemented \n");
  std::exit(255);
}
