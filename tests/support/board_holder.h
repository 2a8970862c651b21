// Holds the virtual board in a directory as another virtual-board program
// would (the lock the programs take on the board file, made empty where it
// is missing, as they make it), for as long as the object lives.
#ifndef TARNIK_TESTS_BOARD_HOLDER_H
#define TARNIK_TESTS_BOARD_HOLDER_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

class BoardHolder {
 public:
  // An empty `dir` holds nothing.
  explicit BoardHolder(const std::string& dir) {
    if (dir.empty())
      return;
    fd_ = open((dir + "/tarnik.sim").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0)
      throw std::runtime_error("cannot hold the board in " + dir);
  }
  ~BoardHolder() {
    if (fd_ >= 0)
      close(fd_);
  }
  BoardHolder(const BoardHolder&) = delete;
  BoardHolder& operator=(const BoardHolder&) = delete;

 private:
  int fd_ = -1;
};

#endif
