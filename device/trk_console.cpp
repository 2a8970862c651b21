// The library's console: every line it prints goes through one sink.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "error_line.h"
#include "tarnik.h"

namespace {

void print_on_standard_output(const char* text) {
  std::fputs(text, stdout);
  // "Programming " leaves its line open: an error line that follows in the
  // same log must not be glued to it.
  const std::size_t length = std::char_traits<char>::length(text);
  if (length > 0)
    note_standard_output_line(text[length - 1] != '\n');
}

}  // namespace

TRK_CONSOLE_SINK TRK_CONSOLE = print_on_standard_output;

void TRK_PRINTF(const char* format, ...) {
  char line[256];
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
    TRK_CONSOLE(line);
  } else if (length > 0) {
    std::string longer(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&longer[0], longer.size(), format, again);
    TRK_CONSOLE(longer.c_str());
  }
  va_end(again);
}
