// Whatever hangs on one of the virtual PC's parallel ports: the virtual
// board, or a test's own device. A header of its own, so that a device
// needs nothing of the virtual PC that drives it.
#ifndef TARNIK_SIM_PARALLEL_DEVICE_H
#define TARNIK_SIM_PARALLEL_DEVICE_H

#include <cstdint>

namespace sim {

// It sees every data-register write and answers status-register reads.
// `now` is virtual time in timer input clocks.
class ParallelDevice {
 public:
  virtual ~ParallelDevice() = default;
  virtual void data_written(std::uint8_t value, std::uint64_t now) = 0;
  virtual std::uint8_t status(std::uint64_t now) = 0;
};

}  // namespace sim

#endif
