// The fuse map between JEDEC fuse numbers (links) and stream bits, and the
// bit-string helpers the JEDEC conversion writes the stream image with.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "tarnik.h"
#include "trk_bits.h"
#include "trk_contract.h"

namespace {

constexpr std::int16_t TRK_last_link = 5891;
constexpr std::int16_t TRK_first_arch_link = 5808;
constexpr std::int16_t TRK_first_ues_link = 5828;
constexpr std::int16_t TRK_array_rows = 44;  // fuses per JEDEC column: rows 0 to 43

}  // namespace

std::int16_t LINK2BIT(std::int16_t link) {
  TRK_CONTRACT((link >= 0) && (link <= TRK_last_link), "(link >=0) && ( link <=5891)");
  if (link < TRK_first_arch_link) {
    // JEDEC counts down a column, one fuse per row; the stream runs along a row.
    const int column = link / TRK_array_rows;
    const int row = link % TRK_array_rows;
    return static_cast<std::int16_t>(row * TRK_ROW_LEN + column);
  }
  if (link < TRK_first_ues_link) {
    // The architecture fuses come in pairs whose two links swap places.
    const int i = link - TRK_first_arch_link;
    return static_cast<std::int16_t>(TRK_FIRST_ARCH + (i % 2 == 0 ? i + 1 : i - 1));
  }
  return static_cast<std::int16_t>(link - TRK_first_ues_link + TRK_FIRST_UES);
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
    std::printf("bitloc=%i", static_cast<int>(bitloc));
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
