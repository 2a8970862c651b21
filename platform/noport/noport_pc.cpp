// A PC with a timer and nothing else, for the programs that never drive a
// device (the converters). Its timer channel runs on virtual time, one
// input clock per port access as on the virtual PC, so the calibration
// that every TRK_NEW runs ends as soon as the host has spun through it,
// while the library's code path stays the one the real PC takes.
//
// There is no parallel port behind it: an access to any register but the
// timer's is a broken contract, so a converter that starts to drive lines
// fails loudly instead of silently doing nothing.
#include "platform.h"

#include "pit/pit.h"
#include "trk_contract.h"

namespace {

struct NoPortPc {
  std::uint64_t time = 0;  // timer input clocks, one per port access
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
  pit::write(the_pc.timer, port, value, ++the_pc.time);
}

std::uint8_t port_read(std::uint16_t port) {
  require_timer_port(port);
  return pit::read(the_pc.timer, port, ++the_pc.time);
}

// Nothing here shares the timer with an interrupt handler.
void interrupts_off() {}
void interrupts_on() {}

long bios_clock() {
  // One BIOS tick per full period of the standard channel: 65536 input clocks.
  return static_cast<long>(the_pc.time / 65536);
}
