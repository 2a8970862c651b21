// The real PC's three parallel ports by number, each with the back end its
// variable TARNIK_PORT0..2 chose, opened at the first access to the port.
//
// A port that can't be had, or a transfer that fails, ends the program
// with exit code 1 after one line on the error stream. Every end parks the
// lines before a port is let go: the program's end, a failed transfer, and
// SIGINT, SIGTERM or SIGHUP (util/termination_signals).
#ifndef TARNIK_PC_PORT_TABLE_H
#define TARNIK_PC_PORT_TABLE_H

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace pc {

// The platform's accesses to the port whose legacy base is `base`, one of
// PARALLEL_PORT_BASES.
void port_write_data(std::uint16_t base, std::uint8_t value);
std::uint8_t port_read_status(std::uint16_t base);
std::size_t port_exchange(std::uint16_t base, const PortStep* steps, std::size_t count,
                          std::uint8_t* statuses);
void port_exchange_later(std::uint16_t base, const PortStep* steps, std::size_t count,
                         std::uint8_t* statuses, PortExchangeDone done, void* context);

// Queued writes out on every open port, on the lines as each back end
// confirms, and every later exchange's results in: before a wait begins.
void flush_ports();

// Every later exchange's results in, on every open port.
void settle_ports();

// Marks the main thread inside a timer access, where a wait sleeps or
// spins: a termination signal that comes then may park every back end
// through its library, as it may just after a port call.
class InTimerAccess {
 public:
  InTimerAccess();
  ~InTimerAccess();
  InTimerAccess(const InTimerAccess&) = delete;
  InTimerAccess& operator=(const InTimerAccess&) = delete;

 private:
  int was_;
};

// Every open port finished (parked) and closed; the next access opens it anew.
// Registered to run at program end. True when all went well; a failure
// has been told on the error stream.
bool release_ports();

}  // namespace pc

#endif
