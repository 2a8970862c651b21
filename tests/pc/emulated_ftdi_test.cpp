// The shipped trk_prog and trk_read with the real libftdi1, unmodified, on
// emulated FTDI chips (a preloaded stand-in for libusb-1.0), the virtual
// TARNIK on their pins in real time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulated_ftdi_run.h"
#include "sim/board.h"
#include "whole_run.h"

namespace {

sim::BoardState board_with(const std::vector<std::uint8_t>& image) {
  sim::TarnikBoard board;
  fake::load_board(board, image);
  return board.state();
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

class EmulatedFtdi : public testing::Test {
 protected:
  void SetUp() override {
#ifdef TARNIK_SANITIZE
    GTEST_SKIP() << "a preloaded library and the address sanitizer's runtime don't mix";
#endif
  }
};

// Each chip: a whole trk_read of the design on the board, then a whole
// trk_prog with "s" (program, verify, secure) of another; the pins never
// faster than the device's clock allows (an ISA port's write, about 1 us).
TEST_F(EmulatedFtdi, ShippedProgramsRunWholeOnEachChip) {
  for (const char* chip : {"ft232h", "ft232r"}) {
    SCOPED_TRACE(chip);
    EmulatedFtdiBus bus({std::string(chip) + " serial=TK0001"});
    const std::vector<std::uint8_t> on_device = fake::design_image(41);
    bus.put_board(board_with(on_device));
    const ProgramRun read = bus.run("trk_read", {"back.isp"});
    ASSERT_TRUE(bus.loaded()) << "the emulated chip was not preloaded";
    EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
    EXPECT_EQ(read.err, "");
    EXPECT_EQ(bytes_of(read_file(bus.work_file("back.isp"))), on_device);
    EXPECT_GE(bus.counter(0, "fastest_pin_period_ns"), 1000);
    EXPECT_EQ(bus.counter(0, "write_timeouts"), 0);

    const std::vector<std::uint8_t> design = fake::design_image(42);
    write_file(bus.work_file("design.isp"), std::string(design.begin(), design.end()));
    const ProgramRun prog = bus.run("trk_prog", {"design.isp", "1", "s"});
    EXPECT_EQ(prog.exit_code, 0) << prog.out << prog.err;
    EXPECT_NE(prog.out.find("\n Device programmed and verified! \nSecuring device\n"),
              std::string::npos)
        << prog.out;
    sim::BoardState expected = board_with(design);
    expected.secured = true;
    EXPECT_EQ(bus.board(), expected);
    EXPECT_GE(bus.counter(0, "fastest_pin_period_ns"), 1000);
  }
}

}  // namespace
