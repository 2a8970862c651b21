// The shipped real-PC trk_prog and trk_read through the GPIO back end, the
// real libgpiod (1.6 or 2.x, as the programs were built) and an emulated
// GPIO chip in the fake kernel, with the virtual TARNIK on four of its lines.
#include "preloaded_kernel.h"

namespace {

TEST_F(PreloadedKernel, GpioShippedProgramsRunWholeThroughTheRealLibrary) {
  add_chip(0, "pinctrl-bcm2711", 58);
  wire_board(0, 17, 27, 22, 23);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  expect_whole_read_and_program("gpiod:chip=gpiochip0,sdi=17,sclk=27,mode=22,sdo=23", 41);
  expect_served_only("/dev/gpiochip0");
}

}  // namespace
