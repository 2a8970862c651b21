#include "console.h"

#include <cerrno>
#include <cstdio>

namespace {

void flush_standard_output() {
  const int error = errno;
  std::fflush(stdout);
  errno = error;
}

}  // namespace

void report_file_error(const char* prefix) {
  flush_standard_output();
  std::perror(prefix);
}

void report_error_text(const char* prefix, const std::string& text) {
  flush_standard_output();
  std::fprintf(stderr, "%s: %s\n", prefix, text.c_str());
}

void warn(const std::string& text) {
  flush_standard_output();
  std::fprintf(stderr, "WARNING: %s\n", text.c_str());
}
