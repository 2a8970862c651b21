// What stands behind one of the PC's parallel ports: ppdev, an FTDI chip
// in synchronous bitbang mode, or GPIO lines.
//
// A back end sets the three lines from a data-register write (bit 0 SDI,
// bit 1 SCLK, bit 2 MODE) and answers a status read with a byte whose bit
// 6 is SDO and whose other bits read 1, as floating lines do. It may queue
// writes; flush() puts them on the lines and is called when a wait begins
// (platform.h's wait_begins), so that a wait starts only after the pulse it
// waits for is out; a status read must see every write before it.
//
// Every failure is thrown as a PortFailure whose text is the whole error
// line: the back end, the cause and the remedy. The port table prints it
// and ends the program.
#ifndef TARNIK_PC_PORT_BACKEND_H
#define TARNIK_PC_PORT_BACKEND_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "pc/port_choice.h"
#include "platform.h"
#include "port_steps.h"

namespace pc {

struct PortFailure : std::runtime_error {
  // `spoils_run`: the lines may not have been driven as the program
  // believes, so the run must end as failed; false only for a failure to
  // give the device back after everything had gone out.
  explicit PortFailure(const std::string& line, bool spoils = true)
      : std::runtime_error(line), spoils_run(spoils) {}
  bool spoils_run;
};

// What the status register's other bits read: floating high.
constexpr std::uint8_t kStatusFloating = 0xBF;
constexpr std::uint8_t kStatusSdo = 0x40;

// The data register's lines.
constexpr std::uint8_t kDataSdi = 1;
constexpr std::uint8_t kDataSclk = 2;
constexpr std::uint8_t kDataMode = 4;

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual void write_data(std::uint8_t value) = 0;
  virtual std::uint8_t read_status() = 0;
  // The platform's exchange; by default one write or read per step.
  virtual std::size_t exchange(const PortStep* steps, std::size_t count, std::uint8_t* statuses) {
    return exchange_step_by_step(
        steps, count, statuses, [this](std::uint8_t value) { write_data(value); },
        [this] { return read_status(); });
  }
  virtual void flush() {}
  // Program end: queued writes out, the device given back. A failure here
  // is thrown like any other; the release still happens in the destructor.
  virtual void finish() = 0;
};

// The back ends, opened (found, claimed, set up) or thrown. `port_number`
// is 0 to 2 and `base` its legacy address.
std::unique_ptr<PortBackend> open_ppdev_at_base(std::uint16_t base);
std::unique_ptr<PortBackend> open_ppdev_path(int port_number, const std::string& device_path);
std::unique_ptr<PortBackend> open_ftdi(int port_number, const FtdiChoice& choice);
std::unique_ptr<PortBackend> open_gpiod(int port_number, const GpiodChoice& choice);

}  // namespace pc

#endif
