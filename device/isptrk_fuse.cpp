// The fuse map between JEDEC fuse numbers (links) and stream bits, and the
// bit-string helpers the JEDEC conversion writes the stream image with.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "tarnik.h"
#include "trk_bits.h"
#include "trk_contract.h"
#include "trk_fuse_layout.h"

std::int16_t LINK2BIT(std::int16_t link) {
  TRK_CONTRACT((link >= 0) && (link <= TRK_LAST_LINK), "(link >=0) && ( link <=5891)");
  const TRK_FUSE_PLACE place = TRK_fuse_place(link);
  if (place.kind == TRK_FUSE_KIND::ARRAY) {
    // JEDEC counts down a column, one fuse per row; the stream runs along a row.
    return static_cast<std::int16_t>(TRK_row_start(place.row) + place.column);
  }
  if (place.kind == TRK_FUSE_KIND::ARCH) {
    // The architecture fuses come in pairs whose two links swap places.
    const int partner = place.bit % 2 == 0 ? place.bit + 1 : place.bit - 1;
    return static_cast<std::int16_t>(TRK_FIRST_ARCH + partner);
  }
  return static_cast<std::int16_t>(TRK_FIRST_UES + place.bit);
}

char* INT2BIN(std::uint16_t val, std::uint16_t width, char* s) {
  TRK_CONTRACT((width < 8) && (width > 0), "(width < 8) && (width >0)");
  TRK_CONTRACT((val <= 255), "(val <=255)");
  char hex[3];
  std::snprintf(hex, sizeof hex, "%2x", static_cast<unsigned>(val));
  if (hex[0] == ' ')
    hex[0] = '0';
  static constexpr const char* nibble[16] = {"0000", "0001", "0010", "0011", "0100", "0101",
                                             "0110", "0111", "1000", "1001", "1010", "1011",
                                             "1100", "1101", "1110", "1111"};
  char digits[9];
  for (int d = 0; d < 2; ++d) {
    const char c = hex[d];
    const int value = c <= '9' ? c - '0' : c - 'a' + 10;
    std::memcpy(digits + 4 * d, nibble[value], 4);
  }
  digits[8] = '\0';
  std::memcpy(s, digits + 8 - width, static_cast<std::size_t>(width) + 1);
  return s;
}

void SETBITS(std::uint8_t* start, std::uint16_t bitloc, const char* str) {
  const std::size_t n = std::strlen(str);
  // Counted in full width: a 16-bit sum could wrap past the bound.
  const long long last_bit = static_cast<long long>(bitloc) + static_cast<long long>(n) - 1;
  if (last_bit > TRK_LAST_STREAM_BIT) {
    TRK_PRINTF("bitloc=%i", static_cast<int>(bitloc));
    std::fflush(stdout);  // the contract's end does not flush standard output
    TRK_CONTRACT(last_bit <= TRK_LAST_STREAM_BIT, "bitloc+strlen(str) -1 <= 6229");
  }
  // The last character lands on bitloc, so a number written most
  // significant digit first lies least significant bit first.
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned bit = bitloc + static_cast<unsigned>(k);
    TRK_put_stream_bit(start, bit, str[n - 1 - k] == '1');
  }
}
