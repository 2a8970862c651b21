// The virtual TARNIK (platform/sim/board) on four lines of a simulated GPIO
// chip in the guest, at the chip's far side (/dev/gpio-sim-far, see
// gpio_sim_far.c): every change the program makes to the lines reaches the
// board, in order and on the real clock, while the program waits; before
// each read of the lines, SDO's pull is set to what the board drives.
//
// Usage: tarnik_kernel_gpio_board DIR SDI SCLK MODE SDO [CHIP_DEVICE]
//   DIR/board.sim   the board: read at start (missing: a blank device),
//                   written back when the program is told to stop (SIGTERM)
//   DIR/lines       written then: each state of the three lines the board
//                   saw, a line "sdi=X sclk=X mode=X" (X: 0 or 1 driven, -
//                   an input), repeats left out
//   DIR/runs        each program run's record as it ends (see far_runs.h):
//                   a run from the first line driven to all three inputs
//                   again, named by the first line of DIR/program then
//                   (the test writes the command line there before each)
//   DIR/running     while a run is open: its program's command line; the
//                   test's SIGUSR2, once the program has ended, ends it
//   DIR/lineinfo    with CHIP_DEVICE (/dev/gpiochipN): the four lines as
//                   the kernel told them at the program's first read, one a
//                   line: "OFFSET name=NAME consumer=LABEL flags=F,F..."
//                   (used, input, output, bias-pull-up, bias-pull-down,
//                   bias-disabled, active-low)
// It says "ready" on standard output once it holds the far side.
// The SDO pull is set through /sys/devices/platform/gpio-sim.*/gpiochip*/
// sim_gpioN/pull of the chip's sole bank.
#include <fcntl.h>
#include <glob.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "far_runs.h"
#include "pit/pit.h"
#include "sim/board.h"
#include "sim/board_file.h"

namespace {

struct FarEvent {
  std::uint32_t kind;
  std::uint32_t reserved;
  std::uint64_t seq;
  std::uint64_t values;
  std::uint64_t inputs;
};
constexpr std::uint32_t kRead = 2;

volatile std::sig_atomic_t stop = 0;
void on_stop(int) {
  stop = 1;
}
// The test's word that the program has ended: a run still open ends.
volatile std::sig_atomic_t program_ended = 0;
void on_program_ended(int) {
  program_ended = 1;
}

std::uint64_t nanos_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t input_clocks(std::uint64_t ns) {
  return ns / 1000000000u * pit::kInputClockHz +
         ns % 1000000000u * pit::kInputClockHz / 1000000000u;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "tarnik_kernel_gpio_board: %s\n", why.c_str());
  std::exit(1);
}

std::string pull_file(unsigned sdo) {
  const std::string pattern =
      "/sys/devices/platform/gpio-sim.*/gpiochip*/sim_gpio" + std::to_string(sdo) + "/pull";
  glob_t found{};
  if (glob(pattern.c_str(), 0, nullptr, &found) != 0 || found.gl_pathc != 1)
    die("no single " + pattern);
  std::string path = found.gl_pathv[0];
  globfree(&found);
  return path;
}

// A line as the board sees it: driven (0 or 1), or -1 for an input.
int line_state(const FarEvent& e, unsigned offset) {
  if ((e.inputs >> offset) & 1u)
    return -1;
  return static_cast<int>((e.values >> offset) & 1u);
}

// The lines as the kernel's character device tells them, while the
// program holds them: what it asked for, as gpiolib took it.
std::string line_info(const std::string& device, const unsigned (&offsets)[4]) {
  const int chip = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (chip < 0)
    die(device + ": " + std::strerror(errno));
  std::string text;
  for (const unsigned offset : offsets) {
    gpio_v2_line_info info{};
    info.offset = offset;
    if (ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0)
      die(device + ": line info of " + std::to_string(offset) + ": " + std::strerror(errno));
    const struct {
      std::uint64_t flag;
      const char* word;
    } words[] = {{GPIO_V2_LINE_FLAG_USED, "used"},
                 {GPIO_V2_LINE_FLAG_INPUT, "input"},
                 {GPIO_V2_LINE_FLAG_OUTPUT, "output"},
                 {GPIO_V2_LINE_FLAG_BIAS_PULL_UP, "bias-pull-up"},
                 {GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, "bias-pull-down"},
                 {GPIO_V2_LINE_FLAG_BIAS_DISABLED, "bias-disabled"},
                 {GPIO_V2_LINE_FLAG_ACTIVE_LOW, "active-low"}};
    std::string flags;
    for (const auto& w : words) {
      if (info.flags & w.flag)
        flags += (flags.empty() ? "" : ",") + std::string(w.word);
    }
    text += std::to_string(offset) + " name=" + info.name + " consumer=" + info.consumer +
            " flags=" + flags + "\n";
  }
  close(chip);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7)
    die("usage: tarnik_kernel_gpio_board DIR SDI SCLK MODE SDO [CHIP_DEVICE]");
  const std::string chip_device = argc == 7 ? argv[6] : "";
  std::string lines_told;
  const std::string dir = argv[1];
  const unsigned sdi = std::stoul(argv[2]), sclk = std::stoul(argv[3]), mode = std::stoul(argv[4]),
                 sdo = std::stoul(argv[5]);

  sim::BoardState state;
  sim::BoardFileError error;
  if (sim::load_board_file(dir + "/board.sim", state, error) == sim::BoardFileLoad::bad)
    die(dir + "/board.sim line " + std::to_string(error.line) + ": " + error.message);
  sim::TarnikBoard board(state);

  struct sigaction action {};
  action.sa_handler = on_stop;  // no SA_RESTART: the blocking read ends
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = on_program_ended;
  sigaction(SIGUSR2, &action, nullptr);

  const int far = open("/dev/gpio-sim-far", O_RDWR | O_CLOEXEC);
  if (far < 0)
    die(std::string("/dev/gpio-sim-far: ") + std::strerror(errno));
  const int pull = open(pull_file(sdo).c_str(), O_WRONLY | O_CLOEXEC);
  if (pull < 0)
    die("the SDO line's pull file: " + std::string(std::strerror(errno)));
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<std::string> seen;
  far_runs::Runs runs(dir + "/runs", dir + "/running");
  std::uint8_t lines = 0;
  std::uint8_t driven_before = 0;
  while (!stop) {
    FarEvent event{};
    const ssize_t got = read(far, &event, sizeof event);
    // Before the event: a signal sent before the next program began is
    // taken before that program's first change.
    if (program_ended) {
      program_ended = 0;
      runs.end(nanos_now());
    }
    if (got < 0 && errno == EINTR)
      continue;
    if (got != static_cast<ssize_t>(sizeof event))
      die("reading /dev/gpio-sim-far: " + std::string(std::strerror(errno)));
    const std::uint64_t now_ns = nanos_now();
    const std::uint64_t now = input_clocks(now_ns);
    const int levels[3] = {line_state(event, sdi), line_state(event, sclk),
                           line_state(event, mode)};
    far_runs::Lines three;
    for (int i = 0; i < 3; ++i) {
      if (levels[i] >= 0)
        three.driven = static_cast<std::uint8_t>(three.driven | 1u << i);
      if (levels[i] == 1)
        three.levels = static_cast<std::uint8_t>(three.levels | 1u << i);
    }
    // A take: a line made an output.
    if (!runs.running() && (three.driven & ~driven_before) != 0)
      runs.start(far_runs::program_named(dir), now_ns, board.state().violations);
    driven_before = three.driven;
    runs.lines(three, now_ns);
    char text[40];
    std::snprintf(text, sizeof text, "sdi=%c sclk=%c mode=%c", "-01"[levels[0] + 1],
                  "-01"[levels[1] + 1], "-01"[levels[2] + 1]);
    if (seen.empty() || seen.back() != text)
      seen.emplace_back(text);
    // An input is driven by nothing: the board's pull-downs hold it low.
    const std::uint8_t now_lines = static_cast<std::uint8_t>(
        (levels[0] == 1 ? 1 : 0) | (levels[1] == 1 ? 2 : 0) | (levels[2] == 1 ? 4 : 0));
    if (now_lines != lines) {
      lines = now_lines;
      board.data_written(lines, now);
      runs.violations(board.state().violations);
    }
    if (runs.running() && three.driven == 0)
      runs.end(now_ns);
    if (event.kind == kRead) {
      if (!chip_device.empty() && lines_told.empty())
        lines_told = line_info(chip_device, {sdi, sclk, mode, sdo});
      const bool high = (board.status(now) & 0x40) != 0;
      const char* word = high ? "pull-up" : "pull-down";
      if (pwrite(pull, word, std::strlen(word), 0) < 0)
        die("setting SDO's pull: " + std::string(std::strerror(errno)));
    }
    if (write(far, &event.seq, sizeof event.seq) != static_cast<ssize_t>(sizeof event.seq))
      die("answering /dev/gpio-sim-far: " + std::string(std::strerror(errno)));
  }
  const std::uint64_t stopped = nanos_now();
  runs.end(stopped, far_runs::Ending::never);
  board.finish(input_clocks(stopped));
  std::string why;
  if (!sim::save_board_file(dir + "/board.sim", board.state(), why))
    die("board not written back: " + why);
  std::ofstream out(dir + "/lines");
  for (const std::string& line : seen)
    out << line << "\n";
  if (!chip_device.empty())
    std::ofstream(dir + "/lineinfo") << lines_told;
  return 0;
}
