// The board file of the virtual-board programs.
#ifndef TARNIK_BOARD_SESSION_H
#define TARNIK_BOARD_SESSION_H

namespace sim {

// The name of the board file, in the current directory.
constexpr const char* kBoardFileName = "tarnik.sim";

// Loads the board file (a missing file is a blank device on port 1),
// hangs the board on its port, and has it written back when the program
// ends. A malformed file ends the program with one line on the error
// stream and exit code 1, leaving the file as it was.
void open_board_session();

}  // namespace sim

#endif
