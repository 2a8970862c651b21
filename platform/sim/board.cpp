// The virtual TARNIK's behaviour on its serial lines.
//
// The device acts only on rising edges of SCLK. MODE high makes the edge a
// state change (SDI low: idle; SDI high: the next state); MODE low shifts or
// executes in the present state. Its registers are first-in first-out: bit
// 0 is the one on SDO, leaving with the next pulse, and SDI enters at the
// top, so bits come out in the order they went in. The erase, program and
// load work runs in the background for its set time; its effect appears
// only once that time has passed.
#include "sim/board.h"

#include <utility>

#include "pit/pit.h"

namespace sim {
namespace {

constexpr std::uint8_t kSdi = 1;
constexpr std::uint8_t kSclk = 2;
constexpr std::uint8_t kMode = 4;
constexpr std::uint8_t kSdoBit = 0x40;
// The status lines that the board leaves alone float high.
constexpr std::uint8_t kStatusSdoHigh = 0xFF;
constexpr std::uint8_t kStatusSdoLow = 0xFF & ~kSdoBit;

constexpr std::uint8_t kCmdShiftData = 2;
constexpr std::uint8_t kCmdErase = 3;
constexpr std::uint8_t kCmdProgram = 7;
constexpr std::uint8_t kCmdLoad = 10;
constexpr std::uint8_t kCmdShiftArch = 20;

constexpr int kAddressBits = kRowRegisterBits - kBoardColumns;

}  // namespace

BoardState::BoardState() {
  for (auto& row : rows)
    row.set();
  arch.set();
}

bool BoardState::operator==(const BoardState& other) const {
  for (int w = 0; w < 3; ++w) {
    if (busy_us[w] != other.busy_us[w])
      return false;
  }
  return port == other.port && id == other.id && sdo == other.sdo && secured == other.secured &&
         rows == other.rows && arch == other.arch && stuck == other.stuck &&
         stuck_arch == other.stuck_arch && sdi_setup_us == other.sdi_setup_us &&
         violations == other.violations && sdo_noise_percent == other.sdo_noise_percent &&
         sdo_noise_seed == other.sdo_noise_seed;
}

std::uint64_t work_clocks(std::uint32_t us) {
  constexpr std::uint64_t kUsPerSecond = 1000000;
  return (std::uint64_t{us} * pit::kInputClockHz + kUsPerSecond - 1) / kUsPerSecond;
}

TarnikBoard::TarnikBoard(BoardState state)
    : state_(std::move(state)), noise_state_(state_.sdo_noise_seed) {
  hold_stuck_cells();
  present();
}

void TarnikBoard::data_written(std::uint8_t value, std::uint64_t now) {
  const bool rising = (value & kSclk) != 0 && (lines_ & kSclk) == 0;
  if (value != lines_) {
    // A state shorter than the run's pin rate allows breaks its promise.
    if (line_state_clocks_ != 0 && lines_changed_ && now - lines_changed_at_ < line_state_clocks_)
      ++state_.violations;
    lines_changed_ = true;
    lines_changed_at_ = now;
  }
  if ((value & kSdi) != (lines_ & kSdi)) {
    sdi_before_ = (lines_ & kSdi) != 0;
    sdi_changed_ = true;
    sdi_changed_at_ = now;
  }
  lines_ = value;
  if (!rising || state_.sdo != SdoLine::normal)
    return;
  bool sdi = (value & kSdi) != 0;
  if (state_.sdi_setup_us != 0 && sdi_changed_ &&
      now - sdi_changed_at_ < work_clocks(state_.sdi_setup_us)) {
    // SDI changed too shortly before the edge for the device to see it:
    // it takes the level from before.
    sdi = sdi_before_;
    ++state_.violations;
  }
  if (busy_) {
    if (now >= done_at_) {
      complete_work();
    } else {
      // Clocked while still at work: the work is lost, the edge still counts.
      busy_ = false;
      ++state_.violations;
    }
  }
  clock(sdi, (value & kMode) != 0, now);
  present();
}

std::uint8_t TarnikBoard::status(std::uint64_t now) {
  if (state_.sdo != SdoLine::normal)
    return state_.sdo == SdoLine::stuck_high ? kStatusSdoHigh : kStatusSdoLow;
  if (busy_ && now >= done_at_) {
    complete_work();
    present();
  }
  return sdo_ != noise_flips() ? kStatusSdoHigh : kStatusSdoLow;
}

bool TarnikBoard::noise_flips() {
  if (state_.sdo_noise_percent == 0)
    return false;
  // splitmix64: small, fast, and the same sequence on every host.
  std::uint64_t z = (noise_state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return z % 100 < state_.sdo_noise_percent;
}

void TarnikBoard::finish(std::uint64_t now) {
  if (busy_ && now >= done_at_)
    complete_work();
  busy_ = false;
  present();
}

void TarnikBoard::clock(bool sdi, bool mode, std::uint64_t now) {
  if (mode) {
    change_state(sdi);
    return;
  }
  switch (phase_) {
    case Phase::idle:
      id_register_ = static_cast<std::uint8_t>((id_register_ >> 1) | (sdi ? 0x80 : 0));
      break;
    case Phase::shift:
      instruction_ = static_cast<std::uint8_t>((instruction_ >> 1) | (sdi ? 0x10 : 0));
      break;
    case Phase::execute:
      execute_pulse(sdi, now);
      break;
  }
}

void TarnikBoard::change_state(bool sdi) {
  if (!sdi) {
    // The idle sequence given while already idle brings the id up on SDO.
    if (phase_ == Phase::idle)
      id_register_ = state_.id;
    phase_ = Phase::idle;
    return;
  }
  switch (phase_) {
    case Phase::idle:
    case Phase::execute:
      phase_ = Phase::shift;
      break;
    case Phase::shift:
      phase_ = Phase::execute;
      // The shift instruction entered decides which register LOAD and
      // PROGRAM work on until the next shift instruction.
      if (instruction_ == kCmdShiftData)
        arch_selected_ = false;
      else if (instruction_ == kCmdShiftArch)
        arch_selected_ = true;
      break;
  }
}

void TarnikBoard::execute_pulse(bool sdi, std::uint64_t now) {
  switch (instruction_) {
    case kCmdShiftData:
      row_register_ >>= 1;
      row_register_[kRowRegisterBits - 1] = sdi;
      break;
    case kCmdShiftArch:
      arch_register_ = (arch_register_ >> 1) | (sdi ? 1u << (kBoardArchBits - 1) : 0u);
      break;
    case kCmdErase:
      start_work(kErase, now);
      break;
    case kCmdProgram:
      start_work(kProgram, now);
      break;
    case kCmdLoad:
      start_work(kLoad, now);
      break;
    default:
      break;  // no such instruction: the pulse does nothing
  }
}

void TarnikBoard::start_work(Work work, std::uint64_t now) {
  busy_ = true;
  work_ = work;
  done_at_ = now + work_clocks(state_.busy_us[work]);
}

void TarnikBoard::complete_work() {
  busy_ = false;
  switch (work_) {
    case kErase:
      erase();
      break;
    case kProgram:
      program();
      break;
    case kLoad:
      load();
      break;
  }
}

void TarnikBoard::erase() {
  for (auto& row : state_.rows)
    row.set();
  state_.arch.set();
  state_.secured = false;
  hold_stuck_cells();
}

// Programming can only clear cells: a 0 in the register clears its cell, a
// 1 leaves the cell as it is.
void TarnikBoard::program() {
  if (arch_selected_) {
    for (int k = 0; k < kBoardArchBits; ++k) {
      if (((arch_register_ >> k) & 1u) == 0)
        state_.arch[k] = false;
    }
  } else {
    const int address = row_address();
    if (address == kSecurityAddress) {
      state_.secured = true;
    } else if (address < kBoardRows) {
      auto& row = state_.rows[address];
      for (int c = 0; c < kBoardColumns; ++c) {
        if (!row_register_[c])
          row[c] = false;
      }
    }
    // Any other address names no row: nothing is programmed.
  }
  hold_stuck_cells();
}

// The selected register from the fuses; a secured device reads every fuse
// as 0. The row register keeps its address behind the fuse bits; an
// address that names no row leaves the register as it is.
void TarnikBoard::load() {
  hold_stuck_cells();
  if (arch_selected_) {
    arch_register_ = 0;
    for (int k = 0; k < kBoardArchBits; ++k) {
      if (!state_.secured && state_.arch[k])
        arch_register_ |= 1u << k;
    }
    return;
  }
  const int address = row_address();
  if (address >= kBoardRows)
    return;
  const auto& row = state_.rows[address];
  for (int c = 0; c < kBoardColumns; ++c)
    row_register_[c] = !state_.secured && row[c];
}

// The last six bits shifted into the row register, least significant first.
int TarnikBoard::row_address() const {
  int address = 0;
  for (int b = 0; b < kAddressBits; ++b) {
    if (row_register_[kBoardColumns + b])
      address |= 1 << b;
  }
  return address;
}

void TarnikBoard::hold_stuck_cells() {
  for (const StuckCell& cell : state_.stuck) {
    if (cell.row >= 0 && cell.row < kBoardRows && cell.column >= 0 && cell.column < kBoardColumns)
      state_.rows[cell.row][cell.column] = cell.level != 0;
  }
  for (const StuckArchBit& cell : state_.stuck_arch) {
    if (cell.bit >= 0 && cell.bit < kBoardArchBits)
      state_.arch[cell.bit] = cell.level != 0;
  }
}

void TarnikBoard::present() {
  switch (phase_) {
    case Phase::idle:
      sdo_ = (id_register_ & 1) != 0;
      break;
    case Phase::shift:
      sdo_ = (instruction_ & 1) != 0;
      break;
    case Phase::execute:
      if (instruction_ == kCmdShiftArch || (instruction_ != kCmdShiftData && arch_selected_))
        sdo_ = (arch_register_ & 1) != 0;
      else
        sdo_ = row_register_[0];
      break;
  }
}

}  // namespace sim
