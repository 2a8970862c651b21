#include "pc/port_table.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "error_line.h"
#include "port_trouble.h"
#include "pc/port_backend.h"
#include "pc/port_choice.h"
#include "platform.h"

namespace pc {
namespace {

std::array<std::unique_ptr<PortBackend>, 3>& open_ports() {
  static std::array<std::unique_ptr<PortBackend>, 3> the_ports;
  return the_ports;
}

// Ports open now; the timer's path looks at nothing else when it is 0.
int open_count = 0;

[[noreturn]] void fail(const std::string& line) {
  write_error_line(line);
  std::exit(port_trouble_exit_code());
}

// A failed transfer: the port is given up without sending what it still
// holds, the failure told, and the program ends at once.
[[noreturn]] void fail_port(int number, const PortFailure& failure) {
  open_ports()[static_cast<std::size_t>(number)].reset();
  --open_count;
  fail(failure.what());
}

void release_at_exit() {
  if (!release_ports()) {
    // A run whose last writes never reached the device did not succeed,
    // whatever the program was about to return.
    std::fflush(nullptr);
    _exit(port_trouble_exit_code());
  }
}

std::unique_ptr<PortBackend> open_backend(int number) {
  PortChoice choice;
  std::string chosen_by;
  std::string error;
  if (!port_choice_for_run(number, choice, chosen_by, error))
    throw PortFailure(error);
  return choice.opener->open(number, chosen_by);
}

// The number of the port at `base`, its back end opened at its first use.
int open_port(std::uint16_t base) {
  int number = -1;
  for (int i = 0; i < 3; ++i) {
    if (PARALLEL_PORT_BASES[i] == base)
      number = i;
  }
  if (number < 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Parallel port 0x%X: not a parallel port address",
                  static_cast<unsigned>(base));
    fail(text);
  }
  std::unique_ptr<PortBackend>& port = open_ports()[static_cast<std::size_t>(number)];
  if (port)
    return number;
  static const bool release_registered = std::atexit(release_at_exit) == 0;
  if (!release_registered) {
    char text[80];
    std::snprintf(text, sizeof text,
                  "Parallel port 0x%X: cannot arrange for the port's release at exit",
                  static_cast<unsigned>(base));
    fail(text);
  }
  warn_about_port_variables(number);
  try {
    port = open_backend(number);
  } catch (const PortFailure& failure) {
    fail(failure.what());
  }
  ++open_count;
  return number;
}

}  // namespace

void port_write_data(std::uint16_t base, std::uint8_t value) {
  const int number = open_port(base);
  try {
    open_ports()[static_cast<std::size_t>(number)]->write_data(value);
  } catch (const PortFailure& failure) {
    fail_port(number, failure);
  }
}

std::uint8_t port_read_status(std::uint16_t base) {
  const int number = open_port(base);
  try {
    return open_ports()[static_cast<std::size_t>(number)]->read_status();
  } catch (const PortFailure& failure) {
    fail_port(number, failure);
  }
}

std::size_t port_exchange(std::uint16_t base, const PortStep* steps, std::size_t count,
                          std::uint8_t* statuses) {
  const int number = open_port(base);
  try {
    return open_ports()[static_cast<std::size_t>(number)]->exchange(steps, count, statuses);
  } catch (const PortFailure& failure) {
    fail_port(number, failure);
  }
}

void flush_ports() {
  if (open_count == 0)
    return;
  for (int number = 0; number < 3; ++number) {
    PortBackend* port = open_ports()[static_cast<std::size_t>(number)].get();
    if (port == nullptr)
      continue;
    try {
      port->flush();
    } catch (const PortFailure& failure) {
      fail_port(number, failure);
    }
  }
}

bool release_ports() {
  bool run_intact = true;
  for (std::unique_ptr<PortBackend>& port : open_ports()) {
    if (!port)
      continue;
    try {
      port->finish();
    } catch (const PortFailure& failure) {
      write_error_line(failure.what());
      run_intact = run_intact && !failure.spoils_run;
    }
    port.reset();
  }
  open_count = 0;
  return run_intact;
}

}  // namespace pc
