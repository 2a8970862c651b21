// A word from outside (a file's token, a command-line argument) as a
// one-line message may quote it: in single quotes, anything unprintable
// shown as '?', cut after 40 characters.
#ifndef TARNIK_QUOTED_TEXT_H
#define TARNIK_QUOTED_TEXT_H

#include <string>

inline std::string quoted_text(const std::string& word) {
  constexpr std::size_t kLongest = 40;
  std::string shown = "'";
  for (std::size_t i = 0; i < word.size() && i < kLongest; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    shown.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  if (word.size() > kLongest)
    shown += "...";
  return shown + "'";
}

#endif
