// The virtual-board programs' board: held and loaded from the board file
// at the first parallel-port access, written back when the program ends.
#include "sim/board_session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error_line.h"
#include "platform.h"
#include "file_lock.h"
#include "output_file.h"
#include "path_walk.h"
#include "pin_rate.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "sim/sim_pc.h"
#include "termination_signals.h"
#include "trk_contract.h"

namespace sim {
namespace {

std::string session_file_name = kBoardFileName;
int session_port = -1;  // the port a per-port file's board hangs on; -1: its port line's

// On the heap from the start to the end of the session: the exit handler
// still needs it after static objects may have been destroyed.
TarnikBoard* session_board = nullptr;

// The board files are no output of any program on the virtual board, from
// its start: an output opened before the board is held must not be one
// either, under any name.
bool guard_board_files() {
  guard_output_path(kBoardFileName, std::string(kBoardFileName) + " holds the virtual board");
  for (int port = 0; port < 3; ++port) {
    const std::string name = port_board_file_name(port);
    guard_output_path(name, name + " holds the virtual board");
  }
  return true;
}
[[maybe_unused]] const bool board_files_guarded = guard_board_files();

// The lock that holds the board: an exclusive flock on the board file
// itself, so that every name of it (a link, a hard link in another
// directory, a bind mount) meets the one lock, held by the file's device
// and inode; the kernel keeps it across network namespaces, and opening
// the file needs no read permission on its directory. A missing board file
// is made empty first (an empty board file is a blank device), so that two
// programs starting on a blank device meet as well. The write-back renames
// a new file over the name: a program that opened the old file before and
// gets its lock after finds that the name no longer leads to it, and opens
// the name again.
//
// Only where the file can't be made (a directory we may not write, where
// the write-back fails too) the lock falls back to the directory: a name
// in the abstract socket namespace made of its device and inode, and an
// flock on the directory where it may be read.
//
// The kernel lets the locks go when the program ends, however it ends.
int board_lock = -1;
int board_socket = -1;
// The empty board file made for the lock: a write-back that fails removes
// it again, so that a board that was missing stays missing.
std::string made_board_file;

void let_board_go() {
  if (board_lock >= 0)
    close(board_lock);
  if (board_socket >= 0)
    close(board_socket);
  board_lock = -1;
  board_socket = -1;
  made_board_file.clear();
}

void remove_made_board_file() {
  struct stat held {};
  struct stat now {};
  WalkedPath walked;
  if (!made_board_file.empty() && board_lock >= 0 && fstat(board_lock, &held) == 0 &&
      held.st_size == 0 && walk_path(made_board_file, walked) &&
      fstatat(walked.directory(), walked.name().c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_dev == held.st_dev && now.st_ino == held.st_ino)
    unlinkat(walked.directory(), walked.name().c_str(), 0);
}

enum class Hold { held, busy, no_file, failed, swapped };

// The board file is opened from the directory the walk reached, without
// following a link there, and checked and locked on that descriptor.
Hold hold_board_file(const WalkedPath& walked) {
  constexpr int kAttempts = 100;  // each one lost to a write-back that renamed the file
  const int directory = walked.directory();
  const char* name = walked.name().c_str();
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = openat(directory, name, kFlags);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
      fd = openat(directory, name, kFlags | O_CREAT | O_EXCL, 0666);
      made = fd >= 0;
    }
    if (fd < 0 && errno == EEXIST)
      continue;
    if (fd < 0 && errno == ELOOP)
      return Hold::swapped;  // a link took the name's place: the walk is done again
    if (fd < 0)
      return errno == EACCES || errno == EROFS || errno == EPERM ? Hold::no_file : Hold::failed;
    struct stat held {};
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      return Hold::failed;  // the loading says what is wrong with it
    }
    if (!try_lock_file(fd)) {
      const bool taken = errno == EWOULDBLOCK;
      close(fd);
      return taken ? Hold::busy : Hold::failed;
    }
    struct stat now {};
    if (fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino) {
      board_lock = fd;
      if (made)
        made_board_file = walked.text();
      return Hold::held;
    }
    close(fd);
  }
  return Hold::failed;
}

// The fallback on the board file's directory, the one the walk reached.
bool hold_board_directory(const WalkedPath& walked, const std::string& busy,
                          std::string& error_line, bool& held_elsewhere) {
  const std::string prefix = session_file_name + ": ";
  const bool own_file = session_file_name != kBoardFileName;
  struct stat status {};
  if (fstat(walked.directory(), &status) != 0) {
    error_line = prefix + "cannot hold the board: " + std::strerror(errno);
    return false;
  }
  board_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: a name of the abstract namespace, no file.
  const int length =
      std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "tarnik-board/%llx/%llx",
                    static_cast<unsigned long long>(status.st_dev),
                    static_cast<unsigned long long>(status.st_ino));
  // A port's own file is held by its name too: the boards of a tray's
  // ports lie side by side in one directory, each held by its own program.
  const int name_length =
      own_file ? std::snprintf(address.sun_path + 1 + length,
                               sizeof address.sun_path - 1 - static_cast<std::size_t>(length),
                               "/%s", walked.name().c_str())
               : 0;
  const int used = std::min<int>(length + name_length, sizeof address.sun_path - 2);
  const auto address_length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(used));
  if (board_socket < 0 ||
      bind(board_socket, reinterpret_cast<const sockaddr*>(&address), address_length) != 0) {
    const bool taken = errno == EADDRINUSE;
    held_elsewhere = taken;
    error_line = taken ? busy : prefix + "cannot hold the board: " + std::strerror(errno);
    let_board_go();
    return false;
  }
  if (own_file)
    return true;  // the directory's lock is the shared board file's
  board_lock = openat(walked.directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (board_lock < 0 && errno == EACCES)
    return true;  // the socket alone: a directory that may not be read
  if (board_lock < 0 || !try_lock_file(board_lock)) {
    const bool taken = board_lock >= 0 && errno == EWOULDBLOCK;
    held_elsewhere = taken;
    error_line = taken ? busy : prefix + "cannot hold the board: " + std::strerror(errno);
    let_board_go();
    return false;
  }
  return true;
}

// `held_elsewhere`: false unless another program holds the board.
bool hold_board(std::string& error_line, bool& held_elsewhere) {
  held_elsewhere = false;
  const std::string prefix = session_file_name + ": ";
  const std::string busy =
      prefix + "another program is using this board; try again when it has ended";
  if (board_lock >= 0 || board_socket >= 0) {  // held already, by this program's own session
    error_line = busy;
    return false;
  }
  // A link swapped into the name after the walk is walked too, a few times.
  constexpr int kWalks = 20;
  WalkedPath walked;
  Hold hold = Hold::swapped;
  for (int walk = 0; walk < kWalks && hold == Hold::swapped; ++walk) {
    if (!walk_path(session_file_name, walked)) {
      error_line = prefix + "cannot hold the board: " + std::strerror(errno);
      return false;
    }
    hold = hold_board_file(walked);
  }
  switch (hold) {
    case Hold::swapped:
      error_line = prefix + "cannot hold the board: " + std::strerror(ELOOP);
      return false;
    case Hold::held:
    case Hold::failed:  // not a file the board can be loaded from: the loading tells
      return true;
    case Hold::busy:
      held_elsewhere = true;
      error_line = busy;
      return false;
    case Hold::no_file:
      break;
  }
  return hold_board_directory(walked, busy, error_line, held_elsewhere);
}

// The fallback for a program that ends without ending its run: the board
// is written back all the same; the exit code is the program's.
void write_board_back_at_exit() {
  std::string line;
  if (!end_board_session(line))
    write_error_line(line);
}

// A broken contract ends the run too; standard output stays unflushed.
void end_at_broken_contract() {
  const RunEnd end = end_run();
  if (!end.message.empty())
    std::fprintf(stderr, "%s\n", end.message.c_str());
}

}  // namespace

bool start_board_session(std::string& error_line, bool* held_elsewhere) {
  // The run's pin rate, refused before the board is held when it is none.
  std::uint32_t rate = kPinRateMax;
  if (!pin_rate_for_run(rate, error_line)) {
    if (held_elsewhere != nullptr)
      *held_elsewhere = false;
    return false;
  }
  bool taken = false;
  const bool held = hold_board(error_line, taken);
  if (held_elsewhere != nullptr)
    *held_elsewhere = taken;
  if (!held)
    return false;
  BoardState state;
  BoardFileError error;
  if (load_board_file(session_file_name, state, error) == BoardFileLoad::bad) {
    error_line = session_file_name +
                 (error.line > 0 ? ":" + std::to_string(error.line) : std::string()) + ": " +
                 error.message;
    let_board_go();
    return false;
  }
  // From here on a termination signal waits for the next access, which
  // writes the board back as the device holds it at that moment.
  defer_termination_signals(true);
  TRK_CONTRACT_ENDS_RUN_WITH(end_at_broken_contract);
  delete session_board;
  if (session_port >= 0)
    state.port = PARALLEL_PORT_BASES[session_port];
  session_board = new TarnikBoard(std::move(state));
  session_board->expect_line_states(line_state_clocks(rate));
  pace_line_states(line_state_clocks(rate));
  attach(session_board->state().port, session_board);
  guard_output_path(session_file_name, session_file_name + " holds the virtual board");
  return true;
}

bool board_session_open() {
  return session_board != nullptr;
}

bool end_board_session(std::string& error_line) {
  if (session_board == nullptr)
    return true;
  session_board->finish(now());
  std::string why;
  release_output_path(session_file_name);
  const bool saved = save_board_file(session_file_name, session_board->state(), why);
  if (!saved)
    remove_made_board_file();
  // Still no output of the program's, written after the run, may replace it.
  guard_output_path(session_file_name, session_file_name + " holds the virtual board");
  attach(session_board->state().port, nullptr);
  delete session_board;
  session_board = nullptr;
  let_board_go();
  if (!saved)
    error_line = session_file_name + ": board not written back: " + why;
  return saved;
}

std::string port_board_file_name(int port_number) {
  return "tarnik-" + std::to_string(port_number) + ".sim";
}

bool use_port_board_file(int port_number) {
  const std::string name = port_board_file_name(port_number);
  struct stat status {};
  if (port_number < 0 || port_number > 2 || stat(name.c_str(), &status) != 0)
    return false;
  session_file_name = name;
  session_port = port_number;
  return true;
}

const std::string& board_file_name() {
  return session_file_name;
}

void open_board_session() {
  RunStopped refused;
  if (!start_board_session(refused.message, &refused.held_elsewhere)) {
    // Before the board is attached and before the write-back is set up:
    // nothing has been driven and the file stays as it is.
    throw refused;
  }
  static const bool fallback_registered = std::atexit(write_board_back_at_exit) == 0;
  (void)fallback_registered;
}

}  // namespace sim
