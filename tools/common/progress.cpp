/*
 * Draws a row counter that overwrites itself on one line, and hooks it into the device operations
 * when the terminal can show it.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tarnik.h"

namespace {

// Erases from the cursor to the end of the line.
constexpr char kEraseToEnd[] = "\033[K";

void draw_on_stderr(const char* step, std::int16_t rows_done, std::int16_t rows_total) {
  draw_progress(stderr, step, rows_done, rows_total);
}

}  // namespace

void draw_progress(std::FILE* terminal, const char* step, std::int16_t rows_done,
                   std::int16_t rows_total) {
  // A null step clears the line. Otherwise the erase follows the text, removing the tail of a
  // longer one drawn before.
  if (step == nullptr)
    std::fprintf(terminal, "\r%s", kEraseToEnd);
  else
    std::fprintf(terminal, "\r%s %d/%d rows%s\r", step, rows_done, rows_total, kEraseToEnd);
  std::fflush(terminal);
}

void show_progress_on_terminal() {
  const char* term = std::getenv("TERM");
  const bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  // An unset TERM still counts as usable.
  if (isatty(fileno(stderr)) && !dumb)
    TRK_PROGRESS = draw_on_stderr;
}
