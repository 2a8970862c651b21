// The real Linux PC behind platform.h: real time on the software timer
// channel and the BIOS clock (through the one time base of real_time.h),
// the parallel ports through their back ends.
#include "platform.h"

#include "pc/ports/port_table.h"
#include "pc/real_time.h"
#include "pit/pit.h"
#include "port_steps.h"
#include "termination_signals.h"

namespace {

pit::Channel0& timer() {
  static pit::Channel0 the_timer;
  return the_timer;
}

// The base of the parallel port whose register `port` is, `offset` above
// the base (0 data, 1 status); 0 when it is none of them.
std::uint16_t parallel_base(std::uint16_t port, std::uint16_t offset) {
  const int number = parallel_port_number(port, offset);
  return number < 0 ? 0 : PARALLEL_PORT_BASES[number];
}

// A termination signal recorded in the run: acted on at this access.
inline void act_on_a_recorded_signal() {
  if (termination_signal_to_act_on() != 0)
    pc::stop_at_signal();
}

}  // namespace

void port_write(std::uint16_t port, std::uint8_t value) {
  act_on_a_recorded_signal();
  if (port == pit::kDataPort || port == pit::kCommandPort) {
    pit::write(timer(), port, value, pc::timer_clocks_now());
    return;
  }
  // Only the data registers have anything behind them for the library;
  // other addresses, as on the PC's bus, take the write and keep nothing.
  const std::uint16_t base = parallel_base(port, 0);
  if (base != 0)
    pc::port_write_data(base, value);
}

std::uint8_t port_read(std::uint16_t port) {
  act_on_a_recorded_signal();
  if (port == pit::kDataPort || port == pit::kCommandPort) {
    // A latched count needs no time: only the latch itself is a reading.
    return pit::read(timer(), port, timer().latched ? 0 : pc::timer_clocks_now());
  }
  const std::uint16_t base = parallel_base(port, 1);
  if (base != 0)
    return pc::port_read_status(base);
  return 0xFF;  // nothing on the bus: the lines float high
}

void port_exchange_later(std::uint16_t data_port, std::uint16_t status_port, const PortStep* steps,
                         std::size_t count, std::uint8_t* statuses, PortExchangeDone done,
                         void* context) {
  // The two registers of one port: its back end runs the exchange.
  act_on_a_recorded_signal();
  const std::uint16_t base = parallel_base(data_port, 0);
  if (base != 0 && status_port == base + 1) {
    pc::port_exchange_later(base, steps, count, statuses, done, context);
    return;
  }
  exchange_later_by_port_calls(data_port, status_port, steps, count, statuses, done, context);
}

void port_settle() {
  act_on_a_recorded_signal();
  pc::settle_ports();
}

RunEnd end_run() {
  return pc::end_ports();
}

// A Linux program can't mask interrupts, and needn't: the software timer's
// reads can't be split by an interrupt handler.
void interrupts_off() {}
void interrupts_on() {}

void wait_begins(std::uint32_t ticks) {
  act_on_a_recorded_signal();
  // A wait times the pulse before it: that pulse must be on the lines, as
  // the back end confirms, before the count starts.
  pc::flush_ports();
  // Mode 3 counts two steps per input clock.
  pc::timer_wait_begins(timer().mode == 3 ? ticks / 2 : ticks);
}

long bios_clock() {
  // One BIOS tick per full period of the standard channel: 65536 input clocks.
  return static_cast<long>(pc::timer_clocks_level() / 65536);
}
