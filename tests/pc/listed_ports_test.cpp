// The shipped real-PC `tarnik ports` below the test's stand-ins: the fake
// kernel's GPIO chips and parallel ports, an empty machine, and emulated
// FTDI chips under the real libftdi1 (two with one serial among them); a
// value listed chooses the very device it was listed for.
#include <string>
#include <vector>

#include "preloaded_kernel.h"
#include "text_lines.h"
#ifdef TARNIK_EMULATED_FTDI_RUNS
#include <nlohmann/json.hpp>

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
  // What the completion of --port= offers first.
  const ProgramRun values = run("tarnik", {"ports", "--values"}, "");
  EXPECT_EQ(values.exit_code, 0) << values.err;
  EXPECT_EQ(values.out,
            "/dev/parport0\n2\ngpiod:chip=gpiochip0,sdi=N,sclk=N,mode=N,sdo=N\n"
            "gpiod:chip=gpiochip1,sdi=N,sclk=N,mode=N,sdo=N\n");
}

// Without --port and TARNIK_PORT1, tarnik takes the one port there is; a
// GPIO chip is never that port, and nothing at all is trouble that says
// what to check.
TEST_F(PreloadedKernel, TarnikWithoutAPortTakesOnlyWhatNeedsNoMoreWords) {
  add_chip(0, "pinctrl-bcm2711", 58);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const ProgramRun gpio_only = run("tarnik", {"id"}, "");
  EXPECT_EQ(gpio_only.exit_code, 2) << gpio_only.err;
  EXPECT_EQ(gpio_only.out, "");
  EXPECT_EQ(lines_of(gpio_only.err),
            (std::vector<std::string>{
                "tarnik: no port to take by itself: a GPIO chip's lines can't be guessed; name "
                "them with --port:",
                "tarnik:   --port=gpiod:chip=gpiochip0,sdi=N,sclk=N,mode=N,sdo=N  GPIO: "
                "gpiochip0, label 'pinctrl-bcm2711', 58 lines"}));

  add_port(2, 0xD010);
  const ProgramRun ppdev = run("tarnik", {"id", "-v"}, "");
  EXPECT_EQ(ppdev.exit_code, 0) << ppdev.err;
  EXPECT_EQ(ppdev.out, "id 8: a TARNIK\nsecured: no\nUES: none\n");
  EXPECT_NE(ppdev.err.find("tarnik: port: --port=/dev/parport2, the one port there is (ppdev: "
                           "parport2 at 0xD010)"),
            std::string::npos)
      << ppdev.err;
  EXPECT_NE(served().find("open /dev/parport2\n"), std::string::npos) << served();
  // What it opened: the device file and its base.
  EXPECT_NE(ppdev.err.find("\ntarnik: opened: /dev/parport2 at 0xD010 ("), std::string::npos)
      << ppdev.err;

  // Set, the variable still decides.
  const ProgramRun chosen = run("tarnik", {"id"}, "/dev/parport7");
  EXPECT_EQ(chosen.exit_code, 2) << chosen.err;
  EXPECT_NE(chosen.err.find("/dev/parport7"), std::string::npos) << chosen.err;
}

TEST_F(PreloadedKernel, TarnikWithoutAPortOnAMachineWithNothingSaysWhatToCheck) {
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const ProgramRun listed = run("tarnik", {"ports"}, "");
  const ProgramRun id = run("tarnik", {"id", "--json"}, "");
  EXPECT_EQ(id.exit_code, 2) << id.err;
  std::vector<std::string> expected;
  for (const std::string& line : lines_of(listed.out))
    expected.push_back("tarnik: " + line);
  EXPECT_EQ(lines_of(id.err), expected);
  EXPECT_EQ(nlohmann::json::parse(id.out).at("result"), "trouble");

  // A design file that won't do is told before any port is looked for.
  for (const char* command : {"program", "verify"}) {
    SCOPED_TRACE(command);
    const ProgramRun missing = run("tarnik", {command, "nofile.jed"}, "");
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "tarnik: nofile.jed: No such file or directory\n");
  }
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
// One FTDI cable and nothing else: tarnik programs through it unasked and
// names it; two are listed to choose from; beside a ppdev card, both are.
TEST_F(PreloadedKernel, TarnikWithoutAPortTakesTheOneFtdiAdapter) {
#ifdef TARNIK_SANITIZE
  GTEST_SKIP() << "a preloaded library and the address sanitizer's runtime don't mix";
#endif
  ASSERT_NO_FATAL_FAILURE(require_preload());
  // The fake kernel below the emulated USB chips: no parallel port, no GPIO.
  const std::vector<std::string> both = {
      std::string("LD_PRELOAD=") + TARNIK_FAKE_KERNEL + " " + TARNIK_EMULATED_FTDI,
      "TARNIK_FAKE_KERNEL=" + kernel_.path()};
  const std::vector<std::uint8_t> design = fake::design_image(71);
  {
    EmulatedFtdiBus bus({"ft232r serial=TK0001 bus=1 port=2"});
    write_file(bus.work_file("design.isp"), std::string(design.begin(), design.end()));
    const ProgramRun program = bus.run("tarnik", {"program", "-v", "design.isp"}, "", both);
    ASSERT_TRUE(bus.loaded());
    EXPECT_EQ(program.exit_code, 0) << program.err;
    EXPECT_EQ(program.out, "programmed and verified design.isp\n");
    EXPECT_NE(program.err.find("tarnik: port: --port=ftdi, the one port there is (FTDI: "
                               "0403:6001 FT232R, serial 'TK0001', bus 1 port 2)"),
              std::string::npos)
        << program.err;
    // What it opened, no calibration (the timer follows the monotonic
    // clock), and every line on the error stream tarnik's, the library's
    // own among them.
    EXPECT_NE(program.err.find("\ntarnik: opened: 0403:6001 FT232R, serial 'TK0001', bus 1 port 2, "
                               "interface A, full-speed, sdi=0,sclk=1,mode=2,sdo=3, 1M line states "
                               "a second ("),
              std::string::npos)
        << program.err;
    EXPECT_NE(program.err.find("(no calibration)"), std::string::npos) << program.err;
    EXPECT_EQ(program.err.find("calibrate"), std::string::npos) << program.err;
    EXPECT_NE(program.err.find("\ntarnik: Erased...\n"), std::string::npos) << program.err;
    for (const std::string& line : lines_of(program.err))
      EXPECT_EQ(line.rfind("tarnik: ", 0), 0u) << line;
    EXPECT_EQ(bus.board(), board_with(design));
    // The classic programs, told nothing of a port, look for the parallel
    // port; the line after the driver advice names the cable there is.
    // Standard output and the exit code stay theirs.
    const ProgramRun classic = bus.run("trk_read", {"back.isp"}, "", both);
    EXPECT_EQ(classic.exit_code, 1) << classic.err;
    const std::vector<std::string> lines = lines_of(classic.err);
    ASSERT_EQ(lines.size(), 2u) << classic.err;
    EXPECT_EQ(lines[0].rfind("Parallel port 0x378: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1],
              "an FTDI adapter is plugged in (0403:6001 FT232R, serial 'TK0001', bus 1 port 2); "
              "to use it, set TARNIK_PORT1=ftdi");
    EXPECT_EQ(classic.out.find("FTDI"), std::string::npos) << classic.out;
    const ProgramRun id = bus.run("tarnik", {"id", "--json"}, "", both);
    EXPECT_EQ(id.exit_code, 0) << id.err;
    EXPECT_EQ(nlohmann::json::parse(id.out).at("port"), "ftdi");
  }
  {
    // Unplugged while it programs: the adapter's line says it was taken
    // by itself, and --port only where --port named it.
    EmulatedFtdiBus bus({"ft232r serial=TK0001 bus=1 port=2 unplug-after=40"});
    write_file(bus.work_file("design.isp"), std::string(design.begin(), design.end()));
    for (const bool given : {false, true}) {
      std::vector<std::string> args = {"program", "design.isp"};
      if (given)
        args.push_back("--port=ftdi");
      const ProgramRun program = bus.run("tarnik", args, "", both);
      EXPECT_EQ(program.exit_code, 2) << program.err;
      const std::vector<std::string> lines = lines_of(program.err);
      ASSERT_EQ(lines.size(), 2u) << program.err;
      const std::string head = given ? "tarnik: FTDI adapter (--port): "
                                     : "tarnik: FTDI adapter (taken as the one port there is): ";
      // Gone from the bus, not failed while there; and no word of the
      // lines of an adapter that no longer exists.
      EXPECT_EQ(lines[0],
                head + "the adapter is gone (unplugged?); plug it in again and run again");
      EXPECT_EQ(lines[1].rfind("tarnik: stopped during program; the device holds: ", 0), 0u)
          << lines[1];
    }
  }
  {
    EmulatedFtdiBus bus({"ft232r serial=A1 bus=1 port=2", "ft232h serial=B2 bus=1 port=3"});
    const ProgramRun id = bus.run("tarnik", {"id"}, "", both);
    EXPECT_EQ(id.exit_code, 2) << id.err;
    EXPECT_EQ(id.out, "");
    EXPECT_EQ(
        lines_of(id.err),
        (std::vector<std::string>{
            "tarnik: 2 ports could carry the device; choose one with --port:",
            "tarnik:   --port=ftdi:serial=A1  FTDI: 0403:6001 FT232R, serial 'A1', bus 1 port 2",
            "tarnik:   --port=ftdi:serial=B2  FTDI: 0403:6014 FT232H, serial 'B2', bus 1 port 3"}));
    EXPECT_EQ(bus.counter(0, "bytes_to_pins"), 0);
    EXPECT_EQ(bus.counter(1, "bytes_to_pins"), 0);
  }
  {
    add_port(0, 0x378);
    EmulatedFtdiBus bus({"ft232r serial=A1 bus=1 port=2"});
    const ProgramRun id = bus.run("tarnik", {"id"}, "", both);
    EXPECT_EQ(id.exit_code, 2) << id.err;
    EXPECT_EQ(
        lines_of(id.err),
        (std::vector<std::string>{
            "tarnik: 2 ports could carry the device; choose one with --port:",
            "tarnik:   --port=/dev/parport0 or --port=1  ppdev: parport0 at 0x378",
            "tarnik:   --port=ftdi or --port=ftdi:serial=A1  FTDI: 0403:6001 FT232R, serial 'A1', "
            "bus 1 port 2"}));
    EXPECT_EQ(served(), "") << "nothing is opened to list them";
  }
}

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
  EXPECT_EQ(ftdi,
            (std::vector<std::string>{
                "--port=ftdi:serial=A1  FTDI: 0403:6001 FT232R, serial 'A1', bus 1 port 2",
                "--port=ftdi:usb=3:1.4  FTDI: 0403:6014 FT232H, serial 'SAME', bus 3 port 1.4",
                "--port=ftdi:usb=3:1.5  FTDI: 0403:6014 FT232H, serial 'SAME', bus 3 port 1.5"}))
      << ports.out;
  // One the user may not open: its serial can't be read, and the line
  // says why and what to do, as opening it would.
  EmulatedFtdiBus denied({"ft232r serial=D4 bus=2 port=1 deny-access"});
  const ProgramRun listed = denied.run("tarnik", {"ports"}, "");
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("FTDI: 0403:6001 FT232R, serial unreadable (no permission to open it; "
                            "install the udev rule 60-tarnik-ftdi.rules, join group plugdev "
                            "(usermod -aG plugdev $USER) and log in again), bus 2 port 1\n"),
            std::string::npos)
      << listed.out;
  // The board hangs on the last one: its listed value reaches it.
  const ProgramRun id = bus.run("tarnik", {"id", "--port=ftdi:usb=3:1.5"}, "");
  EXPECT_EQ(id.exit_code, 0) << id.err;
  EXPECT_EQ(id.out, "id 8: a TARNIK\nsecured: no\nUES: none\n");
  EXPECT_GT(bus.counter(2, "bytes_to_pins"), 0);
  EXPECT_EQ(bus.counter(1, "bytes_to_pins"), 0);
}
#endif

}  // namespace
