// What a terminal shows after a stream of bytes: enough of one to check a
// program that redraws lines in place. Printable bytes, "\r", "\n" (as a
// terminal's line discipline gives it, to the start of the next line),
// lines wrapped at the terminal's width, the screen `rows` high (0: as
// high as it needs), scrolled up as the cursor passes its bottom, and the
// escapes CSI n A (up, never past the screen's top), CSI K (erase to the
// line's end) and CSI J (erase to the screen's end). Any other escape is
// kept on the screen as text, so that it shows.
#ifndef TARNIK_TERMINAL_SCREEN_H
#define TARNIK_TERMINAL_SCREEN_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

// The lines scrolled off the screen and those on it, the empty ones at
// the end left off.
inline std::vector<std::string> terminal_screen(const std::string& bytes, std::size_t columns,
                                                std::size_t height = 0) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, column = 0;
  std::size_t top = 0;  // the screen's first line
  const auto scroll = [&] {
    if (height > 0 && row >= top + height)
      top = row - height + 1;
  };
  const auto erase_line_end = [&] { rows[row].resize(std::min(rows[row].size(), column)); };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      ++row;
      column = 0;
      scroll();
    } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t j = i + 2;
      std::size_t count = 0;
      bool counted = false;
      while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
        count = count * 10 + static_cast<std::size_t>(bytes[j] - '0');
        counted = true;
        ++j;
      }
      const char final = j < bytes.size() ? bytes[j] : '\0';
      if (final == 'A') {
        row -= std::min(row - top, counted ? count : 1);
      } else if (final == 'K') {
        erase_line_end();
      } else if (final == 'J') {
        erase_line_end();
        rows.resize(row + 1);
      } else {
        rows[row] += "<ESC>";
        continue;
      }
      i = j;
      continue;
    } else {
      if (column == columns) {  // the wrap waits for the next character
        ++row;
        column = 0;
        scroll();
      }
      if (rows.size() <= row)
        rows.resize(row + 1);
      if (rows[row].size() < column)
        rows[row].resize(column, ' ');
      if (rows[row].size() == column)
        rows[row] += c;
      else
        rows[row][column] = c;
      ++column;
      continue;
    }
    if (rows.size() <= row)
      rows.resize(row + 1);
  }
  while (!rows.empty() && rows.back().empty())
    rows.pop_back();
  return rows;
}

#endif
