// The GPIO back end's calls, made of libgpiod 2.x itself (the second
// generation of its interface, with line requests and their settings;
// gpiod_lines_v1.cpp is the first).
#include <dirent.h>
#include <gpiod.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "pc/gpiod/gpiod_port.h"

namespace pc {
namespace {

constexpr char kConsumer[] = "tarnik";

// The library's objects, freed by their own calls.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* object) const { Free(object); }
};
using ChipInfo = std::unique_ptr<gpiod_chip_info, Freer<gpiod_chip_info, gpiod_chip_info_free>>;
using LineSettings =
    std::unique_ptr<gpiod_line_settings, Freer<gpiod_line_settings, gpiod_line_settings_free>>;
using LineConfig =
    std::unique_ptr<gpiod_line_config, Freer<gpiod_line_config, gpiod_line_config_free>>;
using RequestConfig =
    std::unique_ptr<gpiod_request_config, Freer<gpiod_request_config, gpiod_request_config_free>>;

int failed() {
  return -(errno != 0 ? errno : ENODEV);
}

// The N of "gpiochipN", for the listing's order.
unsigned long chip_number(const std::string& name) {
  return std::strtoul(name.c_str() + 8, nullptr, 10);
}

class Libgpiod : public GpioCalls {
 public:
  Libgpiod() = default;
  ~Libgpiod() override { close(); }
  Libgpiod(const Libgpiod&) = delete;
  Libgpiod& operator=(const Libgpiod&) = delete;

  // The chips are the GPIO character devices in /dev, as gpiodetect finds
  // them (this generation has no iterator of its own).
  int list_chips(std::vector<GpioChipInfo>& chips) override {
    DIR* dev = opendir("/dev");
    if (dev == nullptr)
      return failed();
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dev)) {
      const std::string name = entry->d_name;
      if (name.compare(0, 8, "gpiochip") == 0 && gpiod_is_gpiochip_device(("/dev/" + name).c_str()))
        names.push_back(name);
    }
    closedir(dev);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return chip_number(a) < chip_number(b);
    });
    for (const std::string& name : names) {
      errno = 0;
      gpiod_chip* chip = gpiod_chip_open(("/dev/" + name).c_str());
      if (chip == nullptr)
        return failed();
      const ChipInfo info(gpiod_chip_get_info(chip));
      gpiod_chip_close(chip);
      if (!info)
        return failed();
      chips.push_back(
          GpioChipInfo{gpiod_chip_info_get_name(info.get()), gpiod_chip_info_get_label(info.get()),
                       static_cast<unsigned>(gpiod_chip_info_get_num_lines(info.get()))});
    }
    return 0;
  }

  int open_chip(const std::string& path) override {
    errno = 0;
    chip_ = gpiod_chip_open(path.c_str());
    return chip_ == nullptr ? failed() : 0;
  }

  unsigned line_count() override {
    const ChipInfo info(gpiod_chip_get_info(chip_));
    return info ? static_cast<unsigned>(gpiod_chip_info_get_num_lines(info.get())) : 0;
  }

  // One request of all four lines: the outputs low, SDO an input pulled
  // down, so that no device reads a constant 0 (a kernel with this
  // interface, 5.10 on, takes the bias; a chip without pulls ignores it).
  int request_lines(const unsigned outputs[3], unsigned input) override {
    errno = 0;
    const LineSettings out(gpiod_line_settings_new());
    const LineSettings in(gpiod_line_settings_new());
    const LineConfig lines(gpiod_line_config_new());
    const RequestConfig request(gpiod_request_config_new());
    if (!out || !in || !lines || !request)
      return failed();
    for (int i = 0; i < 3; ++i)
      outputs_[i] = outputs[i];
    input_ = input;
    if (gpiod_line_settings_set_direction(out.get(), GPIOD_LINE_DIRECTION_OUTPUT) < 0 ||
        gpiod_line_settings_set_output_value(out.get(), GPIOD_LINE_VALUE_INACTIVE) < 0 ||
        gpiod_line_settings_set_direction(in.get(), GPIOD_LINE_DIRECTION_INPUT) < 0 ||
        gpiod_line_settings_set_bias(in.get(), GPIOD_LINE_BIAS_PULL_DOWN) < 0 ||
        gpiod_line_config_add_line_settings(lines.get(), outputs_, 3, out.get()) < 0 ||
        gpiod_line_config_add_line_settings(lines.get(), &input_, 1, in.get()) < 0)
      return failed();
    gpiod_request_config_set_consumer(request.get(), kConsumer);
    request_ = gpiod_chip_request_lines(chip_, request.get(), lines.get());
    if (request_ == nullptr)
      return failed();
    // The settings the park ends with, made now: every line an input, SDO
    // still pulled down (the park runs in a signal's handler too, where
    // nothing may be allocated).
    parked_.reset(gpiod_line_config_new());
    if (!parked_ || gpiod_line_settings_set_direction(out.get(), GPIOD_LINE_DIRECTION_INPUT) < 0 ||
        gpiod_line_config_add_line_settings(parked_.get(), outputs_, 3, out.get()) < 0 ||
        gpiod_line_config_add_line_settings(parked_.get(), &input_, 1, in.get()) < 0)
      return failed();
    return 0;
  }

  // Every step is tried, whichever fails (the lines made inputs even when
  // they could not be driven low); the first failure is returned.
  int park_lines(GpioParked& parked) override {
    const int low[3] = {0, 0, 0};
    int result = set_outputs(low) < 0 ? failed() : 0;
    parked.low = result == 0;
    gpiod_line_value read_back[3] = {GPIOD_LINE_VALUE_ACTIVE, GPIOD_LINE_VALUE_ACTIVE,
                                     GPIOD_LINE_VALUE_ACTIVE};
    errno = 0;
    if (gpiod_line_request_get_values_subset(request_, 3, outputs_, read_back) < 0) {
      const int read_failure = failed();
      result = result != 0 ? result : read_failure;
    }
    for (const gpiod_line_value value : read_back) {
      if (value != GPIOD_LINE_VALUE_INACTIVE && result == 0)
        result = -EIO;
    }
    errno = 0;
    if (gpiod_line_request_reconfigure_lines(request_, parked_.get()) < 0) {
      const int reconfigure_failure = failed();
      result = result != 0 ? result : reconfigure_failure;
    } else {
      parked.inputs = true;
    }
    return result;
  }

  int set_outputs(const int values[3]) override {
    gpiod_line_value levels[3];
    for (int i = 0; i < 3; ++i)
      levels[i] = values[i] != 0 ? GPIOD_LINE_VALUE_ACTIVE : GPIOD_LINE_VALUE_INACTIVE;
    errno = 0;
    return gpiod_line_request_set_values_subset(request_, 3, outputs_, levels) < 0 ? failed() : 0;
  }

  int get_input() override {
    errno = 0;
    const gpiod_line_value level = gpiod_line_request_get_value(request_, input_);
    if (level == GPIOD_LINE_VALUE_ERROR)
      return failed();
    return level == GPIOD_LINE_VALUE_ACTIVE ? 1 : 0;
  }

  void close() override {
    if (request_ != nullptr)
      gpiod_line_request_release(request_);
    request_ = nullptr;
    if (chip_ != nullptr)
      gpiod_chip_close(chip_);
    chip_ = nullptr;
  }

 private:
  gpiod_chip* chip_ = nullptr;
  gpiod_line_request* request_ = nullptr;
  LineConfig parked_;
  unsigned outputs_[3] = {};
  unsigned input_ = 0;
};

}  // namespace

std::unique_ptr<GpioCalls> make_libgpiod_calls() {
  return std::make_unique<Libgpiod>();
}

}  // namespace pc
