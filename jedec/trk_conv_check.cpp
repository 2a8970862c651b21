// The marks of a JEDEC file that the reader passes over: the fuse
// checksum field, the ETX and the transmission checksum after it. Fields
// run from one '*' to the next; the text between the STX and the first '*'
// is the design text and holds none.
#include <bitset>
#include <cctype>
#include <string>

#include "trk_conv.h"

namespace {

constexpr char TRK_stx = 0x02;
constexpr char TRK_etx = 0x03;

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

// Four hex digits at `text`, followed by nothing but blanks up to `end`.
bool TRK_four_hex(const char* text, const char* end, std::uint16_t& value) {
  if (end - text < 4)
    return false;
  unsigned number = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned digit = 0;
    if (!TRK_hex_value(text[i], digit))
      return false;
    number = number * 16 + digit;
  }
  for (const char* c = text + 4; c < end; ++c) {
    if (std::isspace(static_cast<unsigned char>(*c)) == 0)
      return false;
  }
  value = static_cast<std::uint16_t>(number);
  return true;
}

using TRK_listed_links = std::bitset<TRK_JEDEC_FUSES>;

// The links an L field gives, read as the reader reads them: its number is
// the first run of digits, the character behind it goes with it, then every
// '0' and '1' is one fuse.
void TRK_note_links(const char* begin, const char* end, TRK_listed_links& listed) {
  const char* c = begin + 1;
  while (c < end && (*c < '0' || *c > '9'))
    ++c;
  unsigned link = 0;
  for (; c < end && *c >= '0' && *c <= '9'; ++c)
    link = (link * 10 + static_cast<unsigned>(*c - '0')) & 0xFFFF;
  if (c < end)
    ++c;
  for (; c < end && link < TRK_JEDEC_FUSES; ++c) {
    if (*c == '0' || *c == '1')
      listed.set(link++);
  }
}

// One field, from after its '*' to before the next '*' or the ETX.
void TRK_note_field(const char* begin, const char* end, TRK_JEDEC_MARKS& marks,
                    TRK_listed_links& listed) {
  while (begin < end && std::isspace(static_cast<unsigned char>(*begin)) != 0)
    ++begin;
  if (begin == end)
    return;
  if (*begin == 'C' && !marks.has_fuse_checksum) {
    marks.has_fuse_checksum = TRK_four_hex(begin + 1, end, marks.fuse_checksum);
  } else if (*begin == 'Q' && end - begin > 1 && begin[1] == 'F' && marks.fuse_count == 0) {
    unsigned count = 0;
    for (const char* c = begin + 2; c < end && *c >= '0' && *c <= '9'; ++c)
      count = (count * 10 + static_cast<unsigned>(*c - '0')) & 0xFFFF;
    marks.fuse_count = static_cast<std::uint16_t>(count);
  } else if (*begin == 'F' && end - begin > 1 && (begin[1] == '0' || begin[1] == '1') &&
             !marks.has_default_state) {
    marks.has_default_state = true;
    marks.default_state = begin[1];
  } else if (*begin == 'L') {
    TRK_note_links(begin, end, listed);
  }
}

}  // namespace

TRK_JEDEC_MARKS TRK_JEDEC_FIND_MARKS(const char* text, std::size_t size) {
  TRK_JEDEC_MARKS marks;
  const char* const end = text + size;
  const char* c = text;
  while (c < end && *c != TRK_stx)
    ++c;
  if (c == end)
    return marks;
  unsigned sum = 0;
  TRK_listed_links listed;
  const char* field = nullptr;  // none before the design text has ended
  for (; c < end; ++c) {
    sum += static_cast<unsigned char>(*c);
    if (*c == '*' || *c == TRK_etx) {
      if (field != nullptr)
        TRK_note_field(field, c, marks, listed);
      field = c + 1;
    }
    if (*c == TRK_etx)
      break;
  }
  // A field the end of the file cuts off still gives its fuses.
  if (c == end && field != nullptr)
    TRK_note_field(field, end, marks, listed);
  marks.fuses_listed = static_cast<std::uint16_t>(listed.count());
  if (c == end)
    return marks;
  marks.has_etx = true;
  marks.text_sum = static_cast<std::uint16_t>(sum);
  const char* after = c + 1;
  const char* line_end = after;
  while (line_end < end && *line_end != '\n' && *line_end != '\r')
    ++line_end;
  marks.has_transmission_checksum = TRK_four_hex(after, line_end, marks.transmission_checksum);
  return marks;
}
