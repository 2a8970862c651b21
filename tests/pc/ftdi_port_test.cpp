// The FTDI back end against a fake chip in synchronous bitbang mode with
// the virtual TARNIK on its pins.
#include "pc/ftdi_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_ftdi.h"
#include "pc/port_backend.h"
#include "pc/port_choice.h"
#include "pc/port_table.h"
#include "pc/real_time.h"
#include "run_on_fake.h"
#include "platform.h"
#include "whole_run.h"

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
  EXPECT_TRUE(pc::release_ports());

  EXPECT_EQ(bus_.interface, pc::kFtdiInterfaceA);
  EXPECT_EQ(bus_.bitmode, pc::kFtdiSyncBitbang);
  EXPECT_EQ(bus_.outputs, 0x07);
  EXPECT_EQ(bus_.latency_ms, 1);
  EXPECT_FALSE(bus_.overfilled);
  EXPECT_LE(bus_.most_replies_held, pc::kFtdiReplyRoom);
  EXPECT_TRUE(bus_.closed);
}

TEST_F(FtdiRun, WholeRunWithTheLinesOnOtherPinsAndAnotherInterface) {
  bus_.wiring = {4, 7, 5, 6};
  bus_.devices = {{0x0403, 0x6010, "FT1"}, {0x0403, 0x6010, "FT2"}};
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

// A verify costs one round trip per bit compared, plus a little per row;
// programming costs a few per row beside its waits.
TEST_F(FtdiRun, RoundTripsFollowTheBitsRead) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  fake::load_board(board_, fake::design_image(14));
  ASSERT_FALSE(fake::run_trk_read(0x378).empty());
  ASSERT_TRUE(pc::release_ports());
  // The probe's and the read's ids (8 bits each), then every bit of the
  // 45 rows and the architecture register.
  const long bits_read = 2 * 8 + 45 * 138 + 20;
  EXPECT_GE(bus_.round_trips, bits_read);
  EXPECT_LE(bus_.round_trips, bits_read + 45 * 5 + 20);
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
              "plug the adapter in, or name it with vid=, pid= or serial="},
      {{{0x0403, 0x6014, "A1"}},
       0,
       "ftdi:vid=0403,pid=6001",
       head + "no FTDI device found with id 0403:6001; plug the adapter in, or name it with "
              "vid=, pid= or serial="},
      {{{0x0403, 0x6014, "A1"}},
       0,
       "ftdi:serial=B2",
       head + "no FTDI device found among the common ids (0403:6001, 6010, 6011, 6014, 6015) "
              "and serial B2; plug the adapter in, or name it with vid=, pid= or serial="},
      {{{0x0403, 0x6014, "A1"}, {0x0403, 0x6001, ""}},
       0,
       "ftdi",
       head + "2 FTDI devices found (serials A1, (unreadable)); choose one with serial="},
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

using FtdiRunDeathTest = FtdiRun;

TEST_F(FtdiRunDeathTest, AUsbErrorInTheMiddleOfARunEndsItAtOnce) {
  bus_.fail_after = 300;  // transfers: in the middle of the verify
  setenv("TARNIK_PORT1", "ftdi", 1);
  EXPECT_EXIT(fake::run_trk_prog(0x378, fake::design_image(15)), testing::ExitedWithCode(1),
              "^FTDI adapter \\(TARNIK_PORT1\\): USB (write|read) failed: LIBUSB_ERROR_NO_DEVICE; "
              "check the adapter and its cable and run again\n$");
}

TEST_F(FtdiRunDeathTest, WritesStillQueuedAtProgramEndGoOutOrTheProgramFails) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  // A few writes and no status read or timer access after them: only the
  // release at program end sends them.
  EXPECT_EXIT(
      {
        port_write(0x378, 0x02);
        port_write(0x378, 0x00);
        bus_.fail_after = 0;
        std::exit(0);
      },
      testing::ExitedWithCode(1), "^FTDI adapter \\(TARNIK_PORT1\\): USB write failed: .*\n$");
}

TEST_F(FtdiRun, QueuedWritesReachThePinsAtProgramEnd) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  bus_.keep_trace = true;
  port_write(0x378, 0x04);
  port_write(0x378, 0x05);
  EXPECT_EQ(bus_.bytes_written, 0);  // still queued
  EXPECT_TRUE(pc::release_ports());
  EXPECT_EQ(bus_.written, (std::vector<unsigned char>{0x04, 0x05}));
}

// A counter reading leaves the queue alone (the calibration reads the
// counter thousands of times); the start of a wait sends it.
TEST_F(FtdiRun, AWaitBeginningSendsTheQueueFirst) {
  setenv("TARNIK_PORT1", "ftdi", 1);
  port_write(0x378, 0x02);
  port_read(0x40);
  EXPECT_EQ(bus_.bytes_written, 0);
  wait_begins(0);
  EXPECT_EQ(bus_.bytes_written, 1);
}

}  // namespace
