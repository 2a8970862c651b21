#include "trk_port.h"

#include "platform.h"
#include "port_steps.h"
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

TRK_EXCHANGE::TRK_EXCHANGE() : pins_(TRK_pins) {}

void TRK_EXCHANGE::setpin(std::uint8_t pins, std::uint8_t value) {
  pins_ = static_cast<std::uint8_t>(value != 0 ? pins_ | pins : pins_ & ~pins);
  steps_.push_back(PortStep{PortStepKind::write, pins_});
}

void TRK_EXCHANGE::sample() {
  steps_.push_back(PortStep{PortStepKind::sample, 0});
  statuses_.push_back(0);
}

void TRK_EXCHANGE::sample_or_stop(std::uint8_t expected) {
  steps_.push_back(PortStep{PortStepKind::sample_or_stop, expected});
  statuses_.push_back(0);
}

void TRK_EXCHANGE::trace(const char* line) {
  trace_lines_.push_back(TraceLine{steps_.size(), line});
}

bool TRK_EXCHANGE::run() {
  const std::size_t done = port_exchange(TRK_ACTIVE->outport, TRK_ACTIVE->inport, steps_.data(),
                                         steps_.size(), statuses_.data());
  std::size_t samples_taken = 0;
  for (std::size_t i = 0; i < done; ++i) {
    if (steps_[i].kind == PortStepKind::write)
      TRK_pins = steps_[i].value;
    else
      ++samples_taken;
  }
  // Only a read can end it early, and that read is the last one taken.
  const bool stopped = done > 0 && steps_[done - 1].kind != PortStepKind::write &&
                       ends_exchange(steps_[done - 1], statuses_[samples_taken - 1]);
  write_trace(done, stopped);
  return !stopped;
}

void TRK_EXCHANGE::write_trace(std::size_t done, bool stopped) const {
  if (DEBUG_FILE == nullptr)
    return;
  std::size_t line = 0;
  for (std::size_t i = 0; i < done; ++i) {
    for (; line < trace_lines_.size() && trace_lines_[line].before_step == i; ++line)
      std::fputs(trace_lines_[line].text, DEBUG_FILE);
    if (steps_[i].kind == PortStepKind::write)
      std::fprintf(DEBUG_FILE, "%x\n", steps_[i].value);
  }
  // The lines behind a read that ended the exchange are never reached.
  for (; !stopped && line < trace_lines_.size(); ++line)
    std::fputs(trace_lines_[line].text, DEBUG_FILE);
}
