// The marks of a JEDEC file that the reader passes over, noted as the
// reader reads it (trk_conv_read.cpp tells every character, field and
// number): the fuse checksum field, the default state, the fuses listed,
// the ETX and the transmission checksum after it, and the numbers and
// fields the reader takes in ways a tool should tell.
#include <cctype>
#include <string>

#include "trk_conv.h"

namespace {

constexpr int TRK_etx = 0x03;
constexpr std::size_t TRK_tail_kept = 64;
constexpr std::size_t TRK_capture_kept = 64;

bool TRK_hex_value(char c, unsigned& value) {
  if (c >= '0' && c <= '9')
    value = static_cast<unsigned>(c - '0');
  else if (c >= 'A' && c <= 'F')
    value = static_cast<unsigned>(c - 'A' + 10);
  else if (c >= 'a' && c <= 'f')
    value = static_cast<unsigned>(c - 'a' + 10);
  else
    return false;
  return true;
}

// Four hex digits at the start of `text`, followed by nothing but blanks.
bool TRK_four_hex(const std::string& text, std::uint16_t& value) {
  if (text.size() < 4)
    return false;
  unsigned number = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    unsigned digit = 0;
    if (!TRK_hex_value(text[i], digit))
      return false;
    number = number * 16 + digit;
  }
  for (std::size_t i = 4; i < text.size(); ++i) {
    if (std::isspace(static_cast<unsigned char>(text[i])) == 0)
      return false;
  }
  value = static_cast<std::uint16_t>(number);
  return true;
}

}  // namespace

namespace trk_walk {

void character(TRK_JEDEC_MARKS& marks, int c) {
  if (c == EOF) {
    marks.tail_open = false;
    return;
  }
  if (marks.capturing != 0 && marks.captured.size() < TRK_capture_kept && c != '*')
    marks.captured += static_cast<char>(c);
  if (marks.tail_open) {
    if (c == '\n' || c == '\r')
      marks.tail_open = false;
    else if (marks.tail.size() < TRK_tail_kept)
      marks.tail += static_cast<char>(c);
  }
  if (!marks.started || marks.has_etx)
    return;
  marks.sum += static_cast<unsigned char>(c);
  if (c == TRK_etx) {
    marks.has_etx = true;
    marks.tail_open = true;
  }
}

void start(TRK_JEDEC_MARKS& marks) {
  if (marks.started)
    return;
  marks.started = true;
  marks.sum = 0x02;  // the STX itself, read before it was known to be the start
}

void field_begins(TRK_JEDEC_MARKS& marks, int letter) {
  marks.capturing = 0;
  if (!marks.started || marks.has_etx)
    return;
  if ((letter == 'C' && !marks.has_fuse_checksum && marks.unread_fuse_checksum.empty()) ||
      (letter == 'F' && !marks.has_default_state) || letter == 'G') {
    marks.capturing = static_cast<char>(letter);
    marks.captured.clear();
  }
}

void field_ends(TRK_JEDEC_MARKS& marks) {
  const char letter = marks.capturing;
  marks.capturing = 0;
  if (letter == 'C') {
    marks.has_fuse_checksum = TRK_four_hex(marks.captured, marks.fuse_checksum);
    if (!marks.has_fuse_checksum)
      marks.unread_fuse_checksum = "C" + marks.captured;
  } else if (letter == 'G') {
    // G1 asks for the security fuse, G0 leaves it alone; a file that asks
    // for it in any G field asks for it.
    const std::size_t value = marks.captured.find_first_not_of(" \t\r\n");
    if (value != std::string::npos && marks.captured[value] == '1')
      marks.asks_security_fuse = true;
  } else if (letter == 'F' && !marks.captured.empty() &&
             (marks.captured[0] == '0' || marks.captured[0] == '1')) {
    marks.has_default_state = true;
    marks.default_state = marks.captured[0];
  }
}

void number(TRK_JEDEC_MARKS& marks, const char* field, const std::string& digits,
            std::uint16_t value) {
  const bool qf = field[0] == 'Q';
  if (qf) {
    // The count the reader takes: the first after the STX.
    if (!marks.started || marks.fuse_count != 0)
      return;
    marks.fuse_count = value;
  }
  std::size_t first = digits.find_first_not_of('0');
  const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
  const bool wrapped = significant.size() > 5 || (significant.size() == 5 && significant > "65535");
  if (wrapped && marks.wrapped_field.empty()) {
    marks.wrapped_field = field;
    marks.wrapped_number = digits;
    marks.wrapped_value = value;
  }
}

void fuse_set(TRK_JEDEC_MARKS& marks, std::uint16_t link) {
  if (link < marks.fuse_count && link < TRK_JEDEC_FUSES)
    marks.listed.set(link);
  else if (link >= marks.fuse_count && marks.fuses_beyond_count < 0xFFFF)
    ++marks.fuses_beyond_count;
  if (marks.has_etx && marks.fuses_after_etx < 0xFFFF)
    ++marks.fuses_after_etx;
}

void fuse_list(TRK_JEDEC_MARKS& marks, std::uint16_t link, bool star_before_number,
               bool star_after_number) {
  if (marks.run_on_link < 0 && (star_before_number || star_after_number)) {
    marks.run_on_link = link;
    marks.run_on_empty = star_before_number;
  }
}

void finish(TRK_JEDEC_MARKS& marks) {
  marks.capturing = 0;
  marks.fuses_listed = static_cast<std::uint16_t>(marks.listed.count());
  if (!marks.has_etx)
    return;
  marks.text_sum = static_cast<std::uint16_t>(marks.sum);
  marks.has_transmission_checksum = TRK_four_hex(marks.tail, marks.transmission_checksum);
}

}  // namespace trk_walk
