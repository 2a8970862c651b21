// Another program holding a GPIO line, for the kernel tests: requests line
// OFFSET of the chip as an input through the kernel's character device,
// says "held" on standard output, and keeps it until it is killed.
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s /dev/gpiochipN OFFSET\n", argv[0]);
    return 2;
  }
  const int chip = open(argv[1], O_RDWR);
  gpiohandle_request request{};
  request.lineoffsets[0] = static_cast<unsigned>(std::atoi(argv[2]));
  request.lines = 1;
  request.flags = GPIOHANDLE_REQUEST_INPUT;
  std::strncpy(request.consumer_label, "other-program", sizeof request.consumer_label - 1);
  if (chip < 0 || ioctl(chip, GPIO_GET_LINEHANDLE_IOCTL, &request) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (;;)
    pause();
}
