// The virtual-board programs' board: loaded from the board file at the
// first parallel-port access, written back when the program ends.
#include "sim/board_session.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/board.h"
#include "sim/board_file.h"
#include "sim/sim_pc.h"

namespace sim {
namespace {

// Lives until the process is gone: the exit handler still needs it after
// static objects may have been destroyed.
TarnikBoard* session_board = nullptr;

void write_board_back() {
  session_board->finish(now());
  std::string why;
  if (!save_board_file(kBoardFileName, session_board->state(), why))
    std::fprintf(stderr, "%s: board not written back: %s\n", kBoardFileName, why.c_str());
}

}  // namespace

void open_board_session() {
  BoardState state;
  BoardFileError error;
  if (load_board_file(kBoardFileName, state, error) == BoardFileLoad::bad) {
    if (error.line > 0)
      std::fprintf(stderr, "%s:%d: %s\n", kBoardFileName, error.line, error.message.c_str());
    else
      std::fprintf(stderr, "%s: %s\n", kBoardFileName, error.message.c_str());
    // Before the board is attached and before the write-back is set up:
    // nothing has been driven and the file stays as it is.
    std::exit(1);
  }
  session_board = new TarnikBoard(std::move(state));
  attach(session_board->state().port, session_board);
  std::atexit(write_board_back);
}

}  // namespace sim
