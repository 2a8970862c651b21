// The board file of the virtual-board programs.
#ifndef TARNIK_BOARD_SESSION_H
#define TARNIK_BOARD_SESSION_H

#include <string>

namespace sim {

// The name of the board file, in the current directory.
constexpr const char* kBoardFileName = "tarnik.sim";

// The programs' first parallel-port access: holds the board (as ppdev's
// exclusive claim holds a real port), loads the board file (a missing file
// is a blank device on port 1), hangs the board on its port and refuses the
// board file as a program's output; the run's end (platform.h's end_run)
// writes it back, and at exit a program that never called it. A board
// held by another program or a malformed or oversized file stops the run
// (a RunStopped with the one line) before any line is driven, leaving the
// file as it was.
void open_board_session();

// The two halves of that, for the tests and the fuzz targets, which must
// not end the process. start_board_session returns false with the one
// line to report (without its line end) when the board can't be had
// (`held_elsewhere` then says whether another program holds it);
// end_board_session writes the board back and lets it go, returning false
// with the line to report when the write-back failed. Between the two the
// board is held.
bool start_board_session(std::string& error_line, bool* held_elsewhere = nullptr);
bool end_board_session(std::string& error_line);

}  // namespace sim

#endif
