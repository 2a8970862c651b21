// A program started as a user would and left running: a test holds it at
// a chosen point of what it writes (its error stream or a terminal), sends
// it a signal there, and then takes what it wrote and how it ended.
#ifndef TARNIK_STARTED_PROGRAM_H
#define TARNIK_STARTED_PROGRAM_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "run_program.h"

struct StartOptions {
  std::string dir;               // its working directory
  std::vector<std::string> env;  // "NAME=VALUE" set, a bare "NAME" unset
  // Its error stream on a pseudo-terminal in raw mode (bytes as written),
  // `columns` wide, with TERM=xterm unless `env` sets it; standard output stays a pipe unless
  // `output_on_terminal`, when both share the terminal as at a prompt.
  bool terminal = false;
  bool output_on_terminal = false;
  unsigned short columns = 80;
  unsigned short rows = 24;
  // 0 or more: every file it writes is capped at that many bytes, a write
  // beyond failing with EFBIG as on a full disk (its streams are no files).
  long file_size_limit = -1;
};

class StartedProgram {
 public:
  // `words`: the program's path, then its arguments.
  StartedProgram(std::vector<std::string> words, const StartOptions& options);
  ~StartedProgram();  // a program still running is killed
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Reads its error stream (or terminal) until `text` has come `times`
  // times in all; false when the stream ended first.
  bool wait_for(const std::string& text, int times = 1);
  // Reads both streams to their end and waits for the program.
  ProgramRun finish();
  // What the error stream (or terminal) brought so far.
  const std::string& err() const { return err_; }

 private:
  bool read_err();

  pid_t pid_ = -1;
  int out_ = -1;
  int err_fd_ = -1;
  std::string out_text_;
  std::string err_;
};

#endif
