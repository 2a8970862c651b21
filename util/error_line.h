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

// A program whose every error line begins with its name ("tarnik: ") sets
// that head once; from then on each line written below gets it unless it
// begins with it already. Empty (the default): lines go as they are.
void head_error_lines(const std::string& head);

// Whether the last text standard output was given ended its line. A text
// that leaves a line open there ("Programming ") says so, so that an error
// line written to the same file or terminal starts a line of its own
// instead of ending that one; standard output itself is not changed.
void note_standard_output_line(bool open);

// `line` and a line end on the error stream, after flushing standard
// output; each line of a text of several gets the head.
void write_error_line(const std::string& line);

// As write_error_line, without the head: a line that belongs to the one
// before it ("Try 'tarnik --help' ...").
void write_unheaded_error_line(const std::string& line);

#endif
