// What the device library put on the wire, as the virtual PC recorded it:
// the data-register writes of one port, and those writes decoded into the
// instructions a TARNIK would have run. The decoder knows the line levels
// and the state machine's rules, none of the library's code.
#ifndef TARNIK_TESTS_WIRE_RECORD_H
#define TARNIK_TESTS_WIRE_RECORD_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "sim/sim_pc.h"

namespace wire {

constexpr std::uint8_t kSdi = 1;
constexpr std::uint8_t kSclk = 2;
constexpr std::uint8_t kMode = 4;

// Timer input clocks to one of the library's milliseconds.
constexpr std::uint64_t kClocksPerMs = 1193;

struct Write {
  std::uint8_t value;
  std::uint64_t time;
};

// The recorded writes to `port`, in order.
inline std::vector<Write> writes_to(std::uint16_t port) {
  std::vector<Write> writes;
  for (const sim::PortAccess& a : sim::accesses()) {
    if (a.kind == sim::Access::write && a.port == port)
      writes.push_back(Write{a.value, a.time});
  }
  return writes;
}

inline std::vector<std::uint8_t> values_written_to(std::uint16_t port) {
  std::vector<std::uint8_t> values;
  for (const Write& w : writes_to(port))
    values.push_back(w.value);
  return values;
}

// SDI at every rising SCLK edge: the bits the device was clocked.
inline std::vector<int> clocked_sdi(const std::vector<std::uint8_t>& values) {
  std::vector<int> levels;
  std::uint8_t before = 0;
  for (const std::uint8_t v : values) {
    if ((v & kSclk) != 0 && (before & kSclk) == 0)
      levels.push_back(v & kSdi);
    before = v;
  }
  return levels;
}

// One stay in the execute state: the instruction it entered with, the
// pulses given there, and the longest pause between two writes from the
// first pulse to the state change that left it (a wait shows up there),
// as whole milliseconds and the clocks beyond them.
struct Execution {
  int instruction;
  int pulses;
  std::uint64_t wait_ms = 0;
  std::uint64_t longest_pause = 0;
  int sdi_high_pulses = 0;  // of the pulses, those given with SDI high

  std::uint64_t overshoot() const { return longest_pause - wait_ms * kClocksPerMs; }
  bool operator==(const Execution& other) const {
    return instruction == other.instruction && pulses == other.pulses && wait_ms == other.wait_ms;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Execution& e) {
  return out << "{" << e.instruction << ", " << e.pulses << " pulses, " << e.wait_ms << " ms}";
}

// Runs the writes through the state machine: MODE high with a pulse goes
// to idle (SDI low) or to the next state (SDI high); with MODE low a pulse
// shifts an instruction bit in the shift state or acts in the execute one.
inline std::vector<Execution> executions(const std::vector<Write>& writes) {
  enum class State { idle, shift, execute } state = State::idle;
  std::vector<Execution> runs;
  int instruction = 0;
  std::uint8_t before = 0;
  std::uint64_t last_time = 0;
  bool first = true;
  for (const Write& w : writes) {
    if (!first && state == State::execute && !runs.empty() && runs.back().pulses > 0) {
      const std::uint64_t pause = w.time - last_time;
      if (pause > runs.back().longest_pause) {
        runs.back().longest_pause = pause;
        runs.back().wait_ms = pause / kClocksPerMs;
      }
    }
    first = false;
    last_time = w.time;
    const bool rising = (w.value & kSclk) != 0 && (before & kSclk) == 0;
    before = w.value;
    if (!rising)
      continue;
    const int sdi = w.value & kSdi;
    if ((w.value & kMode) != 0) {
      if (sdi == 0) {
        state = State::idle;
      } else if (state == State::idle) {
        state = State::shift;
      } else if (state == State::shift) {
        state = State::execute;
        runs.push_back(Execution{instruction & 0x1F, 0});
      } else {
        state = State::shift;
      }
    } else if (state == State::shift) {
      instruction = (instruction >> 1) | (sdi << 4);
    } else if (state == State::execute) {
      ++runs.back().pulses;
      runs.back().sdi_high_pulses += sdi;
    }
  }
  return runs;
}

// The instructions each device operation runs on a device that answers
// and verifies, after its id exchange: {instruction, pulses, wait in ms}.
inline std::vector<Execution> program_script() {
  std::vector<Execution> script = {{3, 1, 110}};
  for (int row = 0; row <= 44; ++row)
    script.insert(script.end(), {{2, 138, 0}, {7, 1, 85}});
  script.insert(script.end(), {{20, 20, 0}, {7, 1, 85}});
  return script;
}

inline std::vector<Execution> verify_script() {
  std::vector<Execution> script;
  for (int row = 0; row <= 44; ++row)
    script.insert(script.end(), {{2, 6, 0}, {10, 1, 1}, {2, 138, 0}});
  script.insert(script.end(), {{20, 1, 0}, {10, 1, 1}, {20, 20, 0}});
  return script;
}

inline std::vector<Execution> read_script() {
  std::vector<Execution> script = {{2, 138, 0}};
  for (int row = 0; row <= 44; ++row)
    script.insert(script.end(), {{2, 6, 0}, {10, 1, 1}, {2, 138, 0}});
  script.insert(script.end(), {{20, 20, 0}, {10, 1, 1}, {20, 20, 0}});
  return script;
}

inline std::vector<Execution> secure_script() {
  return {{2, 6, 0}, {7, 1, 85}};
}

// The 36 writes of the id exchange.
inline std::vector<std::uint8_t> id_exchange() {
  std::vector<std::uint8_t> writes = {0, 4, 4, 6, 4, 0, 4, 4, 6, 4, 0};
  for (int i = 0; i < 8; ++i)
    writes.insert(writes.end(), {0, 2, 0});
  writes.push_back(0);
  return writes;
}

}  // namespace wire

#endif
