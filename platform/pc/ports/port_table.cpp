#include "pc/ports/port_table.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "error_line.h"
#include "pc/ports/port_backend.h"
#include "pc/ports/port_choice.h"
#include "pin_rate.h"
#include "platform.h"
#include "termination_signals.h"
#include "trk_contract.h"

namespace pc {
namespace {

std::array<std::unique_ptr<PortBackend>, 3>& open_ports() {
  static std::array<std::unique_ptr<PortBackend>, 3> the_ports;
  return the_ports;
}

// Ports open now.
int open_count = 0;

// Inside end_ports: a recorded signal is not acted on again.
bool ending = false;

[[noreturn]] void stop(const std::string& line) {
  RunStopped stopped;
  stopped.message = line;
  throw stopped;
}

// "<first>\n<second>", either of them possibly empty.
void add_line(std::string& lines, const std::string& line) {
  if (line.empty())
    return;
  if (!lines.empty())
    lines += '\n';
  lines += line;
}

// A failed transfer: the lines parked as far as the port still allows, the
// port given up without sending what it still holds, and the run stopped
// with the failure's line and, when the park could not let every line go,
// the line that says which may still be driven.
[[noreturn]] void fail_port(int number, const PortFailure& failure) {
  std::unique_ptr<PortBackend>& port = open_ports()[static_cast<std::size_t>(number)];
  try {
    port->park();
  } catch (const PortFailure&) {
    // The failure that ended the run is the one to tell.
  }
  std::string lines = failure.what();
  add_line(lines, port->lines_left_driven());
  port.reset();
  --open_count;
  stop(lines);
}

// `call` on port `number`'s back end; a failure stops the run.
template <typename Call>
auto on_port(int number, Call call) {
  try {
    return call(*open_ports()[static_cast<std::size_t>(number)]);
  } catch (const PortFailure& failure) {
    fail_port(number, failure);
  }
}

// The fallback for a program that ends without ending its run (an exit
// from deep inside): the ports are let go all the same; the exit code is
// the program's.
void release_at_exit() {
  const RunEnd end = end_ports();
  if (!end.message.empty())
    write_error_line(end.message);
}

// A broken contract ends the run too; standard output stays unflushed.
void end_at_broken_contract() {
  const RunEnd end = end_ports();
  if (!end.message.empty())
    std::fprintf(stderr, "%s\n", end.message.c_str());
}

}  // namespace

std::string opened_port(int number) {
  if (number < 0 || number > 2 || !open_ports()[static_cast<std::size_t>(number)])
    return "";
  return open_ports()[static_cast<std::size_t>(number)]->opened();
}

PortIdentity opened_port_identity(int number) {
  if (number < 0 || number > 2 || !open_ports()[static_cast<std::size_t>(number)])
    return {};
  return open_ports()[static_cast<std::size_t>(number)]->identity();
}

namespace {

// When the port nothing named can't be had: the line naming what else is
// plugged in that could carry the device, and the variable's value that
// takes it; "" when there is nothing.
std::string other_ports_line(const BackendEntry& failed, const std::string& variable) {
  for (const BackendEntry* entry : backend_table()) {
    if (entry == &failed || entry->not_by_itself != nullptr)
      continue;
    const PortListing listing = entry->list();
    std::string found;
    std::string value;
    for (const FoundPort& port : listing.found) {
      found += (found.empty() ? "" : "; ") + port.description;
      if (value.empty() && !port.port_values.empty())
        value = port.port_values.front();
    }
    if (found.empty() || value.empty())
      continue;
    const bool one = listing.found.size() == 1;
    return std::string(one ? entry->carries : entry->finds) + (one ? " is" : " are") +
           " plugged in (" + found + "); to use " + (one ? "it" : "one") + ", set " + variable +
           "=" + value;
  }
  return "";
}

std::unique_ptr<PortBackend> open_backend(int number) {
  PortChoice choice;
  std::string chosen_by;
  std::string error;
  if (!port_choice_for_run(number, choice, chosen_by, error))
    throw PortFailure(error);
  // The back ends take the run's pin rate as they open: one that holds no
  // rate is refused before any line is driven.
  std::uint32_t rate = kPinRateMax;
  if (!pin_rate_for_run(rate, error))
    throw PortFailure(error);
  try {
    return choice.opener->open(number, chosen_by);
  } catch (const PortFailure& failure) {
    // A program told nothing of its port: a cable of another kind may be
    // what the user meant.
    if (!choice.by_default || chosen_by != port_variable(number))
      throw;
    const std::string other = other_ports_line(*choice.backend, chosen_by);
    if (other.empty())
      throw;
    throw PortFailure(std::string(failure.what()) + "\n" + other, failure.spoils_run);
  }
}

// The number of the port at `base`, its back end opened at its first use.
int open_port(std::uint16_t base) {
  const int number = parallel_port_number(base);
  if (number < 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Parallel port 0x%X: not a parallel port address",
                  static_cast<unsigned>(base));
    stop(text);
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
    stop(text);
  }
  // From here on a termination signal waits for the next access, which
  // ends the run where every library may be called.
  defer_termination_signals(true);
  TRK_CONTRACT_ENDS_RUN_WITH(end_at_broken_contract);
  warn_about_port_variables(number);
  try {
    port = open_backend(number);
  } catch (const PortFailure& failure) {
    stop(failure.what());
  }
  ++open_count;
  return number;
}

}  // namespace

std::string lines_still_driven(const std::string& head, int levels, const char* device,
                               const char* unless) {
  std::string words = head + "the lines may still be driven" + unless;
  if (levels == kLevelsUnknown) {
    words += ", at levels not known";
  } else {
    const struct {
      int bit;
      const char* name;
    } lines[] = {{kDataSdi, "SDI"}, {kDataSclk, "SCLK"}, {kDataMode, "MODE"}};
    std::vector<const char*> high;
    std::vector<const char*> low;
    for (const auto& line : lines)
      ((levels & line.bit) != 0 ? high : low).push_back(line.name);
    // "SDI and MODE high, SCLK low"; "SDI, SCLK and MODE low".
    const auto listed = [](const std::vector<const char*>& names) {
      std::string list;
      for (std::size_t i = 0; i < names.size(); ++i)
        list += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
      return list;
    };
    words += ": ";
    if (!high.empty())
      words += listed(high) + " high";
    if (!high.empty() && !low.empty())
      words += ", ";
    if (!low.empty())
      words += listed(low) + " low";
  }
  return words + "; check " + device + " before touching the board";
}

void port_write_data(std::uint16_t base, std::uint8_t value) {
  on_port(open_port(base), [&](PortBackend& port) { port.write_data(value); });
}

std::uint8_t port_read_status(std::uint16_t base) {
  return on_port(open_port(base), [](PortBackend& port) { return port.read_status(); });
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

void stop_at_signal() {
  if (ending)
    return;
  const int signal = termination_signal_to_act_on();
  // What is on its way is handed back first, while the library that
  // waits for it is still where it sent it.
  settle_ports();
  RunStopped stopped;
  stopped.signal = signal;
  stopped.message = end_ports().message;
  throw stopped;
}

RunEnd end_ports() {
  RunEnd end;
  if (ending)
    return end;
  ending = true;
  for (std::unique_ptr<PortBackend>& port : open_ports()) {
    if (!port)
      continue;
    try {
      port->finish();
    } catch (const PortFailure& failure) {
      add_line(end.message, failure.what());
      end.intact = end.intact && !failure.spoils_run;
    }
    port.reset();
  }
  open_count = 0;
  ending = false;
  end.signal = stop_deferring_termination_signals();
  return end;
}

}  // namespace pc
