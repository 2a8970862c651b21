// The GPIO back end's calls, made of libgpiod 1.6 itself (the first
// generation of its interface; gpiod_lines_v2.cpp is the second).
#include <gpiod.h>

#include <cerrno>

#include "pc/gpiod/gpiod_port.h"

namespace pc {
namespace {

constexpr char kConsumer[] = "tarnik";

class Libgpiod : public GpioCalls {
 public:
  Libgpiod() = default;
  ~Libgpiod() override { close(); }
  Libgpiod(const Libgpiod&) = delete;
  Libgpiod& operator=(const Libgpiod&) = delete;

  int list_chips(std::vector<GpioChipInfo>& chips) override {
    errno = 0;
    gpiod_chip_iter* iter = gpiod_chip_iter_new();
    if (iter == nullptr)
      return -(errno != 0 ? errno : ENODEV);
    for (gpiod_chip* chip = gpiod_chip_iter_next(iter); chip != nullptr;
         chip = gpiod_chip_iter_next(iter)) {
      chips.push_back(
          GpioChipInfo{gpiod_chip_name(chip), gpiod_chip_label(chip), gpiod_chip_num_lines(chip)});
    }
    gpiod_chip_iter_free(iter);
    return 0;
  }

  int open_chip(const std::string& path) override {
    errno = 0;
    chip_ = gpiod_chip_open(path.c_str());
    return chip_ == nullptr ? -(errno != 0 ? errno : ENODEV) : 0;
  }

  unsigned line_count() override { return gpiod_chip_num_lines(chip_); }

  int request_lines(const unsigned outputs[3], unsigned input) override {
    if (gpiod_chip_get_lines(chip_, const_cast<unsigned*>(outputs), 3, &outputs_) < 0)
      return -errno;
    const int low[3] = {0, 0, 0};
    if (gpiod_line_request_bulk_output(&outputs_, kConsumer, low) < 0)
      return -errno;
    outputs_requested_ = true;
    input_ = gpiod_chip_get_line(chip_, input);
    if (input_ == nullptr)
      return -errno;
    // SDO pulled down, so that no device reads a constant 0. A kernel
    // before 5.5 knows no bias and refuses the flag: then SDO is a plain
    // input, and only a resistor on the board pulls it.
    const gpiod_line_request_config pulled_down = {kConsumer, GPIOD_LINE_REQUEST_DIRECTION_INPUT,
                                                   GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN};
    if (gpiod_line_request(input_, &pulled_down, 0) == 0)
      return 0;
    if (errno == EINVAL && gpiod_line_request_input(input_, kConsumer) == 0)
      return 0;
    input_ = nullptr;
    return -errno;
  }

  int set_outputs(const int values[3]) override {
    return gpiod_line_set_value_bulk(&outputs_, values) < 0 ? -errno : 0;
  }

  int get_input() override {
    const int level = gpiod_line_get_value(input_);
    return level < 0 ? -errno : level;
  }

  // Every step is tried, whichever fails (the lines made inputs even when
  // they could not be driven low); the first failure is returned.
  int park_lines(GpioParked& parked) override {
    const int low[3] = {0, 0, 0};
    int read_back[3] = {1, 1, 1};
    int result = gpiod_line_set_value_bulk(&outputs_, low) < 0 ? -errno : 0;
    parked.low = result == 0;
    if (gpiod_line_get_value_bulk(&outputs_, read_back) < 0 && result == 0)
      result = -errno;
    if ((read_back[0] != 0 || read_back[1] != 0 || read_back[2] != 0) && result == 0)
      result = -EIO;
    if (gpiod_line_set_direction_input_bulk(&outputs_) < 0) {
      if (result == 0)
        result = -errno;
    } else {
      parked.inputs = true;
    }
    return result;
  }

  void close() override {
    if (input_ != nullptr)
      gpiod_line_release(input_);
    input_ = nullptr;
    if (outputs_requested_)
      gpiod_line_release_bulk(&outputs_);
    outputs_requested_ = false;
    if (chip_ != nullptr)
      gpiod_chip_close(chip_);
    chip_ = nullptr;
  }

 private:
  gpiod_chip* chip_ = nullptr;
  gpiod_line_bulk outputs_{};
  bool outputs_requested_ = false;
  gpiod_line* input_ = nullptr;
};

}  // namespace

std::unique_ptr<GpioCalls> make_libgpiod_calls() {
  return std::make_unique<Libgpiod>();
}

}  // namespace pc
