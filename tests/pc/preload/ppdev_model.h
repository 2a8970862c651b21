// One parallel port as the kernel's ppdev driver answers its ioctls, with
// the virtual TARNIK on its lines: the data register the board sees, its
// direction, and the status register the board drives. The in-process
// fake (fakes/fake_ppdev.cpp) and the preloaded fake kernel
// (preload/fake_kernel.cpp) both answer through it and add their own
// faults and records around it.
#ifndef TARNIK_TESTS_PPDEV_MODEL_H
#define TARNIK_TESTS_PPDEV_MODEL_H

#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/board.h"

namespace fake {

struct PpdevPort {
  unsigned char data = 0;
  bool reverse = false;  // PPDATADIR set: the data lines let go

  // Answers `request` at `now` (timer input clocks): PPEXCL, PPCLAIM and
  // PPRELEASE change no line; PPDATADIR, PPWDATA, PPRDATA and PPRSTATUS
  // as the registers do. Any other fails with ENOTTY, as ppdev's do.
  int ioctl(sim::TarnikBoard& board, unsigned long request, void* argument, std::uint64_t now) {
    switch (request) {
      case PPEXCL:
      case PPCLAIM:
      case PPRELEASE:
        return 0;
      case PPDATADIR:
        reverse = *static_cast<int*>(argument) != 0;
        return 0;
      case PPWDATA:
        data = *static_cast<unsigned char*>(argument);
        board.data_written(data, now);
        return 0;
      case PPRDATA:
        *static_cast<unsigned char*>(argument) = data;
        return 0;
      case PPRSTATUS:
        *static_cast<unsigned char*>(argument) = board.status(now);
        return 0;
      default:
        errno = ENOTTY;
        return -1;
    }
  }

  // How the lines stand: "data 0xNN forward|reverse".
  std::string lines_text() const {
    char text[40];
    std::snprintf(text, sizeof text, "data 0x%02X %s", data, reverse ? "reverse" : "forward");
    return text;
  }
};

}  // namespace fake

#endif
