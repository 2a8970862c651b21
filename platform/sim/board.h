// The virtual TARNIK: a model of the device hanging on a parallel port of
// the virtual PC. It sees only data-register writes and answers only on
// the status register's bit 6 (SDO), as a real device would.
#ifndef TARNIK_BOARD_H
#define TARNIK_BOARD_H

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "sim/sim_pc.h"

namespace sim {

constexpr int kBoardRows = 45;       // rows 0 to 44
constexpr int kBoardColumns = 132;   // fuse bits per row
constexpr int kBoardArchBits = 20;

enum class SdoLine { normal, stuck_high, stuck_low };

// A fuse cell that holds one level whatever is programmed or erased.
struct StuckCell {
  int row;     // 0 to 44
  int column;  // 0 to 131
  int level;   // 0 or 1
  bool operator==(const StuckCell& other) const {
    return row == other.row && column == other.column && level == other.level;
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
  // Microseconds of the device's own work for ERASE, PROGRAM and LOAD.
  std::uint32_t busy_us[3] = {100000, 80000, 500};
  std::uint32_t violations = 0;

  BoardState();  // a blank device: every cell 1
};

class TarnikBoard : public ParallelDevice {
 public:
  explicit TarnikBoard(BoardState state = BoardState());

  void data_written(std::uint8_t value, std::uint64_t now) override;
  std::uint8_t status(std::uint64_t now) override;

  // Program end: work still under way is done if its time has passed,
  // else abandoned.
  void finish(std::uint64_t now);

  const BoardState& state() const { return state_; }
  BoardState& state() { return state_; }

 private:
  BoardState state_;
};

}  // namespace sim

#endif
