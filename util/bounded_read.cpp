/*
 * Caps reading in two ways: read_at_most collects bytes in a string, while open_bounded_read wraps
 * a file in a custom stream whose callbacks count down a heap-allocated Bounded. That stream owns
 * the record, and closing it frees the record and drops its map entry. bounded_read_cut finds the
 * record through the map, so it has to be asked before the stream is closed.
 */
#include "bounded_read.h"

#include <algorithm>
#include <cerrno>
#include <map>

bool read_at_most(std::FILE* file, std::size_t limit, std::string& bytes) {
  bytes.clear();
  char chunk[4096];
  while (bytes.size() <= limit) {
    // With limit 5000 the requests are 4096 and then 905 bytes; the size 5001 ends the loop.
    const std::size_t want = std::min(sizeof chunk, limit + 1 - bytes.size());
    const std::size_t got = std::fread(chunk, 1, want, file);
    bytes.append(chunk, got);
    if (got < want)
      break;
  }
  return std::ferror(file) == 0;
}

namespace {

struct Bounded {
  std::FILE* file;
  std::size_t left;
  bool cut = false;
};

// The streams made, by their cookie's stream, for bounded_read_cut.
std::map<std::FILE*, Bounded*>& bounded_streams() {
  static std::map<std::FILE*, Bounded*> streams;
  return streams;
}

ssize_t read_bounded(void* cookie, char* buffer, std::size_t size) {
  Bounded& bounded = *static_cast<Bounded*>(cookie);
  // The probe runs only if the reader asks again after the last allowed byte, and it consumes one
  // byte of the underlying file.
  if (bounded.left == 0) {
    // One byte more tells a file that goes on from one that ends here.
    if (!bounded.cut && std::fgetc(bounded.file) != EOF)
      bounded.cut = true;
    return std::ferror(bounded.file) != 0 ? -1 : 0;
  }
  const std::size_t got = std::fread(buffer, 1, std::min(size, bounded.left), bounded.file);
  bounded.left -= got;
  if (got == 0 && std::ferror(bounded.file) != 0)
    return -1;
  return static_cast<ssize_t>(got);
}

int close_bounded(void* cookie) {
  auto* bounded = static_cast<Bounded*>(cookie);
  // The cookie doesn't know its stream, so the entry is searched by value.
  for (auto it = bounded_streams().begin(); it != bounded_streams().end(); ++it) {
    if (it->second == bounded) {
      bounded_streams().erase(it);
      break;
    }
  }
  delete bounded;
  return 0;
}

}  // namespace

std::FILE* open_bounded_read(std::FILE* file, std::size_t limit) {
  auto* bounded = new Bounded{file, limit};
  std::FILE* stream = fopencookie(
      bounded, "r", cookie_io_functions_t{read_bounded, nullptr, nullptr, close_bounded});
  if (stream == nullptr) {
    const int error = errno;
    delete bounded;
    errno = error;
    return nullptr;
  }
  bounded_streams()[stream] = bounded;
  return stream;
}

bool bounded_read_cut(std::FILE* bounded) {
  const auto found = bounded_streams().find(bounded);
  return found != bounded_streams().end() && found->second->cut;
}
