// The TARNIK's fuse layout, written down once: the rows of the stream
// image, the three ranges of JEDEC fuse numbers (links) and the stream bits
// each range lies on. The fuse map, the serial protocol, the JEDEC writer
// and reader and trk_map all take their numbers from here.
#ifndef TARNIK_TRK_FUSE_LAYOUT_H
#define TARNIK_TRK_FUSE_LAYOUT_H

#include <cstdint>

// ---------------------------------------------------------------------------
// The stream image: the descriptor's geometry (TRK_NEW sets these values)

constexpr std::int16_t TRK_ROWS = 44;      // highest row index: rows 0 to 44
constexpr std::int16_t TRK_ROW_LEN = 138;  // 132 fuse bits and a 6-bit row address
constexpr std::int16_t TRK_UES_LEN = 64;
constexpr std::uint16_t TRK_JEDEC_FUSES = 5892;
constexpr std::uint16_t TRK_STREAM_BITS = 6236;  // the id byte not counted
constexpr std::uint16_t TRK_STREAM_LEN = 6244;   // the id byte counted
constexpr std::uint16_t TRK_FIRST_UES = 6092;
constexpr int TRK_STREAM_BYTES = 781;  // TRK_STREAM_LEN rounded up to bytes
constexpr int TRK_UES_BYTES = 8;

// Within a row: its fuse bits, then its row address, least significant bit
// first. The device takes the last six bits shifted in as the row to write.
constexpr int TRK_ROW_FUSES = 132;
constexpr int TRK_ROW_ADDRESS_LEN = 6;

// Stream bits of the architecture register (between row 43 and row 44), of
// the UES (the head of row 44) and of the spare bits behind row 44, which
// no operation shifts.
constexpr int TRK_FIRST_ARCH = 6072;
constexpr int TRK_ARCH_LEN = 20;
constexpr int TRK_LAST_UES_BIT = TRK_FIRST_UES + TRK_UES_LEN - 1;
constexpr int TRK_LAST_STREAM_BIT = 6229;  // the last bit of row 44's row address
constexpr int TRK_FIRST_SPARE_BIT = TRK_LAST_STREAM_BIT + 1;
constexpr int TRK_SPARE_LEN = TRK_STREAM_BITS - TRK_FIRST_SPARE_BIT;

// The first stream bit of row `row` (0 to 44): row 44 lies behind the
// architecture bits.
constexpr int TRK_row_start(int row) {
  return row < TRK_ROWS ? row * TRK_ROW_LEN : TRK_ROWS * TRK_ROW_LEN + TRK_ARCH_LEN;
}
constexpr int TRK_row_address_start(int row) {
  return TRK_row_start(row) + TRK_ROW_FUSES;
}

// ---------------------------------------------------------------------------
// The JEDEC fuse map: links 0 to 5891 in three ranges

// Array fuses: rows 0 to 43, 132 columns each. JEDEC counts down a column,
// one fuse per row, so a column is 44 consecutive links.
constexpr int TRK_ARRAY_ROWS = TRK_ROWS;
constexpr int TRK_ARRAY_COLUMNS = TRK_ROW_FUSES;
constexpr int TRK_FIRST_ARCH_LINK = TRK_ARRAY_ROWS * TRK_ARRAY_COLUMNS;  // 5808
constexpr int TRK_FIRST_UES_LINK = TRK_FIRST_ARCH_LINK + TRK_ARCH_LEN;   // 5828
constexpr int TRK_LAST_LINK = TRK_FIRST_UES_LINK + TRK_UES_LEN - 1;      // 5891

static_assert(TRK_LAST_LINK + 1 == TRK_JEDEC_FUSES, "every fuse has a link");
static_assert(TRK_row_start(TRK_ROWS) == TRK_FIRST_UES, "row 44 begins with the UES");
static_assert(TRK_FIRST_ARCH == TRK_ROWS * TRK_ROW_LEN, "the architecture bits follow row 43");
static_assert(TRK_row_address_start(TRK_ROWS) + TRK_ROW_ADDRESS_LEN - 1 == TRK_LAST_STREAM_BIT,
              "row 44's address is the last bit any operation uses");
static_assert(TRK_STREAM_BITS + 8 == TRK_STREAM_LEN && TRK_STREAM_BYTES * 8 >= TRK_STREAM_LEN,
              "the image holds the id byte and every stream bit");

enum class TRK_FUSE_KIND { ARRAY, ARCH, UES };

// Where a link is, as a person reads the map: an array fuse by row and
// column, an architecture or UES fuse by its bit within its range.
struct TRK_FUSE_PLACE {
  TRK_FUSE_KIND kind;
  int row;     // array fuses only
  int column;  // array fuses only
  int bit;     // architecture and UES fuses: the link less the range's first link
};

// For a link from 0 to TRK_LAST_LINK.
constexpr TRK_FUSE_PLACE TRK_fuse_place(int link) {
  if (link < TRK_FIRST_ARCH_LINK)
    return {TRK_FUSE_KIND::ARRAY, link % TRK_ARRAY_ROWS, link / TRK_ARRAY_ROWS, 0};
  if (link < TRK_FIRST_UES_LINK)
    return {TRK_FUSE_KIND::ARCH, 0, 0, link - TRK_FIRST_ARCH_LINK};
  return {TRK_FUSE_KIND::UES, 0, 0, link - TRK_FIRST_UES_LINK};
}

constexpr int TRK_array_link(int row, int column) {
  return column * TRK_ARRAY_ROWS + row;
}

#endif
