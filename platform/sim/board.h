// The virtual TARNIK: a model of the device hanging on a parallel port of
// the virtual PC. It sees only data-register writes and answers only on
// the status register's bit 6 (SDO), as a real device would.
#ifndef TARNIK_BOARD_H
#define TARNIK_BOARD_H

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "sim/parallel_device.h"

namespace sim {

constexpr int kBoardRows = 45;      // rows 0 to 44
constexpr int kBoardColumns = 132;  // fuse bits per row
constexpr int kBoardArchBits = 20;
constexpr int kRowRegisterBits = 138;  // a row's fuse bits, then its 6-bit address
constexpr int kSecurityAddress = 61;   // PROGRAM with this row address secures the device

enum class SdoLine { normal, stuck_high, stuck_low };

// The device's own work, in the order of BoardState::busy_us.
enum Work { kErase = 0, kProgram = 1, kLoad = 2 };

// A fuse cell that holds one level whatever is programmed or erased.
struct StuckCell {
  int row;     // 0 to 44
  int column;  // 0 to 131
  int level;   // 0 or 1
  bool operator==(const StuckCell& other) const {
    return row == other.row && column == other.column && level == other.level;
  }
};

// An architecture cell that holds one level.
struct StuckArchBit {
  int bit;    // 0 to 19
  int level;  // 0 or 1
  bool operator==(const StuckArchBit& other) const {
    return bit == other.bit && level == other.level;
  }
};

// Everything the board file holds: the device's cells and the faults.
// Column c of a row is the row's c-th bit as it is shifted (stream bit
// 138 * r + c for rows 0 to 43); arch bit k is the k-th bit shifted.
struct BoardState {
  std::uint16_t port = 0x378;
  std::uint8_t id = 8;
  SdoLine sdo = SdoLine::normal;
  bool secured = false;
  std::array<std::bitset<kBoardColumns>, kBoardRows> rows;  // a set bit is an erased cell
  std::bitset<kBoardArchBits> arch;
  std::vector<StuckCell> stuck;
  std::vector<StuckArchBit> stuck_arch;
  // A wire that now and then reads wrong: each status read shows SDO at
  // the wrong level with a chance of sdo_noise_percent in 100, drawn from
  // a generator that every run starts from sdo_noise_seed, so that a run
  // is repeatable. 0: never.
  std::uint32_t sdo_noise_percent = 0;
  std::uint64_t sdo_noise_seed = 0;
  // Microseconds of the device's own work for ERASE, PROGRAM and LOAD.
  std::uint32_t busy_us[3] = {100000, 80000, 500};
  // Microseconds SDI must hold before a rising SCLK edge (a slow level
  // shifter, long wires); 0: a device that keeps up with any pin rate.
  std::uint32_t sdi_setup_us = 0;
  std::uint32_t violations = 0;

  BoardState();  // a blank device: every cell 1

  bool operator==(const BoardState& other) const;
  bool operator!=(const BoardState& other) const { return !(*this == other); }
};

// Timer input clocks (1 193 182 Hz) that `us` microseconds of work take,
// rounded up: the work is done only once the whole time has passed.
std::uint64_t work_clocks(std::uint32_t us);

class TarnikBoard : public ParallelDevice {
 public:
  explicit TarnikBoard(BoardState state = BoardState());

  void data_written(std::uint8_t value, std::uint64_t now) override;
  std::uint8_t status(std::uint64_t now) override;

  // Program end: work still under way is done if its time has passed,
  // else abandoned.
  void finish(std::uint64_t now);

  // The run's promise: no line state shorter than `clocks` (its pin rate);
  // each that is counts as a timing violation. 0, the default: no check.
  void expect_line_states(std::uint64_t clocks) { line_state_clocks_ = clocks; }

  const BoardState& state() const { return state_; }
  BoardState& state() { return state_; }

  // For tests: whether the device's own work is under way.
  bool busy() const { return busy_; }

 private:
  enum class Phase : std::uint8_t { idle, shift, execute };

  void clock(bool sdi, bool mode, std::uint64_t now);
  void change_state(bool sdi);
  void execute_pulse(bool sdi, std::uint64_t now);
  void start_work(Work work, std::uint64_t now);
  void complete_work();
  void erase();
  void program();
  void load();
  int row_address() const;
  void hold_stuck_cells();
  void present();      // sets sdo_ to what the device drives in its present state
  bool noise_flips();  // whether this status read shows SDO wrong

  BoardState state_;

  std::uint8_t lines_ = 0;  // data register as last written
  Phase phase_ = Phase::idle;
  std::uint8_t instruction_ = 0;  // 5 bits
  bool arch_selected_ = false;    // last shift instruction run was the arch one
  std::uint8_t id_register_ = 0xFF;
  std::bitset<kRowRegisterBits> row_register_;  // bit 0 leaves next
  std::uint32_t arch_register_ = 0;             // bit 0 leaves next

  // The line states as they came: when the lines last changed, and SDI's
  // last change and its level before it, for the setup time.
  std::uint64_t line_state_clocks_ = 0;
  bool lines_changed_ = false;
  std::uint64_t lines_changed_at_ = 0;
  bool sdi_changed_ = false;
  std::uint64_t sdi_changed_at_ = 0;
  bool sdi_before_ = false;

  bool busy_ = false;
  Work work_ = kErase;
  std::uint64_t done_at_ = 0;
  bool sdo_ = true;
  std::uint64_t noise_state_ = 0;  // the SDO noise's generator
};

}  // namespace sim

#endif
