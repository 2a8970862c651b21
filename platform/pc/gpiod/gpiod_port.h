// The GPIO back end: four lines of a GPIO chip through libgpiod (1.6 or
// 2.x): SDI, SCLK and MODE requested as outputs, SDO as an input.
// A data-register write sets the three outputs in one call; a status read
// reads SDO. At every end the outputs are driven low, read back and made
// inputs before the lines are released.
#ifndef TARNIK_PC_GPIOD_PORT_H
#define TARNIK_PC_GPIOD_PORT_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/ports/port_choice_keys.h"

namespace pc {

// One chip as a listing shows it.
struct GpioChipInfo {
  std::string name;   // "gpiochip0"
  std::string label;  // the driver's: "pinctrl-bcm2711"
  unsigned lines;
};

// What a park of the lines got done.
struct GpioParked {
  bool low = false;     // the outputs were set low
  bool inputs = false;  // the outputs were made inputs
};

// The calls the back end makes of libgpiod, one for one, made by the
// adapter of the library's generation (gpiod_lines_v1.cpp for 1.6,
// gpiod_lines_v2.cpp for 2.x); tests put a fake chip in their place.
// Results are 0 (or a value) on success, a negative errno on failure.
class GpioCalls {
 public:
  virtual ~GpioCalls() = default;
  // Every GPIO chip on the system, before any open_chip; a negative errno
  // when they can't be listed.
  virtual int list_chips(std::vector<GpioChipInfo>& chips) = 0;
  // The chip whose character device `path` is ("/dev/gpiochip0").
  virtual int open_chip(const std::string& path) = 0;
  virtual unsigned line_count() = 0;
  // Outputs (sdi, sclk, mode) start low; the input (SDO) is pulled down
  // where the kernel takes a bias.
  virtual int request_lines(const unsigned outputs[3], unsigned input) = 0;
  virtual int set_outputs(const int values[3]) = 0;
  virtual int get_input() = 0;  // 0 or 1
  // The end of a run: the three outputs driven low and read back, then
  // made inputs (still requested until close), every step tried whichever
  // fails; `parked` says which worked. The first failure is returned, -EIO
  // when one did not read back low.
  virtual int park_lines(GpioParked& parked) = 0;
  virtual void close() = 0;
};

// What the GPIO back end's keys chose: gpiod:chip=NAME,sdi=N,...
struct GpiodChoice {
  std::string chip;  // a name, number or label, or a GPIO character device's path
  LineMap lines;
};

// Whether `chip` may name a chip: a name (gpiochipN), a number, a label
// (printable, no '/'), or a path that is a GPIO character device (which
// takes a look at the file, never an open). False with `why` otherwise.
bool acceptable_chip(const std::string& chip, std::string& why);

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
