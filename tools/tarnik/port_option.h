// tarnik's words for the ports the PC under it has (program_ports.h): the
// port a run drives, `tarnik ports`'s lines, and the one port present.
#ifndef TARNIK_TARNIK_PORT_OPTION_H
#define TARNIK_TARNIK_PORT_OPTION_H

#include <string>
#include <vector>

#include "program_ports.h"

// --port's value, or null without the option: the port the PC names
// (program_ports.h), else the one port present. False with the error's
// lines, one a line end apart. `chosen_by`: as choose_named_port's.
bool choose_port(const char* option_value, ChosenPort& chosen, std::string& error,
                 const char* chosen_by = nullptr);

// A port as `tarnik ports` lists it: "--port=A or --port=B  kind: description".
std::string listed_port_line(const ListedPort& port);

// What `tarnik ports` says when it found nothing: "no port found; check:"
// and a line for each thing to check.
std::vector<std::string> nothing_found_lines(const PortList& list);

// Without --port and TARNIK_PORT1: the one port present that needs no
// more words to be driven (a GPIO chip's lines can't be guessed, so none
// is ever taken by itself). False with the error's lines, one a line end
// apart: the ports to choose from with their --port values, or what to
// check when there is none.
bool choose_present_port(const PortList& list, ListedPort& chosen, std::string& error);

#endif
