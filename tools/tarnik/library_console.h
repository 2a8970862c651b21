// Where the device library's console lines go while tarnik runs.
//
// The device library prints its progress and findings through its console
// sink ("Erased...", "Verify Fail: Row 3", TRK_NEW's reasons), which the
// four programs leave on standard output. tarnik keeps standard output for
// what a command is for (a result line, a JSON object, a file read to
// "-"), so it sets its own sink: with -v each line goes to the error
// stream once it is whole, as "tarnik: Erased...", blank ones left out; otherwise the lines are
// kept, and their text is shown only when a step fails (TRK_NEW's reason, say).
#ifndef TARNIK_TARNIK_LIBRARY_CONSOLE_H
#define TARNIK_TARNIK_LIBRARY_CONSOLE_H

#include <string>

// Sets tarnik's sink for the library's lines.
void take_library_console(bool to_error_stream);

// What the library printed since the last call, when it is kept; "" when
// it goes to the error stream.
std::string take_library_lines();

#endif
