// The virtual PC's skipped waits against the same runs spun through reading
// by reading: the board sees every write and read at the same virtual time,
// does the same work, counts the same violations, and the BIOS clock and
// the run's end fall on the same clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/sim_pc.h"
#include "stream_image.h"
#include "tarnik.h"
#include "trk_port.h"
#include "trk_time.h"

namespace {

struct Seen {
  bool write;
  std::uint8_t value;
  std::uint64_t now;
  bool operator==(const Seen& other) const {
    return write == other.write && value == other.value && now == other.now;
  }
};

// The board, with a note of what it saw and when: a device, not the
// virtual PC's record, so the waits may still be skipped.
class WatchedBoard : public sim::ParallelDevice {
 public:
  explicit WatchedBoard(sim::BoardState state) : board(std::move(state)) {}
  void data_written(std::uint8_t value, std::uint64_t now) override {
    seen.push_back(Seen{true, value, now});
    board.data_written(value, now);
  }
  std::uint8_t status(std::uint64_t now) override {
    const std::uint8_t value = board.status(now);
    seen.push_back(Seen{false, value, now});
    return value;
  }
  sim::TarnikBoard board;
  std::vector<Seen> seen;
};

struct Outcome {
  std::vector<Seen> seen;
  sim::BoardState board;
  std::int16_t calibration;
  std::int16_t verified;
  long bios_at_end;
  std::uint64_t end;
  std::string printed;
};

struct BoardSetup {
  const char* what;
  int timer_mode;
  std::uint16_t count_now;
  std::uint32_t busy_us[3];  // ERASE, PROGRAM, LOAD
};

// TRK_NEW's calibration, then program, verify and a wait of each length
// the library may ask for, on a board set up as `setup` says.
Outcome run(const BoardSetup& setup, bool skip) {
  sim::reset();
  sim::skip_waits(skip);
  TRK_pins = 0;
  sim::set_timer_mode(setup.timer_mode, setup.count_now);
  sim::BoardState state;
  std::copy(std::begin(setup.busy_us), std::end(setup.busy_us), state.busy_us);
  WatchedBoard board(state);
  sim::attach(0x378, &board);
  Outcome outcome;
  testing::internal::CaptureStdout();
  TRK_STRUCT* device = TRK_NEW(8, 1, 0, 0x379, 0x378, 1);
  outcome.calibration = TRK_ticks_per_ms;
  std::vector<std::uint8_t> image = random_image(77);
  std::copy(image.begin(), image.end(), device->stream);
  TRK_PROGRAM(device);
  outcome.verified = TRK_VERIFY(device, 1);
  for (std::int16_t ms : {0, 1, 27, 28, 55, 110})
    TRK_WAIT(ms);
  outcome.printed = testing::internal::GetCapturedStdout();
  TRK_ACTIVE = nullptr;
  TRK_DELETE(device);
  board.board.finish(sim::now());
  outcome.seen = std::move(board.seen);
  outcome.board = board.board.state();
  outcome.bios_at_end = bios_clock();
  outcome.end = sim::now();
  sim::reset();
  return outcome;
}

TEST(WaitSkip, AWholeRunIsTheSameSkippedAsSpunThrough) {
  const BoardSetup setups[] = {
      {"mode 3, the default work", 3, 0x4000, {100000, 80000, 500}},
      {"mode 2, the default work", 2, 0x4000, {100000, 80000, 500}},
      {"mode 2 that never shows the lower half: reprogrammed", 2, 0xFFFF, {100000, 80000, 500}},
      {"work longer than every wait: violations", 3, 0x1234, {120000, 90000, 1500}},
  };
  for (const BoardSetup& setup : setups) {
    const Outcome spun = run(setup, false);
    const Outcome skipped = run(setup, true);
    EXPECT_EQ(skipped.calibration, spun.calibration) << setup.what;
    EXPECT_EQ(skipped.verified, spun.verified) << setup.what;
    EXPECT_EQ(skipped.printed, spun.printed) << setup.what;
    EXPECT_EQ(skipped.board, spun.board) << setup.what;
    EXPECT_EQ(skipped.bios_at_end, spun.bios_at_end) << setup.what;
    EXPECT_EQ(skipped.end, spun.end) << setup.what;
    EXPECT_TRUE(skipped.seen == spun.seen)
        << setup.what << ": the board saw " << skipped.seen.size() << " accesses skipped, "
        << spun.seen.size() << " spun";
  }
}

}  // namespace
