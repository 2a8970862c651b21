// Whether a program waits for a lock a test holds: the tests that hold a
// file's lock and let a program run into it.
#ifndef TARNIK_TESTS_FLOCK_WAITERS_H
#define TARNIK_TESTS_FLOCK_WAITERS_H

#include <sys/types.h>

#include <sstream>
#include <string>

#include "run_program.h"

// Whether process `pid` waits for the flock on the file with inode
// `inode`, as /proc/locks tells the locks waited for ("-> FLOCK ...").
inline bool waits_for_flock(pid_t pid, ino_t inode) {
  std::istringstream locks(read_file("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, arrow, kind, advisory, mode, owner, file;
    if (words >> number >> arrow >> kind >> advisory >> mode >> owner >> file && arrow == "->" &&
        kind == "FLOCK" && owner == std::to_string(pid) &&
        file.substr(file.rfind(':') + 1) == std::to_string(inode))
      return true;
  }
  return false;
}

#endif
