// Which back end stands behind a parallel port: the value of TARNIK_PORT0,
// TARNIK_PORT1 or TARNIK_PORT2, read once at the first access to that port,
// or what tarnik's --port chose for the run. The values' forms come
// from the table of back ends.
#ifndef TARNIK_PC_PORT_CHOICE_H
#define TARNIK_PC_PORT_CHOICE_H

#include <memory>
#include <string>
#include <vector>

#include "pc/ports/port_backend.h"

namespace pc {

// "TARNIK_PORT<n>".
std::string port_variable(int port_number);

struct PortChoice {
  const BackendEntry* backend = nullptr;
  std::unique_ptr<PortOpener> opener;
  bool by_default = false;  // nothing named a port: what an unset variable chooses
};

// The choice from a variable's (or --port's) value: the back end whose
// prefix it begins with, its keys parsed (null: unset, the back end an
// unset variable chooses). False for a value that is none of the
// accepted forms, with the one error line "<chosen_by>: <what is wrong>;
// <the accepted forms>".
bool parse_port_value(const std::string& chosen_by, const char* value, PortChoice& choice,
                      std::string& error);

// The same for TARNIK_PORT<port_number>'s value.
bool parse_port_choice(int port_number, const char* value, PortChoice& choice, std::string& error);

// The accepted forms, as the error line names them: "use /dev/parportN,
// ftdi, ... or gpiod:...".
std::string accepted_port_forms();

// tarnik's --port: 0, 1 or 2 for the ppdev port at that legacy base,
// or any value of TARNIK_PORTn, parsed by the same code, for port 1. The
// choice holds for the rest of the run, whatever the variables say. The
// port number the run drives (its base PARALLEL_PORT_BASES[n]), or -1 with
// the one error line ("--port: ...; use 0, 1, 2, ..."). `chosen_by` is what
// the back end's error lines say chose it: "--port", or the words for a
// port tarnik took by itself.
int choose_run_port(const char* option_value, std::string& error,
                    const std::string& chosen_by = "--port");

// Port `port_number`'s choice for this run: --port's when it chose this
// port, else its variable's. `chosen_by` is set to what chose it.
bool port_choice_for_run(int port_number, PortChoice& choice, std::string& chosen_by,
                         std::string& error);

// The error-stream lines for variables named like a port variable that
// are set but cannot apply to a run on port `port_number`: TARNIK_PORT
// without a number, TARNIK_PORT3 and up, another port's variable, or any
// variable at all once --port chose the port.
std::vector<std::string> port_variable_warnings(int port_number);

// Those lines on the error stream, once in a program's life; the port
// table calls it at the first port it opens.
void warn_about_port_variables(int port_number);

}  // namespace pc

#endif
