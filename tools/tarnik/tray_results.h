// What a tray tells of its devices: each worker's JSON object read back,
// the line a device gets as it ends, the summary, and the one object of
// --json that holds them all.
#ifndef TARNIK_TARNIK_TRAY_RESULTS_H
#define TARNIK_TARNIK_TRAY_RESULTS_H

#include <string>
#include <vector>

#include "json_object.h"
#include "run.h"

// One device's result, as its worker told it (or as the tray found it
// when the worker told nothing).
struct DeviceResult {
  std::string port;
  std::string ues;                 // empty: none given
  bool number_given_back = false;  // its serial number went back to the file
  OrderedJson object;              // the worker's object, or one made here
  bool told_object = false;        // the worker told its result itself
  std::string result;              // "programmed", "not a TARNIK", "interrupted", ...
  std::string error;               // the worker's error field, perhaps several lines
  int code = kTrouble;
  long device_id = -1;   // -1: not read
  bool id_told = false;  // the object told the id it read (or that it read none)
  std::vector<long> differing_links;
  double seconds = 0;
};

// The result in a worker's standard output `out` (its last line, one JSON
// object), given how it ended (`status`, as waitpid has it); when it told
// none, "trouble" with its exit status, or "interrupted" by its signal.
DeviceResult worker_result(const std::string& command, const std::string& port,
                           const std::string& out, int status);

// A device whose worker never ran: "trouble" with `why`.
DeviceResult unstarted_result(const std::string& command, const std::string& port,
                              const std::string& why);

// The device's line as it ends: port, result, UES, time, on one line
// whatever the lines of its error.
std::string end_line(const DeviceResult& device);

// "4 programmed, 1 failed: ftdi:serial=A3 verify failed at row 7".
std::string summary_text(const std::string& command, const std::vector<DeviceResult>& devices);

// The worst of the devices' exit codes in tarnik's own three (a worker
// ended by a signal this process never had is trouble here); ended by a
// signal itself, 128 + the signal, as a single run.
int tray_exit_code(const std::vector<DeviceResult>& devices, int signal);

// The object of --json: the command, its result, each device's object with
// its UES and time, and the summary.
struct TrayTold {
  std::string command;
  std::string file;    // empty: none
  std::string serial;  // --serial's file; empty: none
  int code = kDone;
  int signal = 0;
};
std::string tray_json(const TrayTold& tray, const std::vector<DeviceResult>& devices);

#endif
