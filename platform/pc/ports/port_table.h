// The real PC's three parallel ports by number, each with the back end its
// variable TARNIK_PORT0..2 chose, opened at the first access to the port.
//
// A port that can't be had, or a transfer that fails, stops the run: a
// RunStopped (platform.h) with the one line to tell. Every end parks the
// lines before a port is let go: the run's end, a failed transfer, and
// SIGINT, SIGTERM or SIGHUP, which the next access acts on
// (util/termination_signals).
#ifndef TARNIK_PC_PORT_TABLE_H
#define TARNIK_PC_PORT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"
#include "program_ports.h"

namespace pc {

// The platform's accesses to the port whose legacy base is `base`, one of
// PARALLEL_PORT_BASES.
void port_write_data(std::uint16_t base, std::uint8_t value);
std::uint8_t port_read_status(std::uint16_t base);
void port_exchange_later(std::uint16_t base, const PortStep* steps, std::size_t count,
                         std::uint8_t* statuses, PortExchangeDone done, void* context);

// Queued writes out on every open port, on the lines as each back end
// confirms, and every later exchange's results in: before a wait begins.
void flush_ports();

// Every later exchange's results in, on every open port.
void settle_ports();

// A termination signal was recorded during the run: everything on its way
// handed back, the run ended, and a RunStopped thrown with the signal;
// nothing while the run is ending already.
void stop_at_signal();

// What port `number`'s back end opened, for a person (PortBackend's
// opened()); empty while the port is not open.
std::string opened_port(int number);

// The same, field by field (PortBackend's identity()).
PortIdentity opened_port_identity(int number);

// The run's end: every open port parked and released; the next access
// opens it anew. What went wrong, as platform.h's end_run returns it.
RunEnd end_ports();

}  // namespace pc

#endif
