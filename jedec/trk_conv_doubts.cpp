// The doubts about a JEDEC file the reader has accepted: the marks it
// passes over, checked against what it read; and a UES text cut short.
#include <cstdio>
#include <cstring>

#include "quoted_text.h"
#include "trk_conv.h"
#include "trk_jedec_doubts.h"

namespace {

std::string TRK_hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

// The fuse checksum of the file's own fuses, over its QF count of them.
// False when the text can't be read again.
bool TRK_file_fuse_checksum(const std::string& text, const TRK_STRUCT* as_read, std::uint16_t fuses,
                            std::uint16_t& checksum) {
  std::uint8_t* const buffer_before = TRK_BUFFER;
  TRK_STRUCT* read_again = nullptr;
  if (as_read == nullptr) {
    if (TRK_FUSETOSTRM_TEXT(&read_again, text, nullptr) != TRK_DEVICE_ID) {
      TRK_BUFFER = buffer_before;
      return false;
    }
    as_read = read_again;
  }
  TRK_BUFFER = as_read->stream;
  checksum = TRK_FUSE_CHECKSUM(fuses);
  TRK_DELETE(read_again);
  TRK_BUFFER = buffer_before;
  return true;
}

}  // namespace

std::vector<TRK_JEDEC_DOUBT> TRK_JEDEC_DOUBTS(const std::string& text, const TRK_STRUCT* as_read) {
  std::vector<TRK_JEDEC_DOUBT> doubts;
  const TRK_JEDEC_MARKS marks = TRK_JEDEC_FIND_MARKS(text.data(), text.size());
  const std::uint16_t fuses =
      marks.fuse_count < TRK_JEDEC_FUSES ? marks.fuse_count : TRK_JEDEC_FUSES;

  std::uint16_t read = 0;
  if (marks.has_fuse_checksum && TRK_file_fuse_checksum(text, as_read, fuses, read) &&
      read != marks.fuse_checksum) {
    doubts.push_back({TRK_JEDEC_DOUBT_KIND::FUSE_CHECKSUM,
                      "the fuse checksum " + TRK_hex4(marks.fuse_checksum) +
                          " (its C field) disagrees with the fuses read, whose checksum is " +
                          TRK_hex4(read)});
  }
  if (!marks.has_etx) {
    doubts.push_back({TRK_JEDEC_DOUBT_KIND::NO_ETX,
                      "no ETX: the file ends without its end mark and may have been cut off; "
                      "fuses after the cut are read as 0"});
  } else if (marks.has_transmission_checksum && marks.transmission_checksum != 0 &&
             marks.transmission_checksum != marks.text_sum) {
    doubts.push_back({TRK_JEDEC_DOUBT_KIND::TRANSMISSION_CHECKSUM,
                      "the transmission checksum " + TRK_hex4(marks.transmission_checksum) +
                          " disagrees with the text, whose sum is " + TRK_hex4(marks.text_sum)});
  }
  // Fuses no L field gives are read as 0: what the file means only when
  // its F field says so. A cut-off file is told above already.
  const bool unlisted_mean_zero = marks.has_default_state && marks.default_state == '0';
  if (marks.has_etx && !unlisted_mean_zero && marks.fuses_listed < fuses) {
    const std::string unlisted = std::to_string(fuses - marks.fuses_listed) + " of the " +
                                 std::to_string(fuses) + " fuses its QF field counts";
    doubts.push_back({TRK_JEDEC_DOUBT_KIND::UNLISTED_FUSES,
                      marks.has_default_state
                          ? "no L field gives " + unlisted +
                                "; its F field says they are 1, but they are read as 0"
                          : "no L field gives " + unlisted +
                                " and no F field says what they are; they are read as 0"});
  }
  return doubts;
}

std::string TRK_UES_TEXT_CUT(const char* ues_string) {
  if (ues_string == nullptr || std::strlen(ues_string) <= TRK_UES_BYTES)
    return "";
  return "the UES text " + quoted_text(ues_string) + " is longer than eight characters; only " +
         quoted_text(std::string(ues_string, TRK_UES_BYTES)) + " is kept";
}
