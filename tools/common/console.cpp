/*
 * Labels each error or warning and sends it to the error stream.
 */
#include "console.h"

#include <cstdio>

#include "error_line.h"

void report_file_error(const char* prefix) {
  // Must leave errno unchanged, because perror reads it next.
  flush_standard_output();
  std::perror(prefix);
}

void report_error_text(const char* prefix, const std::string& text) {
  write_error_line(std::string(prefix) + ": " + text);
}

void warn(const std::string& text) {
  write_error_line("WARNING: " + text);
}
