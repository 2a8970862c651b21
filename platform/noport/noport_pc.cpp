// A PC with a timer and nothing else, for the programs that never drive a
// device (the converters). Its timer channel runs on virtual time that
// moves only with port accesses, so the calibration that every TRK_NEW
// runs ends as soon as the host has spun through it, while the library's
// code path stays the one the real PC takes.
//
// There is no parallel port behind it: an access to any register but the
// timer's is a broken contract, so a converter that starts to drive lines
// fails loudly instead of silently doing nothing.
#include "platform.h"

#include "pit/pit.h"
#include "port_steps.h"
#include "trk_contract.h"

namespace {

// Input clocks per port access. Nothing here is timed against a device, so
// the step only has to keep the calibration's view of the counter sound: a
// reading (three accesses, 384 counts in mode 3) stays far below the half
// period (32768 counts) that the waits measure in, and the 600 ms wait takes
// a few thousand readings instead of a quarter million.
constexpr std::uint64_t kClocksPerAccess = 64;

struct NoPortPc {
  std::uint64_t time = 0;  // timer input clocks
  pit::Channel0 timer;
};

NoPortPc the_pc;

void require_timer_port(std::uint16_t port) {
  TRK_CONTRACT(port == pit::kDataPort || port == pit::kCommandPort,
               "(port == 0x40) || (port == 0x43)");
}

}  // namespace

void port_write(std::uint16_t port, std::uint8_t value) {
  require_timer_port(port);
  the_pc.time += kClocksPerAccess;
  pit::write(the_pc.timer, port, value, the_pc.time);
}

std::uint8_t port_read(std::uint16_t port) {
  require_timer_port(port);
  the_pc.time += kClocksPerAccess;
  return pit::read(the_pc.timer, port, the_pc.time);
}

// No lines to settle, and virtual time passes only by spinning.
void wait_begins(std::uint32_t) {}

// Its first step breaks the contract like any other access to the port.
void port_exchange_later(std::uint16_t data_port, std::uint16_t status_port, const PortStep* steps,
                         std::size_t count, std::uint8_t* statuses, PortExchangeDone done,
                         void* context) {
  exchange_later_by_port_calls(data_port, status_port, steps, count, statuses, done, context);
}

// Nothing is ever held back.
void port_settle() {}

// No port or board is ever held.
RunEnd end_run() {
  return RunEnd();
}

// Nothing here shares the timer with an interrupt handler.
void interrupts_off() {}
void interrupts_on() {}

long bios_clock() {
  // One BIOS tick per full period of the standard channel: 65536 input clocks.
  return static_cast<long>(the_pc.time / 65536);
}
