// The FTDI back end in a program built without libftdi1: choosing it gets
// the one line that says so.
#include "pc/ftdi/ftdi_port.h"

namespace pc {

std::unique_ptr<FtdiCalls> make_libftdi_calls() {
  return nullptr;
}

}  // namespace pc
