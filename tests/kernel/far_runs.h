// Every program run as a far side of the kernel tests sees it on the three
// lines (QEMU's parallel port, the FTDI chip's pins, the GPIO board),
// checked run by run, not only the last: how the program took the lines,
// its shortest line state against the rate it claims, the board's timing
// violations during it, and how it let the lines go. Each run's record is
// appended to a file as the run ends, one line "run N 'PROGRAM': ok: ..."
// or, for each check that failed, "run N 'PROGRAM': FAILED: ..." followed
// by the line states around the fault, so that a failure names the
// program, the check and the states.
#ifndef TARNIK_TESTS_KERNEL_FAR_RUNS_H
#define TARNIK_TESTS_KERNEL_FAR_RUNS_H

#include <cstdint>
#include <string>
#include <vector>

namespace far_runs {

using Nanos = std::uint64_t;

// The three lines as a far side sees them: a bit each (bit 0 SDI, 1 SCLK,
// 2 MODE) for driven, and the levels of the driven ones.
struct Lines {
  std::uint8_t driven = 0;
  std::uint8_t levels = 0;
  bool operator==(const Lines& other) const {
    return driven == other.driven && (levels & driven) == (other.levels & other.driven);
  }
  bool operator!=(const Lines& other) const { return !(*this == other); }
};
constexpr std::uint8_t kAllThree = 7;
// The parked lines: all three driven low.
constexpr Lines kParked = {kAllThree, 0};
// The first state of every run's protocol: MODE high alone, before the
// first clock that takes the device to idle.
constexpr Lines kFirstProtocolState = {kAllThree, 4};
// The rate every program claims: 1 M line states a second.
constexpr Nanos kShortestAllowedNs = 1000;

// The shortest line state the program's command line claims: the rate of
// its `--pin-rate=RATE` or `TARNIK_PIN_RATE=RATE` word (line states a
// second, a k or M after the number for thousands or millions), else (and
// for a rate that does not read as one, which the program refuses before it
// takes the lines) `full_rate_ns`.
Nanos shortest_claimed(const std::string& command, Nanos full_rate_ns = kShortestAllowedNs);

// The program a guest's test says runs now, for the far sides in the guest:
// the first line of DIR/program, which it writes before each command.
std::string program_named(const std::string& dir);

// "sdi=0 sclk=1 mode=-" (- for a line nothing drives).
std::string describe(Lines lines);

enum class Ending {
  let_go,     // the program let the lines go (or its back end's end did)
  unplugged,  // the lines died with the adapter: nothing to let go
  never,      // the far side stopped with the run still open
};

class Runs {
 public:
  // `record`: the file each run's record is appended to as it ends.
  // `open_marker`, if given: a file that holds the program's command line
  // while its run is open, for a test to see, once the program has ended,
  // whether it let the lines go.
  explicit Runs(std::string record, std::string open_marker = "");

  // A program takes the lines at `t`; `program` is its command line,
  // `violations_so_far` the board's count before it. Its line states are
  // held to the rate its command line asks for, else to `full_rate_ns`
  // (0: not checked at the full rate, where the port's own access time
  // paces the program).
  void start(const std::string& program, Nanos t, std::uint32_t violations_so_far,
             Nanos full_rate_ns = kShortestAllowedNs);
  bool running() const { return running_; }

  // The lines changed at `t` (on the far side's clock: the FTDI chip's
  // pins move on the chip's own). `inherited`: left as they were by whoever
  // had them before (ppdev's data latch, driven again at a claim), not yet
  // the program's own.
  void lines(Lines now, Nanos t, bool inherited = false);

  // The board's timing violations so far, a running total, after a change.
  void violations(std::uint32_t total);

  // The run ends at `t`, writing its record.
  void end(Nanos t, Ending ending = Ending::let_go);

  int runs() const { return runs_; }
  int failed_runs() const { return failed_runs_; }

 private:
  struct State {
    Lines lines;
    Nanos at;
    bool inherited;
  };
  std::string around(std::size_t index) const;
  void check_take(std::vector<std::string>& faults) const;
  void check_shortest(std::vector<std::string>& faults, Nanos& seen) const;
  void check_violations(std::vector<std::string>& faults) const;
  void check_end(Ending ending, std::vector<std::string>& faults) const;

  std::string record_;
  std::string open_marker_;
  int runs_ = 0;
  int failed_runs_ = 0;

  bool running_ = false;
  std::string program_;
  Nanos started_at_ = 0;
  Nanos ended_at_ = 0;
  Nanos allowed_ns_ = kShortestAllowedNs;
  std::vector<State> states_;
  std::uint32_t violations_base_ = 0;
  std::uint32_t violations_ = 0;
  std::size_t first_violation_at_ = 0;  // the state the first violation came in
};

}  // namespace far_runs

#endif
