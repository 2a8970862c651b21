#include "library_console.h"

#include <cerrno>

namespace {

std::FILE* result_stream = nullptr;
std::FILE* scratch = nullptr;  // the library's lines, when not on the error stream

}  // namespace

bool move_library_console_aside(bool to_error_stream) {
  std::fflush(stdout);
  // An unnamed file: nothing is left behind, whatever way the program ends.
  // Without one (no temporary directory to write), the lines are dropped.
  std::FILE* lines = to_error_stream ? stderr : std::tmpfile();
  const bool kept = lines != nullptr;
  if (lines == nullptr)
    lines = std::fopen("/dev/null", "w");
  if (lines == nullptr)
    return false;
  // The C library's stdout is a variable one may set (as the GNU C library
  // documents): the library's printf goes aside, while the descriptor and
  // names such as /dev/stdout stay the program's standard output.
  result_stream = stdout;
  stdout = lines;
  scratch = to_error_stream || !kept ? nullptr : lines;
  return true;
}

std::FILE* results() {
  return result_stream != nullptr ? result_stream : stdout;
}

std::string take_library_lines() {
  if (scratch == nullptr)
    return "";
  static long taken = 0;  // what earlier calls gave
  std::fflush(scratch);
  const long end = std::ftell(scratch);
  std::string text;
  if (end > taken && std::fseek(scratch, taken, SEEK_SET) == 0) {
    text.resize(static_cast<std::size_t>(end - taken));
    text.resize(std::fread(&text[0], 1, text.size(), scratch));
    std::fseek(scratch, end, SEEK_SET);
    taken = end;
  }
  return text;
}
