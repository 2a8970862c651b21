// Showing words from outside in messages.
#ifndef TARNIK_QUOTED_TEXT_H
#define TARNIK_QUOTED_TEXT_H

#include <string>

// Text from outside (a file's name, a device's UES, a variable's value)
// in a message, so that it can't split the line or reach the terminal as
// a control sequence: printable ASCII as it is, a backslash doubled (so
// that the escapes read back unambiguously; `doubled` false keeps it, for
// a text whose printable form is fixed), any other byte as \xHH. Past
// `longest` bytes of the text it is cut, and "..." marks the cut.
inline std::string escaped_text(const std::string& text, std::size_t longest = std::string::npos,
                                bool doubled = true) {
  static const char kDigits[] = "0123456789abcdef";
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\' && doubled) {
      shown += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
    } else {
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0xF];
    }
  }
  if (text.size() > longest)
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
