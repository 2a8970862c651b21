// The virtual-board programs' board: held and loaded from the board file
// at the first parallel-port access, written back when the program ends.
#include "sim/board_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error_line.h"
#include "output_file.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "sim/sim_pc.h"

namespace sim {
namespace {

// On the heap from the start to the end of the session: the exit handler
// still needs it after static objects may have been destroyed.
TarnikBoard* session_board = nullptr;

// The lock that holds the board: an exclusive flock on the directory that
// holds the board file. The board file itself can't carry it, since the
// write-back renames a new file over it, and it may not exist yet; a lock
// file could not be made in a read-only directory. The kernel lets it go
// when the program ends, however it ends.
int board_lock = -1;

bool hold_board(std::string& error_line) {
  const int fd = board_lock >= 0 ? -1 : open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    board_lock = fd;
    return true;
  }
  // Held already: by another program, or by this one's own session.
  const bool busy = board_lock >= 0 || (fd >= 0 && errno == EWOULDBLOCK);
  error_line = std::string(kBoardFileName) + ": " +
               (busy ? "another program is using this board; try again when it has ended"
                     : std::string("cannot hold the board: ") + std::strerror(errno));
  if (fd >= 0)
    close(fd);
  return false;
}

void let_board_go() {
  if (board_lock >= 0)
    close(board_lock);
  board_lock = -1;
}

void write_board_back(int status, void*) {
  std::string line;
  if (end_board_session(line))
    return;
  write_error_line(line);
  if (status == 0) {
    // "Device programmed and verified!" must not end with success when the
    // board was not written. Exiting again from an exit handler is not
    // allowed; flush what the normal end would and leave with 1.
    std::fflush(nullptr);
    _exit(1);
  }
}

}  // namespace

bool start_board_session(std::string& error_line) {
  if (!hold_board(error_line))
    return false;
  BoardState state;
  BoardFileError error;
  if (load_board_file(kBoardFileName, state, error) == BoardFileLoad::bad) {
    error_line = std::string(kBoardFileName) +
                 (error.line > 0 ? ":" + std::to_string(error.line) : std::string()) + ": " +
                 error.message;
    let_board_go();
    return false;
  }
  delete session_board;
  session_board = new TarnikBoard(std::move(state));
  attach(session_board->state().port, session_board);
  guard_output_path(kBoardFileName, std::string(kBoardFileName) + " holds the virtual board");
  return true;
}

bool end_board_session(std::string& error_line) {
  if (session_board == nullptr)
    return true;
  session_board->finish(now());
  std::string why;
  release_output_path(kBoardFileName);
  const bool saved = save_board_file(kBoardFileName, session_board->state(), why);
  attach(session_board->state().port, nullptr);
  delete session_board;
  session_board = nullptr;
  let_board_go();
  if (!saved)
    error_line = std::string(kBoardFileName) + ": board not written back: " + why;
  return saved;
}

void open_board_session() {
  std::string line;
  if (!start_board_session(line)) {
    // Before the board is attached and before the write-back is set up:
    // nothing has been driven and the file stays as it is.
    write_error_line(line);
    std::exit(1);
  }
  on_exit(write_board_back, nullptr);
}

}  // namespace sim
