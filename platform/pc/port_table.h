// The real PC's three parallel ports by number, each with the back end its
// variable TARNIK_PORT0..2 chose, opened at the first access to the port.
//
// A port that can't be had, or a transfer that fails, ends the program
// with exit code 1 after one line on the error stream. The ports are
// released when the program ends.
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

// Queued writes out on every open port, on the lines as each back end
// confirms: before a wait begins.
void flush_ports();

// Every open port finished and closed; the next access opens it anew.
// Registered to run at program end. True when all went well; a failure
// has been told on the error stream.
bool release_ports();

}  // namespace pc

#endif
