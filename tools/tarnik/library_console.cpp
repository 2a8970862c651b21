#include "library_console.h"

#include <cstdio>

#include "tarnik.h"

namespace {

std::string kept_lines;

void keep_line(const char* text) {
  kept_lines += text;
}

void show_on_error_stream(const char* text) {
  std::fputs(text, stderr);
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
