// One emulated FTDI chip: see ftdi_chip.h.
#include "ftdi_chip.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pit/pit.h"
#include "sim/board.h"

namespace ftdi_chip {
namespace {

// FTDI's vendor requests, as the chip decodes them.
enum Request : std::uint8_t {
  kReset = 0x00,
  kModemCtrl = 0x01,
  kSetFlowCtrl = 0x02,
  kSetBaudRate = 0x03,
  kSetData = 0x04,
  kPollModemStatus = 0x05,
  kSetEventChar = 0x06,
  kSetErrorChar = 0x07,
  kSetLatencyTimer = 0x09,
  kGetLatencyTimer = 0x0A,
  kSetBitmode = 0x0B,
  kReadPins = 0x0C,
  kReadEeprom = 0x90,
};
constexpr std::uint16_t kResetSio = 0;
constexpr std::uint16_t kPurgeToPins = 1;   // data from the host not yet out
constexpr std::uint16_t kPurgeToHost = 2;   // data for the host not yet read
constexpr unsigned char kStatusSdo = 0x40;  // the board's status bit 6

// The pins driven and their levels, as the mode leaves them.
void pin_drive(const Chip& c, std::uint8_t& driven, std::uint8_t& levels) {
  if (c.mode == kModeReset) {
    driven = 0x15;  // TXD, RTS#, DTR#
    // RTS# and DTR# are active low, so an asserted line clears its bit: with neither asserted the
    // levels are 0x15, with RTS alone 0x11.
    levels = static_cast<std::uint8_t>(0x01 | (c.rts ? 0 : 0x04) | (c.dtr ? 0 : 0x10));
  } else {
    driven = c.outputs;
    levels = c.latch;
  }
}

// A byte waits for room in the reply buffer: counted once a stall.
void count_stall(Chip& c) {
  if (c.stalled && !c.to_pins.empty() && !c.stall_counted) {
    ++c.counters.stalls;
    c.stall_counted = true;
  }
}

// How long the line state just applied lasts: the pin period, or on an
// irregular FT232R now and then longer, up to 1 ms (xorshift64: the same
// draws on every run).
Nanos line_state_length(Chip& c) {
  // Returns before any draw, so states of fixed length leave the random sequence where it was.
  if (c.irregular_permille == 0 || c.mode == kModeReset)
    return c.pin_period;
  const auto draw = [&c] {
    // The state must not be zero: xorshift maps zero to zero, and each later draw would repeat it.
    c.irregular_state ^= c.irregular_state << 13;
    c.irregular_state ^= c.irregular_state >> 7;
    c.irregular_state ^= c.irregular_state << 17;
    return c.irregular_state;
  };
  constexpr Nanos kLongest = 1000000;
  // A permille of 5 stretches about 5 states in 1000. A period already at 1 ms or more is kept,
  // which also stops the unsigned subtraction below from wrapping.
  if (static_cast<int>(draw() % 1000) >= c.irregular_permille || c.pin_period >= kLongest)
    return c.pin_period;
  ++c.counters.stretched_line_states;
  return c.pin_period + draw() % (kLongest - c.pin_period + 1);
}

// Replies taken off for the host at `t`: the pins may go on.
void take_replies(Chip& c, std::size_t n, Nanos t, unsigned char* into) {
  // `n` must not exceed the replies held, since front() of an empty deque is undefined;
  // take_packet caps it.
  for (std::size_t i = 0; i < n; ++i) {
    into[i] = c.replies.front().byte;
    c.replies.pop_front();
  }
  if (c.stalled && c.replies.size() < c.type->fifo) {
    c.stalled = false;
    c.stall_counted = false;
    // The pins stood still during the stall, so the next byte cannot be dated before `t`; a pin
    // period that ends later still counts in full.
    c.pins_free_at = std::max(c.pins_free_at, t);
  }
}

// The pin period the divisor gives (the encoding libftdi1 sends: 14 bits of
// divisor, 3 bits of eighths in a scrambled order, on an H chip a clock
// switch; 0 and 1 stand for the divisors 1 and 1.5).
Nanos pin_period_for(const ChipType& type, std::uint16_t value, std::uint16_t index) {
  std::uint32_t encoded = value;
  bool fast_clock = false;
  if (type.high_speed) {
    encoded |= static_cast<std::uint32_t>((index >> 8) & 1) << 16;
    fast_clock = ((index >> 9) & 1) != 0;
  } else {
    encoded |= static_cast<std::uint32_t>(index & 1) << 16;
  }
  static constexpr int kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
  // The low 14 bits are the whole divisor, the top three pick the fraction: 0x4003 gives 3 * 8 + 4
  // = 28 eighths, a divisor of 3.5.
  std::uint64_t eighths = (encoded & 0x3FFF) * 8u + static_cast<unsigned>(kEighths[encoded >> 14]);
  // The formula above would make 0 a period of zero and 1 a plain divisor of 1, so both are
  // replaced.
  if (encoded == 0)
    eighths = 8;
  else if (encoded == 1)
    eighths = 12;
  // On an FT232R a divisor of 3 gives 24 * 10^9 / (8 * 3000000 * 16) = 62.5, cut to 62 ns.
  const std::uint64_t clock_hz = fast_clock ? 12000000u : 3000000u;
  // period = divisor / (clock * updates per baud clock)
  return static_cast<Nanos>(
      eighths * kPerSecond /
      (8u * clock_hz * static_cast<unsigned>(type.pin_updates_per_baud_clock)));
}

}  // namespace

Nanos now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanos>(now.tv_sec) * kPerSecond + static_cast<Nanos>(now.tv_nsec);
}

std::uint64_t input_clocks(Nanos t) {
  // Whole seconds and the rest are scaled apart, so the nanosecond product does not grow with
  // uptime; dividing the rest last keeps its fraction of a second.
  return t / kPerSecond * pit::kInputClockHz + t % kPerSecond * pit::kInputClockHz / kPerSecond;
}

void sleep_until(Nanos t) {
  timespec until{};
  until.tv_sec = static_cast<time_t>(t / kPerSecond);
  until.tv_nsec = static_cast<long>(t % kPerSecond);
  // The deadline is absolute, so resuming after a signal does not lengthen the wait, and a time
  // already past returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

std::uint8_t pins_read(Chip& c, Nanos t) {
  std::uint8_t driven = 0, levels = 0;
  pin_drive(c, driven, levels);
  // Undriven pins read high: driven 0x07 with levels 0x02 gives 0xFA.
  auto pins = static_cast<std::uint8_t>((levels & driven) | ~driven);
  const std::uint8_t sdo_pin = static_cast<std::uint8_t>(1u << c.wiring.sdo);
  // The board decides SDO only while the chip leaves that pin an input; a driven pin reads back
  // its own level.
  if (c.pins_board != nullptr && !c.unplugged && (driven & sdo_pin) == 0) {
    const bool sdo = (c.pins_board->status(input_clocks(t)) & kStatusSdo) != 0;
    pins = static_cast<std::uint8_t>(sdo ? pins | sdo_pin : pins & ~sdo_pin);
  }
  return pins;
}

void drive_board(Chip& c, Nanos t) {
  if (c.pins_board == nullptr)
    return;
  std::uint8_t driven = 0, levels = 0;
  // Unplugged, both masks stay 0, so the board sees all three lines low.
  if (!c.unplugged)
    pin_drive(c, driven, levels);
  const auto three = [&c](std::uint8_t pins) {
    return static_cast<std::uint8_t>(((pins >> c.wiring.sdi) & 1) |
                                     ((pins >> c.wiring.sclk) & 1) << 1 |
                                     ((pins >> c.wiring.mode) & 1) << 2);
  };
  const std::uint8_t lines = three(static_cast<std::uint8_t>(levels & driven));
  // The board hears only of changes. The initial 0xFF matches no three-bit value, so the first
  // call always reaches it; `watch` is told on every call.
  if (lines != c.board_lines) {
    c.board_lines = lines;
    c.pins_board->data_written(lines, input_clocks(t));
  }
  if (c.watch)
    c.watch(three(driven), three(levels), t);
}

Nanos next_pin_time(const Chip& c) {
  if (c.to_pins.empty() || c.stalled)
    return kNever;
  return std::max(c.to_pins.front().at, c.pins_free_at);
}

void apply_next(Chip& c, Nanos t) {
  // There must be a byte waiting; next_pin_time returning something other than kNever shows that.
  const std::uint8_t byte = c.to_pins.front().byte;
  c.to_pins.pop_front();
  if (c.mode == kModeSyncBitbang) {
    // Sampled before the latch takes the new byte, or each reply would show its own byte's levels.
    c.replies.push_back({pins_read(c, t), t});
    c.counters.most_replies_held =
        std::max(c.counters.most_replies_held, static_cast<long>(c.replies.size()));
  }
  if (c.mode != kModeReset) {
    c.latch = byte;
    ++c.counters.bytes_to_pins;
    const long period = static_cast<long>(c.pin_period);
    if (c.counters.fastest_pin_period_ns == 0 || period < c.counters.fastest_pin_period_ns)
      c.counters.fastest_pin_period_ns = period;
    drive_board(c, t);
  }
  // (Bytes written to the UART would go out as serial data; nothing here
  // writes any, so they are dropped.)
  if (c.mode != kModeReset) {
    // Zero means no byte has been applied yet, so there is no earlier state to measure.
    if (c.last_applied_at != 0) {
      const long held = static_cast<long>(t - c.last_applied_at);
      if (c.counters.shortest_line_state_ns == 0 || held < c.counters.shortest_line_state_ns)
        c.counters.shortest_line_state_ns = held;
    }
    c.last_applied_at = t;
  }
  c.pins_free_at = t + line_state_length(c);
  // The byte that fills the buffer is still applied; with a fifo of 128, the 128th unread reply
  // holds back the byte after it.
  if (c.mode == kModeSyncBitbang && c.replies.size() >= c.type->fifo)
    c.stalled = true;
  count_stall(c);
}

void run_pins(Chip& c, Nanos t) {
  // Each byte is applied at its own due time, not at `t`, so a late call gives the same timing.
  // `t` must be below kNever, or the loop would go on with nothing waiting.
  for (Nanos next = next_pin_time(c); next <= t; next = next_pin_time(c))
    apply_next(c, next);
}

Nanos next_frame(const Chip& c, Nanos t) {
  const Nanos frame = c.type->frame_ns;
  // Rounds up: with 1000000 ns frames, 1000001 becomes 2000000, and 2000000 stays.
  return (t + frame - 1) / frame * frame;
}

int vendor_request(Chip& c, bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                   unsigned char* data, std::uint16_t length, Nanos t) {
  // Bytes already due go out under the old settings first; a purge then drops only what was still
  // waiting at `t`.
  run_pins(c, t);
  int result = 0;
  switch (request) {
    case kReset:
      if (value == kResetSio || value == kPurgeToPins)
        c.to_pins.clear();
      if (value == kResetSio || value == kPurgeToHost) {
        c.replies.clear();
        c.stalled = false;
        c.pins_free_at = std::max(c.pins_free_at, t);
      }
      if (value > kPurgeToHost)
        result = kStall;
      break;
    case kModemCtrl:
      // The high byte says which lines to change: 0x0101 asserts DTR and leaves RTS alone, 0x0200
      // drops RTS.
      if (value & 0x0100)
        c.dtr = (value & 0x01) != 0;
      if (value & 0x0200)
        c.rts = (value & 0x02) != 0;
      drive_board(c, t);
      break;
    case kSetBaudRate:
      c.pin_period = pin_period_for(*c.type, value, index);
      break;
    case kSetLatencyTimer:
      if (value < 1 || value > 255)
        result = kStall;
      else
        c.latency_ms = static_cast<std::uint8_t>(value);
      break;
    case kSetBitmode: {
      // Mode in the high byte, driven pins in the low one: 0x0407 is synchronous bitbang driving
      // pins 0 to 2.
      const auto mode = static_cast<std::uint8_t>(value >> 8);
      if (mode != kModeReset && mode != kModeBitbang && mode != kModeSyncBitbang) {
        result = kStall;  // not emulated
        break;
      }
      // Recorded before mode and outputs are overwritten; a reset while already in reset mode
      // keeps the earlier record.
      if (mode == kModeReset && c.mode != kModeReset) {
        c.counters.outputs_before_reset = c.outputs;
        c.counters.board_lines_before_reset = c.pins_board != nullptr ? c.board_lines : -1;
      }
      c.mode = mode;
      c.outputs = static_cast<std::uint8_t>(value & 0xFF);
      // The latch survives a mode change, so newly driven pins take the levels of the last byte
      // written.
      drive_board(c, t);
      break;
    }
    // Accepted without effect, as a request with no data stage.
    case kSetFlowCtrl:
    case kSetData:
    case kSetEventChar:
    case kSetErrorChar:
      break;
    case kPollModemStatus:
      if (!in || length < 2)
        return kStall;
      std::memcpy(data, kModemStatus, 2);
      result = 2;
      break;
    case kGetLatencyTimer:
      if (!in || length < 1)
        return kStall;
      data[0] = c.latency_ms;
      result = 1;
      break;
    case kReadPins:
      if (!in || length < 1)
        return kStall;
      data[0] = pins_read(c, t);
      result = 1;
      break;
    case kReadEeprom:
      if (!in || length < 2)
        return kStall;
      std::memset(data, 0xFF, 2);  // blank
      result = 2;
      break;
    default:
      result = kStall;  // the rest is not emulated
  }
  return result;
}

bool room_for(const Chip& c, std::size_t bytes) {
  return c.to_pins.size() + bytes <= c.type->fifo;
}

void take_from_host(Chip& c, const unsigned char* data, std::size_t bytes, Nanos t) {
  // Frees room and settles earlier bytes before the new ones join. The size is not checked here,
  // so the caller asks room_for first.
  run_pins(c, t);
  for (std::size_t i = 0; i < bytes; ++i)
    c.to_pins.push_back({data[i], t});
  // A stall that began with no byte waiting is counted now that one has arrived.
  count_stall(c);
}

Nanos packet_ready_at(Chip& c, Nanos at) {
  const std::size_t per_packet = static_cast<std::size_t>(c.type->packet_size) - 2;
  const Nanos deadline = std::max(at, c.last_packet_at + Nanos{c.latency_ms} * 1000000u);
  // May run the pins ahead of `at`, but not past the deadline; an empty or stalled queue gives
  // kNever and ends the loop.
  while (c.replies.size() < per_packet && next_pin_time(c) <= deadline)
    apply_next(c, next_pin_time(c));
  // With 64-byte packets the 62nd reply completes one. If it came before `at`, the packet is ready
  // at `at`.
  if (c.replies.size() >= per_packet)
    return std::min(deadline, std::max(at, c.replies[per_packet - 1].at));
  return deadline;
}

std::size_t take_packet(Chip& c, Nanos sent, unsigned char* into) {
  run_pins(c, sent);
  const std::size_t per_packet = static_cast<std::size_t>(c.type->packet_size) - 2;
  // May be zero: the packet is then just the two status bytes.
  const std::size_t n = std::min(per_packet, c.replies.size());
  std::memcpy(into, kModemStatus, 2);
  take_replies(c, n, sent, into + 2);
  // Restarts the latency timer that packet_ready_at measures from.
  c.last_packet_at = sent;
  return 2 + n;
}

}  // namespace ftdi_chip
