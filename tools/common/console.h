// The tools' reports on the error stream, each after what standard output
// holds (util/error_line.h).
#ifndef TARNIK_CONSOLE_H
#define TARNIK_CONSOLE_H

#include <string>

// The standard error report, "<prefix>: <system's text for errno>\n", after
// flushing standard output. errno is kept.
void report_file_error(const char* prefix);

// "<prefix>: <text>\n" on the error stream, after flushing standard output.
void report_error_text(const char* prefix, const std::string& text);

// One warning line, "WARNING: <text>\n", on the error stream after flushing
// standard output.
void warn(const std::string& text);

#endif
