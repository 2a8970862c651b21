// The race harness's attacker: swaps two names in one directory, over and
// over, with one atomic exchange each time (renameat2 RENAME_EXCHANGE),
// until SIGTERM; then prints how many exchanges it made. Run as the user
// who owns both names, in a sticky directory such as /tmp.
//
//   swap_names DIR NAME OTHER
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

volatile std::sig_atomic_t stop = 0;

void on_term(int) {
  stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: swap_names DIR NAME OTHER\n");
    return 2;
  }
  const int dir = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    std::fprintf(stderr, "swap_names: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = on_term;
  sigaction(SIGTERM, &action, nullptr);
  unsigned long long swaps = 0;
  // The first exchange shows that it may: the test waits for this line.
  if (syscall(SYS_renameat2, dir, argv[2], dir, argv[3], RENAME_EXCHANGE) != 0) {
    std::fprintf(stderr, "swap_names: %s and %s: %s\n", argv[2], argv[3], std::strerror(errno));
    return 1;
  }
  ++swaps;
  std::fprintf(stderr, "swapping\n");
  while (stop == 0) {
    if (syscall(SYS_renameat2, dir, argv[2], dir, argv[3], RENAME_EXCHANGE) == 0)
      ++swaps;
  }
  std::printf("%llu\n", swaps);
  return 0;
}
