#include "pc/gpiod/gpiod_port.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "pc/ports/backend_skeleton.h"
#include "pc/ports/line_pace.h"
#include "pc/ports/port_backend.h"
#include "pc/ports/port_choice_keys.h"
#include "quoted_text.h"

namespace pc {
namespace {

CallsFactory<GpioCalls>& gpio_calls() {
  static CallsFactory<GpioCalls> calls(
      make_libgpiod_calls,
      "this program was built without libgpiod; install libgpiod-dev and build it again");
  return calls;
}

// A chip's number: at most six digits, as the kernel's numbering goes.
bool chip_number(const std::string& text) {
  return !text.empty() && text.size() <= 6 && all_digits(text);
}

// The device file of a chip named by its number or name; empty for a
// label.
std::string device_path(const std::string& chip) {
  if (chip_number(chip))
    return "/dev/gpiochip" + chip;
  if (starts_with(chip, "gpiochip") && chip_number(chip.substr(8)))
    return "/dev/" + chip;
  if (chip.find('/') != std::string::npos)
    return chip;
  return "";
}

// Whether `path` is a GPIO chip's character device, as the kernel tells
// it: a character device whose class in /sys is the GPIO bus.
bool gpio_character_device(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
    return false;
  const std::string subsystem = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                                std::to_string(minor(st.st_rdev)) + "/subsystem";
  char resolved[PATH_MAX];
  return realpath(subsystem.c_str(), resolved) != nullptr &&
         std::strcmp(resolved, "/sys/bus/gpio") == 0;
}

// A label as a chip's driver gives it: printable, no '/', and no longer
// than the kernel keeps (31 characters).
bool label_form(const std::string& text) {
  if (text.empty() || text.size() > 31)
    return false;
  for (const char c : text) {
    if (c <= ' ' || c > '~' || c == '/')
      return false;
  }
  return true;
}

class GpiodPort : public HeldDevice<GpioCalls> {
 public:
  GpiodPort(std::string head, std::unique_ptr<GpioCalls> chip)
      : HeldDevice(std::move(head), std::move(chip)) {}

  void start(const GpiodChoice& choice);

  void write_data(std::uint8_t value) override {
    const int levels[3] = {(value & kDataSdi) != 0, (value & kDataSclk) != 0,
                           (value & kDataMode) != 0};
    pace_.await_state_end();
    const int result = chip_->set_outputs(levels);
    if (result < 0)
      transfer_failed("cannot set the lines", result);
    pace_.changed();
    driven_ = value & (kDataSdi | kDataSclk | kDataMode);
  }

  std::uint8_t read_status() override {
    pace_.await_state_end();
    const int level = chip_->get_input();
    if (level < 0)
      transfer_failed("cannot read SDO", level);
    return level != 0 ? kStatusFloating | kStatusSdo : kStatusFloating;
  }

  void park() override {
    GpioParked done;
    pace_.await_state_end();
    const int parked = chip_->park_lines(done);
    // An output that read back high leaves its level unknown.
    if (done.low)
      driven_ = parked == -EIO ? kLevelsUnknown : 0;
    let_go_ = done.inputs;
    if (parked == -EIO) {
      throw PortFailure(head_ +
                        "the lines did not go low at the end; check the chip before touching the "
                        "board");
    }
    if (parked < 0)
      transfer_failed("cannot park the lines", parked);
  }

  // Lines made inputs drive nothing, whatever they were left at.
  std::string lines_left_driven() const override {
    return let_go_ ? "" : lines_still_driven(head_, driven_, "the chip");
  }

 protected:
  void release() override { give_back(); }

 private:
  [[noreturn]] void transfer_failed(const char* doing, int result) {
    throw PortFailure(head_ + doing + ": " + std::strerror(-result) +
                      "; check the chip and run again");
  }

  // The outputs' levels as last set (they start low), unknown once a park
  // found one that did not read back low.
  int driven_ = 0;
  LinePace pace_;        // each line state as long as the run's pin rate asks
  bool let_go_ = false;  // the park made them inputs
};

void GpiodPort::start(const GpiodChoice& choice) {
  const auto refuse = [&](const std::string& why) { throw PortFailure(head_ + why); };
  const auto refuse_open = [&](int result) {
    if (result == -ENOENT || result == -ENODEV || result == -ENOTTY)
      refuse("no such GPIO chip; list the chips with: gpiodetect (apt install gpiod)");
    if (result == -EACCES || result == -EPERM) {
      refuse(
          "no permission to open the chip; join group gpio (usermod -aG gpio $USER) and log "
          "in again");
    }
    refuse(std::string("cannot open the chip: ") + std::strerror(-result));
  };
  // A label is looked up among the chips; a name or number is its device
  // file. Nothing else is ever opened.
  std::string path = device_path(choice.chip);
  if (path.empty()) {
    std::vector<GpioChipInfo> chips;
    const int listed = chip_->list_chips(chips);
    if (listed < 0)
      refuse_open(listed);
    // Two chips with one label: which one is meant can't be told.
    std::vector<std::string> labelled;
    for (const GpioChipInfo& info : chips) {
      if (info.label == choice.chip)
        labelled.push_back("/dev/" + info.name);
    }
    if (labelled.empty())
      refuse("no such GPIO chip; list the chips with: gpiodetect (apt install gpiod)");
    if (labelled.size() > 1) {
      std::string paths;
      for (const std::string& each : labelled)
        paths += (paths.empty() ? "" : ", ") + each;
      refuse(std::to_string(labelled.size()) + " GPIO chips labelled " + quoted_text(choice.chip) +
             " (" + paths + "); name one by its path");
    }
    path = labelled.front();
  }
  const int opened = chip_->open_chip(path);
  if (opened < 0)
    refuse_open(opened);
  mark_open();
  set_opened(path + ", " + line_keys(choice.lines));
  set_identity({"", "", path, ""});

  const LineMap& lines = choice.lines;
  const unsigned count = chip_->line_count();
  for (const unsigned offset : {lines.sdi, lines.sclk, lines.mode, lines.sdo}) {
    if (offset >= count) {
      refuse("the chip has " + std::to_string(count) + " lines, no line " + std::to_string(offset) +
             "; list them with: gpioinfo " + choice.chip);
    }
  }
  const unsigned outputs[3] = {lines.sdi, lines.sclk, lines.mode};
  const int requested = chip_->request_lines(outputs, lines.sdo);
  if (requested == -EBUSY) {
    refuse("a line is in use by another program or driver; see which with: gpioinfo " +
           choice.chip);
  }
  if (requested == -ENOTTY) {
    // libgpiod 2.x asks in the interface of Linux 5.10 and later.
    refuse(
        "the kernel does not know the line requests of this libgpiod; Linux 5.10 or later "
        "does");
  }
  if (requested < 0)
    refuse(std::string("cannot request the lines: ") + std::strerror(-requested));
}

}  // namespace

bool acceptable_chip(const std::string& chip, std::string& why) {
  const std::string path = device_path(chip);
  if (path.empty() ? label_form(chip) : path != chip || gpio_character_device(path))
    return true;
  why = "chip=" + quoted_text(chip) +
        (path.empty() ? " is not a GPIO chip's name, number or label"
                      : " is not a GPIO chip's character device");
  return false;
}

void set_gpio_calls_factory(std::function<std::unique_ptr<GpioCalls>()> new_factory) {
  gpio_calls().set(std::move(new_factory));
}

std::unique_ptr<PortBackend> open_gpiod(const std::string& chosen_by, const GpiodChoice& choice) {
  const std::string head = "GPIO chip " + choice.chip + " (" + chosen_by + "): ";
  std::unique_ptr<GpioCalls> chip = gpio_calls().make_or_refuse(head);
  auto port = std::make_unique<GpiodPort>(head, std::move(chip));
  port->start(choice);
  return port;
}

namespace {

// Highest GPIO line offset taken: far above any chip's line count, low
// enough that the number can't wrap.
constexpr unsigned long kMaxGpioOffset = 65535;

class GpiodOpener : public PortOpener {
 public:
  explicit GpiodOpener(GpiodChoice choice) : choice_(std::move(choice)) {}
  std::unique_ptr<PortBackend> open(int, const std::string& chosen_by) const override {
    return open_gpiod(chosen_by, choice_);
  }
  std::string describe() const override {
    return choice_.chip + " lines=" + describe_lines(choice_.lines);
  }

 private:
  GpiodChoice choice_;
};

std::unique_ptr<PortOpener> parse_gpiod(const std::string&, const std::string& rest,
                                        std::string& why) {
  std::vector<KeyValue> options;
  if (!split_options(rest, options, why))
    return nullptr;
  GpiodChoice gpiod;
  std::set<std::string> given;
  for (const KeyValue& option : options) {
    if (take_line(option, kMaxGpioOffset, "line offset", gpiod.lines, why)) {
      if (!why.empty())
        return nullptr;
    } else if (option.key == "chip") {
      if (!acceptable_chip(option.value, why))
        return nullptr;
      gpiod.chip = option.value;
    } else {
      why = "unknown key " + quoted_text(option.key) + " for gpiod";
      return nullptr;
    }
    given.insert(option.key);
  }
  for (const char* key : {"chip", "sdi", "sclk", "mode", "sdo"}) {
    if (given.count(key) == 0) {
      why = std::string("gpiod needs ") + key + "=";
      return nullptr;
    }
  }
  if (!lines_distinct(gpiod.lines, why))
    return nullptr;
  return std::make_unique<GpiodOpener>(std::move(gpiod));
}

// GPIO lines by chip and offset.
std::vector<std::string> gpiod_adapter_names(const std::string& value) {
  std::string chip;
  std::vector<std::string> lines;
  for (const KeyValue& option : keys_after_colon(value)) {
    if (option.key == "chip")
      chip = option.value;
    else if (option.key == "sdi" || option.key == "sclk" || option.key == "mode" ||
             option.key == "sdo")
      lines.push_back(option.value);
  }
  std::vector<std::string> names;
  for (const std::string& line : lines)
    names.push_back("GPIO " + chip + " line " + line);
  // The chip by what it is, whatever names it (its name, number, label or
  // a path to its device file): its device number.
  std::string path = device_path(chip);
  if (path.empty()) {
    std::unique_ptr<GpioCalls> calls = gpio_calls().make();
    std::vector<GpioChipInfo> chips;
    if (calls && calls->list_chips(chips) >= 0) {
      for (const GpioChipInfo& info : chips) {
        if (info.label != chip)
          continue;
        if (!path.empty()) {
          path.clear();  // two chips with one label: a run refuses it
          break;
        }
        path = "/dev/" + info.name;
      }
    }
  }
  struct stat st {};
  if (!path.empty() && gpio_character_device(path) && stat(path.c_str(), &st) == 0) {
    const std::string device =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    for (const std::string& line : lines)
      names.push_back("GPIO chip device " + device + " line " + line);
  }
  return names;
}

PortListing list_gpiod() {
  PortListing listing;
  std::unique_ptr<GpioCalls> chip = gpio_calls().make();
  if (!chip) {
    listing.note = gpio_calls().built_without();
    return listing;
  }
  std::vector<GpioChipInfo> chips;
  const int result = chip->list_chips(chips);
  if (result == -EACCES || result == -EPERM) {
    listing.note =
        "no permission to open the GPIO chips; join group gpio (usermod -aG gpio $USER) and log "
        "in again";
  } else if (result < 0) {
    listing.note = std::string("cannot list the GPIO chips: ") + std::strerror(-result);
  } else if (chips.empty()) {
    listing.note = "no GPIO chip in /dev; a board with GPIO lines has its driver loaded";
  }
  for (const GpioChipInfo& info : chips) {
    FoundPort found{info.name + ", label " + quoted_text(info.label) + ", " +
                        std::to_string(info.lines) + " lines",
                    {}};
    if (info.name.find_first_of(",=") == std::string::npos)
      found.port_values.push_back("gpiod:chip=" + info.name + ",sdi=N,sclk=N,mode=N,sdo=N");
    listing.found.push_back(found);
  }
  return listing;
}

}  // namespace

extern const BackendEntry kGpiodBackend;
constexpr BackendEntry kGpiodBackend = {
    .name = "GPIO",
    .prefix = "gpiod:",
    .forms = "gpiod:chip=NAME,sdi=N,sclk=N,mode=N,sdo=N",
    .completion_words = "gpiod:chip=",
    // --help and man pages (the rest in docs/man/ports/gpiod.man)
    .help_form = "gpiod:chip=NAME,sdi=N,sclk=N,mode=N,sdo=N",
    .help_meaning = "four GPIO lines",
    .short_form = "gpiod:...",
    .carries = "GPIO lines",
    .finds = "GPIO chips",
    .not_by_itself = "a GPIO chip",
    .manual = "gpiod",
    .parse = parse_gpiod,
    .list = list_gpiod,
    .adapter_names = gpiod_adapter_names,
};
static_assert(*entry_missing(kGpiodBackend) == '\0', "an entry of the table lacks a field");

}  // namespace pc
