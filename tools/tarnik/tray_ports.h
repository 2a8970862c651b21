// The ports of a tray: what --ports=all stands for, and the names of the
// adapter lines each --port value reaches, so that two values that would
// drive one adapter are refused before any line is driven.
#ifndef TARNIK_TARNIK_TRAY_PORTS_H
#define TARNIK_TARNIK_TRAY_PORTS_H

#include <string>
#include <vector>

#include "port_option.h"

// Every port `tarnik ports` lists with a --port value of its own, in its
// order; never a GPIO chip by itself (its lines are the user's to say).
std::vector<std::string> every_listed_port(const PortList& list);

// Names of what `value` reaches (a listed port, a chip by its serial, GPIO
// lines): two values that share a name reach one adapter.
std::vector<std::string> adapter_names(const std::string& value, const PortList& list);

// The first pair of `values` that reach one adapter, as a refusal line;
// empty when there is none.
std::string shared_adapter(const std::vector<std::string>& values, const PortList& list);

#endif
