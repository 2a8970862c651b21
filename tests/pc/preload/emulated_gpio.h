// The fake kernel's GPIO character devices: chips with numbered lines, the
// line requests on them, and the two generations of the ioctl interface
// (uAPI v1 for libgpiod 1.6, v2 for libgpiod 2.x), as the kernel's gpiolib
// answers them, checks included. A virtual TARNIK can hang on four lines
// of a chip, one board a chip: SDI, SCLK and MODE reach it whenever one of
// them is set, and SDO reads what it drives.
#ifndef TARNIK_TESTS_EMULATED_GPIO_H
#define TARNIK_TESTS_EMULATED_GPIO_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/board.h"

namespace fake {

// What a chip does with a request for a pull resistor.
enum class Bias {
  pulls,     // it has them: a pulled input that nothing drives reads the pull
  no_pulls,  // the kernel takes the request, but nothing pulls the line
  refused,   // a kernel before 5.5 (uAPI v1 only): a bias flag is EINVAL
};

struct GpioLine {
  bool requested = false;
  bool ever_requested = false;
  bool output = false;
  bool active_low = false;
  bool value = false;  // the level driven, when an output
  int pull = 0;        // requested: 0 none, -1 down, +1 up
  std::string consumer;
};

struct GpioChip {
  int number = 0;
  std::string label;
  Bias bias = Bias::pulls;
  std::vector<GpioLine> lines;
};

// What one line is asked to be, in either generation's terms.
struct LineSetting {
  bool input = false;
  bool output = false;
  bool active_low = false;
  int pull = 0;
  bool value = false;  // logical, for an output
};

// A board's four lines on one chip.
struct GpioWiring {
  int chip = -1;
  unsigned sdi = 0, sclk = 0, mode = 0, sdo = 0;
  sim::TarnikBoard* board = nullptr;
};

class EmulatedGpio {
 public:
  // `wirings`: the boards, each on a chip of its own. `clock` gives the
  // boards' time; `transfer_allowed` is asked before every get or set of
  // values (false: it fails with EIO).
  EmulatedGpio(std::map<int, GpioChip> chips, std::vector<GpioWiring> wirings,
               std::function<std::uint64_t()> clock, std::function<bool()> transfer_allowed);

  bool has_chip(int number) const { return chips_.count(number) != 0; }
  const std::map<int, GpioChip>& chips() const { return chips_; }

  // An ioctl on chip `number`'s descriptor. `make_fd` gives the descriptor
  // of a new line request. Result 0, or -1 with errno set.
  int chip_ioctl(int number, unsigned long request, void* argument,
                 const std::function<int()>& make_fd);
  // An ioctl on a line request's descriptor.
  int request_ioctl(int fd, unsigned long request, void* argument);
  bool is_request(int fd) const { return requests_.count(fd) != 0; }
  // A request's descriptor closed: its lines are free again. They keep
  // what they drive, as the hardware does. The lines it held, as
  // describe_lines tells them; empty when `fd` is no request.
  std::string release(int fd);
  // Whether this process ever requested a line of chip `number`.
  bool ever_requested(int number) const;

  // One line per line ever requested: "gpiochipN OFFSET requested|free
  // input|output 0|1 pull-down|pull-up|no-pull CONSUMER".
  std::string describe_lines() const;

 private:
  struct Request {
    int chip = 0;
    bool v2 = false;
    std::vector<unsigned> offsets;
  };

  int line_info_v1(GpioChip& chip, void* argument);
  int line_info_v2(GpioChip& chip, void* argument);
  int request_v1(GpioChip& chip, void* argument, const std::function<int()>& make_fd);
  int request_v2(GpioChip& chip, void* argument, const std::function<int()>& make_fd);
  int grant(GpioChip& chip, bool v2, const std::vector<unsigned>& offsets,
            const std::vector<LineSetting>& settings, const std::string& consumer,
            const std::function<int()>& make_fd);
  int configure_v1(Request& request, std::uint32_t flags, const std::uint8_t* values);
  int configure_v2(Request& request, const void* config);
  int get_values(const Request& request, std::uint64_t mask, std::uint64_t& bits);
  int set_values(const Request& request, std::uint64_t mask, std::uint64_t bits);
  bool level(const GpioChip& chip, unsigned offset);
  void drive_board(const GpioChip& chip);
  const GpioWiring* wiring_of(const GpioChip& chip) const;

  std::map<int, GpioChip> chips_;
  std::vector<GpioWiring> wirings_;
  std::function<std::uint64_t()> clock_;
  std::function<bool()> transfer_allowed_;
  std::map<int, Request> requests_;
};

}  // namespace fake

#endif
