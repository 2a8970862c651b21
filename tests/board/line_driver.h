// Drives the virtual board's lines by hand, one data-register write at a
// time, the way the device expects them: a test helper that knows the
// line levels but none of the device library.
#ifndef TARNIK_TESTS_LINE_DRIVER_H
#define TARNIK_TESTS_LINE_DRIVER_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform.h"
#include "sim/board.h"

namespace board_test {

constexpr std::uint8_t kSdi = 1;
constexpr std::uint8_t kSclk = 2;
constexpr std::uint8_t kMode = 4;

constexpr int kShiftData = 2;
constexpr int kErase = 3;
constexpr int kProgram = 7;
constexpr int kLoad = 10;
constexpr int kShiftArch = 20;

// Timer input clocks in `ms` true milliseconds, and the waits the device
// library uses (1193 clocks to its millisecond).
constexpr std::uint64_t clocks_ms(double ms) {
  return static_cast<std::uint64_t>(ms * 1193.182);
}
constexpr std::uint64_t kEraseWait = 110 * 1193;
constexpr std::uint64_t kProgramWait = 85 * 1193;
constexpr std::uint64_t kLoadWait = 1 * 1193;

using Bits = std::vector<int>;

class LineDriver {
 public:
  explicit LineDriver(std::uint16_t base = 0x378) : base_(base) {}

  void write(std::uint8_t value) { port_write(base_, value); }
  void write(std::initializer_list<int> values) {
    for (int v : values)
      write(static_cast<std::uint8_t>(v));
  }
  int sdo() { return (port_read(static_cast<std::uint16_t>(base_ + 1)) & 0x40) != 0 ? 1 : 0; }

  // SDI set to `sdi`, then a clock pulse, all with MODE low.
  void bit(int sdi) {
    const std::uint8_t level = sdi != 0 ? kSdi : 0;
    write(level);
    write(static_cast<std::uint8_t>(level | kSclk));
    write(level);
  }
  void bits(const Bits& levels) {
    for (int b : levels)
      bit(b);
  }
  // Samples SDO before each pulse, as a reader does.
  Bits read_bits(int count, int sdi = 1) {
    Bits levels;
    for (int i = 0; i < count; ++i) {
      levels.push_back(sdo());
      bit(sdi);
    }
    return levels;
  }

  void goto_idle() { write({4, 4, 6, 4, 0}); }
  void change_state() { write({5, 7, 5, 0}); }
  // Lines low, idle, then the shift state.
  void open() {
    write(0);
    goto_idle();
    change_state();
  }
  void instruction(int code) {
    for (int i = 0; i < 5; ++i)
      bit((code >> i) & 1);
  }
  // In the shift state: the instruction, into the execute state.
  void enter(int code) {
    instruction(code);
    change_state();
  }
  // An instruction's single execute pulse, the wait, back to the shift state.
  void run(int code, std::uint64_t wait_clocks) {
    enter(code);
    write({0, 2, 0});
    idle(wait_clocks);
    change_state();
  }
  // Lets virtual time pass without touching the board's lines.
  void idle(std::uint64_t clocks) {
    for (std::uint64_t i = 0; i < clocks; ++i)
      port_read(0x43);
  }

  // The id exchange: 36 writes, SDO sampled before each bit's pulse.
  int read_id() {
    write(0);
    goto_idle();
    write({4, 4, 6, 4, 0});
    int id = 0;
    for (int i = 0; i < 8; ++i) {
      id |= sdo() << i;
      write({0, 2, 0});
    }
    write(0);
    return id;
  }

 private:
  std::uint16_t base_;
};

// A row as shifted: 132 cells, then the address least significant bit first.
inline Bits row_bits(const Bits& cells, int address) {
  Bits levels = cells;
  for (int b = 0; b < 6; ++b)
    levels.push_back((address >> b) & 1);
  return levels;
}

inline Bits address_bits(int address) {
  return Bits(row_bits({}, address));
}

// A device whose every cell is programmed to 0.
inline sim::BoardState programmed_state() {
  sim::BoardState state;
  for (auto& row : state.rows)
    row.reset();
  state.arch.reset();
  return state;
}

}  // namespace board_test

#endif
