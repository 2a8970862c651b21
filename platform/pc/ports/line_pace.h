// Line states no shorter than the run's pin rate allows, for a back end
// that sets each with a call of its own (ppdev, GPIO lines): a change of
// the lines, or a sample of SDO, waits until the state before has lasted
// its time. At the most rate nothing waits: a port call takes about a
// microsecond already, as an ISA port's write did.
#ifndef TARNIK_PC_LINE_PACE_H
#define TARNIK_PC_LINE_PACE_H

#include <cstdint>
#include <string>

#include "pc/real_time.h"
#include "pin_rate.h"

namespace pc {

class LinePace {
 public:
  // At the run's rate (the port table has refused a TARNIK_PIN_RATE that
  // holds no rate before any back end opens).
  LinePace() {
    std::uint32_t rate = kPinRateMax;
    std::string unused;
    pin_rate_for_run(rate, unused);
    // One clock more: the state's start is known to within one.
    clocks_ = line_state_clocks(rate) == 0 ? 0 : line_state_clocks(rate) + 1;
  }

  // Before a change of the lines and before a sample: the state on the
  // lines has lasted its time. A sample is taken at the end of its state.
  void await_state_end() const {
    if (clocks_ != 0 && changed_)
      wait_for_real_time(state_start_ + clocks_);
  }
  // After a change of the lines: the next state begins.
  void changed() {
    if (clocks_ == 0)
      return;
    state_start_ = input_clocks_now();
    changed_ = true;
  }

 private:
  std::uint64_t clocks_ = 0;
  std::uint64_t state_start_ = 0;
  bool changed_ = false;
};

}  // namespace pc

#endif
