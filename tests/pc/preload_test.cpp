// The shipped real-PC trk_prog and trk_read, unmodified, against the
// virtual TARNIK: a preloaded library plays the kernel's part (the /proc
// listing, the /dev/parportN device file and its ioctls), so the run goes
// through the programs' whole port path, the ppdev back end included.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "whole_run.h"

namespace {

class PreloadedKernel : public testing::Test {
 protected:
  void SetUp() override {
#ifdef TARNIK_SANITIZE
    // The sanitizer's runtime must be the first library a program loads;
    // a preloaded library comes before it, and the program refuses to start.
    GTEST_SKIP() << "a preloaded library and the address sanitizer's runtime don't mix";
#endif
    std::filesystem::create_directories(kernel_.file("proc/sys/dev/parport/default"));
  }

  // A listed port parport<number> at `base`, with a device file.
  void add_port(int number, unsigned base) {
    const std::string dir = kernel_.file("proc/sys/dev/parport/parport" + std::to_string(number));
    std::filesystem::create_directories(dir);
    write_file(dir + "/base-addr",
               std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n");
    ports_ += std::to_string(number) + "\n";
    write_file(kernel_.file("ports"), ports_);
  }

  void put_board(const sim::BoardState& state) {
    write_file(kernel_.file("board.sim"), sim::format_board_file(state));
  }

  sim::BoardState board() const {
    sim::BoardState state;
    sim::BoardFileError error;
    EXPECT_EQ(sim::load_board_file(kernel_.file("board.sim"), state, error),
              sim::BoardFileLoad::loaded)
        << error.message;
    return state;
  }

  // A real-PC program run with the fake kernel preloaded; the variable set
  // to `port1`, or unset when it is empty.
  ProgramRun run(const std::string& program, const std::vector<std::string>& args,
                 const std::string& port1) {
    const std::vector<std::string> env = {
        std::string("LD_PRELOAD=") + TARNIK_FAKE_KERNEL, "TARNIK_FAKE_KERNEL=" + kernel_.path(),
        port1.empty() ? "TARNIK_PORT1" : "TARNIK_PORT1=" + port1, "TARNIK_PORT0", "TARNIK_PORT2"};
    return run_real_pc_program(program, args, work_.path(), env);
  }

  // The library must be in place before a program may touch a port: a
  // program that did not load it would drive the machine's own.
  void require_preload() {
    put_board(sim::BoardState());
    const ProgramRun usage = run("trk_read", {}, "");
    ASSERT_EQ(usage.exit_code, 0) << usage.err;
    ASSERT_TRUE(file_exists(kernel_.file("loaded"))) << "the fake kernel was not preloaded";
  }

  ScratchDir kernel_;
  ScratchDir work_;
  std::string ports_;
};

sim::BoardState board_with(const std::vector<std::uint8_t>& image) {
  sim::TarnikBoard board;
  fake::load_board(board, image);
  return board.state();
}

TEST_F(PreloadedKernel, ShippedProgramsRunWholeOnACardChosenByItsDeviceFile) {
  add_port(0, 0x278);
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());

  const std::vector<std::uint8_t> on_device = fake::design_image(31);
  put_board(board_with(on_device));
  const ProgramRun read = run("trk_read", {"back.isp"}, "/dev/parport3");
  EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
  EXPECT_EQ(read.err, "");
  const std::string back = read_file(work_.file("back.isp"));
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), on_device);

  const std::vector<std::uint8_t> design = fake::design_image(32);
  write_file(work_.file("design.isp"), std::string(design.begin(), design.end()));
  const ProgramRun prog = run("trk_prog", {"design.isp", "1", "s"}, "/dev/parport3");
  EXPECT_EQ(prog.exit_code, 0) << prog.out << prog.err;
  EXPECT_NE(prog.out.find("\n Device programmed and verified! \nSecuring device\n"),
            std::string::npos)
      << prog.out;
  sim::BoardState expected = board_with(design);
  expected.secured = true;
  EXPECT_EQ(board(), expected);
}

TEST_F(PreloadedKernel, UnsetVariableFindsThePortAtTheLegacyBase) {
  add_port(1, 0x278);
  add_port(2, 0x378);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const std::vector<std::uint8_t> on_device = fake::design_image(33);
  put_board(board_with(on_device));
  const ProgramRun read = run("trk_read", {"back.isp"}, "");
  EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
  const std::string back = read_file(work_.file("back.isp"));
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), on_device);
}

TEST_F(PreloadedKernel, NoPortAtTheLegacyBaseListsThePortsAndHowToUseOne) {
  add_port(0, 0xD010);
  add_port(1, 0xE000);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const ProgramRun read = run("trk_read", {"back.isp"}, "");
  EXPECT_EQ(read.exit_code, 1);
  EXPECT_EQ(read.err,
            "Parallel port 0x378: no port at this address; the ports there are: parport0 at "
            "0xD010, parport1 at 0xE000; to use one, set TARNIK_PORT1=/dev/parport0\n");
  EXPECT_FALSE(file_exists(work_.file("back.isp")));
}

TEST_F(PreloadedKernel, ATransferThatFailsPartWayEndsTheRunWithOneLine) {
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  write_file(kernel_.file("fail-after"), "10000\n");  // in the middle of programming
  const std::vector<std::uint8_t> design = fake::design_image(34);
  write_file(work_.file("design.isp"), std::string(design.begin(), design.end()));
  const ProgramRun prog = run("trk_prog", {"design.isp"}, "/dev/parport3");
  EXPECT_EQ(prog.exit_code, 1) << prog.out;
  EXPECT_EQ(prog.err,
            "Parallel port /dev/parport3 (TARNIK_PORT1): cannot write the data register through "
            "/dev/parport3: Input/output error\n");
  EXPECT_EQ(prog.out.find("Programming Complete"), std::string::npos) << prog.out;
}

}  // namespace
