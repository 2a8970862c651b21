// Tells the far side on the host what the guest's test does next: writes
// its arguments, joined by spaces, as one line to QEMU's debug console at
// I/O port 0x402, a byte per port write, through /dev/port. Each write is
// done when it returns, so the far side has the line before anything the
// test does after it reaches the port. A guest without the console loses
// the bytes, and nothing else.
//
// Usage: tarnik_kernel_mark WORD...
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORD...\n", argv[0]);
    return 2;
  }
  std::string line;
  for (int i = 1; i < argc; ++i)
    line += std::string(i > 1 ? " " : "") + argv[i];
  line += '\n';
  const int port = open("/dev/port", O_WRONLY | O_CLOEXEC);
  if (port < 0) {
    std::fprintf(stderr, "tarnik_kernel_mark: /dev/port: %s\n", std::strerror(errno));
    return 1;
  }
  constexpr off_t kDebugConsole = 0x402;
  for (const char c : line) {
    if (pwrite(port, &c, 1, kDebugConsole) != 1) {
      std::fprintf(stderr, "tarnik_kernel_mark: writing port 0x402: %s\n", std::strerror(errno));
      return 1;
    }
  }
  close(port);
  return 0;
}
