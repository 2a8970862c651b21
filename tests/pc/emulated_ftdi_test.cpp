// The shipped trk_prog and trk_read with the real libftdi1, unmodified, on
// emulated FTDI chips (a preloaded stand-in for libusb-1.0), the virtual
// TARNIK on their pins in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "emulated_ftdi_run.h"
#include "shipped_whole_run.h"
#include "sim/board.h"
#include "stream_image.h"
#include "text_lines.h"
#include "whole_run.h"

namespace {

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

void write_design(const EmulatedFtdiBus& bus, const std::vector<std::uint8_t>& design) {
  write_file(bus.work_file("design.isp"), std::string(design.begin(), design.end()));
}

// What every run leaves on the chip: the pins kept no faster than the
// device's clock allows (an ISA port's write, about 1 us a line state) and
// as fast as that, since the rate is chosen for it; never more replies
// owed than the chip holds; the UART's pins again, the interface released
// and the kernel's serial driver given back.
void expect_chip_left_well(const EmulatedFtdiBus& bus) {
  EXPECT_GE(bus.counter(0, "fastest_pin_period_ns"), 1000);
  EXPECT_LE(bus.counter(0, "fastest_pin_period_ns"), 1050);
  EXPECT_EQ(bus.counter(0, "write_timeouts"), 0);
  EXPECT_EQ(bus.counter(0, "stalls"), 0);
  EXPECT_LE(bus.counter(0, "most_replies_held"), bus.counter(0, "reply_room"));
  EXPECT_EQ(bus.counter(0, "mode_at_end"), 0);
  EXPECT_EQ(bus.counter(0, "claimed_at_end"), 0);
  EXPECT_EQ(bus.counter(0, "driver_attached_at_end"), 1);
  // Parked before the chip went back to its serial functions: the board's
  // three lines low, every pin an input.
  EXPECT_EQ(bus.counter(0, "board_lines_before_reset"), 0);
  EXPECT_EQ(bus.counter(0, "outputs_before_reset"), 0);
  // What the README promises after the reset, with the default wiring:
  // SDI (TXD) and MODE (RTS#) at the UART's idle high, SCLK (RXD, an
  // input) held low by its pull-down, so no clock edge.
  EXPECT_EQ(bus.counter(0, "board_lines_at_end"), 5);
}

// Each chip: a whole trk_read of the design on the board, then a whole
// trk_prog with "s" (program, verify, secure) of another.
TEST_F(EmulatedFtdi, ShippedProgramsRunWholeOnEachChip) {
  for (const char* chip : {"ft232h", "ft232r"}) {
    SCOPED_TRACE(chip);
    EmulatedFtdiBus bus({std::string(chip) + " serial=TK0001"});
    fake::expect_shipped_read_and_program(
        {[&](const std::string& program, const std::vector<std::string>& args) {
           ProgramRun run = bus.run(program, args);
           EXPECT_TRUE(bus.loaded()) << "the emulated chip was not preloaded";
           return run;
         },
         [&](const sim::BoardState& state) { bus.put_board(state); }, [&] { return bus.board(); },
         bus.work_dir(), [&] { expect_chip_left_well(bus); }},
        41);
  }
}

// An FT232R whose bitbang pins come at irregular times, as most in the
// field do at low rates: line states up to 1 ms long at random. The
// protocol is clocked, so a whole tarnik program still programs and
// verifies; no state is ever shorter than the pin period.
TEST_F(EmulatedFtdi, TarnikProgramsThroughAnFt232rWithIrregularPinTiming) {
  EmulatedFtdiBus bus({"ft232r serial=TK0001 irregular=20"});
  const std::vector<std::uint8_t> design = fake::design_image(47);
  write_design(bus, design);
  const ProgramRun program = bus.run("tarnik", {"program", "--secure", "design.isp"});
  EXPECT_EQ(program.exit_code, 0) << program.out << program.err;
  EXPECT_EQ(program.out, "programmed and verified design.isp, then secured\n");
  sim::BoardState expected = fake::board_holding(design);
  expected.secured = true;
  EXPECT_EQ(bus.board(), expected);
  EXPECT_EQ(bus.board().violations, 0u);
  EXPECT_GT(bus.counter(0, "stretched_line_states"), 100);
  EXPECT_GE(bus.counter(0, "shortest_line_state_ns"), bus.counter(0, "fastest_pin_period_ns"));
  expect_chip_left_well(bus);
}

// A device whose SDI needs 5 us before each clock edge: at the most rate
// the design fails its verify on either chip; at 100k line states a second
// (the divisor libftdi1 sends as the back end chose it: pins no faster
// than 10 us a state, and within a few per cent of it) it programs, with
// the classic trk_prog through TARNIK_PIN_RATE as with tarnik's option.
TEST_F(EmulatedFtdi, ALowerPinRateSlowsThePinsEnoughForASlowDevice) {
  for (const char* chip : {"ft232h", "ft232r"}) {
    SCOPED_TRACE(chip);
    EmulatedFtdiBus bus({std::string(chip) + " serial=TK0001"});
    const std::vector<std::uint8_t> design = fake::design_image(53);
    write_design(bus, design);
    sim::BoardState slow;
    slow.sdi_setup_us = 5;
    bus.put_board(slow);
    const ProgramRun fast = bus.run("tarnik", {"program", "design.isp"});
    EXPECT_EQ(fast.exit_code, 1) << fast.out << fast.err;
    EXPECT_NE(fast.err.find("did not verify"), std::string::npos) << fast.err;
    EXPECT_GT(bus.board().violations, 0u);

    const struct {
      const char* program;
      std::vector<std::string> args;
      std::vector<std::string> env;
      const char* out;
    } runs[] = {
        {"tarnik", {"program", "--pin-rate=100k", "design.isp"}, {}, nullptr},
        {"trk_prog", {"design.isp", "1"}, {"TARNIK_PIN_RATE=100k"}, nullptr},
    };
    for (const auto& r : runs) {
      SCOPED_TRACE(r.program);
      bus.put_board(slow);
      const ProgramRun run = bus.run(r.program, r.args, "ftdi", r.env);
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
      sim::BoardState expected = fake::board_holding(design);
      expected.sdi_setup_us = 5;
      EXPECT_EQ(bus.board(), expected);
      EXPECT_GE(bus.counter(0, "fastest_pin_period_ns"), 10000);
      EXPECT_LE(bus.counter(0, "fastest_pin_period_ns"), 10300);
      EXPECT_GE(bus.counter(0, "shortest_line_state_ns"), 10000);
    }
  }
}

TEST_F(EmulatedFtdi, AStuckCellFailsTheVerifyAndTheDeviceIsNeverSecured) {
  EmulatedFtdiBus bus({"ft232h serial=TK0001"});
  const std::vector<std::uint8_t> design = fake::design_image(43);
  int column = 0;
  while (stream_bit(design.data(), fake::row_start(12) + column))
    ++column;
  sim::BoardState state;
  state.stuck = {{12, column, 1}};  // programmed to 0, reads 1
  bus.put_board(state);
  write_design(bus, design);
  const ProgramRun prog = bus.run("trk_prog", {"design.isp", "1", "s"});
  EXPECT_EQ(prog.exit_code, 1) << prog.out << prog.err;
  EXPECT_NE(prog.out.find("Verify Fail: Row 12 \n"), std::string::npos) << prog.out;
  EXPECT_NE(prog.out.find("\n ERROR: Device did not verify \n"), std::string::npos) << prog.out;
  EXPECT_FALSE(bus.board().secured);
  expect_chip_left_well(bus);
}

// The adapter pulled out while it is being set up, while a device is
// programmed, verified and secured: one line naming the adapter, exit code
// 1, never a success; once the pins were outputs, a second line says they
// may still be driven, as nothing the program can send reaches them.
TEST_F(EmulatedFtdi, AnUnplugAnywhereEndsTheRunWithOneLine) {
  const std::vector<std::uint8_t> design = fake::design_image(44);
  EmulatedFtdiBus whole({"ft232h serial=TK0001"});
  write_design(whole, design);
  ASSERT_EQ(whole.run("trk_prog", {"design.isp", "1", "s"}).exit_code, 0);
  const long transfers = whole.counter(0, "transfers");
  ASSERT_GT(transfers, 20);

  const std::string head = "FTDI adapter (TARNIK_PORT1): ";
  for (const long unplug_after : {6L, 9L, transfers / 10, transfers / 2, transfers * 9 / 10}) {
    SCOPED_TRACE(unplug_after);
    EmulatedFtdiBus bus({"ft232h serial=TK0001 unplug-after=" + std::to_string(unplug_after)});
    write_design(bus, design);
    const ProgramRun prog = bus.run("trk_prog", {"design.isp", "1", "s"});
    EXPECT_EQ(prog.exit_code, 1) << prog.out;
    EXPECT_EQ(prog.err.compare(0, head.size(), head), 0) << prog.err;
    // An adapter gone from the bus drives no line: no word of its lines.
    EXPECT_EQ(lines_of(prog.err),
              (std::vector<std::string>{head + "the adapter is gone (unplugged?); plug it in "
                                               "again and run again"}))
        << prog.err;
    EXPECT_EQ(prog.out.find("Device programmed and verified"), std::string::npos) << prog.out;
    EXPECT_EQ(bus.counter(0, "unplugged"), 1);
    EXPECT_FALSE(bus.board().secured);
  }
}

// The USB transfers of a whole `trk_prog design.isp 1` of `design` on an
// FT232H: where an unplug may be made to fall. 0 when the run failed.
long whole_run_transfers(const std::vector<std::uint8_t>& design) {
  EmulatedFtdiBus whole({"ft232h serial=TK0001"});
  write_design(whole, design);
  if (whole.run("trk_prog", {"design.isp", "1"}).exit_code != 0)
    return 0;
  return whole.counter(0, "transfers");
}

// trk_prog's "Programming " stays open on standard output while the rows
// go in; an unplug then, in a log of both streams, starts a line of its
// own instead of being glued to it. Standard output is as it always is.
TEST_F(EmulatedFtdi, AnErrorLineInALogOfBothStreamsStartsALineOfItsOwn) {
  const std::vector<std::uint8_t> design = fake::design_image(46);
  const long transfers = whole_run_transfers(design);
  ASSERT_GT(transfers, 20);
  EmulatedFtdiBus bus({"ft232h serial=TK0001 unplug-after=" + std::to_string(transfers / 2)});
  write_design(bus, design);
  const ProgramRun alone = bus.run("trk_prog", {"design.isp", "1"});
  ASSERT_NE(alone.out.find("\nErased...\nProgramming "), std::string::npos) << alone.out;
  EXPECT_EQ(alone.out.back(), ' ') << "standard output is left as the program wrote it";
  EXPECT_EQ(alone.err.rfind("FTDI adapter (TARNIK_PORT1): ", 0), 0u) << alone.err;

  const ProgramRun both = bus.run_executable(
      "/bin/sh", {"-c", "TARNIK_PORT1=ftdi exec \"$0\" design.isp 1 2>&1", pc_program("trk_prog")});
  EXPECT_EQ(both.exit_code, 1) << both.out;
  EXPECT_NE(both.out.find("\nProgramming \nFTDI adapter (TARNIK_PORT1): "), std::string::npos)
      << both.out;
}

// An unplug in the last steps of tarnik read: the port is let go before
// OUT is replaced, so whichever step the unplug hits, the JSON object's
// exit code is the process's, OUT is there only after a run that stands,
// and no temporary is left.
TEST_F(EmulatedFtdi, AnUnplugAtTheEndOfATarnikReadAgreesWithItsOutput) {
  const std::vector<std::uint8_t> on_device = fake::design_image(46);
  EmulatedFtdiBus whole({"ft232h serial=TK0001"});
  whole.put_board(fake::board_holding(on_device));
  ASSERT_EQ(whole.run("tarnik", {"read", "out.isp", "--json"}).exit_code, 0);
  const long transfers = whole.counter(0, "transfers");
  std::vector<int> codes;
  for (long unplug_after = transfers - 6; unplug_after < transfers; ++unplug_after) {
    SCOPED_TRACE(unplug_after);
    EmulatedFtdiBus bus({"ft232h serial=TK0001 unplug-after=" + std::to_string(unplug_after)});
    bus.put_board(fake::board_holding(on_device));
    const ProgramRun read = bus.run("tarnik", {"read", "out.isp", "--json"});
    codes.push_back(read.exit_code);
    EXPECT_NE(read.out.find("\"exit_code\":" + std::to_string(read.exit_code) + ","),
              std::string::npos)
        << read.out << read.err;
    EXPECT_EQ(file_exists(bus.work_file("out.isp")), read.exit_code == 0) << read.err;
    for (const std::string& name : files_in(bus.work_dir()))
      EXPECT_EQ(name.find(".tmp."), std::string::npos) << "a temporary left: " << name;
  }
  // The unplug hits a step that spoils the run and one that does not.
  EXPECT_NE(std::find(codes.begin(), codes.end(), 2), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 0), codes.end());
}

// An unplug as the run ends, after every write went out and the pins were
// made inputs (the reset to a serial port, the kernel's driver given the
// chip back): one line says so, and the run stands.
TEST_F(EmulatedFtdi, AnUnplugAsTheAdapterIsGivenBackIsToldAndTheRunStands) {
  const std::vector<std::uint8_t> design = fake::design_image(45);
  const long transfers = whole_run_transfers(design);
  ASSERT_GT(transfers, 20);
  const std::string head = "FTDI adapter (TARNIK_PORT1): ";
  // The last transfer is the reset to a serial port.
  EmulatedFtdiBus bus({"ft232h serial=TK0001 unplug-after=" + std::to_string(transfers - 1)});
  write_design(bus, design);
  const ProgramRun prog = bus.run("trk_prog", {"design.isp", "1"});
  EXPECT_EQ(prog.exit_code, 0) << prog.err;
  EXPECT_NE(prog.out.find("Device programmed and verified"), std::string::npos) << prog.out;
  EXPECT_EQ(prog.err.rfind(head + "the reset to a serial port failed (", 0), 0u) << prog.err;
  EXPECT_EQ(std::count(prog.err.begin(), prog.err.end(), '\n'), 1) << prog.err;
  const sim::BoardState programmed = fake::board_holding(design);
  EXPECT_TRUE(bus.board().rows == programmed.rows && bus.board().arch == programmed.arch);
}

TEST_F(EmulatedFtdi, OpeningErrorsNameTheCauseAndTheRemedy) {
  const std::string head = "FTDI adapter (TARNIK_PORT1): ";
  const struct {
    std::vector<std::string> devices;
    const char* value;
    std::string line;
  } cases[] = {
      {{"ft232r deny-access"},
       "ftdi",
       head + "no permission to open the USB device; install the udev rule "
              "60-tarnik-ftdi.rules, join group plugdev (usermod -aG plugdev $USER) and log in "
              "again"},
      {{"ft232h busy"},
       "ftdi",
       head + "the USB device is busy, another program holds it; end that program and run "
              "again"},
      {{"ft232h"},
       "ftdi:interface=B",
       head + "the FTDI chip has no channel B (it has A only); choose another with interface= "
              "or leave the key out"},
      {{"ft232r serial=SAME bus=1 port=2", "ft232r serial=SAME bus=2 port=1.4"},
       "ftdi:serial=SAME",
       head + "2 FTDI devices found (0403:6001 FT232R serial 'SAME' at usb=1:2, 0403:6001 FT232R "
              "serial "
              "'SAME' at usb=2:1.4); choose one with usb="},
      {{"ft232r serial=A1 bus=1 port=2", "ft232h no-serial bus=1 port=3"},
       "ftdi",
       head +
           "2 FTDI devices found (0403:6001 FT232R serial 'A1' at usb=1:2, 0403:6014 FT232H serial "
           "unreadable at usb=1:3); choose one with usb="},
      // Listed (its serial read), then gone before it is opened.
      {{"ft232h unplug-after=2"},
       "ftdi",
       head + "the USB device went away as it was opened; plug the adapter in again and run "
              "again"},
      // A serial that matches none: the adapters there are.
      {{"ft232r serial=A1 bus=1 port=2", "ft232h serial=B2 bus=1 port=3"},
       "ftdi:serial=C3",
       head + "no FTDI device found among the common ids (0403:6001, 6010, 6011, 6014, 6015) "
              "and serial C3 (there are: 0403:6001 FT232R serial 'A1' at usb=1:2, 0403:6014 FT232H "
              "serial "
              "'B2' at usb=1:3); plug the adapter in, or name it with vid=, pid=, serial= or "
              "usb="},
      {{"ft232r"},
       "ftdi:vid=0,pid=6001",
       head + "no FTDI device found with id 0000:6001; plug the adapter in, or name it with "
              "vid=, pid=, serial= or usb="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EmulatedFtdiBus bus(c.devices);
    const ProgramRun read = bus.run("trk_read", {"back.isp"}, c.value);
    EXPECT_EQ(read.exit_code, 1);
    EXPECT_EQ(read.err, c.line + "\n");
    EXPECT_FALSE(file_exists(bus.work_file("back.isp")));
    EXPECT_EQ(bus.counter(0, "bytes_to_pins"), 0);
    EXPECT_EQ(bus.counter(0, "driver_attached_at_end"), 1);
  }
}

// Two adapters with one serial, the board on the second: usb= picks it.
TEST_F(EmulatedFtdi, TheUsbKeyPicksOneOfTwoAdaptersWithOneSerial) {
  EmulatedFtdiBus bus(
      {"ft232h serial=SAME bus=1 port=2", "ft232h serial=SAME bus=2 port=1.4 board"});
  const std::vector<std::uint8_t> on_device = fake::design_image(45);
  bus.put_board(fake::board_holding(on_device));
  const ProgramRun read = bus.run("trk_read", {"back.isp"}, "ftdi:serial=SAME,usb=2:1.4");
  EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
  EXPECT_EQ(bytes_of(read_file(bus.work_file("back.isp"))), on_device);
  EXPECT_EQ(bus.counter(0, "bytes_to_pins"), 0);
  EXPECT_GT(bus.counter(1, "bytes_to_pins"), 0);
}

// Through the real libftdi1 too, a read takes a round trip for each of its
// 46 loads and a few more on an FT232H (at most 60), and no more than the
// FT232R's 128 replies allow there (at most 250); a whole trk_read adds the
// id's probe and the park at its end.
TEST_F(EmulatedFtdi, AShippedReadTakesFewRoundTripsOnEachChip) {
  const struct {
    const char* chip;
    long most_for_the_read;
  } chips[] = {{"ft232r", 250}, {"ft232h", 60}};
  const std::vector<std::uint8_t> on_device = fake::design_image(46);
  for (const auto& c : chips) {
    SCOPED_TRACE(c.chip);
    EmulatedFtdiBus bus({c.chip});
    bus.put_board(fake::board_holding(on_device));
    const ProgramRun read = bus.run("trk_read", {"back.isp"});
    EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
    EXPECT_EQ(bytes_of(read_file(bus.work_file("back.isp"))), on_device);
    EXPECT_LE(bus.counter(0, "round_trips"), c.most_for_the_read + 2);
    EXPECT_EQ(bus.board().violations, 0u);
    expect_chip_left_well(bus);
  }
}

// One step of the probe, as it printed it.
struct ProbeStep {
  std::string step;
  int result = 0;
  double us = 0;  // from the first step's start to this step's end
  long in_transfers = 0;
  std::string bytes;  // read, in hex
};

std::vector<ProbeStep> probe(const EmulatedFtdiBus& bus, const std::vector<std::string>& args) {
  const ProgramRun run = bus.run_executable(TARNIK_EMULATED_FTDI_PROBE, args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<ProbeStep> steps;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    ProbeStep step;
    words >> step.step >> step.result >> step.us >> step.in_transfers;
    std::getline(words, step.bytes);
    steps.push_back(step);
  }
  return steps;
}

// The chip model below libftdi1, on an FT232R with nothing on its pins
// (the board hangs on another chip): inputs float high.
TEST_F(EmulatedFtdi, TheChipAnswersAsSynchronousBitbangDoes) {
  EmulatedFtdiBus bus({"ft232r", "ft232r port=2 board"});
  std::vector<ProbeStep> steps = probe(
      bus, {"6001", "15625", "w:1.3.6.0.7", "r5", "r10", "w128", "s2000", "r128", "w256", "w1"});
  ASSERT_EQ(steps.size(), 8u);
  // Each reply is the pins just before its byte: one byte behind.
  EXPECT_EQ(steps[1].result, 5);
  EXPECT_EQ(steps[1].bytes, " f8 f9 fb fe f8");
  // Nothing owed: a packet of the two status bytes when the latency timer
  // runs out, and libftdi1 gives 0.
  EXPECT_EQ(steps[2].result, 0);
  EXPECT_EQ(steps[2].in_transfers - steps[1].in_transfers, 1);
  // 128 replies waiting: two full packets of 62 and the rest in a short
  // one, all in one transfer.
  EXPECT_EQ(steps[5].result, 128);
  EXPECT_EQ(steps[5].in_transfers - steps[4].in_transfers, 1);
  EXPECT_EQ(bus.counter(0, "full_packets"), 2);
  // Unread, 128 replies fill the chip and stop its pins; 128 more bytes
  // wait in its buffer to the pins, and then it takes no more.
  EXPECT_EQ(steps[6].result, 256);
  EXPECT_LT(steps[7].result, 0);
  EXPECT_EQ(bus.counter(0, "write_timeouts"), 1);
  EXPECT_EQ(bus.counter(0, "stalls"), 1);
  EXPECT_EQ(bus.counter(0, "fastest_pin_period_ns"), 1000);

  // At 600 baud (150 given in bitbang mode, divisor 5000) a byte takes
  // 104 us on the pins: replies come back as the latency timer runs out,
  // so a read takes more than one transfer, and its last reply comes no
  // sooner than the pins' time after the write began.
  steps = probe(bus, {"6001", "150", "w40", "r40"});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].result, 40);
  EXPECT_GE(steps[1].in_transfers, 2);
  EXPECT_GE(steps[1].us, 40 * 104.0);
  EXPECT_EQ(bus.counter(0, "fastest_pin_period_ns"), 104166);
}

TEST_F(EmulatedFtdi, AnFt232hSendsItsRepliesInPacketsOf512) {
  EmulatedFtdiBus bus({"ft232h", "ft232h port=2 board"});
  const std::vector<ProbeStep> steps = probe(bus, {"6014", "50000", "w1000", "s2000", "r1000"});
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[2].result, 1000);
  EXPECT_EQ(steps[2].in_transfers, 1);
  EXPECT_EQ(bus.counter(0, "full_packets"), 1);  // 510 replies, then 490
  EXPECT_EQ(bus.counter(0, "fastest_pin_period_ns"), 1000);
}

// BITMODE_RESET gives the pins back to the UART: TXD (SDI) idles high,
// RTS# (MODE) is high while not asserted, RXD (SCLK) is an input.
TEST_F(EmulatedFtdi, AfterBitmodeResetThePinsAreTheUartsAgain) {
  EmulatedFtdiBus bus({"ft232r"});
  const std::vector<ProbeStep> steps = probe(bus, {"6001", "15625", "w:2", "r1", "reset"});
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(bus.counter(0, "mode_at_end"), 0);
  EXPECT_EQ(bus.counter(0, "board_lines_at_end"), 0x5);
}

}  // namespace
