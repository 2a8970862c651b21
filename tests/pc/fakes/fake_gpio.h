// A fake GPIO chip in place of libgpiod's calls, with a virtual TARNIK on
// four of its lines, on the real clock.
#ifndef TARNIK_TESTS_FAKE_GPIO_H
#define TARNIK_TESTS_FAKE_GPIO_H

#include <memory>
#include <string>

#include "pc/gpiod/gpiod_port.h"
#include "pc/ports/port_choice_keys.h"
#include "sim/board.h"

namespace fake {

struct GpioBus {
  std::string chip = "gpiochip0";
  std::string label = "pinctrl-bcm2711";
  unsigned line_count = 28;
  sim::TarnikBoard* board = nullptr;
  pc::LineMap wiring = {17, 27, 22, 23};
  int open_result = 0;     // a negative errno for open_chip
  int request_result = 0;  // a negative errno for request_lines
  long fail_after = -1;    // sets and gets after this many fail with EIO

  int park_result = 0;      // a negative errno for park_lines
  bool stuck_high = false;  // an output reads back high whatever is set
  // A park then says on the error stream what it left, for a death test to
  // see: "fake gpio: parked low as inputs".
  bool report_park = false;

  bool requested = false;
  int levels[3] = {};           // what sdi, sclk and mode were last set to
  bool outputs_let_go = false;  // made inputs by park_lines
  bool closed = false;
  unsigned outputs[3] = {};
  unsigned input = 0;
  long transfers = 0;
};

class FakeGpio {
 public:
  explicit FakeGpio(GpioBus& bus);
  ~FakeGpio();
  FakeGpio(const FakeGpio&) = delete;
  FakeGpio& operator=(const FakeGpio&) = delete;
};

}  // namespace fake

#endif
