// Where the device library's console lines go while tarnik runs.
//
// The device library prints its progress and findings on standard output
// ("Erased...", "Verify Fail: Row 3", TRK_NEW's reasons), as the four
// programs show them. tarnik keeps standard output for what a command is
// for (a result line, a JSON object, a file read to "-"), so it moves the
// library's lines aside: the C library's stdout then leads to the error
// stream (-v, every line as it comes) or to a scratch file whose text is
// shown only when a step fails (TRK_NEW's reason, say). tarnik's own
// output goes to results(), the standard output it was started with, whose
// descriptor stays as it was.
#ifndef TARNIK_TARNIK_LIBRARY_CONSOLE_H
#define TARNIK_TARNIK_LIBRARY_CONSOLE_H

#include <cstdio>
#include <string>

// Moves the library's lines aside; false with errno set when that can't
// be done (neither a scratch file nor /dev/null), standard output then as
// it was.
bool move_library_console_aside(bool to_error_stream);

// The standard output tarnik was started with (stdout until the move).
std::FILE* results();

// What the library printed since the last call, when it went to the
// scratch file; "" when it goes to the error stream.
std::string take_library_lines();

#endif
