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
inline std::uint16_t count(const Channel0& channel, std::uint64_t now) {
  if (!channel.counting)
    return channel.stuck_count;
  const std::uint64_t t = now - channel.set_at;
  const std::uint64_t n = channel.reload;
  // Mode 3 steps down by two per input clock and sweeps the range twice a period.
  const std::uint64_t steps = channel.mode == 3 ? 2 * t : t;
  // The standard reload of 65536 needs no division: it is the mask.
  const std::uint64_t done = n == 65536 ? (steps & 0xFFFF) : steps % n;
  return static_cast<std::uint16_t>((n - done) & 0xFFFF);
}

// A write to port 0x40 or 0x43; other ports are not the timer's.
inline void write(Channel0& channel, std::uint16_t port, std::uint8_t value, std::uint64_t now) {
  if (port == kCommandPort) {
    if ((value & 0xC0) != 0)
      return;  // another channel, or read-back: not modelled
    const int access = (value >> 4) & 3;
    if (access == 0) {  // counter-latch command
      if (!channel.latched) {
        channel.latch = count(channel, now);
        channel.latched = true;
        channel.read_high_next = false;
      }
      return;
    }
    // A mode command; the model knows low-then-high access (the only one used).
    const int mode = (value >> 1) & 7;
    channel.pending_mode = (mode & 3) == 2 ? 2 : 3;
    channel.awaiting_low = true;
    channel.awaiting_high = false;
    channel.latched = false;
    channel.read_high_next = false;
    return;
  }
  if (port != kDataPort)
    return;
  if (channel.awaiting_low) {
    channel.pending_low = value;
    channel.awaiting_low = false;
    channel.awaiting_high = true;
  } else if (channel.awaiting_high) {
    const std::uint32_t n =
        static_cast<std::uint32_t>(channel.pending_low) | (std::uint32_t{value} << 8);
    channel.reload = n == 0 ? 65536 : n;
    channel.mode = channel.pending_mode;
    channel.set_at = now;
    channel.counting = true;
    channel.awaiting_high = false;
  }
}

// A read of port 0x40 (0x43 reads as 0xFF, as on a real 8254).
inline std::uint8_t read(Channel0& channel, std::uint16_t port, std::uint64_t now) {
  if (port != kDataPort)
    return 0xFF;
  const std::uint16_t value = channel.latched ? channel.latch : count(channel, now);
  std::uint8_t byte;
  if (channel.read_high_next) {
    byte = static_cast<std::uint8_t>(value >> 8);
    channel.latched = false;  // the latch holds for one low and one high read
  } else {
    byte = static_cast<std::uint8_t>(value & 0xFF);
  }
  channel.read_high_next = !channel.read_high_next;
  return byte;
}

}  // namespace pit

#endif
