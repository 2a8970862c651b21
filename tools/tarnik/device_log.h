// tarnik's --log=FILE: the record a production bench keeps of what each
// device got. One JSON object a line (JSON Lines), appended for every
// device of every run of a command that drives one, a tray's devices and
// one-port runs alike. A field that doesn't apply to the run is null.
//
// Every line is appended whole, under an exclusive lock on the file (the
// lock goes with the file, not with the name it was opened by), in one
// write, and synced before the device is reported done: two trays on one
// log lose no line and never mix two. A write that could not go whole is
// taken back under the same lock.
#ifndef TARNIK_TARNIK_DEVICE_LOG_H
#define TARNIK_TARNIK_DEVICE_LOG_H

#include <chrono>
#include <string>

#include "program_ports.h"

// What one line says of one device.
struct DeviceRecord {
  std::chrono::system_clock::time_point time;  // when the device's run began
  std::string command;
  std::string port;         // the --port value
  PortIdentity identity;    // what it reached; empty fields where it was not opened
  std::string file;         // the design's file as given; empty: none
  long fuse_checksum = -1;  // the fuses of the design's file, as its C field sums them; -1: none
  std::string ues;          // the UES the device got or holds; empty: none
  std::string result;
  int exit_code = 0;
  double seconds = 0;  // the time the device took
  std::string error;   // empty: none
};

// The record as its line, without the line end. A name or UES that is no
// printable UTF-8 appears as messages show it, its bytes in hex beside
// it, as --json has file and file_hex.
std::string device_record_line(const DeviceRecord& record);

// Opens `path` for the run's lines, before any line is driven: false with
// the reason ("FILE: Permission denied") when it can't be opened or
// written. Once per process.
bool open_device_log(const std::string& path, std::string& error);

// Whether --log was given and opened.
bool device_log_open();

// The open log as a tray's workers reach it: the name of the descriptor
// they inherit, "/dev/fd/N", which each opens for itself, so that each
// takes the lock on its own. Empty when no log is open.
std::string device_log_for_workers();

// Appends `record`'s line, synced: false with the reason when the line
// could not be written whole (nothing of it is then left in the file).
// Without an open log, true.
bool append_device_record(const DeviceRecord& record, std::string& error);

#endif
