#include "file_lock.h"

#include <sys/file.h>
#include <time.h>

#include <cerrno>
#include <csignal>

#include "termination_signals.h"

namespace {

constexpr long kPollNanoseconds = 20 * 1000 * 1000;
constexpr int kPollsBeforeSaying = 50;  // about a second

// A termination signal that came while the caller holds them blocked (a
// tray waiting on its workers' ends) ends the wait as well.
bool termination_signal_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 &&
         (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
          sigismember(&pending, SIGHUP) == 1);
}

}  // namespace

bool try_lock_file(int fd) {
  int locked;
  while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return locked == 0;
}

bool lock_file(int fd, const std::function<void()>& waiting) {
  // Polled rather than blocked on: a signal that is only recorded while a
  // run is under way would not end a blocking wait.
  for (int polls = 0;; ++polls) {
    if (try_lock_file(fd))
      return true;
    if (errno != EWOULDBLOCK)
      return false;
    if (termination_signal_recorded() != 0 || termination_signal_pending()) {
      errno = EINTR;
      return false;
    }
    if (polls == kPollsBeforeSaying && waiting)
      waiting();
    const timespec pause{0, kPollNanoseconds};
    nanosleep(&pause, nullptr);
  }
}
