// Channel 0 of the PC's 8254 interval timer, in software.
//
// Neither PC lets a Linux program touch the real counter, so both answer
// ports 0x40 and 0x43 from this model. It keeps no clock of its own: every
// call is given the number of timer input clocks (1 193 182 Hz) since the
// PC started, from real time or from virtual time.
#ifndef TARNIK_PIT_H
#define TARNIK_PIT_H

#include <cstdint>

namespace pit {

constexpr std::uint16_t kDataPort = 0x40;
constexpr std::uint16_t kCommandPort = 0x43;
constexpr std::uint32_t kInputClockHz = 1193182;

struct Channel0 {
  int mode = 3;                  // 2 (rate generator) or 3 (square wave)
  std::uint32_t reload = 65536;  // 0 written as the reload value means 65536
  std::uint64_t set_at = 0;      // input clock at which counting (re)started
  bool counting = true;          // false: stuck at `stuck_count` until reprogrammed

  std::uint16_t stuck_count = 0xFFFF;
  std::uint16_t latch = 0;  // count frozen by the latch command
  bool latched = false;
  bool read_high_next = false;  // next data-port read gives the high byte
  bool awaiting_high = false;   // mode command given, low reload byte written
  bool awaiting_low = false;    // mode command given, no reload byte yet
  std::uint16_t pending_low = 0;
  int pending_mode = 3;
};

// The count the channel shows at input clock `now`.
std::uint16_t count(const Channel0& channel, std::uint64_t now);

// A write to port 0x40 or 0x43; other ports are not the timer's.
void write(Channel0& channel, std::uint16_t port, std::uint8_t value, std::uint64_t now);

// A read of port 0x40 (0x43 reads as 0xFF, as on a real 8254).
std::uint8_t read(Channel0& channel, std::uint16_t port, std::uint64_t now);

}  // namespace pit

#endif
