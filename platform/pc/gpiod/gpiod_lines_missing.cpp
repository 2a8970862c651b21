// The GPIO back end in a program built without libgpiod: choosing it gets
// the one line that says so.
#include "pc/gpiod/gpiod_port.h"

namespace pc {

std::unique_ptr<GpioCalls> make_libgpiod_calls() {
  return nullptr;
}

}  // namespace pc
