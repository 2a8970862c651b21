// A program's text output as lines, for the tests that check it line by line.
#ifndef TARNIK_TESTS_TEXT_LINES_H
#define TARNIK_TESTS_TEXT_LINES_H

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

#endif
