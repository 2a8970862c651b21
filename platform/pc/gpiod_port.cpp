/*
 * Drives four lines of one GPIO chip as a port back end, making its chip calls through a
 * replaceable GpioCalls object. open_gpiod chooses where those calls come from, builds the port
 * and starts it, so the caller gets either a port with its lines requested or a PortFailure. From
 * then on a data write or a status read is one chip call, and a negative errno from it is thrown
 * as a PortFailure. Nothing is queued here, so the inherited flush() has nothing to do.
 */
#include "pc/gpiod_port.h"

#include <cerrno>
#include <cstring>

#include "pc/port_backend.h"

namespace pc {
namespace {

std::function<std::unique_ptr<GpioCalls>()>& factory() {
  static std::function<std::unique_ptr<GpioCalls>()> the_factory;
  return the_factory;
}

class GpiodPort : public PortBackend {
 public:
  GpiodPort(std::string head, std::unique_ptr<GpioCalls> chip)
      : head_(std::move(head)), chip_(std::move(chip)) {}
  // Covers an end without finish(), such as start() throwing once the chip is open.
  ~GpiodPort() override {
    if (open_)
      chip_->close();
  }

  void start(const GpiodChoice& choice);

  void write_data(std::uint8_t value) override {
    // The order must match the outputs requested in start(). A value of 5 gives {1, 0, 1}: SDI and
    // MODE high, SCLK low.
    const int levels[3] = {(value & kDataSdi) != 0, (value & kDataSclk) != 0,
                           (value & kDataMode) != 0};
    const int result = chip_->set_outputs(levels);
    if (result < 0)
      transfer_failed("cannot set the lines", result);
  }

  std::uint8_t read_status() override {
    const int level = chip_->get_input();
    if (level < 0)
      transfer_failed("cannot read SDO", level);
    // SDO high gives 0xBF | 0x40 = 0xFF, SDO low gives 0xBF.
    return level != 0 ? kStatusFloating | kStatusSdo : kStatusFloating;
  }

  void finish() override {
    // Cleared before the close, so that the destructor does not close the chip a second time.
    open_ = false;
    chip_->close();
  }

 private:
  [[noreturn]] void transfer_failed(const char* doing, int result) {
    throw PortFailure(head_ + doing + ": " + std::strerror(-result) +
                      "; check the chip and run again");
  }

  std::string head_;
  std::unique_ptr<GpioCalls> chip_;
  bool open_ = false;
};

void GpiodPort::start(const GpiodChoice& choice) {
  // Throws every time, so each step below runs only when the checks before it passed.
  const auto refuse = [&](const std::string& why) { throw PortFailure(head_ + why); };
  const int opened = chip_->open_chip(choice.chip);
  if (opened == -ENOENT || opened == -ENODEV || opened == -ENOTTY)
    refuse("no such GPIO chip; list the chips with: gpiodetect");
  if (opened == -EACCES || opened == -EPERM) {
    refuse(
        "no permission to open the chip; join group gpio (usermod -aG gpio $USER) and log "
        "in again");
  }
  if (opened < 0)
    refuse(std::string("cannot open the chip: ") + std::strerror(-opened));
  // Set before the lines are checked and requested: a refusal from here on leaves the close to the
  // destructor.
  open_ = true;

  const LineMap& lines = choice.lines;
  const unsigned count = chip_->line_count();
  // Offsets count from 0, so a chip with 54 lines takes 0 to 53.
  for (const unsigned offset : {lines.sdi, lines.sclk, lines.mode, lines.sdo}) {
    if (offset >= count) {
      refuse("the chip has " + std::to_string(count) + " lines, no line " + std::to_string(offset) +
             "; list them with: gpioinfo " + choice.chip);
    }
  }
  const unsigned outputs[3] = {lines.sdi, lines.sclk, lines.mode};
  const int requested = chip_->request_lines(outputs, lines.sdo);
  if (requested == -EBUSY) {
    refuse("a line is in use by another program or driver; see which with: gpioinfo " +
           choice.chip);
  }
  if (requested < 0)
    refuse(std::string("cannot request the lines: ") + std::strerror(-requested));
}

}  // namespace

void set_gpio_calls_factory(std::function<std::unique_ptr<GpioCalls>()> new_factory) {
  factory() = std::move(new_factory);
}

std::unique_ptr<PortBackend> open_gpiod(int port_number, const GpiodChoice& choice) {
  const std::string head = "GPIO chip " + choice.chip + " (" + port_variable(port_number) + "): ";
  // An empty factory function selects libgpiod.
  std::unique_ptr<GpioCalls> chip = factory() ? factory()() : make_libgpiod_calls();
  if (!chip) {
    throw PortFailure(head +
                      "this program was built without libgpiod; install libgpiod-dev and build "
                      "it again");
  }
  auto port = std::make_unique<GpiodPort>(head, std::move(chip));
  port->start(choice);
  return port;
}

}  // namespace pc
