// The board file of the virtual-board programs.
#ifndef TARNIK_BOARD_SESSION_H
#define TARNIK_BOARD_SESSION_H

#include <string>

namespace sim {

// The name of the board file, in the current directory.
constexpr const char* kBoardFileName = "tarnik.sim";

// A tray's board on parallel port N (0 to 2) lies in a file of its own,
// tarnik-N.sim, so that one program per port holds and writes back only
// its own board: a program told to drive port N takes that file when it is
// there, its board then on port N whatever its port line says.
std::string port_board_file_name(int port_number);

// Makes port N's file the session's board file when it exists; true then.
bool use_port_board_file(int port_number);

// The session's board file: kBoardFileName unless use_port_board_file
// chose another.
const std::string& board_file_name();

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

// Whether a board session is open: between the two above.
bool board_session_open();

}  // namespace sim

#endif
