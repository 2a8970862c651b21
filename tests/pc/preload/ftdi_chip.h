// One emulated FTDI chip, as its pins and its USB engine see it: the vendor
// requests it decodes, synchronous bitbang at the pin rate, its two
// buffers, and the bulk IN packets it makes (led by the two modem-status
// bytes, sent when full or when the latency timer runs out). The virtual
// TARNIK hangs on its pins, on the real clock.
//
// The transport is the caller's: the libusb stand-in (emulated_ftdi.cpp)
// times the bus itself; the kernel tests' chip behind FunctionFS
// (tests/kernel/ftdi_chip_far.cpp) meets the real bus of dummy_hcd.
//
// The chip, as modelled:
// - Synchronous bitbang: each byte from the host goes to the pins at the
//   pin rate; as it is applied the pins are sampled, so the n-th reply is
//   the pins just before the n-th byte. A reply waits in the chip's buffer;
//   when that buffer is full the pins stop until the host reads.
// - Pin rate: from the baud-rate divisor the host sent. The chip's baud
//   clock is 3 MHz (12 MHz on an H chip with its divide-by-10 bit) over the
//   divisor; peers who measured the pins (not a datasheet) report 16 pin
//   updates per baud clock on an FT232R or FT2232D and 5 on an H chip.
// - After BITMODE_RESET the pins are the UART's again: TXD (bit 0) driven
//   high, RTS# (bit 2) and DTR# (bit 4) driven by the modem-control lines
//   (high while not asserted), the others inputs. A line nothing drives
//   reads 0 on the board (the wiring's pull-down resistors).
// - The EEPROM is blank: every word reads 0xFFFF.
#ifndef TARNIK_TESTS_PC_PRELOAD_FTDI_CHIP_H
#define TARNIK_TESTS_PC_PRELOAD_FTDI_CHIP_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

namespace sim {
class TarnikBoard;
}

namespace ftdi_chip {

using Nanos = std::uint64_t;
constexpr Nanos kNever = ~Nanos{0};
constexpr Nanos kPerSecond = 1000000000u;

Nanos now_ns();
// In the board's unit, timer input clocks, scaled as the program's clock is.
std::uint64_t input_clocks(Nanos t);
void sleep_until(Nanos t);

// What sets one chip type apart.
struct ChipType {
  const char* name;
  std::uint16_t pid;
  std::uint16_t bcd_device;  // libftdi1 tells the chip type by it
  const char* product;
  int packet_size;
  Nanos frame_ns;
  Nanos wire_ns_per_byte;  // bulk OUT, about what the bus carries in practice
  // Both buffers, host to pins and replies to host. The FT232R's 128 bytes
  // of replies bound both directions, the stricter reading of its datasheet.
  std::size_t fifo;
  int pin_updates_per_baud_clock;
  bool high_speed;
};

constexpr ChipType kFt232r = {"ft232r", 0x6001, 0x0600, "FT232R USB UART", 64, 1000000, 800,
                              128,      16,     false};
constexpr ChipType kFt232h = {"ft232h", 0x6014, 0x0900, "Single RS232-HS", 512, 125000, 20,
                              1024,     5,      true};

constexpr std::uint8_t kModeReset = 0x00;    // the UART's pins
constexpr std::uint8_t kModeBitbang = 0x01;  // asynchronous: no replies
constexpr std::uint8_t kModeSyncBitbang = 0x04;
constexpr std::uint8_t kModemStatus[2] = {0x31, 0x60};  // CTS and DSR up, transmitter empty
// A vendor request the chip does not take: the transport stalls it.
constexpr int kStall = -1;

struct Wiring {
  unsigned sdi = 0, sclk = 1, mode = 2, sdo = 3;
};

struct Counters {
  long opens = 0;
  long bulk_out = 0;
  long bulk_in = 0;
  long bulk_in_with_data = 0;  // the reads that brought replies: round trips
  long full_packets = 0;       // IN packets with a packet's worth of replies
  long bytes_to_pins = 0;
  long most_replies_held = 0;
  long stalls = 0;          // a byte waited for room in the reply buffer
  long write_timeouts = 0;  // a write the chip could never take
  long fastest_pin_period_ns = 0;
  long shortest_line_state_ns = 0;  // as the pins held them, between two bytes
  long stretched_line_states = 0;   // made longer by the irregular timing
  // As the last BITMODE_RESET from a bitbang mode found them: the pins
  // driven and the board's lines (-1: no such reset).
  long outputs_before_reset = -1;
  long board_lines_before_reset = -1;
};

struct Chip {
  const ChipType* type = &kFt232r;
  sim::TarnikBoard* pins_board = nullptr;  // the board on the pins; none: nothing there
  Wiring wiring;
  bool unplugged = false;  // the pins are dead
  int irregular_permille = 0;
  std::uint64_t irregular_state = 0x9E3779B97F4A7C15u;  // the seeded draw
  Nanos last_applied_at = 0;

  std::uint8_t mode = kModeReset;
  std::uint8_t outputs = 0;  // in bitbang: the pins driven
  std::uint8_t latch = 0;    // in bitbang: the levels written
  bool dtr = false, rts = false;
  std::uint8_t latency_ms = 16;
  Nanos pin_period = 0;
  struct Timed {
    std::uint8_t byte;
    Nanos at;  // in the chip's buffer from then on
  };
  std::deque<Timed> to_pins;
  std::deque<Timed> replies;
  Nanos pins_free_at = 0;  // the earliest the next byte may reach the pins
  bool stalled = false;    // the reply buffer is full: the pins wait
  bool stall_counted = false;
  Nanos last_packet_at = 0;
  std::uint8_t board_lines = 0xFF;  // what the board was last given

  // Told each state of the pins the board's three lines are on, as driven
  // (a bit each, in the wiring's order SDI, SCLK, MODE) and their levels,
  // at the chip's time of it, once the board has it.
  std::function<void(std::uint8_t driven, std::uint8_t levels, Nanos t)> watch;

  Counters counters;
};

// The pins as they are: outputs at their levels, inputs as the board or
// the chip's pull-ups leave them.
std::uint8_t pins_read(Chip& c, Nanos t);
// The board's three lines from the pins; an undriven line reads 0.
void drive_board(Chip& c, Nanos t);

// When the next byte would reach the pins; kNever when none is waiting or
// the reply buffer is full.
Nanos next_pin_time(const Chip& c);
// One byte onto the pins at `t`, its reply sampled first.
void apply_next(Chip& c, Nanos t);
// The pins' work up to `t`.
void run_pins(Chip& c, Nanos t);

// The start of the USB frame at or after `t`.
Nanos next_frame(const Chip& c, Nanos t);

// A vendor request at `t`: the bytes of its data stage (an IN request
// writes them into `data`), or kStall.
int vendor_request(Chip& c, bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                   unsigned char* data, std::uint16_t length, Nanos t);

// Bulk OUT: whether the buffer to the pins has room for `bytes` more, and
// the bytes of a packet taken in at `t`.
bool room_for(const Chip& c, std::size_t bytes);
void take_from_host(Chip& c, const unsigned char* data, std::size_t bytes, Nanos t);

// Bulk IN: the time from `at` on when the next packet is ready (a
// packet's worth of replies, or the latency timer run out since the last
// one, whichever comes first), the pins run up to it; then the packet
// made at `sent` into `into` (room for a packet): its length, the two
// status bytes and the replies.
Nanos packet_ready_at(Chip& c, Nanos at);
std::size_t take_packet(Chip& c, Nanos sent, unsigned char* into);

}  // namespace ftdi_chip

#endif
