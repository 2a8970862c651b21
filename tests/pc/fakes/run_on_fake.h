// A test with the virtual TARNIK on the lines of a fake chip: the library's
// standard output captured, and at the end the ports released and
// TARNIK_PORT1 unset, so that the next test chooses its back end afresh;
// and the whole read-then-program run every back end's test makes.
#ifndef TARNIK_TESTS_RUN_ON_FAKE_H
#define TARNIK_TESTS_RUN_ON_FAKE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pc/ports/port_table.h"
#include "pin_rate.h"
#include "sim/board.h"
#include "whole_run.h"

namespace fake {

template <typename Bus, typename Fake>
class RunOnFake : public testing::Test {
 protected:
  void SetUp() override {
    bus_.board = &board_;
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    fake::end_the_run();
    unsetenv("TARNIK_PORT1");
  }

  sim::TarnikBoard board_;
  Bus bus_;
  Fake fake_{bus_};
};

// Through the back end chosen for port 1: a whole trk_read of the design
// `seed` already on the board, then a whole trk_prog of the design seed + 1.
// The file read equals the board; the board then holds the new design,
// secured, with no timing violation.
inline void expect_whole_read_and_program(sim::TarnikBoard& board, std::uint32_t seed) {
  const std::vector<std::uint8_t> on_device = design_image(seed);
  load_board(board, on_device);
  EXPECT_EQ(run_trk_read(0x378), on_device);

  const std::vector<std::uint8_t> design = design_image(seed + 1);
  EXPECT_EQ(run_trk_prog(0x378, design), 1);
  EXPECT_TRUE(board_holds(board, design));
  EXPECT_TRUE(board.state().secured);
  EXPECT_EQ(board.state().violations, 0u);
}

// A device whose SDI needs `setup_us` before each clock edge (a slow level
// shifter), on a back end with no timing of its own: through the back end
// chosen for port 1 at the most rate the design fails its verify; at
// `rate`, whose line states are longer than the setup, it programs and
// verifies, and no line state was shorter than the rate allows.
inline void expect_a_slow_device_to_need_the_lower_rate(sim::TarnikBoard& board,
                                                        std::uint32_t setup_us,
                                                        std::uint32_t rate) {
  board.state().sdi_setup_us = setup_us;
  const std::vector<std::uint8_t> design = design_image(7);
  set_pin_rate(kPinRateMax);
  EXPECT_EQ(run_trk_prog(0x378, design), 0) << "a slow device verified at the most rate";
  EXPECT_GT(board.state().violations, 0u);
  EXPECT_TRUE(end_the_run());

  board.state().violations = 0;
  board.expect_line_states(line_state_clocks(rate));
  set_pin_rate(rate);
  EXPECT_EQ(run_trk_prog(0x378, design), 1) << "at " << pin_rate_text(rate);
  EXPECT_TRUE(board_holds(board, design));
  EXPECT_EQ(board.state().violations, 0u) << "a line state shorter than the rate, or the setup";
  EXPECT_TRUE(end_the_run());
  set_pin_rate(0);
}

}  // namespace fake

#endif
