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

}  // namespace fake

#endif
