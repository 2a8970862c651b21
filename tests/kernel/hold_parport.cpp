// Another program holding a parallel port, for the kernel tests: opens the
// ppdev device, asks for exclusive use and claims it as the programs do,
// says "held" on standard output, and keeps the port until it is killed.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s /dev/parportN\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDWR);
  if (fd < 0 || ioctl(fd, PPEXCL) != 0 || ioctl(fd, PPCLAIM) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (;;)
    pause();
}
