// Showing words from outside in messages.
#ifndef TARNIK_QUOTED_TEXT_H
#define TARNIK_QUOTED_TEXT_H

#include <string>

// The length of the UTF-8 character at `at` when it is valid (shortest
// form, no surrogate, at most U+10FFFF) and printable (no C1 control); 0
// for a byte that begins no such character, and for ASCII.
inline std::size_t printable_utf8_length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  std::size_t length = 0;
  unsigned code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size())
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  const unsigned shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
      (code >= 0x80 && code <= 0x9F))
    return 0;
  return length;
}

// Text from outside (a file's name, a device's UES, a variable's value)
// in a message, so that it can't split the line or reach the terminal as
// a control sequence: printable ASCII and printable UTF-8 characters as
// they are, a backslash doubled (so that the escapes read back
// unambiguously; `doubled` false keeps it, for a text whose printable form
// is fixed), any other byte (C0 and C1 controls, DEL, bytes of no valid
// UTF-8 character) as \xHH. Past `longest` bytes of the text it is cut,
// where a character begins, and "..." marks the cut.
inline std::string escaped_text(const std::string& text, std::size_t longest = std::string::npos,
                                bool doubled = true) {
  static const char kDigits[] = "0123456789abcdef";
  std::string shown;
  std::size_t i = 0;
  for (; i < text.size() && i < longest;) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t utf8 = byte >= 0x80 ? printable_utf8_length(text, i) : 0;
    if (utf8 > 0) {
      if (i + utf8 > longest)
        break;
      shown.append(text, i, utf8);
      i += utf8;
      continue;
    }
    if (byte == '\\' && doubled) {
      shown += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
    } else {
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0xF];
    }
    ++i;
  }
  if (i < text.size())
    shown += "...";
  return shown;
}

// A word from outside (a file's token, a command-line argument, a port
// variable's value) as a one-line message may quote it: in single quotes,
// escaped as above, cut after 40 characters.
inline std::string quoted_text(const std::string& word) {
  constexpr std::size_t kLongest = 40;
  return "'" + escaped_text(word, kLongest) + "'";
}

#endif
