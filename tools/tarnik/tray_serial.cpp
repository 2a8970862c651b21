/*
 * Takes a block of consecutive serial numbers, one a device by index, and after the run returns
 * the unused tail of that block. Both steps rely on `devices` keeping its order, since a device's
 * number is the first of the block plus its index.
 */
#include "tray_serial.h"

#include "tarnik.h"

bool number_used(const DeviceResult& device) {
  return !device.id_told || device.device_id == TRK_DEVICE_ID;
}

bool take_numbers(const std::string& path, const std::string& pattern,
                  std::vector<DeviceResult>& devices, SerialRange& taken, std::string& error) {
  if (!take_serial_numbers(path, pattern, static_cast<int>(devices.size()), taken, error))
    return false;
  for (std::size_t i = 0; i < devices.size(); ++i)
    devices[i].ues = ues_of(pattern, taken.first + static_cast<long long>(i));
  return true;
}

bool give_back_numbers(const std::string& path, const SerialRange& taken,
                       std::vector<DeviceResult>& devices, std::string& error) {
  // One past the last device that used its number. With used, unused, used, unused from 100 it
  // ends as 3, so 103 alone is offered back and 101 stays a gap.
  std::size_t first_unused = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (number_used(devices[i]))
      first_unused = i + 1;
  }
  bool given_back = false;
  if (!give_back_serial_numbers(path, taken, taken.first + static_cast<long long>(first_unused),
                                given_back, error)) {
    error +=
        "; the numbers from " + std::to_string(taken.first + first_unused) + " stay out of use";
    return false;
  }
  // A successful call can still leave given_back false, and then no device is marked.
  for (std::size_t i = first_unused; i < devices.size() && given_back; ++i)
    devices[i].number_given_back = true;
  return true;
}
