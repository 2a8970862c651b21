// Standard output sent to /dev/null while the object lives: the device
// operations print their progress, and a benchmark's console is its own.
#ifndef TARNIK_TESTS_QUIET_STDOUT_H
#define TARNIK_TESTS_QUIET_STDOUT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

#endif
