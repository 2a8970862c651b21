// Progress of the long device operations on the error stream, for a user
// watching a terminal: the step and how many of its rows are done, redrawn
// in place and cleared when the operation is over. Nothing is shown when
// the error stream is not a terminal, and standard output is never touched.
#ifndef TARNIK_PROGRESS_H
#define TARNIK_PROGRESS_H

#include <cstdint>
#include <cstdio>

// Sets the device operations' progress hook when the error stream is a
// terminal; else leaves it unset.
void show_progress_on_terminal();

// One call of the hook, drawn on `terminal`. The text is drawn from the
// line's start and the cursor put back there, so that a line the program
// writes meanwhile (always longer than the text) covers it.
void draw_progress(std::FILE* terminal, const char* step, std::int16_t rows_done,
                   std::int16_t rows_total);

#endif
