// Any bytes as a board file (tarnik.sim) through the board-file parser. A
// file that parses must come back the same through the writer; one that
// doesn't must get a one-line message naming a line of the file.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sim/board_file.h"

namespace {

int line_count(const std::string& text) {
  int lines = 1;
  for (char c : text)
    lines += c == '\n' ? 1 : 0;
  return lines;
}

void check_error(const std::string& text, const sim::BoardFileError& error) {
  if (error.message.empty())
    fuzz_fail("a refused board file without a message");
  if (error.line < 1 || error.line > line_count(text))
    fuzz_fail("the message names no line of the file", error.line);
  // It is printed as one line on the error stream.
  check_printable_line(error.message, "unprintable character in the message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_begin_input(0);
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::BoardState state;
  sim::BoardFileError error;
  if (!sim::parse_board_file(text, state, error)) {
    check_error(text, error);
    return 0;
  }
  const std::string written = sim::format_board_file(state);
  sim::BoardState again;
  sim::BoardFileError again_error;
  if (!sim::parse_board_file(written, again, again_error))
    fuzz_fail("the writer's board file is refused, line", again_error.line);
  if (again != state)
    fuzz_fail("the board changed on its way through the board file");
  if (sim::format_board_file(again) != written)
    fuzz_fail("the board file changed when written a second time");
  return 0;
}
