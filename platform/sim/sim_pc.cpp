// The virtual PC behind platform.h.
#include "sim/sim_pc.h"

#include "platform.h"
#include "pit/pit.h"
#include "port_steps.h"
#include "sim/board_session.h"
#include "termination_signals.h"

namespace sim {
namespace {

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
};

// One PC per process, at namespace scope: the access path must not pay
// for a function-local static's guard on every call.
VirtualPc the_pc;

inline VirtualPc& pc() {
  return the_pc;
}

// Index into PARALLEL_PORT_BASES of the port whose registers include `port`, or -1.
int parallel_index(std::uint16_t port) {
  for (int i = 0; i < 3; ++i) {
    if (port >= PARALLEL_PORT_BASES[i] && port <= PARALLEL_PORT_BASES[i] + 2)
      return i;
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

}  // namespace sim

using sim::Access;

namespace {

// A parallel-port register's access, or any other address but the
// timer's, kept out of line: the timer's reads are the hot path.
[[gnu::noinline]] void write_other_port(sim::VirtualPc& p, std::uint16_t port, std::uint8_t value) {
  const int index = sim::parallel_index(port);
  if (index >= 0) {
    sim::touch_parallel();
    sim::ParallelDevice* device = p.devices[index];
    if (device != nullptr && port == PARALLEL_PORT_BASES[index])
      device->data_written(value, p.time);
  }
}

[[gnu::noinline]] std::uint8_t read_other_port(sim::VirtualPc& p, std::uint16_t port) {
  std::uint8_t value = 0xFF;  // nothing on the bus: the lines float high
  const int index = sim::parallel_index(port);
  if (index >= 0) {
    sim::touch_parallel();
    const bool status_register = port == PARALLEL_PORT_BASES[index] + 1;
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
    pit::write(p.timer, port, value, p.time);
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
  const std::uint8_t value = port == pit::kDataPort || port == pit::kCommandPort
                                 ? pit::read(p.timer, port, p.time)
                                 : read_other_port(p, port);
  sim::note(Access::read, port, value);
  return value;
}

// The virtual PC has no buffering back end: each step is one access.
std::size_t port_exchange(std::uint16_t data_port, std::uint16_t status_port, const PortStep* steps,
                          std::size_t count, std::uint8_t* statuses) {
  return exchange_by_port_calls(data_port, status_port, steps, count, statuses);
}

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
  if (!sim::end_board_session(line)) {
    end.intact = false;
    end.message = line;
  }
  end.signal = stop_deferring_termination_signals();
  return end;
}

void interrupts_off() {
  sim::note(Access::interrupts_off, 0, 0);
}
void interrupts_on() {
  sim::note(Access::interrupts_on, 0, 0);
}

// Virtual time moves only with port accesses: a wait is spun through, so
// its announcement changes nothing, and every run stays the same.
void wait_begins(std::uint32_t) {}

long bios_clock() {
  sim::VirtualPc& p = sim::pc();
  if (p.bios)
    return p.bios(p.time);
  return static_cast<long>(p.time / 65536);
}
