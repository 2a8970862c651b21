// A program's text output as lines, for the tests that check it line by line.
#ifndef TARNIK_TESTS_TEXT_LINES_H
#define TARNIK_TESTS_TEXT_LINES_H

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

// The lines of `text` without their line ends; a last line without one
// counts too.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

// The first of `pieces` that `text` lacks when they are looked for in their
// order, each after the one before; empty when every one is there.
inline std::string first_missing_in_order(const std::string& text,
                                          const std::vector<std::string>& pieces) {
  std::size_t from = 0;
  for (const std::string& piece : pieces) {
    const std::size_t at = text.find(piece, from);
    if (at == std::string::npos)
      return piece;
    from = at + piece.size();
  }
  return {};
}

#endif
