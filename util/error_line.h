// The programs' error stream: every line written there comes after all
// that standard output already holds, so that a log of both streams (as
// with `2>&1 | tee log`) stays in order. The tools, the virtual board and
// the real PC's ports all write their lines through here.
#ifndef TARNIK_ERROR_LINE_H
#define TARNIK_ERROR_LINE_H

#include <string>

// Writes out what standard output holds; errno is kept, so that a report
// of it may follow.
void flush_standard_output();

// `line` and a line end on the error stream, after flushing standard output.
void write_error_line(const std::string& line);

#endif
