/*
 * Prints a worker's progress callbacks as prefixed lines on standard error and, on the tray's
 * side, parses such lines and repaints a block of device lines with cursor escapes. Writer and
 * parser share one prefix constant. drawn_ carries the block's height from a draw to the next
 * clear, so other terminal output has to come after a clear, or the next erase starts from the
 * wrong row.
 */
#include "tray_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quoted_text.h"
#include "tarnik.h"

namespace {

constexpr char kProgressHead[] = "tarnik-progress: ";

void progress_line(const char* step, std::int16_t rows_done, std::int16_t rows_total) {
  if (step == nullptr)
    return;
  std::fprintf(stderr, "%s%s %d %d\n", kProgressHead, step, rows_done, rows_total);
  std::fflush(stderr);
}

// The terminal's size; 0 where it does not say.
winsize terminal_size() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
    return winsize{};
  return size;
}

}  // namespace

bool on_terminal() {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) != 0 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

std::string fitted(const std::string& line, std::size_t width) {
  if (width == 0 || line.size() < width)
    return line;
  // Keeps at most width - 1 bytes. line[end] is the first byte dropped, so the loop steps back
  // while it is a UTF-8 continuation byte.
  std::size_t end = width - 1;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
    --end;
  return line.substr(0, end);
}

void ProgressBlock::clear() {
  if (!shown_ || drawn_ == 0)
    return;
  // Up drawn_ rows, back to the first column, then erase to the end of the screen.
  std::fprintf(stderr, "\033[%dA\r\033[J", drawn_);
  std::fflush(stderr);
  drawn_ = 0;
}

void ProgressBlock::draw(const std::vector<ShownDevice>& devices) {
  if (!shown_)
    return;
  clear();
  const winsize size = terminal_size();
  std::vector<const ShownDevice*> lines;
  for (const ShownDevice& device : devices)
    lines.push_back(&device);
  std::size_t room = lines.size();
  if (size.ws_row > 0 && lines.size() >= size.ws_row) {
    // One row goes to the counting line and one to the cursor, which rests below the last newline:
    // 24 rows and 30 devices give 22 device lines and "... 8 more devices".
    room = size.ws_row >= 2 ? size.ws_row - 2u : 0u;
    std::stable_partition(lines.begin(), lines.end(),
                          [](const ShownDevice* device) { return device->running; });
  }
  for (std::size_t i = 0; i < room; ++i) {
    const std::string line = escaped_text(lines[i]->port, 40) + ": " + lines[i]->progress;
    std::fprintf(stderr, "%s\n", fitted(line, size.ws_col).c_str());
  }
  drawn_ = static_cast<int>(room);
  if (room < lines.size() && size.ws_row >= 2) {
    const std::string more = "... " + std::to_string(lines.size() - room) + " more devices";
    std::fprintf(stderr, "%s\n", fitted(more, size.ws_col).c_str());
    ++drawn_;
  }
  std::fflush(stderr);
}

bool progress_words(const std::string& line, std::string& words) {
  if (line.compare(0, sizeof kProgressHead - 1, kProgressHead) != 0)
    return false;
  char step[64];
  int done = 0, total = 0;
  // A line with the prefix but a malformed rest still returns true and leaves `words` as it was.
  if (std::sscanf(line.c_str() + sizeof kProgressHead - 1, "%63s %d %d", step, &done, &total) == 3)
    words = std::string(step) + " " + std::to_string(done) + "/" + std::to_string(total) + " rows";
  return true;
}

void report_progress_as_lines() {
  TRK_PROGRESS = progress_line;
}
