// The shipped real-PC trk_prog and trk_read through the GPIO back end, the
// real libgpiod (1.6 or 2.x, as the programs were built) and an emulated
// GPIO chip in the fake kernel, with the virtual TARNIK on four of its lines.
#include <unistd.h>

#include <string>
#include <vector>

#include "preloaded_kernel.h"

namespace {

constexpr char kLines[] = ",sdi=17,sclk=27,mode=22,sdo=23";

// "gpiochipN OFFSET ..." lines of the fake kernel's account of the lines.
std::string line_state(const std::string& lines, const std::string& chip, unsigned offset) {
  const std::string head = chip + " " + std::to_string(offset) + " ";
  const std::size_t at = lines.find(head);
  return at == std::string::npos ? "" : lines.substr(at, lines.find('\n', at) - at);
}

class GpioChipRun : public PreloadedKernel {
 protected:
  void SetUp() override {
    if (std::string(TARNIK_GPIOD_VERSION).empty())
      GTEST_SKIP() << "built without libgpiod";
    PreloadedKernel::SetUp();
    if (IsSkipped())
      return;
    add_chip(0, "pinctrl-bcm2711", 58);
    add_chip(1, "gpio-expander", 16);
  }
  std::string lines() const { return read_file(kernel_.file("gpio-lines")); }
};

TEST_F(GpioChipRun, ShippedProgramsRunWholeThroughTheRealLibrary) {
  wire_board(0, 17, 27, 22, 23);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  expect_whole_read_and_program(std::string("gpiod:chip=gpiochip0") + kLines, 41);
  expect_served_only("/dev/gpiochip0");
  // SDO was an input pulled down, the other three outputs, all given back:
  // the outputs parked first, low and made inputs.
  EXPECT_EQ(line_state(lines(), "gpiochip0", 23), "gpiochip0 23 free input 0 pull-down tarnik");
  for (const unsigned output : {17u, 22u, 27u}) {
    const std::string head = "gpiochip0 " + std::to_string(output) + " free input 0 ";
    EXPECT_EQ(line_state(lines(), "gpiochip0", output).compare(0, head.size(), head), 0) << lines();
  }
}

// A chip by its number, its label or its device file reaches that chip (a
// label is looked up by opening each chip and asking it).
TEST_F(GpioChipRun, AChipIsFoundByNumberLabelOrDeviceFile) {
  wire_board(1, 1, 2, 3, 4);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const std::vector<std::uint8_t> on_device = fake::design_image(43);
  put_board(board_with(on_device));
  ASSERT_EQ(symlink("/dev/gpiochip1", work_.file("adapter-gpio").c_str()), 0);
  for (const std::string& chip :
       {std::string("1"), std::string("gpio-expander"), std::string("/dev/gpiochip1"),
        std::string("/dev/../dev/gpiochip1"), work_.file("adapter-gpio")}) {
    SCOPED_TRACE(chip);
    const ProgramRun read =
        run("trk_read", {"back.isp"}, "gpiod:chip=" + chip + ",sdi=1,sclk=2,mode=3,sdo=4");
    EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
    const std::string back = read_file(work_.file("back.isp"));
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), on_device);
  }
  // tarnik -v names the chip a label reached, and its lines.
  const ProgramRun id =
      run("tarnik", {"id", "-v", "--port=gpiod:chip=gpio-expander,sdi=1,sclk=2,mode=3,sdo=4"}, "");
  EXPECT_EQ(id.exit_code, 0) << id.err;
  EXPECT_NE(id.err.find("\ntarnik: opened: /dev/gpiochip1, sdi=1,sclk=2,mode=3,sdo=4 ("),
            std::string::npos)
      << id.err;
  expect_served_only("/dev/gpiochip1");
}

// Anything else is refused in the variable's one line before any file is
// opened: a path that is no GPIO chip, a name with a path in it.
TEST_F(GpioChipRun, ANameThatIsNoChipIsRefusedBeforeAnyFileIsOpened) {
  ASSERT_NO_FATAL_FAILURE(require_preload());
  write_file(work_.file("plain"), "not a chip\n");
  const struct {
    std::string chip, why;
  } cases[] = {
      {"../etc/passwd", "chip='../etc/passwd' is not a GPIO chip's character device"},
      {"/etc/passwd", "chip='/etc/passwd' is not a GPIO chip's character device"},
      {"/dev/null", "chip='/dev/null' is not a GPIO chip's character device"},
      {"/dev/gpiochip7", "chip='/dev/gpiochip7' is not a GPIO chip's character device"},
      {"./plain", "chip='./plain' is not a GPIO chip's character device"},
      {"gpio chip", "chip='gpio chip' is not a GPIO chip's name, number or label"},
      {"a\033[2Jx", "chip='a\\x1b[2Jx' is not a GPIO chip's name, number or label"},
      {std::string(32, 'l'), "chip='" + std::string(32, 'l').substr(0, 40) +
                                 "' is not a GPIO chip's name, number or label"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    const ProgramRun read = run("trk_read", {"back.isp"}, "gpiod:chip=" + c.chip + kLines);
    EXPECT_EQ(read.exit_code, 1);
    EXPECT_EQ(read.err.substr(0, read.err.find(';') + 1), "TARNIK_PORT1: " + c.why + ";")
        << read.err;
    EXPECT_EQ(read.err.find('\n'), read.err.size() - 1) << read.err;
  }
  EXPECT_EQ(served(), "");
  EXPECT_EQ(refused(), "");
  EXPECT_FALSE(file_exists(work_.file("back.isp")));
}

TEST_F(GpioChipRun, ALabelNoChipHasIsNoSuchChip) {
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const ProgramRun read =
      run("trk_read", {"back.isp"}, std::string("gpiod:chip=spi-gpio") + kLines);
  EXPECT_EQ(read.exit_code, 1);
  EXPECT_EQ(read.err,
            "GPIO chip spi-gpio (TARNIK_PORT1): no such GPIO chip; list the chips with: "
            "gpiodetect (apt install gpiod)\n");
  EXPECT_EQ(refused(), "");
}

// Two chips with one label: neither is taken, in a run of one port as in
// a tray; the line names both, and how to choose.
TEST_F(GpioChipRun, ALabelTwoChipsShareIsRefusedNamingBoth) {
  add_chip(3, "dup", 32);
  add_chip(4, "dup", 32);
  wire_board(4, 17, 27, 22, 23);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const std::string why =
      "2 GPIO chips labelled 'dup' (/dev/gpiochip3, /dev/gpiochip4); name one by its path\n";
  const ProgramRun read = run("trk_read", {"back.isp"}, std::string("gpiod:chip=dup") + kLines);
  EXPECT_EQ(read.exit_code, 1);
  EXPECT_EQ(read.err, "GPIO chip dup (TARNIK_PORT1): " + why);
  const ProgramRun id = run("tarnik", {"id", std::string("--port=gpiod:chip=dup") + kLines}, "");
  EXPECT_EQ(id.exit_code, 2) << id.out;
  EXPECT_EQ(id.err, "tarnik: GPIO chip dup (--port): " + why);
  EXPECT_EQ(refused(), "");
  EXPECT_FALSE(file_exists(work_.file("back.isp")));
}

// Which generation of libgpiod the programs were built with: 2.x asks in
// the kernel's second interface only.
bool second_generation() {
  return TARNIK_GPIOD_VERSION[0] >= '2';
}

// Where nothing answers, the pulled-down SDO reads a constant 0, as of a
// missing device. A kernel that knows no bias (before 5.5) takes SDO
// without one under libgpiod 1.6, and the run goes on; libgpiod 2.x needs
// a newer kernel and says so.
TEST_F(GpioChipRun, SdoIsPulledDownWhereTheKernelTakesABias) {
  add_chip(2, "old-kernel", 32, "refused");
  add_chip(3, "no-pulls", 32, "no-pulls");
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const ProgramRun nothing = run("trk_read", {"back.isp"}, std::string("gpiod:chip=0") + kLines);
  EXPECT_EQ(nothing.exit_code, 1) << nothing.out << nothing.err;
  EXPECT_NE(nothing.out.find("Device ID is incorrect, found 0, expected 8"), std::string::npos)
      << nothing.out;
  EXPECT_EQ(line_state(lines(), "gpiochip0", 23), "gpiochip0 23 free input 0 pull-down tarnik");
  // A chip without pulls takes the request, and the line floats high.
  const ProgramRun floating = run("trk_read", {"back.isp"}, std::string("gpiod:chip=3") + kLines);
  EXPECT_EQ(floating.exit_code, 1);
  EXPECT_NE(floating.out.find("Device ID is incorrect, found 255, expected 8"), std::string::npos)
      << floating.out;

  wire_board(2, 17, 27, 22, 23);
  const std::vector<std::uint8_t> on_device = fake::design_image(44);
  put_board(board_with(on_device));
  const ProgramRun read = run("trk_read", {"back.isp"}, std::string("gpiod:chip=2") + kLines);
  if (second_generation()) {
    EXPECT_EQ(read.exit_code, 1);
    EXPECT_EQ(read.err,
              "GPIO chip 2 (TARNIK_PORT1): the kernel does not know the line requests of this "
              "libgpiod; Linux 5.10 or later does\n");
    return;
  }
  EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
  const std::string back = read_file(work_.file("back.isp"));
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), on_device);
  EXPECT_EQ(line_state(lines(), "gpiochip2", 23), "gpiochip2 23 free input 0 no-pull tarnik");
}

TEST_F(GpioChipRun, ATransferThatFailsPartWayEndsTheRunWithOneLine) {
  wire_board(0, 17, 27, 22, 23);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  write_file(kernel_.file("fail-after"), "10000\n");  // in the middle of programming
  const std::vector<std::uint8_t> design = fake::design_image(45);
  write_file(work_.file("design.isp"), std::string(design.begin(), design.end()));
  const ProgramRun prog =
      run("trk_prog", {"design.isp"}, std::string("gpiod:chip=gpiochip0") + kLines);
  EXPECT_EQ(prog.exit_code, 1) << prog.out;
  EXPECT_EQ(prog.err,
            "GPIO chip gpiochip0 (TARNIK_PORT1): cannot set the lines: Input/output error; check "
            "the chip and run again\n");
  EXPECT_EQ(prog.out.find("Programming Complete"), std::string::npos) << prog.out;
  expect_served_only("/dev/gpiochip0");
}

}  // namespace
