// The GPIO back end: four lines of a GPIO chip through libgpiod (the 1.6
// interface): SDI, SCLK and MODE requested as outputs, SDO as an input.
// A data-register write sets the three outputs in one call; a status read
// reads SDO.
#ifndef TARNIK_PC_GPIOD_PORT_H
#define TARNIK_PC_GPIOD_PORT_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/port_choice_keys.h"

namespace pc {

// The calls the back end makes of libgpiod, one for one; tests put a fake
// chip in their place. Results are 0 (or a value) on success, a negative
// errno on failure.
// One chip as a listing shows it.
struct GpioChipInfo {
  std::string name;   // "gpiochip0"
  std::string label;  // the driver's: "pinctrl-bcm2711"
  unsigned lines;
};

class GpioCalls {
 public:
  virtual ~GpioCalls() = default;
  // Every GPIO chip on the system, before any open_chip; a negative errno
  // when they can't be listed.
  virtual int list_chips(std::vector<GpioChipInfo>& chips) = 0;
  virtual int open_chip(const std::string& name) = 0;  // a name, number, path or label
  virtual unsigned line_count() = 0;
  // Outputs (sdi, sclk, mode) start low.
  virtual int request_lines(const unsigned outputs[3], unsigned input) = 0;
  virtual int set_outputs(const int values[3]) = 0;
  virtual int get_input() = 0;  // 0 or 1
  virtual void close() = 0;
};

// What the GPIO back end's keys chose: gpiod:chip=NAME,sdi=N,...
struct GpiodChoice {
  std::string chip;
  LineMap lines;
};

class PortBackend;

// The chip opened and its four lines requested; thrown as a PortFailure
// naming `chosen_by` (a port's variable, --port) when they can't be.
std::unique_ptr<PortBackend> open_gpiod(const std::string& chosen_by, const GpiodChoice& choice);

// libgpiod itself; null when the program was built without it.
std::unique_ptr<GpioCalls> make_libgpiod_calls();

// Where the back end gets its calls from; tests set a fake chip. An empty
// function restores libgpiod.
void set_gpio_calls_factory(std::function<std::unique_ptr<GpioCalls>()> factory);

}  // namespace pc

#endif
