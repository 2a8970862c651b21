// The shipped real-PC `tarnik ports` below the test's stand-ins: the fake
// kernel's GPIO chips and parallel ports, an empty machine, and emulated
// FTDI chips under the real libftdi1 (two with one serial among them); a
// value listed chooses the very device it was listed for.
#include <string>
#include <vector>

#include "preloaded_kernel.h"
#include "text_lines.h"
#ifdef TARNIK_EMULATED_FTDI_RUNS
#include "emulated_ftdi_run.h"
#endif

namespace {

TEST_F(PreloadedKernel, TarnikPortsListsGpioChipsWithNamesLabelsAndLineCounts) {
  add_port(0, 0x278);
  add_chip(0, "pinctrl-bcm2711", 58);
  add_chip(1, "gpio-expander", 16, "no-pulls");
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const ProgramRun ports = run("tarnik", {"ports"}, "");
  EXPECT_EQ(ports.exit_code, 0) << ports.err;
  EXPECT_EQ(lines_of(ports.out),
            (std::vector<std::string>{
                "--port=/dev/parport0 or --port=2  ppdev: parport0 at 0x278",
                "--port=gpiod:chip=gpiochip0,sdi=N,sclk=N,mode=N,sdo=N  GPIO: gpiochip0, label "
                "'pinctrl-bcm2711', 58 lines",
                "--port=gpiod:chip=gpiochip1,sdi=N,sclk=N,mode=N,sdo=N  GPIO: gpiochip1, label "
                "'gpio-expander', 16 lines"}));
  EXPECT_EQ(refused().find("/dev/parport"), std::string::npos) << refused();
}

TEST_F(PreloadedKernel, TarnikPortsOnAMachineWithNothingSaysWhatToCheck) {
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const ProgramRun ports = run("tarnik", {"ports"}, "");
  EXPECT_EQ(ports.exit_code, 0) << ports.err;
  const std::vector<std::string> lines = lines_of(ports.out);
  ASSERT_EQ(lines.size(), 5u) << ports.out;
  EXPECT_EQ(lines[0], "no port found; check:");
  EXPECT_EQ(lines[1].rfind("  ppdev: /proc/sys/dev/parport lists no ports; load the drivers", 0),
            0u);
  EXPECT_EQ(lines[2].rfind("  FTDI: no FTDI device among the common ids", 0), 0u);
  EXPECT_EQ(lines[3],
            "  GPIO: no GPIO chip in /dev; a board with GPIO lines has its driver loaded");
}

#ifdef TARNIK_EMULATED_FTDI_RUNS
TEST(EmulatedFtdiPorts, TarnikPortsListsIdsSerialsAndWhereEachIsPlugged) {
#ifdef TARNIK_SANITIZE
  GTEST_SKIP() << "a preloaded library and the address sanitizer's runtime don't mix";
#endif
  EmulatedFtdiBus bus({"ft232r serial=A1 bus=1 port=2", "ft232h serial=SAME bus=3 port=1.4",
                       "ft232h serial=SAME bus=3 port=1.5 board"});
  const ProgramRun ports = bus.run("tarnik", {"ports"}, "");
  ASSERT_TRUE(bus.loaded());
  EXPECT_EQ(ports.exit_code, 0) << ports.err;
  std::vector<std::string> ftdi;
  for (const std::string& line : lines_of(ports.out)) {
    if (line.find("FTDI: ") != std::string::npos)
      ftdi.push_back(line);
  }
  EXPECT_EQ(ftdi, (std::vector<std::string>{
                      "--port=ftdi:serial=A1  FTDI: 0403:6001, serial 'A1', bus 1 port 2",
                      "--port=ftdi:usb=3:1.4  FTDI: 0403:6014, serial 'SAME', bus 3 port 1.4",
                      "--port=ftdi:usb=3:1.5  FTDI: 0403:6014, serial 'SAME', bus 3 port 1.5"}))
      << ports.out;
  // The board hangs on the last one: its listed value reaches it.
  const ProgramRun id = bus.run("tarnik", {"id", "--port=ftdi:usb=3:1.5"}, "");
  EXPECT_EQ(id.exit_code, 0) << id.err;
  EXPECT_EQ(id.out, "id 8: a TARNIK\nsecured: no\n");
  EXPECT_GT(bus.counter(2, "bytes_to_pins"), 0);
  EXPECT_EQ(bus.counter(1, "bytes_to_pins"), 0);
}
#endif

}  // namespace
