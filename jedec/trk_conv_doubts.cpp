// The doubts about a JEDEC file the reader has accepted: the marks it
// passes over, checked against what it read; and a UES text cut short.
#include <cstdio>
#include <cstring>

#include "quoted_text.h"
#include "trk_conv.h"
#include "trk_jedec_doubts.h"

namespace {

// The writer prints its C field in this same form, upper case and padded with zeros: 0x2F gives
// "002F". A 16-bit value needs at most four digits, so the buffer has room to spare.
std::string TRK_hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

// Every check stands on its own and adds at most one finding. The order of the checks is the order
// of the result, so a new kind needs the same place here as in the enum.
std::vector<TRK_JEDEC_DOUBT> TRK_JEDEC_DOUBTS(const TRK_JEDEC_MARKS& marks) {
  std::vector<TRK_JEDEC_DOUBT> doubts;
  const std::uint16_t fuses =
      marks.fuse_count < TRK_JEDEC_FUSES ? marks.fuse_count : TRK_JEDEC_FUSES;
  // A wrapped count can still pass the reader's test: QF71428 is read as 71428 - 65536 = 5892, a
  // count it accepts.
  if (!marks.wrapped_field.empty()) {
    const bool qf = marks.wrapped_field == "QF";
    doubts.push_back({TRK_JEDEC_DOUBT_KIND::WRAPPED_NUMBER,
                      "the " + marks.wrapped_field + " field's number " +
                          escaped_text(marks.wrapped_number, 20) +
                          " is more than 65535 and is read as " + (qf ? "" : "link ") +
                          std::to_string(marks.wrapped_value)});
  }
  // The reader sums the fuses after the last field and before a replacement UES goes in, so a new
  // UES text can't cause this finding.
  if (marks.has_fuse_checksum && marks.fuses_read_checksum != marks.fuse_checksum) {
    doubts.push_back({TRK_JEDEC_DOUBT_KIND::FUSE_CHECKSUM,
                      "the fuse checksum " + TRK_hex4(marks.fuse_checksum) +
                          " (its C field) disagrees with the fuses read, whose checksum is " +
                          TRK_hex4(marks.fuses_read_checksum)});
  }
  if (!marks.unread_fuse_checksum.empty()) {
    doubts.push_back({TRK_JEDEC_DOUBT_KIND::UNREAD_FUSE_CHECKSUM,
                      "its C field " + quoted_text(marks.unread_fuse_checksum) +
                          " holds no fuse checksum of four hex digits; the fuses read, whose "
                          "checksum is " +
                          TRK_hex4(marks.fuses_read_checksum) + ", are not checked"});
  }
  // The transmission checksum is looked at only when there is an ETX. A sum of 0000 counts as none
  // given; the writer here ends its own files that way.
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
  // The reader scans on to the end of the file, not to the ETX, so these fuses do reach the stream
  // image.
  if (marks.fuses_after_etx > 0) {
    doubts.push_back({TRK_JEDEC_DOUBT_KIND::FUSES_AFTER_ETX,
                      "L fields after the ETX give " + std::to_string(marks.fuses_after_etx) +
                          (marks.fuses_after_etx == 1 ? " fuse" : " fuses") +
                          ", which no checksum of the file covers; they are read all the same"});
  }
  // Link 0 is a valid link, so only a negative value means no such field. The star that ends the
  // number is used up with it, and the fuse list then runs to the next star: "L0100*C1A01*" sets
  // links 100 to 102 to 1, 0, 1, and the C field is never seen as one.
  if (marks.run_on_link >= 0) {
    doubts.push_back({TRK_JEDEC_DOUBT_KIND::RUN_ON_FIELD,
                      std::string(marks.run_on_empty
                                      ? "an L field without a number"
                                      : "the L field of link " + std::to_string(marks.run_on_link) +
                                            " ends right after its number") +
                          ": the text of the field after it is read as its fuses, from link " +
                          std::to_string(marks.run_on_link)});
  }
  // Fuses no L field gives are read as 0: what the file means only when
  // its F field says so. A cut-off file is told above already.
  const bool unlisted_mean_zero = marks.has_default_state && marks.default_state == '0';
  // The last test also keeps the subtraction below from going negative. With 5828 of 5892 fuses
  // listed, 64 are reported.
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
  // A QF5828 file counts no UES: fuses listed past its count lie outside
  // what its fuse checksum covers, and its count says they aren't there.
  if (marks.fuses_beyond_count > 0 && fuses < TRK_JEDEC_FUSES) {
    // The reader checks links against the whole map, not against the QF count, so it sets these
    // fuses too.
    doubts.push_back({TRK_JEDEC_DOUBT_KIND::FUSES_BEYOND_COUNT,
                      "L fields give " + std::to_string(marks.fuses_beyond_count) +
                          (marks.fuses_beyond_count == 1 ? " fuse" : " fuses") + " beyond the " +
                          std::to_string(fuses) +
                          " its QF field counts (UES bits), which no fuse checksum of the file "
                          "covers; they are read all the same"});
  }
  if (marks.asks_security_fuse) {
    doubts.push_back({TRK_JEDEC_DOUBT_KIND::SECURITY_FUSE,
                      "its G field asks for the security fuse (G1), but the conversion carries "
                      "no security: a stream file has none"});
  }
  return doubts;
}

// This second reading passes no UES text, so the marks describe the file's own fuses.
std::vector<TRK_JEDEC_DOUBT> TRK_JEDEC_DOUBTS(const std::string& text) {
  return TRK_JEDEC_DOUBTS(TRK_JEDEC_FIND_MARKS(text.data(), text.size()));
}

// Null, or a text that just fits, gives "". "TARNIK-10" has nine characters and is reported as
// kept to "TARNIK-1".
std::string TRK_UES_TEXT_CUT(const char* ues_string) {
  if (ues_string == nullptr || std::strlen(ues_string) <= TRK_UES_BYTES)
    return "";
  return "the UES text " + quoted_text(ues_string) + " is longer than eight characters; only " +
         quoted_text(std::string(ues_string, TRK_UES_BYTES)) + " is kept";
}
