#include "trk_port.h"

#include <deque>
#include <memory>
#include <utility>

#include "platform.h"
#include "port_steps.h"
#include "tarnik.h"
#include "trk_contract.h"

std::FILE* DEBUG_FILE = nullptr;
std::uint8_t TRK_pins = 0;

namespace {

// A later exchange on its way, and the pin trace behind it.
struct Later {
  Later(TRK_EXCHANGE sent, TRK_EXCHANGE::Done told)
      : exchange(std::move(sent)), done(std::move(told)) {}
  TRK_EXCHANGE exchange;
  TRK_EXCHANGE::Done done;
  bool back = false;
  std::string trace;         // its own lines, once it is back
  std::string traced_after;  // those of what came after it, up to the next one
};

std::deque<std::unique_ptr<Later>>& on_the_way() {
  static std::deque<std::unique_ptr<Later>> the_exchanges;
  return the_exchanges;
}

// A failed trace write is ignored: the run goes on. While a later exchange
// is on its way, what follows it is held back behind it.
void trace_text(const std::string& text) {
  if (DEBUG_FILE == nullptr || text.empty())
    return;
  if (on_the_way().empty())
    std::fputs(text.c_str(), DEBUG_FILE);
  else
    on_the_way().back()->traced_after += text;
}

// A pin trace line: the lines as a write leaves them, in hex.
struct PinsLine {
  explicit PinsLine(std::uint8_t pins) { std::snprintf(text, sizeof text, "%x\n", pins); }
  char text[8];
};

}  // namespace

void TRK_SETPIN(std::uint8_t pins, std::uint8_t value) {
  if (value != 0) {
    TRK_pins = static_cast<std::uint8_t>(TRK_pins | pins);
  } else {
    TRK_pins = static_cast<std::uint8_t>(TRK_pins & ~pins);
  }
  port_write(TRK_ACTIVE->outport, TRK_pins);
  if (DEBUG_FILE != nullptr)
    trace_text(PinsLine(TRK_pins).text);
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

// The platform's one exchange, its results in at once.
bool TRK_EXCHANGE::run() {
  std::size_t done = 0;
  port_exchange_later(
      TRK_ACTIVE->outport, TRK_ACTIVE->inport, steps_.data(), steps_.size(), statuses_.data(),
      [](void* context, std::size_t steps_done) {
        *static_cast<std::size_t*>(context) = steps_done;
      },
      &done);
  port_settle();
  for (std::size_t i = 0; i < done; ++i) {
    if (steps_[i].kind == PortStepKind::write)
      TRK_pins = steps_[i].value;
  }
  const bool stopped = stopped_at(done);
  trace_text(trace_of(done, stopped));
  return !stopped;
}

// Only a read can end it early, and that read is the last one taken.
bool TRK_EXCHANGE::stopped_at(std::size_t done) const {
  if (done == 0 || steps_[done - 1].kind == PortStepKind::write)
    return false;
  std::size_t samples_taken = 0;
  for (std::size_t i = 0; i < done; ++i) {
    if (steps_[i].kind != PortStepKind::write)
      ++samples_taken;
  }
  return ends_exchange(steps_[done - 1], statuses_[samples_taken - 1]);
}

std::string TRK_EXCHANGE::trace_of(std::size_t done, bool stopped) const {
  std::string text;
  if (DEBUG_FILE == nullptr)
    return text;
  std::size_t line = 0;
  for (std::size_t i = 0; i < done; ++i) {
    for (; line < trace_lines_.size() && trace_lines_[line].before_step == i; ++line)
      text += trace_lines_[line].text;
    if (steps_[i].kind == PortStepKind::write)
      text += PinsLine(steps_[i].value).text;
  }
  // The lines behind a read that ended the exchange are never reached.
  for (; !stopped && line < trace_lines_.size(); ++line)
    text += trace_lines_[line].text;
  return text;
}

// The platform hands a later exchange back: its result told, then the pin
// trace of every exchange back so far, oldest first, with what followed it.
void TRK_EXCHANGE::hand_back(void* context, std::size_t done) {
  Later& later = *static_cast<Later*>(context);
  const bool whole = !later.exchange.stopped_at(done);
  later.trace = later.exchange.trace_of(done, !whole);
  later.back = true;
  later.done(later.exchange, whole);
  while (!on_the_way().empty() && on_the_way().front()->back) {
    const std::unique_ptr<Later> oldest = std::move(on_the_way().front());
    on_the_way().pop_front();
    if (DEBUG_FILE != nullptr) {
      std::fputs(oldest->trace.c_str(), DEBUG_FILE);
      std::fputs(oldest->traced_after.c_str(), DEBUG_FILE);
    }
  }
}

void TRK_EXCHANGE::run_later(TRK_EXCHANGE exchange, Done done) {
  std::uint8_t lines = TRK_pins;
  bool ends_alike = true;
  for (const PortStep& step : exchange.steps_) {
    if (step.kind == PortStepKind::write)
      lines = step.value;
    else if (step.kind == PortStepKind::sample_or_stop)
      ends_alike = ends_alike && lines == exchange.pins_;
  }
  TRK_CONTRACT(ends_alike, "a later exchange ends with the lines where any stop leaves them");
  on_the_way().push_back(std::make_unique<Later>(std::move(exchange), std::move(done)));
  TRK_EXCHANGE& sent = on_the_way().back()->exchange;
  TRK_pins = sent.pins_;
  port_exchange_later(TRK_ACTIVE->outport, TRK_ACTIVE->inport, sent.steps_.data(),
                      sent.steps_.size(), sent.statuses_.data(), hand_back,
                      on_the_way().back().get());
}

void TRK_EXCHANGE::settle() {
  if (!on_the_way().empty())
    port_settle();
}
