// The lines as the shipped trk_prog leaves them when a termination signal
// ends it in the middle of a run, through the preloaded fake kernel:
// ppdev's data lines low and let go (PPDATADIR reverse) as the port is
// released. (The whole runs' ends are checked with the runs themselves.)
#include <string>
#include <vector>

#include "preloaded_kernel.h"
#include "text_lines.h"

namespace {

TEST_F(PreloadedKernel, PpdevLinesAreParkedWhenASignalEndsARun) {
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const std::vector<std::uint8_t> design = fake::design_image(52);
  write_file(work_.file("design.isp"), std::string(design.begin(), design.end()));
  // A whole program and verify takes the device about 5 s: the signal
  // comes in the middle of it, after the 0.6 s of the timer's calibration.
  const ProgramRun prog = run_program(
      "/usr/bin/timeout", {"-s", "TERM", "2", pc_program("trk_prog"), "design.isp"}, work_.path(),
      "", -1,
      {std::string("LD_PRELOAD=") + TARNIK_FAKE_KERNEL, "TARNIK_FAKE_KERNEL=" + kernel_.path(),
       "TARNIK_PORT1=/dev/parport3", "TARNIK_PORT0", "TARNIK_PORT2"});
  EXPECT_EQ(prog.exit_code, 124) << prog.out << prog.err;  // timeout's: it sent the signal
  EXPECT_EQ(prog.err, "");
  EXPECT_EQ(lines_of(read_file(kernel_.file("parport-lines"))),
            std::vector<std::string>{"data 0x00 reverse"});
}

}  // namespace
