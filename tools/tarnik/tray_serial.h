// A tray's serial numbers: one for each device, taken from the serial
// file before any device is driven, and the ones at the end of the range
// that no device came to use given back once every device has ended.
#ifndef TARNIK_TARNIK_TRAY_SERIAL_H
#define TARNIK_TARNIK_TRAY_SERIAL_H

#include <string>
#include <vector>

#include "serial_numbers.h"
#include "tray_results.h"

// Whether the device may carry its number: it was driven past the id check
// by its own word, or told nothing (a worker that told nothing may have
// programmed it).
bool number_used(const DeviceResult& device);

// Takes a number for each of `devices` from the file at `path` and gives
// each its UES; false with the line that says why.
bool take_numbers(const std::string& path, const std::string& pattern,
                  std::vector<DeviceResult>& devices, SerialRange& taken, std::string& error);

// Gives back the numbers at the end of `taken` whose devices did not use
// them, marking those devices; false with the line that says why, the
// devices then left unmarked.
bool give_back_numbers(const std::string& path, const SerialRange& taken,
                       std::vector<DeviceResult>& devices, std::string& error);

#endif
