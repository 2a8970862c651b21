// The shipped real-PC trk_prog and trk_read, unmodified, against the
// virtual TARNIK: a preloaded library plays the kernel's part (the /proc
// listing, the /dev/parportN device file and its ioctls), so the run goes
// through the programs' whole port path, the ppdev back end included; and
// the library itself refuses every device it did not make, whichever way
// a program asks for it.
#include "preloaded_kernel.h"

#include <linux/gpio.h>
#include <grp.h>
#include <linux/ppdev.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The start of the fake kernel's note of a refused ioctl.
std::string refused_ioctl(unsigned long request) {
  char text[40];
  std::snprintf(text, sizeof text, "ioctl 0x%lX on descriptor ", request);
  return text;
}

TEST_F(PreloadedKernel, ShippedProgramsRunWholeOnACardChosenByItsDeviceFile) {
  add_port(0, 0x278);
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  expect_whole_read_and_program("/dev/parport3", 31);
  expect_served_only("/dev/parport3");
  // Each run parked the data lines, low and let go, as it released the port.
  EXPECT_EQ(read_file(kernel_.file("parport-lines")), "data 0x00 reverse\ndata 0x00 reverse\n");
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
  expect_served_only("/dev/parport2");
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
  EXPECT_EQ(served(), "");
}

// Another program holding the port through ppdev: the claim fails with
// ENXIO, as the kernel's does, and no line is driven.
TEST_F(PreloadedKernel, APortAnotherProgramHoldsIsToldAndLeftAlone) {
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  write_file(kernel_.file("held"), "3\n");
  const ProgramRun read = run("trk_read", {"back.isp"}, "/dev/parport3");
  EXPECT_EQ(read.exit_code, 1) << read.out;
  EXPECT_EQ(read.err,
            "Parallel port /dev/parport3 (TARNIK_PORT1): /dev/parport3 is held by another program "
            "or a driver such as lp; end that program or free it with: rmmod lp\n");
  EXPECT_FALSE(file_exists(work_.file("back.isp")));
  EXPECT_EQ(read_file(kernel_.file("parport-lines")), "");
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
  expect_served_only("/dev/parport3");
  // The park tries every step: the data write fails as every transfer does
  // now, and the reverse still lets go of the lines.
  const std::string lines = read_file(kernel_.file("parport-lines"));
  EXPECT_NE(lines.find(" reverse\n"), std::string::npos) << lines;
}

// A device the fake kernel did not make is never reached, by any of the
// ways to open a file, by a link to it, or by a device ioctl on a
// descriptor of something else.
TEST_F(PreloadedKernel, EveryWayToADeviceItDidNotMakeIsRefused) {
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  ASSERT_EQ(symlink("/dev/parport0", work_.file("lp").c_str()), 0);
  ASSERT_EQ(symlink("/dev/bus/usb/001/002", work_.file("adapter").c_str()), 0);
  const struct {
    std::string way, path, answer, refused;
  } cases[] = {
      {"open", "/dev/parport0", "ENOENT", "open /dev/parport0"},
      {"open64", "/dev/parport1", "ENOENT", "open /dev/parport1"},
      {"__open_2", "/dev/parport2", "ENOENT", "open /dev/parport2"},
      {"__open64_2", "/dev/gpiochip0", "ENOENT", "open /dev/gpiochip0"},
      {"openat", "/dev/gpiochip1", "ENOENT", "open /dev/gpiochip1"},
      {"__openat_2", "/dev/parport9", "ENOENT", "open /dev/parport9"},
      {"fopen", "/dev/parport3", "ENOENT", "fopen /dev/parport3"},
      {"open", "/dev/../dev/parport0", "ENOENT", "open /dev/../dev/parport0"},
      {"open", "lp", "ENOENT", "open lp"},
      {"open", "adapter", "ENOENT", "open adapter"},
      {"open", "/dev/bus/usb/001/002", "ENOENT", "open /dev/bus/usb/001/002"},
      {"open", "/dev/port", "ENOENT", "open /dev/port"},
      {"ppdev-ioctl", "/dev/null", "ENOTTY", refused_ioctl(PPCLAIM)},
      {"gpio-ioctl", "/dev/null", "ENOTTY", refused_ioctl(GPIO_GET_CHIPINFO_IOCTL)},
  };
  const auto probe_with = [&](const std::string& way, const std::string& path) {
    return run_program(
        TARNIK_OPEN_PROBE, {way, path}, work_.path(), "", -1,
        {std::string("LD_PRELOAD=") + TARNIK_FAKE_KERNEL, "TARNIK_FAKE_KERNEL=" + kernel_.path()});
  };
  std::string refused_so_far;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way + " " + c.path);
    const ProgramRun probe = probe_with(c.way, c.path);
    EXPECT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_EQ(probe.out, c.answer + "\n");
    const std::string now = refused();
    ASSERT_GT(now.size(), refused_so_far.size());
    EXPECT_EQ(now.compare(refused_so_far.size(), c.refused.size(), c.refused), 0) << now;
    refused_so_far = now;
  }
  EXPECT_EQ(served(), "");

  // The port it made, by the fortified open the hardened programs use.
  EXPECT_EQ(probe_with("__open_2", "/dev/parport3").out, "opened\n");
  EXPECT_EQ(served(), "open /dev/parport3\n");
}

}  // namespace

namespace {

// A group id no group of this machine has: its device file's group is
// then named by number, and no one is in it.
unsigned group_nobody_has() {
  unsigned gid = 54321;
  while (getgrgid(gid) != nullptr)
    ++gid;
  return gid;
}

}  // namespace

// tarnik doctor on the real PC's ppdev back end: the drivers and the
// device file's permission checked before anything is opened, then the
// lines with the board on them.
TEST_F(PreloadedKernel, DoctorChecksTheDriversThePermissionAndTheLines) {
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const unsigned gid = group_nobody_has();
  const std::string group = std::to_string(gid);
  const struct {
    const char* what;
    std::vector<std::pair<int, unsigned>> ports;
    std::string denied;  // the fake kernel's "denied" file
    std::string out;
    std::string err;
    int exit_code;
  } cases[] = {
      {"no parallel port drivers",
       {},
       "",
       "",
       "tarnik: Parallel port 0x378: /proc/sys/dev/parport lists no ports\n"
       "tarnik: load the drivers with: modprobe parport_pc ppdev\n",
       2},
      {"a port the user may not open",
       {{0, 0x378}},
       "0 " + group + "\n",
       "",
       "tarnik: /dev/parport0 is group " + group +
           "'s (mode 0660) and this user may not open it\n"
           "tarnik: there is no group " +
           group +
           " here: check the device file's mode (ls -l /dev/parport0): the group needs read and "
           "write\n",
       2},
      {"ready",
       {{0, 0x378}},
       "",
       "the TARNIK on port 1 (0x378) answers (id 8, not secured), reading steadily at 1 M line "
       "states a second; ready\n",
       "",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [number, base] : c.ports)
      add_port(number, base);
    write_file(kernel_.file("denied"), c.denied);
    put_board(sim::BoardState());
    const ProgramRun run = this->run("tarnik", {"doctor", "--port=1"}, "");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, c.out);
    if (c.exit_code != 0) {
      EXPECT_EQ(served(), "") << "nothing opened";
    }
  }
}
