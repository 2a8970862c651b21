// The JEDEC reader: a small field scanner that finds the STX and the fuse
// count, then applies every L field to a new descriptor's stream image.
#include <cstdio>

#include "trk_contract.h"
#include "trk_conv.h"
#include "trk_fuse_layout.h"

namespace {

constexpr int TRK_stx = 0x02;
// The fuse counts of a map without and with the UES fuses.
constexpr std::uint16_t TRK_fuses_without_ues = TRK_FIRST_UES_LINK;
constexpr std::uint16_t TRK_fuses_with_ues = TRK_JEDEC_FUSES;

// TRK_GET_BITS's answer when the field lists a fuse beyond the map: no
// count of applied fuses can reach it (there are 5892 fuses).
constexpr std::uint16_t TRK_beyond_map = 0xFFFF;

// Only ASCII letters start a field, whatever the locale says is a letter.
bool TRK_is_letter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool TRK_is_digit(int c) {
  return c >= '0' && c <= '9';
}

// The notes of the walk under way, when a tool asked for them.
TRK_JEDEC_MARKS* TRK_walk = nullptr;

// Every character the reader reads comes through here, and through the
// notes: they see the file exactly as the reader does.
int TRK_read_char(std::FILE* jed_file) {
  const int c = std::fgetc(jed_file);
  if (TRK_walk != nullptr)
    trk_walk::character(*TRK_walk, c);
  return c;
}

// How the last field number was written, for the notes: its digits from
// the first that is not 0, so that leading zeros, however many, never
// hide how large it is.
constexpr std::size_t TRK_digits_kept = 20;
std::string TRK_number_digits;
bool TRK_star_before_number = false;
bool TRK_star_after_number = false;

}  // namespace

std::int16_t TRK_NEXT_FIELD(std::FILE* jed_file) {
  int c;
  while ((c = TRK_read_char(jed_file)) != EOF) {
    if (c == '*')
      return 1;
  }
  return -3;
}

std::uint16_t TRK_FIELD_DATA(std::FILE* jed_file) {
  std::uint16_t number = 0;
  bool digit_seen = false;
  TRK_number_digits.clear();
  TRK_star_before_number = false;
  TRK_star_after_number = false;
  int c;
  while ((c = TRK_read_char(jed_file)) != EOF) {
    if (TRK_is_digit(c)) {
      number = static_cast<std::uint16_t>(number * 10 + (c - '0'));  // 16 bits, wrapping
      digit_seen = true;
      if (TRK_number_digits.size() < TRK_digits_kept && (c != '0' || !TRK_number_digits.empty()))
        TRK_number_digits += static_cast<char>(c);
    } else if (digit_seen) {
      TRK_star_after_number = c == '*';
      break;  // the character that ends the number goes with it
    } else if (c == '*') {
      TRK_star_before_number = true;
    }
  }
  return number;
}

FIELDTYPE TRK_JED_FIELDTYPE(std::FILE* jed_file, std::uint16_t* data) {
  int c;
  do {
    c = TRK_read_char(jed_file);
    if (c == EOF)
      return FIELDTYPE::FILE_END;
  } while (!TRK_is_letter(c) && c != TRK_stx);

  if (c == TRK_stx) {
    if (TRK_walk != nullptr)
      trk_walk::start(*TRK_walk);
    TRK_NEXT_FIELD(jed_file);  // the design text after the STX
    return FIELDTYPE::START;
  }
  if (c == 'L') {
    *data = TRK_FIELD_DATA(jed_file);
    return FIELDTYPE::LINK;
  }
  if (c == 'Q') {
    const int kind = TRK_read_char(jed_file);
    if (kind == 'F') {
      *data = TRK_FIELD_DATA(jed_file);
      if (TRK_walk != nullptr)
        trk_walk::number(*TRK_walk, "QF", TRK_number_digits, *data);
      return FIELDTYPE::QF;
    }
    if (kind == 'P')
      TRK_NEXT_FIELD(jed_file);
    // Any other character after the Q: the scan goes on right after it.
    return FIELDTYPE::IGNORE;
  }
  if (TRK_walk != nullptr)
    trk_walk::field_begins(*TRK_walk, c);
  TRK_NEXT_FIELD(jed_file);
  if (TRK_walk != nullptr)
    trk_walk::field_ends(*TRK_walk);
  return FIELDTYPE::IGNORE;
}

std::int16_t TRK_SETBIT(std::uint16_t link, std::uint8_t value) {
  const std::int16_t bit = LINK2BIT(static_cast<std::int16_t>(link));
  if (bit > TRK_LAST_UES_BIT) {
    TRK_PRINTF("bit=%i, link=%i\n", bit, link);
    std::fflush(stdout);  // the contract's end does not flush standard output
    TRK_CONTRACT(bit <= TRK_LAST_UES_BIT, "bit <= 6155");
  }
  SETBITS(TRK_BUFFER, static_cast<std::uint16_t>(bit), value == 1 ? "1" : "0");
  if (TRK_walk != nullptr)
    trk_walk::fuse_set(*TRK_walk, link);
  return value;
}

std::uint16_t TRK_GET_BITS(std::FILE* jed_file, std::uint16_t first_link) {
  // Counted wider than a link, so a long field can't wrap back into the map.
  unsigned link = first_link;
  if (link > TRK_LAST_LINK)
    return TRK_beyond_map;
  int c;
  while ((c = TRK_read_char(jed_file)) != EOF && c != '*') {
    if (c != '0' && c != '1')
      continue;  // blanks, line ends and the like use up no link
    if (link > TRK_LAST_LINK)
      return TRK_beyond_map;
    TRK_SETBIT(static_cast<std::uint16_t>(link), c == '1' ? 1 : 0);
    ++link;
  }
  return static_cast<std::uint16_t>(link - first_link);
}

std::int16_t TRK_FUSETOSTRM(TRK_STRUCT** dev_p, std::FILE* jed_file, const char* ues_string) {
  return TRK_FUSETOSTRM_WALK(dev_p, jed_file, ues_string, nullptr);
}

namespace {

std::int16_t TRK_FUSETOSTRM_READ(TRK_STRUCT** dev_p, std::FILE* jed_file, const char* ues_string) {
  FIELDTYPE result;
  std::uint16_t data = 0;

  bool found_start = false;
  while (!found_start) {
    result = TRK_JED_FIELDTYPE(jed_file, &data);
    if (result == FIELDTYPE::START) {
      found_start = true;
    } else if (result == FIELDTYPE::FILE_END) {
      break;
    }
  }
  if (!found_start)
    return -3;

  // The fuse count must come before the first fuse list.
  bool found_qf = false;
  std::uint16_t qf = 0;
  for (;;) {
    result = TRK_JED_FIELDTYPE(jed_file, &data);
    if (result == FIELDTYPE::QF) {
      qf = data;
      found_qf = true;
      break;
    }
    if (result == FIELDTYPE::LINK || result == FIELDTYPE::FILE_END)
      break;
  }
  if (!found_qf)
    return -3;

  if (qf != TRK_fuses_without_ues && qf != TRK_fuses_with_ues)
    return -3;
  const std::int16_t device = TRK_DEVICE_ID;

  TRK_STRUCT* dev = TRK_NEW(static_cast<std::uint8_t>(device), 1, 0, 0, 0, 1);
  if (dev == nullptr)
    return -2;
  TRK_BUFFER = dev->stream;

  // Row addresses first; no fuse maps onto them.
  char tmp[9];
  for (std::uint16_t row = 0; row <= TRK_ROWS; ++row) {
    const auto bitloc = static_cast<std::uint16_t>(TRK_row_address_start(row));
    INT2BIN(row, TRK_ROW_ADDRESS_LEN, tmp);
    SETBITS(TRK_BUFFER, bitloc, tmp);
  }
  TRK_BUFFER[0] = static_cast<std::uint8_t>(device);

  while ((result = TRK_JED_FIELDTYPE(jed_file, &data)) != FIELDTYPE::FILE_END) {
    if (result != FIELDTYPE::LINK)
      continue;
    if (TRK_walk != nullptr) {
      trk_walk::number(*TRK_walk, "L", TRK_number_digits, data);
      trk_walk::fuse_list(*TRK_walk, data, TRK_star_before_number, TRK_star_after_number);
    }
    if (TRK_GET_BITS(jed_file, data) == TRK_beyond_map) {
      // A map larger than the TARNIK's: not this device's file.
      TRK_BUFFER = nullptr;
      TRK_DELETE(dev);
      return -3;
    }
  }

  if (TRK_walk != nullptr)
    TRK_walk->fuses_read_checksum =
        TRK_FUSE_CHECKSUM(qf < TRK_fuses_with_ues ? qf : TRK_fuses_with_ues);
  if (ues_string != nullptr)
    TRK_STRING_TO_UES(ues_string, dev);
  *dev_p = dev;
  return device;
}

}  // namespace

std::int16_t TRK_FUSETOSTRM_WALK(TRK_STRUCT** dev_p, std::FILE* jed_file, const char* ues_string,
                                 TRK_JEDEC_MARKS* marks) {
  if (marks != nullptr)
    *marks = TRK_JEDEC_MARKS{};
  TRK_walk = marks;
  const std::int16_t result = TRK_FUSETOSTRM_READ(dev_p, jed_file, ues_string);
  if (marks != nullptr)
    trk_walk::finish(*marks);
  TRK_walk = nullptr;
  return result;
}

std::int16_t TRK_FUSETOSTRM_TEXT(TRK_STRUCT** dev_p, const std::string& text,
                                 const char* ues_string) {
  // A stream opened for reading never writes to its buffer.
  std::FILE* jed_file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (jed_file == nullptr)
    return -2;
  const std::int16_t result = TRK_FUSETOSTRM(dev_p, jed_file, ues_string);
  std::fclose(jed_file);
  return result;
}

TRK_JEDEC_MARKS TRK_JEDEC_FIND_MARKS(const char* text, std::size_t size) {
  TRK_JEDEC_MARKS marks;
  std::uint8_t* const buffer_before = TRK_BUFFER;
  // A stream opened for reading never writes to its buffer.
  std::FILE* file = size == 0 ? nullptr : fmemopen(const_cast<char*>(text), size, "r");
  if (file == nullptr)
    return marks;
  TRK_STRUCT* read = nullptr;
  if (TRK_FUSETOSTRM_WALK(&read, file, nullptr, &marks) == TRK_DEVICE_ID)
    TRK_DELETE(read);
  std::fclose(file);
  TRK_BUFFER = buffer_before;
  return marks;
}
