#include "pc/port_table.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <csignal>
#include <optional>

#include "error_line.h"
#include "port_trouble.h"
#include "pc/port_backend.h"
#include "pc/port_choice.h"
#include "platform.h"
#include "termination_signals.h"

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

// Set while the main thread is where a termination signal's action may
// call into any back end's library: in a timer access (a wait sleeping or
// spinning there), or just out of a port call.
volatile std::sig_atomic_t libraries_usable = 0;

// Around every call into a back end: a termination signal is kept back
// until the call is over, so that a transfer is never cut in half and the
// signal's parking finds the back end whole; if one came, its actions run
// as the call ends.
class PortCall {
 public:
  PortCall() { held_.emplace(); }
  ~PortCall() {
    const std::sig_atomic_t was = libraries_usable;
    libraries_usable = 1;
    held_.reset();
    libraries_usable = was;
  }
  PortCall(const PortCall&) = delete;
  PortCall& operator=(const PortCall&) = delete;

 private:
  std::optional<TerminationSignalsHeld> held_;
};

// A failed transfer: the lines parked as far as the port still allows, the
// port given up without sending what it still holds, the failure told,
// and the program ends at once.
[[noreturn]] void fail_port(int number, const PortFailure& failure) {
  std::unique_ptr<PortBackend>& port = open_ports()[static_cast<std::size_t>(number)];
  try {
    port->park();
  } catch (const PortFailure&) {
    // The failure that ended the run is the one to tell.
  }
  port.reset();
  --open_count;
  fail(failure.what());
}

// A termination signal's action: every open port parked and let go.
void park_on_signal(int, void*) {
  for (std::unique_ptr<PortBackend>& port : open_ports()) {
    if (port)
      port->park_on_signal(libraries_usable != 0);
  }
}

// `call` on port `number`'s back end, as one PortCall; a failure ends the
// program.
template <typename Call>
auto on_port(int number, Call call) {
  PortCall in_port;
  try {
    return call(*open_ports()[static_cast<std::size_t>(number)]);
  } catch (const PortFailure& failure) {
    fail_port(number, failure);
  }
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
  // Parked on a termination signal from the port's opening on.
  static const bool parking_registered = add_end_of_run_action(park_on_signal, nullptr) >= 0;
  if (!parking_registered) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "Parallel port 0x%X: cannot arrange for the lines' parking on a signal",
                  static_cast<unsigned>(base));
    fail(text);
  }
  warn_about_port_variables(number);
  PortCall opening;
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
  on_port(open_port(base), [&](PortBackend& port) { port.write_data(value); });
}

std::uint8_t port_read_status(std::uint16_t base) {
  return on_port(open_port(base), [](PortBackend& port) { return port.read_status(); });
}

std::size_t port_exchange(std::uint16_t base, const PortStep* steps, std::size_t count,
                          std::uint8_t* statuses) {
  return on_port(open_port(base),
                 [&](PortBackend& port) { return port.exchange(steps, count, statuses); });
}

void port_exchange_later(std::uint16_t base, const PortStep* steps, std::size_t count,
                         std::uint8_t* statuses, PortExchangeDone done, void* context) {
  on_port(open_port(base),
          [&](PortBackend& port) { port.exchange_later(steps, count, statuses, done, context); });
}

// `call` on every open port's back end, in port order.
template <typename Call>
void on_open_ports(Call call) {
  if (open_count == 0)
    return;
  for (int number = 0; number < 3; ++number) {
    if (open_ports()[static_cast<std::size_t>(number)])
      on_port(number, call);
  }
}

void flush_ports() {
  on_open_ports([](PortBackend& port) { port.flush(); });
}

void settle_ports() {
  on_open_ports([](PortBackend& port) { port.settle(); });
}

InTimerAccess::InTimerAccess() : was_(libraries_usable) {
  libraries_usable = 1;
}

InTimerAccess::~InTimerAccess() {
  libraries_usable = was_;
}

bool release_ports() {
  bool run_intact = true;
  PortCall releasing;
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
