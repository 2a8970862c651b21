#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool closed_at_start[3] = {false, false, false};

}  // namespace

void hold_standard_streams() {
  const int error = errno;
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    closed_at_start[fd] = true;
    // The lowest free number is this one: those below are open by now.
    // Inherited like the stream it stands for: a program run from here
    // finds it as unusable as the closed one.
    int held = open("/dev/null", O_PATH);
    if (held < 0)
      held = open("/", O_PATH);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
  errno = error;
}

bool standard_stream_was_closed(int fd) {
  return fd >= 0 && fd < 3 && closed_at_start[fd];
}
