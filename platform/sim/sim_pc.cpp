// The virtual PC behind platform.h.
#include "sim/sim_pc.h"

#include <algorithm>

#include "platform.h"
#include "program_clock.h"
#include "pit/pit.h"
#include "port_steps.h"
#include "sim/board_session.h"
#include "termination_signals.h"

namespace sim {
namespace {

// A wait's readings between a piece's start and its end show nothing but
// the count running down, so where no one can see them (no record, no
// scripted or stuck count, the standard reload) the PC moves its time in
// one step to the reading that ends the piece. The library times a wait of
// `ticks` steps as the remainder of ticks / 0x8000 first, then whole
// pieces of 0x8000, each from a start reading to the first reading at
// least a piece on, every reading one latch command and two data reads
// (wait_begins in platform.h). Any other access during the wait, or a
// reading that is not the next the loop would take, ends the skipping: the
// rest of the wait is spun through.
struct WaitSkip {
  static constexpr std::uint32_t kPiece = 0x8000;
  bool active = false;
  bool at_start = true;           // the next reading is a piece's start
  std::uint32_t pieces_left = 0;  // pieces not yet ended
  std::uint32_t piece = 0;        // length of the piece under way
  std::uint64_t start_latch = 0;  // time of its start reading's latch
  int reads_since_latch = 0;
};

struct VirtualPc {
  std::uint64_t time = 0;
  pit::Channel0 timer;
  bool recording = false;
  std::vector<PortAccess> record;
  std::function<long(std::uint64_t)> bios;
  std::function<std::uint8_t(std::uint16_t)> status_answer;
  std::vector<std::uint16_t> timer_script;
  std::size_t timer_script_next = 0;
  ParallelDevice* devices[3] = {nullptr, nullptr, nullptr};
  std::function<void()> first_parallel_access = open_board_session;
  WaitSkip wait;
  bool wait_skip_off = false;  // a test's choice: every wait spun through
  // The pin rate's line state, and when each port's data register was
  // last written (0: not yet).
  std::uint64_t line_state = 0;
  std::uint64_t written_at[3] = {0, 0, 0};
};

// One PC per process, at namespace scope: the access path must not pay
// for a function-local static's guard on every call.
VirtualPc the_pc;

inline VirtualPc& pc() {
  return the_pc;
}

// Index into PARALLEL_PORT_BASES of the port whose registers include `port`, or -1.
int parallel_index(std::uint16_t port) {
  for (std::uint16_t offset = 0; offset <= 2; ++offset) {
    const int number = parallel_port_number(port, offset);
    if (number >= 0)
      return number;
  }
  return -1;
}

[[gnu::noinline]] void record_access(Access kind, std::uint16_t port, std::uint8_t value) {
  VirtualPc& p = pc();
  p.record.push_back(PortAccess{kind, port, value, p.time});
}

inline void note(Access kind, std::uint16_t port, std::uint8_t value) {
  if (pc().recording)
    record_access(kind, port, value);
}

// A data write or a status read on port `index`: the state the last write
// set has lasted its time first.
void await_line_state(VirtualPc& p, int index) {
  const std::uint64_t last = p.written_at[index];
  if (last != 0 && p.time < last + p.line_state)
    p.time = last + p.line_state;
}

void touch_parallel() {
  VirtualPc& p = pc();
  if (p.first_parallel_access) {
    // Cleared first: the hook may itself end the program or re-enter.
    std::function<void()> hook = std::move(p.first_parallel_access);
    p.first_parallel_access = nullptr;
    hook();
  }
}

}  // namespace

void reset() {
  VirtualPc& p = pc();
  p = VirtualPc{};
  p.first_parallel_access = nullptr;
}

std::uint64_t now() {
  return pc().time;
}

void set_timer_mode(int mode, std::uint16_t count_now) {
  VirtualPc& p = pc();
  p.timer.mode = mode == 2 ? 2 : 3;
  p.timer.reload = 65536;
  p.timer.counting = true;
  // Start the period so far back that the count shows `count_now`; the
  // unsigned wrap of set_at is undone by the subtraction in pit::count.
  const std::uint64_t steps = (65536u - count_now) % 65536u;
  const std::uint64_t clocks = p.timer.mode == 3 ? steps / 2 : steps;
  p.timer.set_at = p.time - clocks;
}

void script_timer_counts(std::vector<std::uint16_t> counts) {
  VirtualPc& p = pc();
  p.timer_script = std::move(counts);
  p.timer_script_next = 0;
}

void set_timer_stuck(std::uint16_t count) {
  VirtualPc& p = pc();
  p.timer.counting = false;
  p.timer.stuck_count = count;
}

void set_bios_clock(std::function<long(std::uint64_t)> clock) {
  pc().bios = std::move(clock);
}

void record(bool on) {
  pc().recording = on;
}
const std::vector<PortAccess>& accesses() {
  return pc().record;
}
void clear_accesses() {
  pc().record.clear();
}

void set_status_answer(std::function<std::uint8_t(std::uint16_t)> answer) {
  pc().status_answer = std::move(answer);
}

void attach(std::uint16_t base, ParallelDevice* device) {
  const int index = parallel_index(base);
  if (index >= 0)
    pc().devices[index] = device;
}

void on_first_parallel_access(std::function<void()> hook) {
  pc().first_parallel_access = std::move(hook);
}

void pace_line_states(std::uint64_t clocks) {
  pc().line_state = clocks;
}

void skip_waits(bool on) {
  pc().wait_skip_off = !on;
}

}  // namespace sim

using sim::Access;

namespace {

// A parallel-port register's access, or any other address but the
// timer's, kept out of line: the timer's reads are the hot path.
[[gnu::noinline]] void write_other_port(sim::VirtualPc& p, std::uint16_t port, std::uint8_t value) {
  p.wait.active = false;
  const int index = sim::parallel_index(port);
  if (index >= 0) {
    sim::touch_parallel();
    const bool data_register = port == PARALLEL_PORT_BASES[index];
    if (data_register && p.line_state != 0) {
      sim::await_line_state(p, index);
      p.written_at[index] = p.time;
    }
    sim::ParallelDevice* device = p.devices[index];
    if (device != nullptr && data_register)
      device->data_written(value, p.time);
  }
}

[[gnu::noinline]] std::uint8_t read_other_port(sim::VirtualPc& p, std::uint16_t port) {
  p.wait.active = false;
  std::uint8_t value = 0xFF;  // nothing on the bus: the lines float high
  const int index = sim::parallel_index(port);
  if (index >= 0) {
    sim::touch_parallel();
    const bool status_register = port == PARALLEL_PORT_BASES[index] + 1;
    if (status_register && p.line_state != 0)
      sim::await_line_state(p, index);
    if (status_register && p.status_answer) {
      value = p.status_answer(port);
    } else if (status_register && p.devices[index] != nullptr) {
      value = p.devices[index]->status(p.time);
    }
  }
  return value;
}

[[gnu::noinline]] void script_latch(sim::VirtualPc& p) {
  p.timer.latch = p.timer_script[p.timer_script_next++];
}

// A latch command during a wait: a piece's start reading is taken where it
// falls; at the first reading after it, time moves on to the reading that
// ends the piece, which the loop would have reached every `step` clocks.
[[gnu::noinline]] void latch_in_wait(sim::VirtualPc& p) {
  sim::WaitSkip& w = p.wait;
  const bool whole_reading = w.at_start || w.reads_since_latch == 2;
  if (!whole_reading || p.timer.latched || w.pieces_left == 0) {
    w.active = false;
    return;
  }
  w.reads_since_latch = 0;
  if (w.at_start) {
    w.start_latch = p.time;
    w.at_start = false;
    return;
  }
  // With the standard reload the count a reading shows k readings on is
  // the start's less (steps per clock) * spacing * k, modulo 65536.
  const std::uint64_t spacing = p.time - w.start_latch;
  const std::uint64_t step = (p.timer.mode == 3 ? 2 : 1) * spacing;
  if (spacing == 0 || step > sim::WaitSkip::kPiece / 2) {
    w.active = false;
    return;
  }
  const std::uint64_t readings = std::max<std::uint64_t>(1, (w.piece + step - 1) / step);
  p.time = w.start_latch + spacing * readings;
  w.piece = sim::WaitSkip::kPiece;
  w.at_start = true;
  if (--w.pieces_left == 0)
    w.active = false;
}

void timer_write(sim::VirtualPc& p, std::uint16_t port, std::uint8_t value) {
  if (p.wait.active) {
    if (port == pit::kCommandPort && value == 0x00)
      latch_in_wait(p);
    else
      p.wait.active = false;
  }
  pit::write(p.timer, port, value, p.time);
}

// A termination signal recorded while the board is held: the run ends
// here, the board written back as the device holds it now.
[[gnu::noinline, noreturn]] void stop_at_signal() {
  RunStopped stopped;
  stopped.signal = termination_signal_to_act_on();
  stopped.message = end_run().message;
  throw stopped;
}

inline void act_on_a_recorded_signal() {
  if (termination_signal_to_act_on() != 0)
    stop_at_signal();
}

}  // namespace

void port_write(std::uint16_t port, std::uint8_t value) {
  act_on_a_recorded_signal();
  sim::VirtualPc& p = sim::pc();
  ++p.time;
  if (port == pit::kDataPort || port == pit::kCommandPort) {
    timer_write(p, port, value);
    if (port == pit::kCommandPort && value == 0x00 && p.timer_script_next < p.timer_script.size())
      script_latch(p);
  } else {
    write_other_port(p, port, value);
  }
  sim::note(Access::write, port, value);
}

std::uint8_t port_read(std::uint16_t port) {
  act_on_a_recorded_signal();
  sim::VirtualPc& p = sim::pc();
  ++p.time;
  const bool timer = port == pit::kDataPort || port == pit::kCommandPort;
  if (timer && p.wait.active)
    ++p.wait.reads_since_latch;
  const std::uint8_t value = timer ? pit::read(p.timer, port, p.time) : read_other_port(p, port);
  sim::note(Access::read, port, value);
  return value;
}

// The virtual PC has no buffering back end: each step is one access.
void port_exchange_later(std::uint16_t data_port, std::uint16_t status_port, const PortStep* steps,
                         std::size_t count, std::uint8_t* statuses, PortExchangeDone done,
                         void* context) {
  exchange_later_by_port_calls(data_port, status_port, steps, count, statuses, done, context);
}

// Nothing is ever held back.
void port_settle() {}

RunEnd end_run() {
  RunEnd end;
  std::string line;
  // As a real port, the board is had anew at the next access after the
  // run's end: a program may run again, at another pin rate.
  const bool had_session = sim::board_session_open();
  if (!sim::end_board_session(line)) {
    end.intact = false;
    end.message = line;
  }
  if (had_session)
    sim::on_first_parallel_access(sim::open_board_session);
  end.signal = stop_deferring_termination_signals();
  return end;
}

void interrupts_off() {
  sim::note(Access::interrupts_off, 0, 0);
}
void interrupts_on() {
  sim::note(Access::interrupts_on, 0, 0);
}

// Virtual time moves only with port accesses, and a wait's readings end
// where they would have ended spun through one by one: every run stays the
// same whether its waits are skipped or not.
void wait_begins(std::uint32_t ticks) {
  sim::VirtualPc& p = sim::pc();
  sim::WaitSkip& w = p.wait;
  const bool unseen = !p.recording && p.timer.counting && p.timer.reload == 65536 &&
                      p.timer_script_next >= p.timer_script.size() && !p.wait_skip_off;
  w = sim::WaitSkip{};
  if (!unseen)
    return;
  const std::uint32_t more_pieces = ticks == 0 ? 0 : (ticks - 1) / sim::WaitSkip::kPiece;
  w.active = true;
  w.pieces_left = more_pieces + 1;
  w.piece = ticks - more_pieces * sim::WaitSkip::kPiece;
}

long bios_clock() {
  sim::VirtualPc& p = sim::pc();
  if (p.bios)
    return p.bios(p.time);
  return static_cast<long>(p.time / 65536);
}

bool timer_follows_system_clock() {
  return false;
}
