/*
 * Rebuilds row addresses bit by bit from the caller's image, which is only read; the search and
 * the message both rest on that one decoding.
 */
#include "trk_stream_check.h"

#include "trk_bits.h"
#include "trk_fuse_layout.h"

int TRK_ROW_ADDRESS_CARRIED(const std::uint8_t* stream, int row) {
  // Least significant bit first, at the lowest stream bit.
  int address = 0;
  for (int k = 0; k < TRK_ROW_ADDRESS_LEN; ++k) {
    // Row 5's address starts at bit 690 + 132 = 822; bits 822 and 824 set give 1 + 4 = 5.
    if (TRK_stream_bit(stream, static_cast<unsigned>(TRK_row_address_start(row) + k)))
      address |= 1 << k;
  }
  return address;
}

int TRK_FIRST_MISADDRESSED_ROW(const std::uint8_t* stream) {
  for (int row = 0; row <= TRK_ROWS; ++row) {
    if (TRK_ROW_ADDRESS_CARRIED(stream, row) != row)
      return row;
  }
  return -1;
}

// Doesn't test for a mismatch itself, so pass a row already found misaddressed, not the search's
// -1.
std::string TRK_ROW_ADDRESS_PROBLEM(const std::uint8_t* stream, int row) {
  const std::string number = std::to_string(row);
  return "row " + number + " carries row address " +
         std::to_string(TRK_ROW_ADDRESS_CARRIED(stream, row)) + " instead of " + number +
         ": the device would not program it as row " + number;
}
