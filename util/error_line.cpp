#include "error_line.h"

#include <cerrno>
#include <cstdio>

void flush_standard_output() {
  const int error = errno;
  std::fflush(stdout);
  errno = error;
}

void write_error_line(const std::string& line) {
  flush_standard_output();
  std::fprintf(stderr, "%s\n", line.c_str());
}
