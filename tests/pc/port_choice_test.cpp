// The forms of TARNIK_PORT0..2: what each accepted value chooses, and the
// one line for each refused one.
#include "pc/port_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pc::BackendKind;

std::string refused(const std::string& what) {
  return "TARNIK_PORT1: " + what + "; " + pc::kAcceptedPortForms;
}

std::string lines_of(const pc::LineMap& lines) {
  return std::to_string(lines.sdi) + "," + std::to_string(lines.sclk) + "," +
         std::to_string(lines.mode) + "," + std::to_string(lines.sdo);
}

// What a choice amounts to, in one line to compare.
std::string summary(const pc::PortChoice& choice) {
  char ids[32];
  switch (choice.kind) {
    case BackendKind::legacy_ppdev:
      return "legacy";
    case BackendKind::ppdev_path:
      return "ppdev " + choice.device_path;
    case BackendKind::ftdi:
      std::snprintf(ids, sizeof ids, "%04x:%04x", choice.ftdi.vid, choice.ftdi.pid);
      return std::string("ftdi ") + ids + " serial=" + choice.ftdi.serial +
             " interface=" + choice.ftdi.interface + " lines=" + lines_of(choice.ftdi.lines);
    case BackendKind::gpiod:
      return "gpiod " + choice.gpiod.chip + " lines=" + lines_of(choice.gpiod.lines);
  }
  return "?";
}

TEST(PortChoice, AcceptedForms) {
  const struct {
    const char* value;
    std::string chosen;
  } cases[] = {
      {nullptr, "legacy"},
      {"/dev/parport0", "ppdev /dev/parport0"},
      {"/dev/parport12", "ppdev /dev/parport12"},
      {"ftdi", "ftdi 0000:0000 serial= interface=A lines=0,1,2,3"},
      {"ftdi:serial=TK0001", "ftdi 0000:0000 serial=TK0001 interface=A lines=0,1,2,3"},
      {"ftdi:vid=0403,pid=6014", "ftdi 0403:6014 serial= interface=A lines=0,1,2,3"},
      {"ftdi:vid=0x0403,pid=6010", "ftdi 0403:6010 serial= interface=A lines=0,1,2,3"},
      {"ftdi:pid=6001", "ftdi 0403:6001 serial= interface=A lines=0,1,2,3"},
      {"ftdi:vid=1a2B,pid=ff", "ftdi 1a2b:00ff serial= interface=A lines=0,1,2,3"},
      {"ftdi:interface=B,sdi=4,sclk=5,mode=6,sdo=7",
       "ftdi 0000:0000 serial= interface=B lines=4,5,6,7"},
      {"ftdi:sdo=0,sdi=3", "ftdi 0000:0000 serial= interface=A lines=3,1,2,0"},
      {"gpiod:chip=gpiochip0,sdi=17,sclk=27,mode=22,sdo=23", "gpiod gpiochip0 lines=17,27,22,23"},
      {"gpiod:sdo=0,mode=1,sclk=2,sdi=3,chip=/dev/gpiochip4", "gpiod /dev/gpiochip4 lines=3,2,1,0"},
  };
  for (const auto& c : cases) {
    pc::PortChoice choice;
    std::string error;
    EXPECT_TRUE(pc::parse_port_choice(1, c.value, choice, error)) << c.value << ": " << error;
    EXPECT_EQ(summary(choice), c.chosen) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(error, "");
  }
}

TEST(PortChoice, RefusedFormsSayWhatIsWrong) {
  const struct {
    const char* value;
    std::string why;
  } cases[] = {
      {"", "the value is empty"},
      {"1", "'1' is not a port"},
      {"0x378", "'0x378' is not a port"},
      {"/dev/lp0", "'/dev/lp0' is not a port"},
      {"/dev/parport", "'/dev/parport' is not a ppdev device /dev/parportN"},
      {"/dev/parport0x", "'/dev/parport0x' is not a ppdev device /dev/parportN"},
      {"/dev/parport1234", "'/dev/parport1234' is not a ppdev device /dev/parportN"},
      {"/dev/parport0/../sda", "'/dev/parport0/../sda' is not a ppdev device /dev/parportN"},
      {"FTDI", "'FTDI' is not a port"},
      {"ftdix", "'ftdix' is not a port"},
      {"ftdi:", "an empty option"},
      {"ftdi:vid=0403,,pid=6014", "an empty option"},
      {"ftdi:vid", "option 'vid' is not KEY=VALUE"},
      {"ftdi:vid=", "option 'vid=' is not KEY=VALUE"},
      {"ftdi:=1", "option '=1' is not KEY=VALUE"},
      {"ftdi:vid=0403", "vid needs a pid beside it"},
      {"ftdi:vid=10403,pid=1", "vid=10403 is not a USB id of 1 to 4 hex digits"},
      {"ftdi:pid=60g1", "pid=60g1 is not a USB id of 1 to 4 hex digits"},
      {"ftdi:pid=6001,pid=6014", "key 'pid' given twice"},
      {"ftdi:interface=E", "interface=E is not one of A, B, C, D"},
      {"ftdi:interface=AB", "interface=AB is not one of A, B, C, D"},
      {"ftdi:sdi=8", "sdi=8 is not a bit number 0 to 7"},
      {"ftdi:sclk=-1", "sclk=-1 is not a bit number 0 to 7"},
      {"ftdi:sdo=1", "sdi, sclk, mode and sdo must be four different lines"},
      {"ftdi:speed=fast", "unknown key 'speed' for ftdi"},
      {"gpiod:", "an empty option"},
      {"gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=3", "gpiod needs sdo="},
      {"gpiod:sdi=1,sclk=2,mode=3,sdo=4", "gpiod needs chip="},
      {"gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=3,sdo=x", "sdo=x is not a line offset"},
      {"gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=3,sdo=65536", "sdo=65536 is not a line offset"},
      {"gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=2,sdo=4",
       "sdi, sclk, mode and sdo must be four different lines"},
      {"gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=3,sdo=4,serial=1", "unknown key 'serial' for gpiod"},
  };
  for (const auto& c : cases) {
    pc::PortChoice choice;
    std::string error;
    EXPECT_FALSE(pc::parse_port_choice(1, c.value, choice, error)) << c.value;
    EXPECT_EQ(error, refused(c.why)) << c.value;
  }
}

TEST(PortChoice, TheLineNamesTheVariableOfThePort) {
  pc::PortChoice choice;
  std::string error;
  EXPECT_FALSE(pc::parse_port_choice(2, "lpt2", choice, error));
  EXPECT_EQ(error.rfind("TARNIK_PORT2: 'lpt2' is not a port; use /dev/parportN, ftdi", 0), 0u)
      << error;
  EXPECT_EQ(pc::port_variable(0), "TARNIK_PORT0");
}

}  // namespace
