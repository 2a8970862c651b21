// The virtual PC: virtual time, timer channel 0 and three parallel ports.
//
// Virtual time advances by one timer input clock (about 0.84 us, one ISA
// I/O cycle) for every port access and never otherwise, so a run is
// deterministic. A busy wait whose readings no one can see costs a few
// readings: time moves on to the one that ends it (skip_waits). A port
// with no device on it reads its status lines floating high.
//
// The calls below are the virtual PC's test hooks; the programs use none of
// them. The access path itself must stay a few nanoseconds long: a whole
// programming run is about five million accesses.
#ifndef TARNIK_SIM_PC_H
#define TARNIK_SIM_PC_H

#include <cstdint>
#include <functional>
#include <vector>

#include "platform.h"
#include "sim/parallel_device.h"

namespace sim {

enum class Access : std::uint8_t { write, read, interrupts_off, interrupts_on };

struct PortAccess {
  Access kind;
  std::uint16_t port;  // 0 for the interrupt events
  std::uint8_t value;  // written or read; 0 for the interrupt events
  std::uint64_t time;  // virtual time after the access
  bool operator==(const PortAccess& other) const {
    return kind == other.kind && port == other.port && value == other.value;
  }
};

// Back to power-on: virtual time 0, timer in the PC's standard setting
// (mode 3, reload 65536), no record, no hooks, no device on any port, and
// no board file: a test attaches what it needs itself.
void reset();

// Virtual time in timer input clocks.
std::uint64_t now();

// Timer start-up conditions: the mode the channel is found in (2 or 3)
// with the count it shows now (reload 65536), and a channel that shows
// `count` and does not count until reprogrammed.
void set_timer_mode(int mode, std::uint16_t count_now = 0);
void set_timer_stuck(std::uint16_t count = 0xFFFF);

// The next latch commands capture these counts, in order, instead of the
// channel's own; once they are used up the channel's count shows again.
void script_timer_counts(std::vector<std::uint16_t> counts);

// The BIOS clock, as a function of virtual time; the default is one tick
// every 65536 input clocks (18.2 Hz). Tests use it for a clock running
// fast or slow. An empty function restores the default.
void set_bios_clock(std::function<long(std::uint64_t now)> clock);

// Record every port access and interrupt switch (off unless turned on).
void record(bool on);
const std::vector<PortAccess>& accesses();
void clear_accesses();

// Answer parallel-port status reads (base + 1 of any port) with a function
// of the port address instead of the device there. Empty: back to devices.
void set_status_answer(std::function<std::uint8_t(std::uint16_t port)> answer);

// Hang a device on the parallel port at `base` (nullptr takes it off).
void attach(std::uint16_t base, ParallelDevice* device);

// Each line state on a parallel port lasts at least `clocks` (the run's
// pin rate): a data-register write or status read sooner after the last
// write waits for it in virtual time, as the real PC waits in real time.
// 0, the default: every access takes its one clock, nothing more.
void pace_line_states(std::uint64_t clocks);

// Whether a wait's unseen readings are skipped (on unless turned off; see
// wait_begins): off, every reading is taken, for a test that compares.
void skip_waits(bool on);

// Called once, before the first access to any parallel-port register. The
// programs' default loads the board file; reset() removes it.
void on_first_parallel_access(std::function<void()> hook);

}  // namespace sim

#endif
