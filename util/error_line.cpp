/*
 * Writes error lines behind whatever standard output has buffered, using two shared pieces of
 * state: the head and a flag for an unfinished output line. write_error_line completes its headed
 * text first; both writers then pass through before_error_text, which flushes and breaks the open
 * line if needed. The flag is only as right as the last note_standard_output_line call.
 */
#include "error_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

std::string& error_head() {
  static std::string head;
  return head;
}

bool output_line_open = false;

// Standard output and the error stream reach one file or one terminal.
bool streams_meet() {
  struct stat out {};
  struct stat err {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0)
    return false;
  // Two terminals count as one without comparison; anything else must match by device and inode.
  if (isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0)
    return true;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// Flushes standard output, and ends an open line of it where both streams
// meet.
void before_error_text() {
  flush_standard_output();
  if (!output_line_open)
    return;
  // Cleared even if the streams don't meet, so one note gives at most one line break.
  output_line_open = false;
  const int error = errno;
  if (streams_meet())
    std::fputc('\n', stderr);
  errno = error;
}

}  // namespace

void flush_standard_output() {
  const int error = errno;
  std::fflush(stdout);
  errno = error;
}

void head_error_lines(const std::string& head) {
  error_head() = head;
}

void note_standard_output_line(bool open) {
  output_line_open = open;
}

void write_error_line(const std::string& line) {
  const std::string& head = error_head();
  if (head.empty()) {
    write_unheaded_error_line(line);
    return;
  }
  std::string text;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find('\n', start);
    const std::string piece =
        line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // With head "tarnik: ", the text "a\n" gives "tarnik: a" and then a line of the head alone.
    text += (piece.compare(0, head.size(), head) == 0 ? "" : head) + piece + "\n";
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  before_error_text();
  std::fputs(text.c_str(), stderr);
}

void write_unheaded_error_line(const std::string& line) {
  before_error_text();
  std::fprintf(stderr, "%s\n", line.c_str());
}
