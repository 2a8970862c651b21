/*
 * Forks and execs a program with its output on a pipe and its error stream on a second pipe or a
 * pseudo-terminal, and gathers both in memory. After the fork the parent keeps only the reading
 * ends. wait_for and finish both draw the error stream through read_err, which appends to err_ and
 * closes the descriptor at the stream's end. wait_for may be called repeatedly, but before finish,
 * which drains both streams and reaps the child. finish then sets pid_ to -1, so that the
 * destructor neither kills nor awaits a process already reaped.
 */
#include "started_program.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

StartedProgram::StartedProgram(std::vector<std::string> words, const StartOptions& options) {
  int out[2];
  int err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::string terminal_name;
  if (options.terminal) {
    err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0)
      throw std::runtime_error("no pseudo-terminal");
    terminal_name = ptsname(err[0]);
  } else if (pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> argv = exec_argv(words);
  pid_ = fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (chdir(options.dir.c_str()) != 0)
      _exit(126);
    if (options.terminal)
      setenv("TERM", "xterm", 1);  // one that moves its cursor, unless `env` says otherwise
    for (const std::string& setting : options.env) {
      const std::size_t equals = setting.find('=');
      if (equals == std::string::npos)
        unsetenv(setting.c_str());
      else
        setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1);
    }
    // With a terminal err[1] is still -1: the child opens the terminal's other side by the name
    // ptsname gave before the fork.
    int error_fd = err[1];
    if (options.terminal) {
      error_fd = open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
      termios raw{};
      tcgetattr(error_fd, &raw);
      cfmakeraw(&raw);
      tcsetattr(error_fd, TCSANOW, &raw);
      winsize size{};
      size.ws_row = options.rows;
      size.ws_col = options.columns;
      ioctl(error_fd, TIOCSWINSZ, &size);
    }
    const int input = open("/dev/null", O_RDONLY);
    const int output_fd = options.terminal && options.output_on_terminal ? error_fd : out[1];
    // The copies dup2 makes on 0, 1 and 2 do not carry close-on-exec, so they outlive execv while
    // the pipe ends behind them close.
    if (error_fd < 0 || input < 0 || dup2(input, 0) < 0 || dup2(output_fd, 1) < 0 ||
        dup2(error_fd, 2) < 0)
      _exit(126);
    if (error_fd != 2)
      close(error_fd);  // so that the terminal ends with the program's last process
    if (input > 2)
      close(input);
    if (options.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);  // stays ignored across the exec
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(words[0].c_str(), argv.data());
    _exit(127);
  }
  // The parent's copy of the writing end has to go: while it is open, the read loop in finish
  // would never see the end of the output.
  close(out[1]);
  if (err[1] >= 0)
    close(err[1]);
  out_ = out[0];
  err_fd_ = err[0];
}

StartedProgram::~StartedProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0)
    close(out_);
  if (err_fd_ >= 0)
    close(err_fd_);
}

// A terminal's master reads EIO once the last program holding the
// terminal has gone: that is its end.
bool StartedProgram::read_err() {
  if (err_fd_ < 0)
    return false;
  char chunk[4096];
  ssize_t got;
  while ((got = read(err_fd_, chunk, sizeof chunk)) < 0 && errno == EINTR) {
  }
  if (got <= 0) {
    close(err_fd_);
    err_fd_ = -1;
    return false;
  }
  err_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

bool StartedProgram::wait_for(const std::string& text, int times) {
  for (;;) {
    int seen = 0;
    // The search moves on by one character, so overlapping matches count: "aa" is seen twice in
    // "aaa".
    for (std::size_t at = err_.find(text); at != std::string::npos; at = err_.find(text, at + 1))
      ++seen;
    if (seen >= times)
      return true;
    if (!read_err())
      return false;
  }
}

ProgramRun StartedProgram::finish() {
  // The error stream is read beside standard output, so that neither pipe
  // fills while the other is read.
  std::thread errors([this] {
    while (read_err()) {
    }
  });
  char chunk[4096];
  for (ssize_t got; (got = read(out_, chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      break;
    out_text_.append(chunk, static_cast<std::size_t>(got));
  }
  errors.join();
  ProgramRun run;
  int status = 0;
  // A program ended by a signal gets a shell's code: SIGKILL, 9, gives 128 + 9 = 137.
  if (waitpid(pid_, &status, 0) == pid_)
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  run.out = out_text_;
  run.err = err_;
  return run;
}
