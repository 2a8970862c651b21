// Whether a stream image can be a design: every stream file our programs
// write carries, in each of its 45 rows, the row's own address, and the
// device programs a row wherever its last six bits point. A file whose
// rows don't (a cut-off file, a damaged one, something that is no stream
// file but starts with the byte 8) would be programmed into the wrong
// rows; trk_prog refuses it before anything is driven, strmtofuse and
// trk_map say so.
#ifndef TARNIK_TRK_STREAM_CHECK_H
#define TARNIK_TRK_STREAM_CHECK_H

#include <cstdint>
#include <string>

// The row address that row `row` (0 to 44) of the stream image `stream`
// (from its id byte) carries in its last six bits.
int TRK_ROW_ADDRESS_CARRIED(const std::uint8_t* stream, int row);

// The first row whose row address is not its own number, or -1 when
// every row carries its own.
int TRK_FIRST_MISADDRESSED_ROW(const std::uint8_t* stream);

// What is wrong with row `row`, for a message: "row 5 carries row address
// 0 instead of 5: the device would not program it as row 5".
std::string TRK_ROW_ADDRESS_PROBLEM(const std::uint8_t* stream, int row);

#endif
