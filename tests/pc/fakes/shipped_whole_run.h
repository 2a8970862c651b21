// The whole read-then-program check that every run of the shipped real-PC
// programs below a preloaded stand-in makes (the fake kernel, the emulated
// FTDI chips), whatever plays the board's host.
#ifndef TARNIK_TESTS_SHIPPED_WHOLE_RUN_H
#define TARNIK_TESTS_SHIPPED_WHOLE_RUN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"
#include "sim/board.h"
#include "whole_run.h"

namespace fake {

// The board's state once it holds `image`, as if programmed with it.
inline sim::BoardState board_holding(const std::vector<std::uint8_t>& image) {
  sim::TarnikBoard board;
  load_board(board, image);
  return board.state();
}

// How a test runs a shipped program and reaches its board.
struct ShippedRig {
  // Runs `program` (a name in <build>/bin) with `args` in `work_dir`.
  std::function<ProgramRun(const std::string&, const std::vector<std::string>&)> run;
  std::function<void(const sim::BoardState&)> put_board;
  std::function<sim::BoardState()> board;
  std::string work_dir;
  std::function<void()> after_each_run = [] {};
};

// A whole trk_read of the design `seed` on the board, then a whole
// trk_prog with "s" of the design seed + 1: the file read equals the
// board, the board then holds the new design, secured.
inline void expect_shipped_read_and_program(const ShippedRig& rig, std::uint32_t seed) {
  const std::vector<std::uint8_t> on_device = design_image(seed);
  rig.put_board(board_holding(on_device));
  const ProgramRun read = rig.run("trk_read", {"back.isp"});
  EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
  EXPECT_EQ(read.err, "");
  const std::string back = read_file(rig.work_dir + "/back.isp");
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), on_device);
  rig.after_each_run();

  const std::vector<std::uint8_t> design = design_image(seed + 1);
  write_file(rig.work_dir + "/design.isp", std::string(design.begin(), design.end()));
  const ProgramRun prog = rig.run("trk_prog", {"design.isp", "1", "s"});
  EXPECT_EQ(prog.exit_code, 0) << prog.out << prog.err;
  EXPECT_NE(prog.out.find("\n Device programmed and verified! \nSecuring device\n"),
            std::string::npos)
      << prog.out;
  sim::BoardState expected = board_holding(design);
  expected.secured = true;
  EXPECT_EQ(rig.board(), expected);
  rig.after_each_run();
}

}  // namespace fake

#endif
