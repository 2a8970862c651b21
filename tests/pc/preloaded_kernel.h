// The shipped real-PC programs, unmodified, with the fake kernel preloaded
// below them: its scratch directory (parallel ports, GPIO chips, the board),
// runs of the programs through it, and what it served and refused.
#ifndef TARNIK_TESTS_PRELOADED_KERNEL_H
#define TARNIK_TESTS_PRELOADED_KERNEL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_tree.h"
#include "run_program.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "shipped_whole_run.h"
#include "whole_run.h"

class PreloadedKernel : public testing::Test {
 protected:
  void SetUp() override {
#ifdef TARNIK_SANITIZE
    // The sanitizer's runtime must be the first library a program loads;
    // a preloaded library comes before it, and the program refuses to start.
    GTEST_SKIP() << "a preloaded library and the address sanitizer's runtime don't mix";
#endif
  }

  void add_port(int number, unsigned base) {
    kernel_.add_port(number, base);
  }

  // An emulated /dev/gpiochip<number>; `bias` is pulls, no-pulls or refused.
  void add_chip(int number, const std::string& label, unsigned lines,
                const std::string& bias = "pulls") {
    chips_ +=
        std::to_string(number) + " " + label + " " + std::to_string(lines) + " " + bias + "\n";
    write_file(kernel_.file("gpiochips"), chips_);
  }

  // The board on four lines of gpiochip<chip>.
  void wire_board(int chip, unsigned sdi, unsigned sclk, unsigned mode, unsigned sdo) {
    write_file(kernel_.file("gpio-wiring"), std::to_string(chip) + " " + std::to_string(sdi) + " " +
                                                std::to_string(sclk) + " " + std::to_string(mode) +
                                                " " + std::to_string(sdo) + "\n");
  }

  void put_board(const sim::BoardState& state) {
    kernel_.put_board(state);
  }

  sim::BoardState board() const {
    sim::BoardState state;
    sim::BoardFileError error;
    EXPECT_EQ(sim::load_board_file(kernel_.file("board.sim"), state, error),
              sim::BoardFileLoad::loaded)
        << error.message;
    return state;
  }

  // A real-PC program run with the fake kernel preloaded; TARNIK_PORT1 set
  // to `port1`, or unset when it is empty, the other two unset.
  ProgramRun run(const std::string& program, const std::vector<std::string>& args,
                 const std::string& port1) {
    return run_real_pc_program(program, args, work_.path(),
                               kernel_.program_env(TARNIK_FAKE_KERNEL, port1));
  }

  // The library must be in place before a program may touch a port: a
  // program that did not load it would drive the machine's own.
  void require_preload() {
    put_board(sim::BoardState());
    const ProgramRun usage = run("trk_read", {}, "");
    ASSERT_EQ(usage.exit_code, 0) << usage.err;
    ASSERT_TRUE(file_exists(kernel_.file("loaded"))) << "the fake kernel was not preloaded";
  }

  // What the fake kernel opened for the programs ("open /dev/parport3"
  // a line), and what it refused them.
  std::string served() const {
    return read_file(kernel_.file("served"));
  }
  std::string refused() const {
    return read_file(kernel_.file("refused"));
  }

  // The programs reached `device` through the fake kernel, and nothing it
  // had not made.
  void expect_served_only(const std::string& device) const {
    EXPECT_NE(served().find("open " + device + "\n"), std::string::npos) << served();
    EXPECT_EQ(refused(), "");
  }

  // A whole trk_read of the design `seed` on the board, then a whole
  // trk_prog with "s" of the design seed + 1, through the back end that
  // `port1` names (see fake::expect_shipped_read_and_program).
  void expect_whole_read_and_program(const std::string& port1, std::uint32_t seed) {
    fake::expect_shipped_read_and_program(
        {[&](const std::string& program, const std::vector<std::string>& args) {
           return run(program, args, port1);
         },
         [&](const sim::BoardState& state) { put_board(state); }, [&] { return board(); },
         work_.path()},
        seed);
  }

  static sim::BoardState board_with(const std::vector<std::uint8_t>& image) {
    return fake::board_holding(image);
  }

  KernelTree kernel_;
  ScratchDir work_;
  std::string chips_;
};

#endif
