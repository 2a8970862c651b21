// The exchange run one step at a time through a port's own write and read:
// what a PC without a buffering back end does with port_exchange_later, so
// that the port sees exactly the writes, reads and order of the steps.
#ifndef TARNIK_PORT_STEPS_H
#define TARNIK_PORT_STEPS_H

#include <cstddef>
#include <cstdint>

#include "platform.h"

// Whether a status byte ends the exchange at a sample_or_stop step.
inline bool ends_exchange(const PortStep& step, std::uint8_t status) {
  return step.kind == PortStepKind::sample_or_stop && ((status & 0x40) != 0) != (step.value != 0);
}

template <typename Write, typename Read>
std::size_t exchange_step_by_step(const PortStep* steps, std::size_t count, std::uint8_t* statuses,
                                  Write write, Read read) {
  for (std::size_t i = 0; i < count; ++i) {
    if (steps[i].kind == PortStepKind::write) {
      write(steps[i].value);
      continue;
    }
    const std::uint8_t status = read();
    *statuses++ = status;
    if (ends_exchange(steps[i], status))
      return i + 1;
  }
  return count;
}

// The same through the platform's own port_write and port_read.
inline std::size_t exchange_by_port_calls(std::uint16_t data_port, std::uint16_t status_port,
                                          const PortStep* steps, std::size_t count,
                                          std::uint8_t* statuses) {
  return exchange_step_by_step(
      steps, count, statuses, [data_port](std::uint8_t value) { port_write(data_port, value); },
      [status_port] { return port_read(status_port); });
}

// A later exchange where each step runs as it comes: done at once.
inline void exchange_later_by_port_calls(std::uint16_t data_port, std::uint16_t status_port,
                                         const PortStep* steps, std::size_t count,
                                         std::uint8_t* statuses, PortExchangeDone done,
                                         void* context) {
  done(context, exchange_by_port_calls(data_port, status_port, steps, count, statuses));
}

#endif
