// The FTDI back end against a fake chip in synchronous bitbang mode with
// the virtual TARNIK on its pins.
#include "pc/ftdi/ftdi_port.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fake_ftdi.h"
#include "fake_gpio.h"
#include "pc/ports/port_backend.h"
#include "pc/ports/port_choice.h"
#include "pc/ports/port_table.h"
#include "pc/real_time.h"
#include "pin_rate.h"
#include "run_on_fake.h"
#include "platform.h"
#include "trk_port.h"
#include "whole_run.h"
#include "wire_record.h"

namespace {

// The fake chip itself: the n-th reply is the pins just before the n-th
// byte written, so a back end that takes the wrong reply reads wrong.
TEST(FakeFtdiChip, RepliesRunOneByteBehind) {
  fake::FtdiBus bus;
  bus.keep_trace = true;
  std::unique_ptr<pc::FtdiCalls> chip = fake::make_fake_ftdi(bus);
  ASSERT_EQ(chip->set_bitmode(0x07, pc::kFtdiSyncBitbang), 0);
  const unsigned char bytes[] = {0x01, 0x03, 0x06, 0x00, 0x07};
  ASSERT_EQ(chip->write(bytes, 5), 5);
  unsigned char replies[8] = {};
  ASSERT_EQ(chip->read(replies, 8), 5);
  // Inputs float high: bits 3 to 7 read 1 (no board: SDO too).
  const unsigned char expected[] = {0xF8, 0xF9, 0xFB, 0xFE, 0xF8};
  EXPECT_EQ(std::vector<unsigned char>(replies, replies + 5),
            std::vector<unsigned char>(expected, expected + 5));
  EXPECT_EQ(chip->read(replies, 8), 0);
}

TEST(FakeFtdiChip, RefusesWritesThatWouldOverfillItsReplyBuffer) {
  fake::FtdiBus bus;
  std::unique_ptr<pc::FtdiCalls> chip = fake::make_fake_ftdi(bus);
  const std::vector<unsigned char> bytes(pc::kFtdiReplyRoom, 0);
  EXPECT_EQ(chip->write(bytes.data(), pc::kFtdiReplyRoom), pc::kFtdiReplyRoom);
  EXPECT_LT(chip->write(bytes.data(), 1), 0);
  EXPECT_TRUE(bus.overfilled);
}

using FtdiRun = fake::RunOnFake<fake::FtdiBus, fake::FakeFtdi>;

TEST_F(FtdiRun, WholeRunsWithTheDefaultWiring) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  fake::expect_whole_read_and_program(board_, 11);
  EXPECT_TRUE(fake::end_the_run());

  EXPECT_EQ(bus_.interface, pc::kFtdiInterfaceA);
  // Three outputs for the run; at its end, parked: low, then all inputs.
  const std::vector<std::pair<unsigned char, unsigned char>> bitmodes = {
      {0x07, pc::kFtdiSyncBitbang}, {0x00, pc::kFtdiSyncBitbang}};
  EXPECT_EQ(bus_.bitmodes, bitmodes);
  EXPECT_EQ(bus_.pins_at_close, 0);
  EXPECT_EQ(bus_.outputs_at_close, 0);
  EXPECT_EQ(bus_.latency_ms, 1);
  EXPECT_FALSE(bus_.overfilled);
  EXPECT_LE(bus_.most_replies_held, pc::kFtdiReplyRoom);
  EXPECT_TRUE(bus_.closed);
}

TEST_F(FtdiRun, WholeRunWithTheLinesOnOtherPinsAndAnotherInterface) {
  bus_.wiring = {4, 7, 5, 6};
  bus_.devices = {{0x0403, 0x6010, "FT1", 1, "1", 2}, {0x0403, 0x6010, "FT2", 1, "2", 2}};
  setenv("TARNIK_PORT1", "ftdi:vid=0403,pid=6010,serial=FT2,interface=B,sdi=4,sclk=7,mode=5,sdo=6",
         1);
  const std::vector<std::uint8_t> design = fake::design_image(13);
  EXPECT_EQ(fake::run_trk_prog(0x378, design), 1);
  EXPECT_TRUE(fake::board_holds(board_, design));
  EXPECT_EQ(board_.state().violations, 0u);
  EXPECT_EQ(bus_.interface, pc::kFtdiInterfaceA + 1);
  EXPECT_EQ(bus_.outputs, 0xB0);
}

TEST_F(FtdiRun, AWiringThatDiffersFromTheVariableReadsNoDevice) {
  bus_.wiring = {0, 1, 2, 4};  // SDO on bit 4, the variable says bit 3
  setenv("TARNIK_PORT1", "ftdi", 1);
  EXPECT_TRUE(fake::run_trk_read(0x378).empty());
}

// What reached the chip's pins, as the device's lines, decoded into the
// instructions a TARNIK runs.
std::vector<wire::Execution> executions_on_pins(const fake::FtdiBus& bus) {
  const pc::LineMap& w = bus.wiring;
  std::vector<wire::Write> writes;
  for (const unsigned char pins : bus.written) {
    const int lines =
        ((pins >> w.sdi) & 1) | ((pins >> w.sclk) & 1) << 1 | ((pins >> w.mode) & 1) << 2;
    writes.push_back(wire::Write{static_cast<std::uint8_t>(lines), 0});
  }
  return wire::executions(writes);
}

// The instructions and their pulses, waits aside: the fake's pins run on
// the real clock.
std::vector<std::pair<int, int>> instructions_of(const std::vector<wire::Execution>& runs) {
  std::vector<std::pair<int, int>> pairs;
  for (const wire::Execution& e : runs)
    pairs.emplace_back(e.instruction, e.pulses);
  return pairs;
}

std::vector<wire::Execution> joined(std::initializer_list<std::vector<wire::Execution>> scripts) {
  std::vector<wire::Execution> all;
  for (const auto& script : scripts)
    all.insert(all.end(), script.begin(), script.end());
  return all;
}

struct ChipCase {
  const char* name;
  bool h_chip;
  pc::FtdiBuffers buffers;
  long most_round_trips;  // of a read, and of a verify
};

// A read and a verify each wait 46 times (a row's or the architecture's
// load), and each wait begins with a round that confirms what went before.
// A row's read or comparison needs no round of its own: its replies come
// back in the round that confirms the next load. On a high-speed chip a
// row and the next load fit one round, so a read or a verify is those 46
// and a few more (the id, the architecture bits), at most 60; on a
// full-speed chip its 128 replies bound the rounds, at most 250.
constexpr long kMostRoundsFullSpeed = 250;
constexpr long kMostRoundsHighSpeed = 60;

// Reads and verifies go out in rounds as large as the chip's reply buffer
// allows, each one USB write and one USB read of whole packets, and the
// pins see exactly the instructions and pulses of the unbatched protocol.
// The board sees every wait begin only after the pulse it times: a wait
// cut short by bytes still on their way would be a timing violation.
TEST_F(FtdiRun, ReadAndVerifyTakeAFewRoundsAndThePinsSeeTheWholeProtocol) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  const ChipCase chips[] = {
      {"full speed, 128 replies", false, {64, 128}, kMostRoundsFullSpeed},
      {"high speed, 1 KiB of replies", true, {512, 1024}, kMostRoundsHighSpeed},
  };
  for (const ChipCase& chip : chips) {
    SCOPED_TRACE(chip.name);
    bus_ = fake::FtdiBus{};
    bus_.board = &board_;
    bus_.h_chip = chip.h_chip;
    bus_.buffers = chip.buffers;
    bus_.keep_trace = true;
    const std::vector<std::uint8_t> on_device = fake::design_image(14);
    fake::load_board(board_, on_device);
    EXPECT_EQ(fake::run_trk_read(0x378), on_device);
    const long read_trips = bus_.round_trips;
    EXPECT_LE(read_trips, chip.most_round_trips) << "probe and read";
    EXPECT_EQ(instructions_of(executions_on_pins(bus_)), instructions_of(wire::read_script()));

    bus_.written.clear();
    const std::vector<std::uint8_t> design = fake::design_image(15);
    TRK_STRUCT* device = fake::new_device(8, 1, 0x379, 0x378);
    ASSERT_NE(device, nullptr);
    std::memcpy(device->stream, design.data(), design.size());
    ASSERT_EQ(TRK_PROGRAM(device), 1);
    const long before_verify = bus_.round_trips;
    EXPECT_EQ(TRK_VERIFY(device, 1), 1);
    EXPECT_LE(bus_.round_trips - before_verify, chip.most_round_trips) << "verify";
    TRK_DELETE(device);
    EXPECT_TRUE(fake::end_the_run());
    EXPECT_EQ(instructions_of(executions_on_pins(bus_)),
              instructions_of(joined({wire::program_script(), wire::verify_script()})));
    EXPECT_EQ(board_.state().violations, 0u);

    EXPECT_FALSE(bus_.overfilled);
    EXPECT_LE(bus_.most_replies_held, chip.buffers.reply_room);
    EXPECT_EQ(bus_.read_size % chip.buffers.packet_size, 0) << "a read asks for whole packets";
    EXPECT_LE(bus_.read_size, chip.buffers.reply_room);
  }
}

// The verify through FTDI against the verify through GPIO, which runs the
// protocol one access at a time: a board whose rows 7, 30 and 44 differ
// at bits 5, 100 and 0, and whose architecture bit 3 differs. The result,
// the messages in their order and the pin trace file are the same, though
// each row's result comes back with the next load (the last row's with
// the architecture's load); only the FTDI pins have seen the differing
// rows' comparisons go on to the row's end, SDI and MODE low.
struct Difference {
  int row;
  int bit;
};
constexpr Difference kDifferences[] = {{7, 5}, {30, 100}, {44, 0}};

TEST(FtdiExchange, AComparisonThatMeetsADifferenceEndsAsUnbatchedOnlyThePinsSeeMore) {
  const std::vector<std::uint8_t> design = fake::design_image(16);
  struct Outcome {
    std::int16_t result;
    std::string out;
    std::string trace;
  };
  const auto verify = [&](sim::TarnikBoard& board) {
    fake::load_board(board, design);
    for (const Difference& difference : kDifferences)
      board.state().rows[static_cast<std::size_t>(difference.row)].flip(
          static_cast<std::size_t>(difference.bit));
    board.state().arch.flip(3);
    TRK_STRUCT* device = fake::new_device(8, 1, 0x379, 0x378);
    std::memcpy(device->stream, design.data(), design.size());
    std::FILE* trace = std::tmpfile();
    DEBUG_FILE = trace;
    testing::internal::CaptureStdout();
    Outcome outcome{TRK_VERIFY(device, 1), "", ""};
    outcome.out = testing::internal::GetCapturedStdout();
    DEBUG_FILE = nullptr;
    std::rewind(trace);
    for (int c = std::fgetc(trace); c != EOF; c = std::fgetc(trace))
      outcome.trace += static_cast<char>(c);
    std::fclose(trace);
    TRK_DELETE(device);
    TRK_ACTIVE = nullptr;
    EXPECT_TRUE(fake::end_the_run());
    return outcome;
  };

  sim::TarnikBoard gpio_board;
  fake::GpioBus gpio_bus;
  gpio_bus.board = &gpio_board;
  Outcome unbatched;
  {
    fake::FakeGpio gpio(gpio_bus);
    setenv("TARNIK_PORT1", "gpiod:chip=gpiochip0,sdi=17,sclk=27,mode=22,sdo=23", 1);
    unbatched = verify(gpio_board);
  }
  sim::TarnikBoard ftdi_board;
  fake::FtdiBus ftdi_bus;
  ftdi_bus.board = &ftdi_board;
  ftdi_bus.keep_trace = true;
  Outcome batched;
  {
    fake::FakeFtdi ftdi(ftdi_bus);
    setenv("TARNIK_PORT1", "ftdi", 1);
    batched = verify(ftdi_board);
  }
  unsetenv("TARNIK_PORT1");

  EXPECT_EQ(unbatched.result, 0);
  EXPECT_EQ(unbatched.out.find("Verify Fail: Row 7 \nVerify Fail: Row 30 \nVerify Fail: Row 44 \n"
                               "Arch verify fail bit 3, "),
            0u)
      << unbatched.out;
  EXPECT_EQ(batched.result, unbatched.result);
  EXPECT_EQ(batched.out, unbatched.out);
  EXPECT_EQ(batched.trace, unbatched.trace);
  std::vector<wire::Execution> expected = wire::verify_script();
  const std::vector<wire::Execution> on_pins = executions_on_pins(ftdi_bus);
  ASSERT_EQ(on_pins.size(), expected.size());
  for (const Difference& difference : kDifferences) {
    // A row's three: its address, its load, its comparison.
    const std::size_t i = static_cast<std::size_t>(difference.row) * 3 + 2;
    EXPECT_EQ(on_pins[i].pulses, TRK_ROW_LEN) << difference.row;
    EXPECT_EQ(on_pins[i].sdi_high_pulses, 0) << difference.row;
    expected[i].pulses = on_pins[i].pulses;
  }
  EXPECT_EQ(instructions_of(on_pins), instructions_of(expected));
}

TEST_F(FtdiRun, OpeningErrorsNameTheCauseAndTheRemedy) {
  const std::string head = "FTDI adapter (TARNIK_PORT1): ";
  const struct {
    std::vector<pc::FtdiDevice> devices;
    int open_result;
    const char* value;
    std::string line;
  } cases[] = {
      {{},
       0,
       "ftdi",
       head + "no FTDI device found among the common ids (0403:6001, 6010, 6011, 6014, 6015); "
              "plug the adapter in, or name it with vid=, pid=, serial= or usb="},
      {{{0x0403, 0x6014, "A1"}},
       0,
       "ftdi:vid=0403,pid=6001",
       head + "no FTDI device found with id 0403:6001; plug the adapter in, or name it with "
              "vid=, pid=, serial= or usb="},
      // vid 0 with a pid is no search of the common ids.
      {{{0x0403, 0x6001, "A1"}},
       0,
       "ftdi:vid=0,pid=6001",
       head + "no FTDI device found with id 0000:6001; plug the adapter in, or name it with "
              "vid=, pid=, serial= or usb="},
      {{{0x0403, 0x6001, "A1", 1, "2"}},
       0,
       "ftdi:usb=1:3",
       head + "no FTDI device found among the common ids (0403:6001, 6010, 6011, 6014, 6015) "
              "at usb=1:3 (there are: 0403:6001 serial 'A1' at usb=1:2); plug the adapter in, "
              "or name it with vid=, pid=, serial= or usb="},
      {{{0x0403, 0x6014, "A1"}},
       0,
       "ftdi:serial=B2",
       head + "no FTDI device found among the common ids (0403:6001, 6010, 6011, 6014, 6015) "
              "and serial B2 (there are: 0403:6014 serial 'A1'); plug the adapter in, or name "
              "it with vid=, pid=, serial= or usb="},
      {{{0x0403, 0x6014, "A1", 1, "2"}, {0x0403, 0x6014, "B2", 1, "3"}},
       0,
       "ftdi",
       head + "2 FTDI devices found (0403:6014 serial 'A1' at usb=1:2, 0403:6014 serial 'B2' at "
              "usb=1:3); choose one with serial= or usb="},
      {{{0x0403, 0x6014, "A1", 1, "2"}, {0x0403, 0x6001, "", 2, "1.4"}},
       0,
       "ftdi",
       head + "2 FTDI devices found (0403:6014 serial 'A1' at usb=1:2, 0403:6001 serial "
              "unreadable at usb=2:1.4); choose one with usb="},
      // Two adapters with one serial: only where they are plugged in tells.
      {{{0x0403, 0x6001, "SAME", 1, "2"}, {0x0403, 0x6001, "SAME", 1, "3"}},
       0,
       "ftdi:serial=SAME",
       head + "2 FTDI devices found (0403:6001 serial 'SAME' at usb=1:2, 0403:6001 serial "
              "'SAME' at usb=1:3); choose one with usb="},
      {{{0x0403, 0x6014, "A1", 1, "2", 1}},
       0,
       "ftdi:interface=B",
       head + "the FTDI chip has no channel B (it has A only); choose another with interface= "
              "or leave the key out"},
      {{{0x0403, 0x6010, "A1", 1, "2", 2}},
       0,
       "ftdi:interface=C",
       head + "the FTDI chip has no channel C (it has A to B); choose another with interface= "
              "or leave the key out"},
      {{{0x0403, 0x6014, "A1"}},
       pc::kFtdiOpenNoAccess,
       "ftdi",
       head + "no permission to open the USB device; install the udev rule "
              "60-tarnik-ftdi.rules, join group plugdev (usermod -aG plugdev $USER) and log in "
              "again"},
      {{{0x0403, 0x6014, "A1"}},
       pc::kFtdiOpenBusy,
       "ftdi",
       head + "the USB device is busy, another program holds it; end that program and run "
              "again"},
      {{{0x0403, 0x6014, "A1"}},
       -7,
       "ftdi",
       head + "cannot open the USB device: fake open refused"},
  };
  for (const auto& c : cases) {
    bus_.devices = c.devices;
    bus_.open_result = c.open_result;
    pc::PortChoice choice;
    std::string error;
    ASSERT_TRUE(pc::parse_port_choice(1, c.value, choice, error)) << error;
    EXPECT_EQ(fake::failure_of([&] { choice.opener->open(1, "TARNIK_PORT1"); }), c.line) << c.value;
  }
  EXPECT_EQ(bus_.bytes_written, 0);
}

// The pin rate through the baud divisor: once bitbang mode is on,
// libftdi1 sends the divisor nearest to the baud clock (3 MHz; 12 MHz on
// an H chip, except for the slowest rates) over 4 times the baud rate
// given, in eighths; the pins make 16 updates a baud clock (5 on an H
// chip). The chip runs at the fastest rate at or below the one asked; one
// below its slowest is refused, naming the slowest.
TEST(FtdiPinRate, TheFastestTheDivisorGivesAtOrBelowTheRateAsked) {
  const struct {
    const char* what;
    bool h_chip;
    std::uint32_t asked;
    bool given;
    std::uint32_t rate;
  } cases[] = {
      // 62500 baud (4 * 15625), divisor 48: 3 MHz * 16 / 48.
      {"full-speed, the most", false, 1000000, true, 1000000},
      // 200000 baud, divisor 60: 12 MHz * 5 / 60.
      {"high-speed, the most", true, 1000000, true, 1000000},
      {"high-speed, 100k exactly (divisor 600)", true, 100000, true, 100000},
      {"high-speed, 10k exactly (divisor 6000)", true, 10000, true, 10000},
      // 6248 baud (4 * 1562): 3841 eighths; 48 MHz * 8 / 3841 = 99973.96.
      // The next baud rate up, 1563, gives 3839 eighths: 100026, too fast.
      {"full-speed, 100k: the nearest below", false, 100000, true, 99973},
      // 624 baud: 38462 eighths, 9983.88 (157 gives 10047.9).
      {"full-speed, 10k: the nearest below", false, 10000, true, 9983},
      // 184 baud: 130435 eighths, the last to fit 17 bits; 45 needs 133333.
      {"full-speed, below the slowest", false, 1000, false, 2943},
      // On the 3 MHz clock: 15 MHz * 8 / 130435 = 919.99.
      {"high-speed, below the slowest", true, 500, false, 919},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pc::FtdiPinRate given;
    EXPECT_EQ(pc::ftdi_pin_rate(c.h_chip, c.asked, given), c.given);
    EXPECT_EQ(given.rate, c.rate);
    EXPECT_GT(given.baudrate, 0);
    // A byte holds the pins as long as the rate (rounded down) says.
    EXPECT_GE(given.period_ns, 1000000000u / (c.rate + 1));
    EXPECT_LE(given.period_ns, 1000000000u / c.rate + 1);
  }
}

// The rate is set once bitbang mode is on; a rate the chip can't give is
// refused before any pin is driven, naming the slowest it can.
TEST_F(FtdiRun, TheRunsPinRateGoesToTheBaudDivisor) {
  bus_.devices = {{0x0403, 0x6001, "A1"}};
  setenv("TARNIK_PORT1", "ftdi", 1);
  set_pin_rate(100000);
  port_write(0x378, 0);
  EXPECT_EQ(bus_.baudrates, std::vector<int>{1562});
  EXPECT_NE(pc::opened_port(1).find(", 99973 line states a second"), std::string::npos)
      << pc::opened_port(1);
  EXPECT_TRUE(fake::end_the_run());

  bus_.baudrates.clear();
  bus_.bitmodes.clear();
  set_pin_rate(1000);
  EXPECT_EQ(fake::stop_of([] { port_write(0x378, 0); }),
            "FTDI adapter (TARNIK_PORT1): this chip goes no slower than 2943 line states a "
            "second, and the pin rate asked is 1k; ask for 2943 or more");
  EXPECT_TRUE(bus_.bitmodes.empty());
  EXPECT_TRUE(bus_.baudrates.empty());
  set_pin_rate(0);
}

// A transfer that fails part way: the park tries every step, and when the
// pins could not be made inputs the run's message says that the lines may
// still be driven (at levels the failed rounds leave unknown).
TEST_F(FtdiRun, AFailedTransferSaysWhichLinesMayStillBeDriven) {
  const std::string head = "FTDI adapter (TARNIK_PORT1): ";
  const std::string failed =
      head +
      "USB write failed: LIBUSB_ERROR_NO_DEVICE; check the adapter and its cable and run "
      "again";
  const struct {
    const char* what;
    bool bitmode_fails;
    std::string message;
    unsigned char outputs;  // at the close
  } cases[] = {
      {"made inputs", false, failed, 0x00},
      {"the pins left outputs", true,
       failed + "\n" + head +
           "the lines may still be driven, at levels not known; check the adapter before "
           "touching the board",
       0xFF},
  };
  setenv("TARNIK_PORT1", "ftdi", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bus_.fail_after = -1;
    bus_.bitmode_fails = false;
    port_write(0x378, 0x06);
    port_read(0x379);  // every byte so far on the pins
    const unsigned char outputs = bus_.outputs;
    bus_.fail_after = bus_.writes + bus_.round_trips;
    bus_.bitmode_fails = c.bitmode_fails;
    EXPECT_EQ(fake::stop_of([] {
                port_write(0x378, 0x01);
                port_read(0x379);
              }),
              c.message);
    EXPECT_TRUE(bus_.closed);
    EXPECT_EQ(bus_.outputs_at_close, c.outputs == 0 ? 0 : outputs);
  }
}

using FtdiRunDeathTest = FtdiRun;

TEST_F(FtdiRunDeathTest, AUsbErrorInTheMiddleOfARunEndsItAtOnce) {
  bus_.fail_after = 300;  // transfers: in the middle of the programming
  setenv("TARNIK_PORT1", "ftdi", 1);
  EXPECT_EXIT(fake::as_a_program([&] { fake::run_trk_prog(0x378, fake::design_image(15)); }),
              testing::ExitedWithCode(1),
              "^FTDI adapter \\(TARNIK_PORT1\\): USB (write|read) failed: LIBUSB_ERROR_NO_DEVICE; "
              "check the adapter and its cable and run again\n$");
}

// A signal in the middle of a USB transfer is only recorded: the transfer
// goes on, and the next access parks the lines through the library: low,
// inputs.
TEST_F(FtdiRunDeathTest, ASignalDuringATransferParksTheLinesAtTheNextAccess) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  bus_.signal_at_write = 2;
  bus_.report_close = true;
  EXPECT_EXIT(fake::as_a_program([&] {
                port_write(0x378, 0x06);
                port_read(0x379);  // write 1
                port_write(0x378, 0x07);
                port_read(0x379);  // write 2: the signal comes
                port_write(0x378, 0x05);
                std::_Exit(10);  // not reached: the write above ends the run
              }),
              testing::KilledBySignal(SIGTERM),
              "^fake ftdi: closed with pins 0x00, outputs 0x00\n$");
}

// In a wait too (a timer access, where the program sleeps or spins).
TEST_F(FtdiRunDeathTest, ASignalInAWaitParksTheLines) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  bus_.report_close = true;
  EXPECT_EXIT(fake::as_a_program([&] {
                port_write(0x378, 0x06);
                port_read(0x379);
                // The signal from an interval timer's alarm, on this thread,
                // while it reads the timer.
                std::signal(SIGALRM, [](int) { std::raise(SIGHUP); });
                itimerval soon{};
                soon.it_value.tv_usec = 20000;
                setitimer(ITIMER_REAL, &soon, nullptr);
                for (;;)
                  port_read(0x40);
              }),
              testing::KilledBySignal(SIGHUP),
              "^fake ftdi: closed with pins 0x00, outputs 0x00\n$");
}

// Anywhere else (here between two accesses, no transfer or wait under
// way): the same, since the handler only records the signal.
TEST_F(FtdiRunDeathTest, ASignalBetweenAccessesParksTheLines) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  bus_.report_close = true;
  EXPECT_EXIT(fake::as_a_program([&] {
                port_write(0x378, 0x06);
                port_read(0x379);
                std::raise(SIGINT);
                port_write(0x378, 0x07);
              }),
              testing::KilledBySignal(SIGINT),
              "^fake ftdi: closed with pins 0x00, outputs 0x00\n$");
}

// A signal after the last access: the run's end parks the lines, then the
// program ends by the signal.
TEST_F(FtdiRunDeathTest, ASignalAfterTheLastAccessEndsTheProgramOnceTheRunHasEnded) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  bus_.report_close = true;
  EXPECT_EXIT(fake::as_a_program([&] {
                port_write(0x378, 0x06);
                port_read(0x379);
                std::raise(SIGTERM);
              }),
              testing::KilledBySignal(SIGTERM),
              "^fake ftdi: closed with pins 0x00, outputs 0x00\n$");
}

TEST_F(FtdiRunDeathTest, WritesStillQueuedAtTheRunsEndGoOutOrTheRunFails) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  // A few writes and no status read or timer access after them: only the
  // run's end sends them.
  EXPECT_EXIT(
      {
        port_write(0x378, 0x02);
        port_write(0x378, 0x00);
        bus_.fail_after = 0;
        std::exit(fake::end_the_run() ? 0 : 1);
      },
      testing::ExitedWithCode(1), "^FTDI adapter \\(TARNIK_PORT1\\): USB write failed: .*\n$");
}

// The line states that reached the pins, each once: a round is filled up
// with repeats of its last byte.
std::vector<unsigned char> states(const std::vector<unsigned char>& written) {
  std::vector<unsigned char> changes;
  for (const unsigned char pins : written) {
    if (changes.empty() || changes.back() != pins)
      changes.push_back(pins);
  }
  return changes;
}

// A later exchange as the platform hands it back.
struct HandedBack {
  std::vector<PortStep> steps;
  std::vector<std::uint8_t> statuses;
  std::vector<std::string>* log;
  std::string name;
  std::size_t done = 0;
};

void note_handed_back(void* context, std::size_t done) {
  HandedBack& back = *static_cast<HandedBack*>(context);
  back.done = done;
  back.log->push_back(back.name);
}

void send_later(HandedBack& exchange) {
  exchange.statuses.assign(exchange.steps.size(), 0);
  port_exchange_later(0x378, 0x379, exchange.steps.data(), exchange.steps.size(),
                      exchange.statuses.data(), note_handed_back, &exchange);
}

constexpr PortStep write_step(std::uint8_t value) {
  return PortStep{PortStepKind::write, value};
}
constexpr PortStep kSample{PortStepKind::sample, 0};
constexpr PortStep kStopUnlessLow{PortStepKind::sample_or_stop, 0};
constexpr PortStep kStopUnlessHigh{PortStepKind::sample_or_stop, 1};

// Later exchanges go out behind the queue, without a round of their own,
// and come back with the round that ends the queue: at a wait's beginning
// or a settle, in the order they were sent. One that a read ends has its
// writes after the read sent all the same, and so does what follows it;
// no board: SDO floats high. A park drops what is still on its way.
TEST_F(FtdiRun, LaterExchangesComeBackWithTheRoundThatEndsTheQueue) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  const struct {
    const char* name;
    void (*end)();
    long round_trips;  // that the end takes
    bool handed_back;
  } cases[] = {
      {"a wait begins", [] { wait_begins(0); }, 1, true},
      {"a settle", [] { port_settle(); }, 1, true},
      {"the program ends", [] { EXPECT_TRUE(fake::end_the_run()); }, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bus_ = fake::FtdiBus{};
    bus_.keep_trace = true;
    std::vector<std::string> log;
    HandedBack whole{
        {write_step(1), kSample, write_step(3), kStopUnlessHigh, write_step(0)}, {}, &log, "whole"};
    HandedBack ended{
        {write_step(2), kStopUnlessLow, write_step(6), write_step(4), kSample}, {}, &log, "ended"};
    port_write(0x378, 0x04);
    send_later(whole);
    send_later(ended);
    port_write(0x378, 0x05);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(bus_.bytes_written, 0) << "all still queued";

    c.end();
    EXPECT_EQ(bus_.round_trips, c.round_trips);
    EXPECT_EQ(bus_.replies_unread, 0);
    if (!c.handed_back) {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(states(bus_.written),
                (std::vector<unsigned char>{0x04, 0x01, 0x03, 0x00, 0x02, 0x06, 0x04, 0x05, 0x00}));
      continue;
    }
    EXPECT_EQ(log, (std::vector<std::string>{"whole", "ended"}));
    EXPECT_EQ(whole.done, whole.steps.size());
    EXPECT_EQ(whole.statuses[0], 0xFF);
    EXPECT_EQ(whole.statuses[1], 0xFF);
    EXPECT_EQ(ended.done, 2u) << "ended by its read";
    EXPECT_EQ(ended.statuses[0], 0xFF);
    EXPECT_EQ(states(bus_.written),
              (std::vector<unsigned char>{0x04, 0x01, 0x03, 0x00, 0x02, 0x06, 0x04, 0x05}));
    EXPECT_TRUE(fake::end_the_run());
  }
}

// A sample at the very end of a later exchange is answered by the byte
// after it; with nothing queued behind it, the settle sends one more.
TEST_F(FtdiRun, ALaterExchangeEndingInASampleIsAnsweredByOneMoreByte) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  bus_.keep_trace = true;
  std::vector<std::string> log;
  HandedBack exchange{{write_step(1), kSample}, {}, &log, "last"};
  send_later(exchange);
  port_settle();
  EXPECT_EQ(log, std::vector<std::string>{"last"});
  EXPECT_EQ(exchange.done, 2u);
  EXPECT_EQ(bus_.round_trips, 1);
  EXPECT_EQ(bus_.written.size(), 62u);
  port_settle();
  EXPECT_EQ(bus_.round_trips, 1) << "nothing on its way: no round";
}

TEST_F(FtdiRun, QueuedWritesReachThePinsAtProgramEnd) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  bus_.keep_trace = true;
  port_write(0x378, 0x04);
  port_write(0x378, 0x05);
  port_write(0x378, 0x05);           // leaves the lines as they are: no byte
  EXPECT_EQ(bus_.bytes_written, 0);  // still queued
  EXPECT_TRUE(fake::end_the_run());
  // Then the park's low, in the same round.
  EXPECT_EQ(states(bus_.written), (std::vector<unsigned char>{0x04, 0x05, 0x00}));
  EXPECT_EQ(bus_.written.size(), 62u) << "one round of a full packet's replies";
  EXPECT_EQ(bus_.replies_unread, 0);
}

TEST_F(FtdiRun, AStatusReadSeesEveryWriteBeforeIt) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  bus_.keep_trace = true;
  port_write(0x378, 0x01);
  port_write(0x378, 0x03);
  EXPECT_EQ(port_read(0x379) & 0x40, 0x40) << "no board answering: SDO floats high";
  EXPECT_EQ(states(bus_.written), (std::vector<unsigned char>{0x01, 0x03}));
  EXPECT_EQ(bus_.round_trips, 1);
}

// A counter reading leaves the queue alone (the calibration reads the
// counter thousands of times); the start of a wait sends it.
TEST_F(FtdiRun, AWaitBeginningSendsTheQueueFirst) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  port_write(0x378, 0x02);
  port_read(0x40);
  EXPECT_EQ(bus_.bytes_written, 0);
  wait_begins(0);
  EXPECT_GE(bus_.bytes_written, 1);
  EXPECT_EQ(bus_.replies_unread, 0) << "every reply read: the pulse is confirmed on the pins";
}

}  // namespace
