// Finding, opening and claiming a parallel port, against a scratch tree in
// place of /proc and /dev.
#include "pc/ppdev/ppdev_port.h"

#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_ppdev.h"
#include "pc/ports/port_backend.h"
#include "pc/ports/port_table.h"
#include "platform.h"
#include "run_on_fake.h"
#include "run_program.h"
#include "whole_run.h"

namespace {

using pc::ParportStep;

// A fake kernel listing: <root>/proc/sys/dev/parport/<name>/base-addr, and
// device files in <root>/dev.
class FakeSystem : public testing::Test {
 protected:
  // SetUp creates only the dev directory, so this path does not exist until a test calls add_port.
  // The tests for drivers that are not loaded depend on that.
  std::string proc() const { return scratch_.file("proc"); }
  std::string dev() const { return scratch_.file("dev"); }

  // The variable is cleared here because a value in the tester's own environment would otherwise
  // choose the port and change which messages the tests see.
  void SetUp() override {
    std::filesystem::create_directories(dev());
    unsetenv("TARNIK_PORT1");
  }
  // The run is ended first, while the scratch roots still hold. The variable and the roots belong
  // to the whole process, so both are put back for the next test.
  void TearDown() override {
    fake::end_the_run();
    unsetenv("TARNIK_PORT1");
    pc::set_system_roots("/proc", "/dev");
  }

  // base_addr is the raw text of the kernel's file: two decimal numbers with a tab between them
  // and a newline at the end. An empty string makes the port's directory without the file. No
  // device file is made here; a test that needs one adds it itself.
  void add_port(const std::string& name, const std::string& base_addr) {
    const std::string dir = proc() + "/sys/dev/parport/" + name;
    std::filesystem::create_directories(dir);
    if (!base_addr.empty())
      write_file(dir + "/base-addr", base_addr);
  }

  // The kernel's own "default" entry, here with a base-addr of its own to
  // show that it is never taken for a port.
  void add_default() { add_port("default", "888\t1912\n"); }

  ScratchDir scratch_;
};

// The directory iterator holds a descriptor of its own while it counts, so the result is one too
// high. Only the difference between two calls means anything.
int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// The ports are added out of order, and 10 stands beside 2 because sorting the names as text would
// put parport10 before parport2.
TEST_F(FakeSystem, ListsPortsInNumberOrderSkippingOthers) {
  add_default();
  add_port("parport10", "49152\t49160\n");
  add_port("parport2", "888\t1912\n");
  add_port("parport0", "632\t1656\n");
  add_port("parport1", "");             // no base-addr file
  add_port("parport3", "none\n");       // not a number
  add_port("parportx", "956\t1980\n");  // not a port's name
  const pc::ParportListing listing = pc::list_parports(proc());
  ASSERT_TRUE(listing.found);
  std::vector<std::pair<int, std::uint32_t>> seen;
  for (const pc::ParportEntry& port : listing.ports)
    seen.emplace_back(port.number, port.base);
  // Only the first number of each base-addr line counts: 632 is 0x278, 888 is 0x378 and 49152 is
  // 0xC000. The second number, such as 1656, must not show up anywhere.
  const std::vector<std::pair<int, std::uint32_t>> expected = {
      {0, 0x278}, {2, 0x378}, {10, 0xC000}};
  EXPECT_EQ(seen, expected);
}

TEST_F(FakeSystem, FindsTheDeviceFileByBaseNotByNumber) {
  add_default();
  add_port("parport0", "632\t1656\n");
  add_port("parport1", "956\t1980\n");
  add_port("parport3", "888\t1912\n");
  // The bases are given to the ports so that no simple rule from number to address fits: 888
  // (0x378) belongs to parport3 and 956 (0x3BC) to parport1.
  const struct {
    std::uint16_t base;
    const char* device;
  } cases[] = {{0x378, "/parport3"}, {0x3BC, "/parport1"}, {0x278, "/parport0"}};
  for (const auto& c : cases) {
    const pc::ParportLookup lookup = pc::find_parport(c.base, proc(), dev());
    EXPECT_EQ(lookup.device_path, dev() + c.device) << c.base;
    EXPECT_EQ(lookup.error, "") << c.base;
  }
}

TEST_F(FakeSystem, NoPortAtTheAddressListsThePortsThereAre) {
  add_default();
  add_port("parport1", "956\t1980\n");
  add_port("parport0", "632\t1656\n");
  // The default entry holds 888, which is 0x378, so this lookup would succeed if that entry were
  // taken for a port. The error lists the ports by number, although parport1 was added first, and
  // its advice names the first of them.
  const pc::ParportLookup lookup = pc::find_parport(0x378, proc(), dev());
  EXPECT_EQ(lookup.device_path, "");
  EXPECT_EQ(lookup.error,
            "Parallel port 0x378: no port at this address; the ports there are: "
            "parport0 at 0x278, parport1 at 0x3BC; to use one, set TARNIK_PORT1=/dev/parport0");
}

TEST_F(FakeSystem, NoListingOrAnEmptyOneAsksForTheDrivers) {
  // No tree at all: the parport modules are not loaded.
  pc::ParportLookup lookup = pc::find_parport(0x278, proc(), dev());
  // A missing directory gives found == false, which the message words differently from a directory
  // that is there but holds no port, as in the second half of this test.
  EXPECT_FALSE(pc::list_parports(proc()).found);
  EXPECT_EQ(lookup.device_path, "");
  EXPECT_EQ(lookup.error, "Parallel port 0x278: no " + proc() +
                              "/sys/dev/parport, the parallel port drivers are not loaded; "
                              "load the drivers with: modprobe parport_pc ppdev");
  // Only the default entry: parport is there but no port driver found a port.
  add_default();
  lookup = pc::find_parport(0x278, proc(), dev());
  EXPECT_EQ(lookup.device_path, "");
  EXPECT_EQ(lookup.error, "Parallel port 0x278: " + proc() +
                              "/sys/dev/parport lists no ports; "
                              "load the drivers with: modprobe parport_pc ppdev");
}

// parport_error only builds text from its arguments, so no scratch tree is needed. The step
// matters as much as the error number: ENXIO at the exclusive step means the port is held, while
// at the open step it falls through to the general message with strerror's text.
TEST(ParportError, NamesAddressCauseAndRemedy) {
  const std::string dev = "/dev/parport1";
  const struct {
    ParportStep step;
    int error_number;
    std::string expected;
  } cases[] = {
      {ParportStep::open, ENOENT,
       "no /dev/parport1, the ppdev driver is not loaded; "
       "load the drivers with: modprobe parport_pc ppdev"},
      {ParportStep::open, EACCES,
       "no permission to open /dev/parport1; join group lp (usermod -aG lp $USER) and log in "
       "again"},
      {ParportStep::open, EPERM,
       "no permission to open /dev/parport1; join group lp (usermod -aG lp $USER) and log in "
       "again"},
      {ParportStep::exclusive, ENXIO,
       "/dev/parport1 is held by another program or a driver such as lp; end that program or "
       "free it with: rmmod lp"},
      {ParportStep::claim, EBUSY,
       "/dev/parport1 is held by another program or a driver such as lp; end that program or "
       "free it with: rmmod lp"},
      // Outside the claim the same numbers mean something else.
      {ParportStep::open, ENXIO, std::string("cannot open /dev/parport1: ") + std::strerror(ENXIO)},
      {ParportStep::exclusive, ENOTTY,
       std::string("cannot get exclusive use of /dev/parport1: ") + std::strerror(ENOTTY)},
      {ParportStep::direction, EINVAL,
       std::string("cannot set the data lines to output on /dev/parport1: ") +
           std::strerror(EINVAL)},
      {ParportStep::write, EIO,
       std::string("cannot write the data register through /dev/parport1: ") + std::strerror(EIO)},
      {ParportStep::read, EIO,
       std::string("cannot read the status register through /dev/parport1: ") + std::strerror(EIO)},
      {ParportStep::release, EINVAL,
       std::string("cannot release /dev/parport1: ") + std::strerror(EINVAL)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pc::parport_error(0x378, dev, c.step, c.error_number),
              "Parallel port 0x378: " + c.expected);
  }
  // rfind with position 0 can match only at the start of the string, so a result of 0 means the
  // message begins with this address. The loop above uses 0x378 throughout; this shows that the
  // address comes from the argument.
  EXPECT_EQ(
      pc::parport_error(0x3BC, dev, ParportStep::open, ENOENT).rfind("Parallel port 0x3BC: ", 0),
      0u);
}

// The port is listed at 888 (0x378), so the lookup succeeds and the failure comes from opening the
// device file, which was never made.
TEST_F(FakeSystem, OpenFailsOnAMissingDeviceFile) {
  add_port("parport0", "888\t1912\n");
  const pc::ParportOpen opened = pc::open_parport(0x378, proc(), dev());
  EXPECT_EQ(opened.fd, -1);
  EXPECT_EQ(opened.error, pc::parport_error(0x378, dev() + "/parport0", ParportStep::open, ENOENT));
}

TEST_F(FakeSystem, OpenFailsOnAFileThatIsNoPortAndClosesIt) {
  add_port("parport0", "888\t1912\n");
  write_file(dev() + "/parport0", "");
  // Taken before the open, so that the equal count at the end shows the descriptor was closed on
  // the failure path.
  const int before = open_descriptors();
  const pc::ParportOpen opened = pc::open_parport(0x378, proc(), dev());
  EXPECT_EQ(opened.fd, -1);
  // The first ioctl, the exclusive claim, is the one a plain file refuses.
  EXPECT_EQ(opened.error,
            pc::parport_error(0x378, dev() + "/parport0", ParportStep::exclusive, ENOTTY));
  EXPECT_EQ(open_descriptors(), before);
}

// The platform calls themselves: one line and exit code 1 at the first access.
using FakeSystemDeathTest = FakeSystem;

TEST_F(FakeSystemDeathTest, FirstDataWriteWithoutDriversEndsTheProgram) {
  // port_write takes no roots as arguments, so the scratch tree has to be set for the whole
  // process before the first access.
  pc::set_system_roots(proc(), dev());
  EXPECT_EXIT(fake::as_a_program([&] { port_write(0x378, 0x00); }), testing::ExitedWithCode(1),
              "^Parallel port 0x378: no .*/sys/dev/parport, the parallel port drivers are not "
              "loaded; load the drivers with: modprobe parport_pc ppdev\n$");
}

TEST_F(FakeSystemDeathTest, FirstStatusReadOfAFileThatIsNoPortEndsTheProgram) {
  // 632 is 0x278. The read below is of 0x279, the status register one above the base, yet the
  // expected message names the base address.
  add_port("parport0", "632\t1656\n");
  write_file(dev() + "/parport0", "");
  pc::set_system_roots(proc(), dev());
  EXPECT_EXIT(fake::as_a_program([&] { port_read(0x279); }), testing::ExitedWithCode(1),
              "^Parallel port 0x278: cannot get exclusive use of .*/parport0: "
              "Inappropriate ioctl for device\n$");
}

// Whole runs through the ppdev back end, against a fake ppdev with the
// virtual TARNIK on the port's lines.
class PpdevRun : public FakeSystem {
 protected:
  // The base fixture goes first because it makes the dev directory and clears the variable.
  // Standard output is captured so that what the runs print stays out of the test's own output.
  void SetUp() override {
    FakeSystem::SetUp();
    pc::set_system_roots(proc(), dev());
    testing::internal::CaptureStdout();
  }
  // The capture is closed before the base fixture ends the run, the reverse of the order in SetUp.
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    FakeSystem::TearDown();
  }

  // The fake port is given a pointer to board_. Both members live until after TearDown, so the run
  // that is ended there still has its port and its board.
  fake::FakePpdev ppdev_;
  sim::TarnikBoard board_;
};

TEST_F(PpdevRun, ACardAt0xD010ChosenByItsDeviceFile) {
  add_default();
  add_port("parport0", "888\t1912\n");
  add_port("parport3", "53264\t53272\n");  // 0xD010, a PCI Express card
  ppdev_.add_port(dev() + "/parport3", &board_);
  // This has to be set before the first access opens a port. The value uses the real /dev prefix,
  // while the file opened is the one under the scratch dev root. parport0 sits at the legacy base,
  // but the variable must win over it.
  setenv("TARNIK_PORT1", "/dev/parport3", 1);

  fake::expect_whole_read_and_program(board_, 1);

  // The run is ended before the requests are examined, because the last four of them are made by
  // the ending itself.
  EXPECT_TRUE(fake::end_the_run());
  EXPECT_EQ(ppdev_.open_descriptors(), 0);
  // Three requests of setup and four of the ending make seven. With fewer, the two slices below
  // would overlap or reach outside the vector.
  ASSERT_GE(ppdev_.requests.size(), 7u);
  const std::vector<unsigned long> setup(ppdev_.requests.begin(), ppdev_.requests.begin() + 3);
  EXPECT_EQ(setup, (std::vector<unsigned long>{PPEXCL, PPCLAIM, PPDATADIR}));
  // The end: the lines low, read back, let go, then the port released.
  const std::vector<unsigned long> end(ppdev_.requests.end() - 4, ppdev_.requests.end());
  EXPECT_EQ(end, (std::vector<unsigned long>{PPWDATA, PPRDATA, PPDATADIR, PPRELEASE}));
  EXPECT_EQ(ppdev_.lines(dev() + "/parport3").data, 0);
  EXPECT_FALSE(ppdev_.lines(dev() + "/parport3").driven);
}

// A lower pin rate waits between the port's writes: every line state as
// long as the rate allows, so that a slow device programs.
TEST_F(PpdevRun, ALowerPinRateLetsASlowDeviceProgram) {
  add_port("parport0", "888\t1912\n");
  ppdev_.add_port(dev() + "/parport0", &board_);
  fake::expect_a_slow_device_to_need_the_lower_rate(board_, 10, 50000);
}

// A data line that does not go low is told; the port is still released
// and the run counts as failed.
TEST_F(PpdevRun, ALineThatStaysHighAtTheEndIsTold) {
  add_port("parport0", "888\t1912\n");
  ppdev_.add_port(dev() + "/parport0", &board_);
  // This write opens the port while the lines still work. Bit 1 is stuck only afterwards, so the
  // 0x00 written at the end reads back as 0x02, the value in the message.
  port_write(0x378, 0x02);
  ppdev_.stick_data_bits(0x02);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fake::end_the_run());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Parallel port 0x378: the lines did not go low at the end (the data register reads "
            "0x02); check the port before touching the board\n");
  EXPECT_EQ(ppdev_.open_descriptors(), 0);
}

// A transfer that fails part way: the park tries every step, and unless
// the lines were low and let go, the run's message says what they may
// still drive, from the data register's read-back.
TEST_F(PpdevRun, AFailedTransferSaysWhichLinesMayStillBeDriven) {
  add_port("parport0", "888\t1912\n");
  ppdev_.add_port(dev() + "/parport0", &board_);
  const std::string head = "Parallel port 0x378: ";
  const std::string failed =
      head + "cannot write the data register through " + dev() + "/parport0: Input/output error";
  const struct {
    const char* what;
    bool reverse_refused;
    std::string message;
    bool driven;  // the data lines still driven (forward) at the release
  } cases[] = {
      {"let go by the reverse", false,
       failed + "\n" + head +
           "the lines may still be driven, unless the port made them inputs: SCLK and MODE high, "
           "SDI low; check the port before touching the board",
       false},
      {"the reverse refused", true,
       failed + "\n" + head +
           "the lines may still be driven: SCLK and MODE high, SDI low; check the port before "
           "touching the board",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lifts the limit left by the previous case, so that the next write can open the port again
    // and set the lines.
    ppdev_.fail_after(-1);
    port_write(0x378, 0x06);  // SCLK and MODE high
    // The limit is set to the number of transfers already made, so the very next one fails.
    ppdev_.fail_after(ppdev_.transfers());
    // The refusal must come after the first write, since opening the port makes a PPDATADIR
    // request too. Nothing in the loop lifts it again, so this case has to stay last.
    if (c.reverse_refused)
      ppdev_.refuse_request(PPDATADIR, EIO);
    // The write of 0x01 never reaches the port, so the lines keep 0x06: bits 1 and 2 (SCLK and
    // MODE) high, bit 0 (SDI) low. A message built from the value that failed would wrongly give
    // SDI as high.
    EXPECT_EQ(fake::stop_of([] { port_write(0x378, 0x01); }), c.message);
    EXPECT_EQ(ppdev_.lines(dev() + "/parport0").data, 0x06);
    EXPECT_EQ(ppdev_.lines(dev() + "/parport0").driven, c.driven);
    EXPECT_EQ(ppdev_.open_descriptors(), 0);
  }
}

TEST_F(PpdevRun, UnsetVariableTakesThePortAtTheLegacyBase) {
  add_port("parport1", "53264\t53272\n");
  add_port("parport0", "888\t1912\n");
  // Only parport0 gets a fake device behind it, so the run can succeed only if the port at 888
  // (0x378) is picked and not the card at 0xD010.
  ppdev_.add_port(dev() + "/parport0", &board_);
  const std::vector<std::uint8_t> on_device = fake::design_image(3);
  fake::load_board(board_, on_device);
  EXPECT_EQ(fake::run_trk_read(0x378), on_device);
  EXPECT_TRUE(fake::end_the_run());
  // One ioctl a register access: the id probe's and the read's accesses
  // all went to the port.
  EXPECT_GT(ppdev_.transfers(), 20000);
}

TEST_F(PpdevRun, ErrorsOfAPortChosenByItsDeviceFile) {
  add_port("parport0", "888\t1912\n");
  add_port("parport2", "53264\t53272\n");
  ppdev_.add_port(dev() + "/parport0", &board_);
  ppdev_.add_port(dev() + "/parport2", &board_);
  // Each refusal serves one case: parport0 already fails at the open, so only parport2 gets as far
  // as the refused claim.
  ppdev_.refuse_open(dev() + "/parport0", EACCES);
  ppdev_.refuse_request(PPCLAIM, EBUSY);
  const std::string head0 = "Parallel port " + dev() + "/parport0 (TARNIK_PORT1): ";
  const std::string head2 = "Parallel port " + dev() + "/parport2 (TARNIK_PORT1): ";
  const struct {
    const char* path;
    std::string line;
  } cases[] = {
      {"/dev/parport7", "Parallel port " + dev() +
                            "/parport7 (TARNIK_PORT1): no such device; "
                            "the ports there are: parport0 at 0x378, parport2 at 0xD010"},
      {"/dev/parport0", head0 + "no permission to open " + dev() +
                            "/parport0; join group lp (usermod -aG lp $USER) and log in again"},
      {"/dev/parport2", head2 + dev() +
                            "/parport2 is held by another program or a driver such as lp; "
                            "end that program or free it with: rmmod lp"},
  };
  for (const auto& c : cases) {
    // The paths are given with /dev, but the messages name the file under the scratch root. An
    // error for a port chosen this way is headed by the device file and the variable instead of an
    // address.
    EXPECT_EQ(fake::failure_of([&] { pc::open_ppdev_path("TARNIK_PORT1", c.path); }), c.line)
        << c.path;
  }
  // parport2 was opened before its claim was refused, so a count of zero shows that the failed
  // claim closed it again.
  EXPECT_EQ(ppdev_.open_descriptors(), 0);
}

// No port is added, so there is no listing to offer and the message asks for the drivers, unlike
// the parport7 case above, which names the ports there are.
TEST_F(FakeSystem, ADeviceFileWithoutAnyListedPortAsksForTheDrivers) {
  pc::set_system_roots(proc(), dev());
  EXPECT_EQ(fake::failure_of([] { pc::open_ppdev_path("TARNIK_PORT1", "/dev/parport7"); }),
            "Parallel port " + dev() +
                "/parport7 (TARNIK_PORT1): no such device, the parallel port drivers are not "
                "loaded; load the drivers with: modprobe parport_pc ppdev");
}

using PpdevRunDeathTest = PpdevRun;

TEST_F(PpdevRunDeathTest, ATransferThatFailsPartWayEndsTheRunAtOnce) {
  add_port("parport3", "53264\t53272\n");
  ppdev_.add_port(dev() + "/parport3", &board_);
  ppdev_.fail_after(20000);  // in the middle of programming
  setenv("TARNIK_PORT1", "/dev/parport3", 1);
  // The address passed is the legacy 0x378, but the variable sends the accesses to parport3. The
  // pattern leaves the line states open with [^;]* because they depend on where in the programming
  // the failure falls.
  EXPECT_EXIT(fake::as_a_program([&] { fake::run_trk_prog(0x378, fake::design_image(4)); }),
              testing::ExitedWithCode(1),
              "^Parallel port .*/parport3 \\(TARNIK_PORT1\\): cannot write the data register "
              "through .*/parport3: Input/output error\n"
              "Parallel port .*/parport3 \\(TARNIK_PORT1\\): the lines may still be driven, "
              "unless the port made them inputs: [^;]*; check the port before touching the "
              "board\n$");
}

// A failed status read ends the run, and the lines are parked first.
TEST_F(PpdevRunDeathTest, AFailedTransferParksTheLinesBeforeTheEnd) {
  add_port("parport0", "888\t1912\n");
  ppdev_.add_port(dev() + "/parport0", &board_);
  // The program under test runs in a child process, so the parent's ppdev_ never sees what
  // happened to the port. The fake prints the state at the release instead, and the pattern checks
  // that line.
  ppdev_.report_release();
  // Only status reads fail, so parking the lines still works: data 0x00 and direction reversed.
  // That is why no warning about driven lines is expected after the error.
  ppdev_.refuse_request(PPRSTATUS, EIO);
  EXPECT_EXIT(
      fake::as_a_program([&] {
        port_write(0x378, 0x06);
        port_read(0x379);
      }),
      testing::ExitedWithCode(1),
      "^fake ppdev: let go with data 0x00 reverse\nParallel port 0x378: cannot read the status "
      "register through .*/parport0: Input/output error\n$");
}

// SIGINT, SIGTERM or SIGHUP in the middle of a run: the next access parks
// the lines and releases the port, then the signal ends the program.
TEST_F(PpdevRunDeathTest, ATerminationSignalParksTheLines) {
  add_port("parport0", "888\t1912\n");
  ppdev_.add_port(dev() + "/parport0", &board_);
  ppdev_.report_release();
  // Each signal gets a child process of its own, as the program does not survive it.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(fake::as_a_program([&] {
                  port_write(0x378, 0x06);  // SCLK and MODE high
                  // raise returns here, because the signal does not end the program on the spot.
                  // The port_read after it is the access that parks the lines and lets the signal
                  // take effect, so without it the test would show nothing.
                  std::raise(signal);
                  port_read(0x379);
                }),
                testing::KilledBySignal(signal), "^fake ppdev: let go with data 0x00 reverse\n$");
  }
}

TEST_F(PpdevRunDeathTest, AValueOfTheVariableThatIsNoPortEndsTheProgramBeforeAnyLine) {
  // No port is added to the scratch tree, yet the error is about the value and not about missing
  // drivers, so the value is checked before any port is looked up.
  setenv("TARNIK_PORT1", "lpt1", 1);
  EXPECT_EXIT(fake::as_a_program([&] { port_write(0x378, 0); }), testing::ExitedWithCode(1),
              "^TARNIK_PORT1: 'lpt1' is not a port; use /dev/parportN, .*\n$");
}

}  // namespace
