/*
 * Answers the GPIO character device's ioctls from chips held in memory, so that a program can
 * drive an emulated board without hardware. A request on a chip passes through grant, which marks
 * the lines taken and files them under a new descriptor; request_ioctl then serves that descriptor
 * until release frees the lines. Grants, reconfigurations and value writes end in drive_board,
 * which passes the input levels to the wired board, while reads go through level, which may ask
 * the board for its output. Lines store physical levels, and active-low is converted on the way in
 * and out. Refusals return -1 with errno set, as a system call would.
 */
#include "emulated_gpio.h"

#include <linux/gpio.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace fake {
namespace {

// A v1 request with a bit outside this mask is refused in setting_v1.
constexpr std::uint32_t kValidFlagsV1 =
    GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW |
    GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE |
    GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN |
    GPIOHANDLE_REQUEST_BIAS_DISABLE;

// Sets errno and gives -1 in one expression, so that a caller can write "return fail(EINVAL)".
int fail(int error_number) {
  errno = error_number;
  return -1;
}

int count_bits(std::uint64_t bits) {
  int count = 0;
  // Each pass clears the lowest set bit: 1100 becomes 1000, then 0, which counts 2. The callers
  // use it to find flags that exclude one another.
  for (; bits != 0; bits &= bits - 1)
    ++count;
  return count;
}

// Used on the padding fields of the uAPI structs, which must be zero for a call to be accepted.
bool all_zero(const void* bytes, std::size_t size) {
  const auto* byte = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    if (byte[i] != 0)
      return false;
  }
  return true;
}

// The array is taken by reference so that sizeof gives its full size, not a pointer's. Clearing it
// first and copying at most one byte less than the size keeps a terminator even when the name is
// cut.
void copy_name(char (&to)[GPIO_MAX_NAME_SIZE], const std::string& from) {
  std::memset(to, 0, sizeof to);
  std::strncpy(to, from.c_str(), sizeof to - 1);
}

// The kernel's checks of one line's v1 flags; false for EINVAL.
bool setting_v1(std::uint32_t flags, Bias bias, LineSetting& setting) {
  const std::uint32_t pulls = GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN |
                              GPIOHANDLE_REQUEST_BIAS_DISABLE;
  const std::uint32_t drains = GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE;
  // The direction is stored before the checks, so a setting is half filled when the answer is
  // false and must be dropped by the caller.
  setting.input = (flags & GPIOHANDLE_REQUEST_INPUT) != 0;
  setting.output = (flags & GPIOHANDLE_REQUEST_OUTPUT) != 0;
  // Input and output exclude each other, as do the two drains and the three biases. A drain needs
  // an output and a bias needs a direction, so PULL_UP alone is refused. Flags of 0 pass: apply
  // then leaves the line's direction as it was.
  if ((flags & ~kValidFlagsV1) != 0 || (setting.input && setting.output) ||
      count_bits(flags & drains) > 1 || ((flags & drains) != 0 && !setting.output) ||
      count_bits(flags & pulls) > 1 || ((flags & pulls) != 0 && !setting.input && !setting.output))
    return false;
  // Such a chip still takes v1 requests, but not with a bias flag in them.
  if ((flags & pulls) != 0 && bias == Bias::refused)
    return false;
  setting.active_low = (flags & GPIOHANDLE_REQUEST_ACTIVE_LOW) != 0;
  // -1 is down, 1 is up and 0 is none, whether the bias was disabled or not mentioned. At most one
  // bias bit is set by now, so the order of the tests does not matter.
  setting.pull = (flags & GPIOHANDLE_REQUEST_BIAS_PULL_DOWN) ? -1
                 : (flags & GPIOHANDLE_REQUEST_BIAS_PULL_UP) ? 1
                                                             : 0;
  return true;
}

// The same for v2 flags. Edge detection is refused: the programs never ask
// for events, and the emulation has none.
bool setting_v2(std::uint64_t flags, LineSetting& setting) {
  const std::uint64_t pulls = GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                              GPIO_V2_LINE_FLAG_BIAS_DISABLED;
  const std::uint64_t drains = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
  // The edge flags are left out, which is what refuses them. The realtime clock flag is let
  // through but changes nothing in the setting.
  const std::uint64_t known = GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_INPUT |
                              GPIO_V2_LINE_FLAG_OUTPUT | drains | pulls |
                              GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME;
  setting.input = (flags & GPIO_V2_LINE_FLAG_INPUT) != 0;
  setting.output = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
  if ((flags & ~known) != 0 || (setting.input && setting.output) ||
      count_bits(flags & drains) > 1 || ((flags & drains) != 0 && !setting.output) ||
      count_bits(flags & pulls) > 1 || ((flags & pulls) != 0 && !setting.input && !setting.output))
    return false;
  setting.active_low = (flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0;
  setting.pull = (flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) ? -1
                 : (flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) ? 1
                                                            : 0;
  return true;
}

// Line `index` of a v2 request: the flags of the first attribute whose
// mask names it, else the config's own; its output value likewise.
bool setting_of_v2_line(const gpio_v2_line_config& config, unsigned index, LineSetting& setting) {
  std::uint64_t flags = config.flags;
  bool value = false;
  for (unsigned a = 0; a < config.num_attrs; ++a) {
    const gpio_v2_line_config_attribute& attribute = config.attrs[a];
    if ((attribute.mask & (1ull << index)) == 0)
      continue;
    if (attribute.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS)
      flags = attribute.attr.flags;
    else if (attribute.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
      value = (attribute.attr.values >> index & 1u) != 0;
  }
  // The flags are checked after the attributes have been applied, so what counts is the line's
  // final set of flags.
  if (!setting_v2(flags, setting))
    return false;
  setting.value = value;
  return true;
}

// Puts a checked setting on a line. With neither direction set, the line keeps its direction and
// level and takes just the polarity and pull.
void apply(GpioLine& line, const LineSetting& setting) {
  line.active_low = setting.active_low;
  line.pull = setting.pull;
  if (setting.output) {
    line.output = true;
    // Turns the logical value into a physical level: on an active-low line a value of 1 gives true
    // != true, so the line is driven low.
    line.value = setting.value != setting.active_low;
  } else if (setting.input) {
    line.output = false;
  }
}

// One line as describe_lines tells it.
std::string line_text(const GpioChip& chip, unsigned offset) {
  // The digit shown is the stored output level, not what level would read, so for an input it is
  // the last level stored there.
  const GpioLine& line = chip.lines[offset];
  return "gpiochip" + std::to_string(chip.number) + " " + std::to_string(offset) +
         (line.requested ? " requested" : " free") + (line.output ? " output " : " input ") +
         (line.value ? "1" : "0") +
         (line.pull < 0   ? " pull-down"
          : line.pull > 0 ? " pull-up"
                          : " no-pull") +
         " " + line.consumer + "\n";
}

}  // namespace

// The clock stamps the exchanges with the board, and transfer_allowed is asked before line values
// are read or written, which lets the owner make those transfers fail.
EmulatedGpio::EmulatedGpio(std::map<int, GpioChip> chips, std::vector<GpioWiring> wirings,
                           std::function<std::uint64_t()> clock,
                           std::function<bool()> transfer_allowed)
    : chips_(std::move(chips)),
      wirings_(std::move(wirings)),
      clock_(std::move(clock)),
      transfer_allowed_(std::move(transfer_allowed)) {}

// The number must be one of the chips given to the constructor, as at() throws for any other.
// make_fd is passed on to grant, which calls it once the request has passed its checks.
int EmulatedGpio::chip_ioctl(int number, unsigned long request, void* argument,
                             const std::function<int()>& make_fd) {
  GpioChip& chip = chips_.at(number);
  // One field decides two things: a chip that refuses bias flags also answers v2 calls with
  // ENOTTY, like a kernel that does not know them.
  const bool v2_known = chip.bias != Bias::refused;  // uAPI v2 came with 5.10
  switch (request) {
    case GPIO_GET_CHIPINFO_IOCTL: {
      auto* info = static_cast<gpiochip_info*>(argument);
      copy_name(info->name, "gpiochip" + std::to_string(number));
      copy_name(info->label, chip.label);
      info->lines = static_cast<std::uint32_t>(chip.lines.size());
      return 0;
    }
    case GPIO_GET_LINEINFO_IOCTL:
      return line_info_v1(chip, argument);
    case GPIO_GET_LINEHANDLE_IOCTL:
      return request_v1(chip, argument, make_fd);
    case GPIO_V2_GET_LINEINFO_IOCTL:
      return v2_known ? line_info_v2(chip, argument) : fail(ENOTTY);
    case GPIO_V2_GET_LINE_IOCTL:
      return v2_known ? request_v2(chip, argument, make_fd) : fail(ENOTTY);
    default:
      return fail(ENOTTY);  // watches and events: not emulated, never used
  }
}

int EmulatedGpio::line_info_v1(GpioChip& chip, void* argument) {
  auto* info = static_cast<gpioline_info*>(argument);
  if (info->line_offset >= chip.lines.size())
    return fail(EINVAL);
  const GpioLine& line = chip.lines[info->line_offset];
  info->flags = 0;
  // In v1 this flag is how a line is reported as in use.
  if (line.requested)
    info->flags |= GPIOLINE_FLAG_KERNEL;
  if (line.output)
    info->flags |= GPIOLINE_FLAG_IS_OUT;
  // The direction is reported for a free line too. Polarity, pull and consumer are held back
  // unless the line is requested, because release leaves the old ones stored in it.
  if (line.requested && line.active_low)
    info->flags |= GPIOLINE_FLAG_ACTIVE_LOW;
  if (line.requested && line.pull < 0)
    info->flags |= GPIOLINE_FLAG_BIAS_PULL_DOWN;
  if (line.requested && line.pull > 0)
    info->flags |= GPIOLINE_FLAG_BIAS_PULL_UP;
  copy_name(info->name, "");
  copy_name(info->consumer, line.requested ? line.consumer : "");
  return 0;
}

int EmulatedGpio::line_info_v2(GpioChip& chip, void* argument) {
  auto* info = static_cast<gpio_v2_line_info*>(argument);
  if (!all_zero(info->padding, sizeof info->padding))
    return fail(EINVAL);
  if (info->offset >= chip.lines.size())
    return fail(EINVAL);
  // The offset is saved first because the memset below wipes the caller's struct, which serves as
  // both question and answer.
  const unsigned offset = info->offset;
  const GpioLine& line = chip.lines[offset];
  std::memset(info, 0, sizeof *info);
  info->offset = offset;
  info->flags = line.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
  if (line.requested)
    info->flags |= GPIO_V2_LINE_FLAG_USED;
  if (line.requested && line.active_low)
    info->flags |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
  if (line.requested && line.pull < 0)
    info->flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
  if (line.requested && line.pull > 0)
    info->flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
  copy_name(info->consumer, line.requested ? line.consumer : "");
  return 0;
}

// In v1 one word of flags covers all the lines of a request, and just the default values differ
// from line to line.
int EmulatedGpio::request_v1(GpioChip& chip, void* argument, const std::function<int()>& make_fd) {
  auto* handle = static_cast<gpiohandle_request*>(argument);
  if (handle->lines == 0 || handle->lines > GPIOHANDLES_MAX)
    return fail(EINVAL);
  LineSetting setting;
  if (!setting_v1(handle->flags, chip.bias, setting))
    return fail(EINVAL);
  const std::vector<unsigned> offsets(handle->lineoffsets, handle->lineoffsets + handle->lines);
  std::vector<LineSetting> settings(handle->lines, setting);
  // These are logical values; apply uses them for outputs and ignores them for inputs.
  for (unsigned i = 0; i < handle->lines; ++i)
    settings[i].value = handle->default_values[i] != 0;
  // The label may fill its array without a terminator, so strnlen bounds the copy.
  const int fd = grant(chip, false, offsets, settings,
                       std::string(handle->consumer_label,
                                   strnlen(handle->consumer_label, sizeof handle->consumer_label)),
                       make_fd);
  if (fd >= 0)
    handle->fd = fd;
  return fd < 0 ? -1 : 0;
}

int EmulatedGpio::request_v2(GpioChip& chip, void* argument, const std::function<int()>& make_fd) {
  auto* line_request = static_cast<gpio_v2_line_request*>(argument);
  const gpio_v2_line_config& config = line_request->config;
  // These bounds protect the code further on: num_attrs limits the walk over the attrs array, and
  // at most 64 lines keeps the shifts by line index within 64 bits.
  if (line_request->num_lines == 0 || line_request->num_lines > GPIO_V2_LINES_MAX ||
      config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX ||
      !all_zero(line_request->padding, sizeof line_request->padding) ||
      !all_zero(config.padding, sizeof config.padding))
    return fail(EINVAL);
  const std::vector<unsigned> offsets(line_request->offsets,
                                      line_request->offsets + line_request->num_lines);
  // All settings are worked out before grant is called, so one bad line refuses the request with
  // nothing changed.
  std::vector<LineSetting> settings(line_request->num_lines);
  for (unsigned i = 0; i < line_request->num_lines; ++i) {
    if (!setting_of_v2_line(config, i, settings[i]))
      return fail(EINVAL);
  }
  const int fd = grant(chip, true, offsets, settings,
                       std::string(line_request->consumer,
                                   strnlen(line_request->consumer, sizeof line_request->consumer)),
                       make_fd);
  if (fd >= 0)
    line_request->fd = fd;
  return fd < 0 ? -1 : 0;
}

// A request's lines checked (on the chip, free), then given to a new
// descriptor as `settings` say: its number, or -1 with errno.
int EmulatedGpio::grant(GpioChip& chip, bool v2, const std::vector<unsigned>& offsets,
                        const std::vector<LineSetting>& settings, const std::string& consumer,
                        const std::function<int()>& make_fd) {
  // The whole list is checked before a descriptor is made or a line touched, so a refused request
  // leaves no descriptor and no half-taken lines.
  for (const unsigned offset : offsets) {
    if (offset >= chip.lines.size())
      return fail(EINVAL);
    if (chip.lines[offset].requested)
      return fail(EBUSY);
  }
  const int fd = make_fd();
  if (fd < 0)
    return -1;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    GpioLine& line = chip.lines[offsets[i]];
    // release clears requested but not ever_requested, which keeps the line in describe_lines
    // after its descriptor is gone.
    line.requested = line.ever_requested = true;
    line.consumer = consumer;
    apply(line, settings[i]);
  }
  // The order of the offsets is kept, since it gives the bit positions in later value calls.
  requests_[fd] = Request{chip.number, v2, offsets};
  // The board learns the starting levels at once, without waiting for a first write.
  drive_board(chip);
  return fd;
}

// The descriptor must come from grant and not yet be released, as at() throws otherwise. Its
// version is fixed at that point: v1 and v2 codes are not mixed on one descriptor.
int EmulatedGpio::request_ioctl(int fd, unsigned long code, void* argument) {
  Request& request = requests_.at(fd);
  // One bit for each line of the request: 3 lines give 8 - 1 = 7. A shift by 64 is undefined in
  // C++, so a full request of 64 lines has its own case.
  const std::uint64_t all =
      request.offsets.size() == 64 ? ~0ull : (1ull << request.offsets.size()) - 1;
  if (!request.v2) {
    auto* data = static_cast<gpiohandle_data*>(argument);
    switch (code) {
      case GPIOHANDLE_GET_LINE_VALUES_IOCTL: {
        std::uint64_t bits = 0;
        if (get_values(request, all, bits) < 0)
          return -1;
        // Clears the entries past the request's lines as well. This comes after the read, so a
        // failed read leaves the caller's data alone.
        std::memset(data->values, 0, sizeof data->values);
        for (std::size_t i = 0; i < request.offsets.size(); ++i)
          data->values[i] = static_cast<std::uint8_t>(bits >> i & 1u);
        return 0;
      }
      case GPIOHANDLE_SET_LINE_VALUES_IOCTL: {
        // The kernel looks at the first line only to refuse a set of inputs.
        const GpioChip& chip = chips_.at(request.chip);
        // Index 0 exists because a request of no lines is refused.
        if (!chip.lines[request.offsets[0]].output)
          return fail(EPERM);
        std::uint64_t bits = 0;
        // Packs the bytes into one word, any nonzero byte counting as 1: the values 1, 0, 5 become
        // binary 101.
        for (std::size_t i = 0; i < request.offsets.size(); ++i)
          bits |= static_cast<std::uint64_t>(data->values[i] != 0) << i;
        return set_values(request, all, bits);
      }
      case GPIOHANDLE_SET_CONFIG_IOCTL: {
        auto* config = static_cast<gpiohandle_config*>(argument);
        if (!all_zero(config->padding, sizeof config->padding))
          return fail(EINVAL);
        return configure_v1(request, config->flags, config->default_values);
      }
      default:
        return fail(ENOTTY);
    }
  }
  switch (code) {
    case GPIO_V2_LINE_GET_VALUES_IOCTL: {
      auto* values = static_cast<gpio_v2_line_values*>(argument);
      std::uint64_t bits = 0;
      if (values->mask == 0)
        return fail(EINVAL);
      // Bits beyond the request's lines are dropped from the mask. Lines left out of the mask come
      // back as 0.
      if (get_values(request, values->mask & all, bits) < 0)
        return -1;
      values->bits = bits;
      return 0;
    }
    case GPIO_V2_LINE_SET_VALUES_IOCTL: {
      auto* values = static_cast<gpio_v2_line_values*>(argument);
      if (values->mask == 0)
        return fail(EINVAL);
      const GpioChip& chip = chips_.at(request.chip);
      // Unlike v1, each line named in the mask must be an output. The check runs before anything
      // is stored, so one input among them refuses the whole write.
      for (std::size_t i = 0; i < request.offsets.size(); ++i) {
        if ((values->mask >> i & 1u) != 0 && !chip.lines[request.offsets[i]].output)
          return fail(EPERM);
      }
      return set_values(request, values->mask & all, values->bits);
    }
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
      return configure_v2(request, argument);
    default:
      return fail(ENOTTY);
  }
}

int EmulatedGpio::configure_v1(Request& request, std::uint32_t flags, const std::uint8_t* values) {
  GpioChip& chip = chips_.at(request.chip);
  LineSetting setting;
  // One setting serves all the lines, so checking it once before the loop means a refusal changes
  // none of them.
  if (!setting_v1(flags, chip.bias, setting))
    return fail(EINVAL);
  for (std::size_t i = 0; i < request.offsets.size(); ++i) {
    setting.value = values[i] != 0;
    apply(chip.lines[request.offsets[i]], setting);
  }
  drive_board(chip);
  return 0;
}

int EmulatedGpio::configure_v2(Request& request, const void* argument) {
  const auto& config = *static_cast<const gpio_v2_line_config*>(argument);
  GpioChip& chip = chips_.at(request.chip);
  if (config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX ||
      !all_zero(config.padding, sizeof config.padding))
    return fail(EINVAL);
  // Checking and applying are separate loops, so that a bad line late in the request cannot leave
  // the earlier ones reconfigured.
  std::vector<LineSetting> settings(request.offsets.size());
  for (unsigned i = 0; i < request.offsets.size(); ++i) {
    if (!setting_of_v2_line(config, i, settings[i]))
      return fail(EINVAL);
  }
  for (unsigned i = 0; i < request.offsets.size(); ++i)
    apply(chip.lines[request.offsets[i]], settings[i]);
  drive_board(chip);
  return 0;
}

int EmulatedGpio::get_values(const Request& request, std::uint64_t mask, std::uint64_t& bits) {
  // A denied transfer gives EIO before the board is asked, and leaves bits as the caller had it.
  if (!transfer_allowed_())
    return fail(EIO);
  const GpioChip& chip = chips_.at(request.chip);
  bits = 0;
  for (std::size_t i = 0; i < request.offsets.size(); ++i) {
    if ((mask >> i & 1u) == 0)
      continue;
    const GpioLine& line = chip.lines[request.offsets[i]];
    // Physical back to logical: a low level on an active-low line gives false != true, which reads
    // as 1.
    const bool logical = level(chip, request.offsets[i]) != line.active_low;
    bits |= static_cast<std::uint64_t>(logical) << i;
  }
  return 0;
}

int EmulatedGpio::set_values(const Request& request, std::uint64_t mask, std::uint64_t bits) {
  if (!transfer_allowed_())
    return fail(EIO);
  GpioChip& chip = chips_.at(request.chip);
  for (std::size_t i = 0; i < request.offsets.size(); ++i) {
    if ((mask >> i & 1u) == 0)
      continue;
    GpioLine& line = chip.lines[request.offsets[i]];
    // The inverse of the conversion in get_values. The direction is not touched, so an input stays
    // an input whatever is stored here.
    line.value = (bits >> i & 1u) != line.active_low;
  }
  // Called once, after the loop, so lines changed by one call reach the board together and it sees
  // no state in between.
  drive_board(chip);
  return 0;
}

// An unknown descriptor gives an empty string instead of throwing. The freed lines keep their
// direction, level and pull, and the board is not driven again.
std::string EmulatedGpio::release(int fd) {
  const auto found = requests_.find(fd);
  if (found == requests_.end())
    return "";
  GpioChip& chip = chips_.at(found->second.chip);
  std::string told;
  for (const unsigned offset : found->second.offsets) {
    chip.lines[offset].requested = false;
    // Written after requested is cleared, so the text says "free".
    told += line_text(chip, offset);
  }
  requests_.erase(found);
  return told;
}

bool EmulatedGpio::ever_requested(int number) const {
  const auto chip = chips_.find(number);
  if (chip == chips_.end())
    return false;
  for (const GpioLine& line : chip->second.lines) {
    if (line.ever_requested)
      return true;
  }
  return false;
}

// Gives the first wiring on this chip that has a board, or null. The pointer is into wirings_ and
// holds as long as that vector is not changed.
const GpioWiring* EmulatedGpio::wiring_of(const GpioChip& chip) const {
  for (const GpioWiring& wiring : wirings_) {
    if (wiring.chip == chip.number && wiring.board != nullptr)
      return &wiring;
  }
  return nullptr;
}

// The physical level of a line: what it drives, what the board drives on
// SDO, else its pull where the chip has one. A line nothing drives or pulls
// reads high, as the parallel port's floating status lines do.
bool EmulatedGpio::level(const GpioChip& chip, unsigned offset) {
  const GpioLine& line = chip.lines[offset];
  // An output reads back its own level, even on the line wired to SDO.
  if (line.output)
    return line.value;
  const GpioWiring* wiring = wiring_of(chip);
  // The board is asked at the moment of the read, with the current time, and bit 0x40 of its
  // status is the level of SDO.
  if (wiring != nullptr && offset == wiring->sdo)
    return (wiring->board->status(clock_()) & 0x40) != 0;
  // The pull counts just on chips that model pulls; elsewhere the line falls through to the high
  // level below.
  if (chip.bias == Bias::pulls && line.pull != 0)
    return line.pull > 0;
  return true;
}

// The device sees its three inputs after every change on the chip. A line
// that is not an output gives it a low level (the pull-down resistors the
// wiring asks for on SCLK and MODE).
void EmulatedGpio::drive_board(const GpioChip& chip) {
  const GpioWiring* wiring = wiring_of(chip);
  if (wiring == nullptr)
    return;
  // An undriven line is low here unless it is pulled up, whereas level reads an undriven line
  // without a pull as high.
  const auto driven = [&](unsigned offset) {
    const GpioLine& line = chip.lines[offset];
    return line.output ? line.value : chip.bias == Bias::pulls && line.pull > 0;
  };
  // SDI is bit 0, SCLK bit 1 and MODE bit 2: with SDI and MODE high and SCLK low, the board is
  // given 1 + 4 = 5.
  const std::uint8_t data =
      static_cast<std::uint8_t>((driven(wiring->sdi) ? 1 : 0) | (driven(wiring->sclk) ? 2 : 0) |
                                (driven(wiring->mode) ? 4 : 0));
  wiring->board->data_written(data, clock_());
}

// The map keeps the chips in number order and the lines follow by offset, so the text does not
// depend on the order of requests. Lines that were never requested are left out.
std::string EmulatedGpio::describe_lines() const {
  std::string text;
  for (const auto& [number, chip] : chips_) {
    for (std::size_t offset = 0; offset < chip.lines.size(); ++offset) {
      if (chip.lines[offset].ever_requested)
        text += line_text(chip, static_cast<unsigned>(offset));
    }
  }
  return text;
}

}  // namespace fake
