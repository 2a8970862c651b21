#include "trk_port.h"

#include "platform.h"
#include "tarnik.h"

std::FILE* DEBUG_FILE = nullptr;
std::uint8_t TRK_pins = 0;

void TRK_SETPIN(std::uint8_t pins, std::uint8_t value) {
  if (value != 0) {
    TRK_pins = static_cast<std::uint8_t>(TRK_pins | pins);
  } else {
    TRK_pins = static_cast<std::uint8_t>(TRK_pins & ~pins);
  }
  port_write(TRK_ACTIVE->outport, TRK_pins);
  // A failed trace write is ignored: the run goes on.
  if (DEBUG_FILE != nullptr)
    std::fprintf(DEBUG_FILE, "%x\n", TRK_pins);
}

std::uint8_t TRK_SDO() {
  return (port_read(TRK_ACTIVE->inport) & SDO) != 0 ? 1 : 0;
}

void TRK_ENABLE() {
  TRK_SETPIN(SDI | SCLK | MODE, 0);
}

void TRK_DISABLE() {
  TRK_SETPIN(SDI | SCLK | MODE, 0);
}
