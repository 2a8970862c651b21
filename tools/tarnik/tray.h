// A tray: one command on several devices at once, one worker process per
// port (the device library's state is per process), each tarnik itself
// with one --port and --json. This process drives no line: it starts the
// workers (tray_workers.h), shows their progress (tray_view.h), reads each
// worker's JSON object and tells one line per device as it ends, a summary,
// or one combined object (tray_results.h), and gives unused serial numbers
// back (tray_serial.h).
#ifndef TARNIK_TARNIK_TRAY_H
#define TARNIK_TARNIK_TRAY_H

#include <string>
#include <vector>

#include "run.h"

struct TrayLine {
  Options options;                 // as for one port; port_spec unused
  std::vector<std::string> ports;  // the --port values, in order
  bool all_ports = false;          // --ports=all
  std::string serial;              // --serial=FILE; empty: none
};

// Whether the line asks for a tray: several ports, --ports=all or --serial.
bool tray_asked(const TrayLine& line);

// Runs the tray; the exit code is the worst of the devices' (2 over 1 over
// 0). A termination signal is passed to every worker, which ends its run
// through its own end; the signal is raised again once all are told.
int run_tray(const TrayLine& line);

#endif
