// The board file: the virtual board's cells and faults as text, one
// keyword a line, kept between runs of the virtual-board programs.
//
//   port 0x378                  base address the board hangs on
//   id 8                        id the device answers with
//   sdo normal                  or stuck-high / stuck-low: no device answering
//   secured 0                   the security fuse
//   row N <33 hex digits>       the 132 cells of row N, column 0 = top bit of the first digit
//   arch <5 hex digits>         the 20 architecture cells, same order
//   stuck R C L                 cell R/C holds level L
//   stuck arch K L              architecture cell K holds level L
//   busy-us E P L               microseconds of work for ERASE, PROGRAM, LOAD
//   violations N                timing violations so far
//
// `#` starts a comment. A keyword left out keeps a blank device's value.
#ifndef TARNIK_BOARD_FILE_H
#define TARNIK_BOARD_FILE_H

#include <cstddef>
#include <string>

#include "sim/board.h"

namespace sim {

struct BoardFileError {
  int line = 0;  // 1 on; 0 when the file as a whole is at fault
  std::string message;
};

// Reads the text of a board file into `state`, which starts as a blank
// device. On a malformed line, returns false with the line and what is
// wrong in `error`; `state` is then unspecified.
bool parse_board_file(const std::string& text, BoardState& state, BoardFileError& error);

// The whole board as a board file's text, every row included.
std::string format_board_file(const BoardState& state);

// The same text into `buffer`, without allocating (a signal handler writes
// the board with it): its length, or 0 when it needs more than `size`.
// board_file_text_bound(state) is always enough for that state.
std::size_t format_board_file_into(const BoardState& state, char* buffer, std::size_t size);
std::size_t board_file_text_bound(const BoardState& state);

enum class BoardFileLoad { loaded, missing, bad };

// The largest board file that is read. A whole board as the programs write
// it is about 2 KB; even one line for every one of its 5960 cells as a
// stuck cell, and comments, stays far below this. Anything larger is no
// board file, and reading it whole would only cost time and memory.
constexpr std::size_t kBoardFileLimit = 1 << 20;

// Reads and parses the file at `path`. A file that isn't there is
// `missing` and leaves `state` a blank device.
BoardFileLoad load_board_file(const std::string& path, BoardState& state, BoardFileError& error);

// Writes the board to `path` through the output writer (a temporary file
// beside it and a rename), so that the old file stays whole until the new
// one is. Returns false with the reason in `why` when that fails; the old
// file is then left as it was.
bool save_board_file(const std::string& path, const BoardState& state, std::string& why);

}  // namespace sim

#endif
