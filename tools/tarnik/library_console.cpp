/*
 * Gives the library one of two sinks: one gathers its text until it is taken, the other cuts it
 * into lines for the error stream.
 */
#include "library_console.h"

#include "error_line.h"
#include "tarnik.h"

namespace {

std::string kept_lines;

void keep_line(const char* text) {
  kept_lines += text;
}

// The line under way: the library writes "Programming " and ends it later.
std::string open_line;

void show_on_error_stream(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c != '\n') {
      open_line += *c;
      continue;
    }
    // Trailing blanks go first, so a line of spaces alone counts as blank.
    while (!open_line.empty() && open_line.back() == ' ')
      open_line.pop_back();
    if (!open_line.empty())
      write_error_line("tarnik: " + open_line);
    open_line.clear();
  }
}

}  // namespace

void take_library_console(bool to_error_stream) {
  TRK_CONSOLE = to_error_stream ? show_on_error_stream : keep_line;
}

std::string take_library_lines() {
  std::string text;
  text.swap(kept_lines);
  return text;
}
