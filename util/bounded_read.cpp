#include "bounded_read.h"

#include <algorithm>

bool read_at_most(std::FILE* file, std::size_t limit, std::string& bytes) {
  bytes.clear();
  char chunk[4096];
  while (bytes.size() <= limit) {
    const std::size_t want = std::min(sizeof chunk, limit + 1 - bytes.size());
    const std::size_t got = std::fread(chunk, 1, want, file);
    bytes.append(chunk, got);
    if (got < want)
      break;
  }
  return std::ferror(file) == 0;
}
