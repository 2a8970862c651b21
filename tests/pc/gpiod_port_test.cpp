// The GPIO back end against a fake GPIO chip with the virtual TARNIK on
// four of its lines.
#include "pc/gpiod/gpiod_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_gpio.h"
#include "pc/ports/port_backend.h"
#include "pc/ports/port_choice.h"
#include "pc/ports/port_table.h"
#include "run_on_fake.h"
#include "whole_run.h"

namespace {

// SDO, the one input, sits on 23 here, and the other three are outputs. The tests below that count
// on a working board or a good request share this wiring.
constexpr char kWiring[] = "gpiod:chip=gpiochip0,sdi=17,sclk=27,mode=22,sdo=23";

using GpioRun = fake::RunOnFake<fake::GpioBus, fake::FakeGpio>;

TEST_F(GpioRun, WholeRuns) {
  // The back end is chosen through the variable, so it has to be set before the first port access.
  setenv("TARNIK_PORT1", kWiring, 1);
  fake::expect_whole_read_and_program(board_, 21);
  EXPECT_TRUE(fake::end_the_run());
  EXPECT_EQ(bus_.input, 23u);
  // Parked before the release: low, then inputs.
  EXPECT_EQ(std::vector<int>(bus_.levels, bus_.levels + 3), (std::vector<int>{0, 0, 0}));
  EXPECT_TRUE(bus_.outputs_let_go);
  EXPECT_TRUE(bus_.closed);
}

// A lower pin rate waits between the line changes, as on a parallel port.
TEST_F(GpioRun, ALowerPinRateLetsASlowDeviceProgram) {
  setenv("TARNIK_PORT1", kWiring, 1);
  fake::expect_a_slow_device_to_need_the_lower_rate(board_, 10, 50000);
}

// The fake holds a line high from after the write on, so only the check at the end of the run can
// notice it. The chip is closed even then.
TEST_F(GpioRun, ALineThatStaysHighAtTheEndIsTold) {
  setenv("TARNIK_PORT1", kWiring, 1);
  port_write(0x378, 0x02);
  bus_.stuck_high = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fake::end_the_run());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "GPIO chip gpiochip0 (TARNIK_PORT1): the lines did not go low at the end; check the "
            "chip before touching the board\n");
  EXPECT_TRUE(bus_.closed);
}

// A transfer that fails part way: the park tries every step, and when the
// lines could not be made inputs the run's message says what they may
// still drive.
TEST_F(GpioRun, AFailedTransferSaysWhichLinesMayStillBeDriven) {
  const std::string head = "GPIO chip gpiochip0 (TARNIK_PORT1): ";
  const std::string failed =
      head + "cannot set the lines: Input/output error; check the chip and run again";
  // Both cases fail the same transfer and differ only in whether the park that follows works. If
  // it does, the message stays at the failure alone.
  const struct {
    const char* what;
    int park_result;
    std::string message;
    bool let_go;
  } cases[] = {
      {"made inputs", 0, failed, true},
      {"the park failing too", -EIO,
       failed + "\n" + head +
           "the lines may still be driven: SCLK and MODE high, SDI low; check the chip before "
           "touching the board",
       false},
  };
  setenv("TARNIK_PORT1", kWiring, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before leaves its failure settings and its result in the fake. Without this reset
    // the write that raises the lines would fail too early, and an old outputs_let_go could pass
    // for a new one.
    bus_.fail_after = -1;
    bus_.park_result = 0;
    bus_.outputs_let_go = false;
    port_write(0x378, 0x06);  // SCLK and MODE high
    // The limit is the count of transfers so far, so the very next one fails.
    bus_.fail_after = bus_.transfers;
    bus_.park_result = c.park_result;
    // The failed write asks for SDI high and the others low, yet the message tells of SCLK and
    // MODE high and SDI low: what 0x06 last set, as 0x01 never reached the lines.
    EXPECT_EQ(fake::stop_of([] { port_write(0x378, 0x01); }), c.message);
    EXPECT_EQ(bus_.outputs_let_go, c.let_go);
    EXPECT_TRUE(bus_.closed);
  }
}

// SDI and SCLK are swapped. The value is still well formed, so the mistake shows only as a read
// that returns nothing.
TEST_F(GpioRun, LinesGivenInTheWrongOrderReadNoDevice) {
  setenv("TARNIK_PORT1", "gpiod:chip=gpiochip0,sdi=27,sclk=17,mode=22,sdo=23", 1);
  EXPECT_TRUE(fake::run_trk_read(0x378).empty());
}

TEST_F(GpioRun, OpeningErrorsNameTheCauseAndTheRemedy) {
  const std::string head = "GPIO chip gpiochip0 (TARNIK_PORT1): ";
  // The results are negative errno values. Rows with both at 0 fail on the value itself: with 28
  // lines the offsets run from 0 to 27, so sdo=28 is the first one outside.
  const struct {
    int open_result;
    int request_result;
    const char* value;
    std::string line;
  } cases[] = {
      {0, 0, "gpiod:chip=gpiochip9,sdi=1,sclk=2,mode=3,sdo=4",
       "GPIO chip gpiochip9 (TARNIK_PORT1): no such GPIO chip; list the chips with: gpiodetect "
       "(apt install gpiod)"},
      {-EACCES, 0, kWiring,
       head + "no permission to open the chip; join group gpio (usermod -aG gpio $USER) and log "
              "in again"},
      {0, 0, "gpiod:chip=gpiochip0,sdi=17,sclk=27,mode=22,sdo=28",
       head + "the chip has 28 lines, no line 28; list them with: gpioinfo gpiochip0"},
      {0, -EBUSY, kWiring,
       head + "a line is in use by another program or driver; see which with: gpioinfo "
              "gpiochip0"},
      {0, -EINVAL, kWiring, head + "cannot request the lines: Invalid argument"},
  };
  for (const auto& c : cases) {
    bus_.open_result = c.open_result;
    bus_.request_result = c.request_result;
    pc::PortChoice choice;
    std::string error;
    // Each value parses, so the error compared below comes from opening the port.
    ASSERT_TRUE(pc::parse_port_choice(1, c.value, choice, error)) << error;
    EXPECT_EQ(fake::failure_of([&] { choice.opener->open(1, "TARNIK_PORT1"); }), c.line) << c.value;
  }
  // An opening that fails must not have set a line.
  EXPECT_EQ(bus_.transfers, 0);
}

using GpioRunDeathTest = GpioRun;

TEST_F(GpioRunDeathTest, ATerminationSignalParksTheLines) {
  setenv("TARNIK_PORT1", kWiring, 1);
  // The death test's body runs in a child process, whose changes to bus_ are not seen here. The
  // fake therefore reports the park on standard error, where the pattern can match it.
  bus_.report_park = true;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(fake::as_a_program([&] {
                  // Lines are raised first, so that the signal finds an open port with something
                  // to park.
                  port_write(0x378, 0x06);
                  std::raise(signal);
                  port_read(0x379);
                }),
                testing::KilledBySignal(signal), "^fake gpio: parked low as inputs\n$");
  }
}

TEST_F(GpioRunDeathTest, ALineThatFailsInTheMiddleOfARunEndsItAtOnce) {
  // Set before the child starts, so the limit falls within its programming run. The pattern is
  // anchored at both ends: a second line, such as one about lines still driven, would fail the
  // test.
  bus_.fail_after = 20000;
  setenv("TARNIK_PORT1", kWiring, 1);
  EXPECT_EXIT(fake::as_a_program([&] { fake::run_trk_prog(0x378, fake::design_image(23)); }),
              testing::ExitedWithCode(1),
              "^GPIO chip gpiochip0 \\(TARNIK_PORT1\\): cannot set the lines: Input/output "
              "error; check the chip and run again\n$");
}

}  // namespace
