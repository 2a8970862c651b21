// Asks for a file one way, for the fake kernel's tests: "opened", or the
// errno's name of the refusal.
//   open_probe WAY PATH
// WAY: open, open64, __open_2, __open64_2, openat, __openat_2, fopen; or
// ppdev-ioctl, gpio-ioctl: opens PATH, then asks a device ioctl of it.
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int __open_2(const char* path, int flags);
extern "C" int __open64_2(const char* path, int flags);
extern "C" int __openat_2(int dirfd, const char* path, int flags);

namespace {

const char* errno_name(int error_number) {
  switch (error_number) {
    case ENOENT:
      return "ENOENT";
    case ENOTTY:
      return "ENOTTY";
    case EACCES:
      return "EACCES";
    default:
      return std::strerror(error_number);
  }
}

int answer(bool okay) {
  std::puts(okay ? "opened" : errno_name(errno));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  const std::string way = argv[1];
  const char* path = argv[2];
  if (way == "open")
    return answer(open(path, O_RDWR) >= 0);
  if (way == "open64")
    return answer(open64(path, O_RDWR) >= 0);
  if (way == "__open_2")
    return answer(__open_2(path, O_RDWR) >= 0);
  if (way == "__open64_2")
    return answer(__open64_2(path, O_RDWR) >= 0);
  if (way == "openat")
    return answer(openat(AT_FDCWD, path, O_RDWR) >= 0);
  if (way == "__openat_2")
    return answer(__openat_2(AT_FDCWD, path, O_RDWR) >= 0);
  if (way == "fopen")
    return answer(std::fopen(path, "r+") != nullptr);
  const int fd = open(path, O_RDWR);
  if (fd < 0)
    return answer(false);
  gpiochip_info info{};
  const int result =
      way == "ppdev-ioctl" ? ioctl(fd, PPCLAIM) : ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info);
  return answer(result == 0);
}
