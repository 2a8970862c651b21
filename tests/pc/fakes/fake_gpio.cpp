/*
 * Answers the back end's GPIO calls from a GpioBus, which holds both the faults a test asks for
 * and the record of what was done. Lines must be requested before they are set or read, since the
 * request says which offset each value belongs to. Levels then reach the board by its own wiring,
 * so a wrong line choice shows up as wrong signals there.
 */
#include "fake_gpio.h"

#include <cerrno>
#include <cstdio>

#include "pc/real_time.h"

namespace fake {
namespace {

class FakeChip : public pc::GpioCalls {
 public:
  explicit FakeChip(GpioBus& bus) : bus_(bus) {}

  int list_chips(std::vector<pc::GpioChipInfo>& chips) override {
    if (bus_.open_result < 0)
      return bus_.open_result;
    chips.push_back(pc::GpioChipInfo{bus_.chip, bus_.label, bus_.line_count});
    return 0;
  }

  int open_chip(const std::string& path) override {
    if (bus_.open_result < 0)
      return bus_.open_result;
    return path == "/dev/" + bus_.chip ? 0 : -ENOENT;
  }
  unsigned line_count() override { return bus_.line_count; }

  int request_lines(const unsigned outputs[3], unsigned input) override {
    if (bus_.request_result < 0)
      return bus_.request_result;
    for (int i = 0; i < 3; ++i)
      bus_.outputs[i] = outputs[i];
    bus_.input = input;
    bus_.requested = true;
    return 0;
  }

  int set_outputs(const int values[3]) override {
    if (failing())
      return -EIO;
    // The board sees the lines by where they are wired, not by the
    // order the back end gives them in.
    int levels[64] = {};
    for (int i = 0; i < 3; ++i) {
      // The remainder keeps any offset inside the array. With sclk wired to 27 and 27 requested
      // first, values 1, 0, 0 give the board 2, sclk alone high.
      levels[bus_.outputs[i] % 64] = values[i];
      bus_.levels[i] = values[i];
    }
    const pc::LineMap& w = bus_.wiring;
    const int lines = levels[w.sdi % 64] | levels[w.sclk % 64] << 1 | levels[w.mode % 64] << 2;
    if (bus_.board != nullptr)
      bus_.board->data_written(static_cast<std::uint8_t>(lines), pc::input_clocks_now());
    return 0;
  }

  int get_input() override {
    if (failing())
      return -EIO;
    if (bus_.board == nullptr || bus_.input != bus_.wiring.sdo)
      return 1;  // nothing drives this line: it floats high
    return (bus_.board->status(pc::input_clocks_now()) & 0x40) != 0;
  }

  int park_lines(pc::GpioParked& parked) override {
    if (bus_.park_result < 0)
      return bus_.park_result;
    // Every step tried, as libgpiod's adapters do: made inputs even when
    // they could not be set low.
    const int low[3] = {0, 0, 0};
    // This counts as a transfer, so fail_after can strike here too; its error is returned only
    // after the lines are let go.
    const int set = set_outputs(low);
    parked.low = set == 0;
    if (set == 0 && bus_.stuck_high)
      return -EIO;
    bus_.outputs_let_go = true;
    parked.inputs = true;
    if (set < 0)
      return set;
    if (bus_.report_park)
      std::fprintf(stderr, "fake gpio: parked low as inputs\n");
    return 0;
  }

  void close() override { bus_.closed = true; }

 private:
  bool failing() {
    // Compared before counting: fail_after 2 lets two transfers through and fails the third.
    // Failed ones are counted as well.
    const bool fail = bus_.fail_after >= 0 && bus_.transfers >= bus_.fail_after;
    ++bus_.transfers;
    return fail;
  }

  GpioBus& bus_;
};

}  // namespace

FakeGpio::FakeGpio(GpioBus& bus) {
  pc::set_gpio_calls_factory([&bus] { return std::make_unique<FakeChip>(bus); });
}

FakeGpio::~FakeGpio() {
  pc::set_gpio_calls_factory(nullptr);
}

}  // namespace fake
