// What each back end's entry lists for `tarnik ports`, against the fakes:
// a scratch /proc and /dev for ppdev, a fake bus of FTDI chips, a fake
// GPIO chip. Every value listed must choose, through the table's own
// parser, the back end that listed it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_ftdi.h"
#include "fake_gpio.h"
#include "pc/ports/port_backend.h"
#include "pc/ports/port_choice.h"
#include "pc/ppdev/ppdev_port.h"
#include "run_program.h"

namespace {

const pc::BackendEntry& entry_named(const std::string& name) {
  for (const pc::BackendEntry* entry : pc::backend_table()) {
    if (entry->name == name)
      return *entry;
  }
  throw std::runtime_error("no back end " + name);
}

// The listing in one text to compare: "description = value | value" per
// device, then "note: ..." when there is one.
std::string shown(const pc::PortListing& listing) {
  std::string text;
  for (const pc::FoundPort& found : listing.found) {
    text += found.description + " =";
    for (const std::string& value : found.port_values)
      text += " " + value;
    text += "\n";
  }
  if (!listing.note.empty())
    text += "note: " + listing.note + "\n";
  return text;
}

// Each value a listing offers is one the parser takes, for that back end
// (or, for a bare port number, names the port at its standard address).
void expect_values_choose(const pc::PortListing& listing, const std::string& backend) {
  for (const pc::FoundPort& found : listing.found) {
    for (const std::string& value : found.port_values) {
      if (value.size() == 1 && value[0] >= '0' && value[0] <= '2')
        continue;
      pc::PortChoice choice;
      std::string error;
      // A GPIO value leaves the line numbers to the user.
      std::string filled = value;
      for (const char* line : {"sdi=N", "sclk=N", "mode=N", "sdo=N"}) {
        const std::size_t at = filled.find(line);
        if (at != std::string::npos)
          filled.replace(at + std::string(line).size() - 1, 1, std::to_string(at));
      }
      ASSERT_TRUE(pc::parse_port_choice(1, filled.c_str(), choice, error)) << error;
      EXPECT_EQ(choice.backend->name, backend) << value;
    }
  }
}

TEST(PortListing, PpdevPortsWithTheirBasesAndTheValuesThatChooseThem) {
  ScratchDir scratch;
  const std::string proc = scratch.file("proc");
  const std::string dev = scratch.file("dev");
  pc::set_system_roots(proc, dev);
  const pc::BackendEntry& ppdev = entry_named("ppdev");
  EXPECT_EQ(shown(ppdev.list()),
            "note: no " + proc +
                "/sys/dev/parport, the parallel port drivers are not loaded; load the drivers "
                "with: modprobe parport_pc ppdev\n");

  std::filesystem::create_directories(proc + "/sys/dev/parport");
  EXPECT_EQ(shown(ppdev.list()), "note: " + proc +
                                     "/sys/dev/parport lists no ports; load the drivers with: "
                                     "modprobe parport_pc ppdev\n");

  for (const auto& [name, base] : {std::pair<const char*, const char*>{"parport0", "49152\t1\n"},
                                   {"parport1", "888\t1912\n"},
                                   {"default", "888\n"}}) {
    std::filesystem::create_directories(proc + "/sys/dev/parport/" + name);
    write_file(proc + "/sys/dev/parport/" + name + "/base-addr", base);
  }
  EXPECT_EQ(shown(ppdev.list()), "parport0 at 0xC000 = " + dev +
                                     "/parport0\nparport1 at 0x378 = " + dev + "/parport1 1\n");
  pc::set_system_roots("/proc", "/dev");
}

TEST(PortListing, FtdiDevicesWithIdsSerialsAndWhereTheyArePlugged) {
  fake::FtdiBus bus;
  fake::FakeFtdi fake_ftdi(bus);
  const pc::BackendEntry& ftdi = entry_named("FTDI");
  const struct {
    std::vector<pc::FtdiDevice> devices;
    std::string listed;
  } cases[] = {
      {{},
       "note: no FTDI device among the common ids (0403:6001, 6010, 6011, 6014, 6015); plug the "
       "adapter in and see that lsusb lists it\n"},
      {{{0x0403, 0x6014, "TK0001", 1, "4"}},
       "0403:6014, serial 'TK0001', bus 1 port 4 = ftdi ftdi:serial=TK0001\n"},
      {{{0x0403, 0x6001, "A1", 3, "1"}, {0x0403, 0x6014, "", 3, "2"}},
       "0403:6001, serial 'A1', bus 3 port 1 = ftdi:serial=A1\n"
       "0403:6014, serial unreadable, bus 3 port 2 = ftdi:vid=0403,pid=6014\n"},
      // The chip model from the descriptor's release number, and why a
      // serial could not be read when that is known.
      {{{0x0403, 0x6001, "A1", 3, "1", 1, 0x0600},
        {0x0403, 0x6010, "", 3, "2", 2, 0x0700, "no permission to open it"},
        {0x0403, 0x6014, "C3", 3, "3", 1, 0x0900},
        {0x0403, 0x6015, "D4", 3, "4", 1, 0x1234}},
       "0403:6001 FT232R, serial 'A1', bus 3 port 1 = ftdi:serial=A1\n"
       "0403:6010 FT2232H, serial unreadable (no permission to open it), bus 3 port 2 = "
       "ftdi:vid=0403,pid=6010\n"
       "0403:6014 FT232H, serial 'C3', bus 3 port 3 = ftdi:serial=C3\n"
       "0403:6015, serial 'D4', bus 3 port 4 = ftdi:serial=D4\n"},
      // One serial on two chips of one kind: only where they are plugged
      // in tells them apart.
      {{{0x0403, 0x6001, "SAME", 1, "1"}, {0x0403, 0x6001, "SAME", 1, "2.3"}},
       "0403:6001, serial 'SAME', bus 1 port 1 = ftdi:usb=1:1\n"
       "0403:6001, serial 'SAME', bus 1 port 2.3 = ftdi:usb=1:2.3\n"},
      // A serial the options can't carry, shown escaped.
      {{{0x0403, 0x6010, "a,b\x1b", 2, "7"}, {0x0403, 0x6001, "B2", 2, "8"}},
       "0403:6010, serial 'a,b\\x1b', bus 2 port 7 = ftdi:vid=0403,pid=6010\n"
       "0403:6001, serial 'B2', bus 2 port 8 = ftdi:serial=B2\n"},
  };
  for (const auto& c : cases) {
    bus.devices = c.devices;
    const pc::PortListing listing = ftdi.list();
    EXPECT_EQ(shown(listing), c.listed);
    expect_values_choose(listing, "FTDI");
  }
  EXPECT_FALSE(bus.opened);  // listing opens nothing
}

TEST(PortListing, GpioChipsWithNamesLabelsAndLineCounts) {
  fake::GpioBus bus;
  fake::FakeGpio fake_gpio(bus);
  const pc::BackendEntry& gpio = entry_named("GPIO");
  const pc::PortListing listing = gpio.list();
  EXPECT_EQ(shown(listing),
            "gpiochip0, label 'pinctrl-bcm2711', 28 lines = "
            "gpiod:chip=gpiochip0,sdi=N,sclk=N,mode=N,sdo=N\n");
  expect_values_choose(listing, "GPIO");
  EXPECT_FALSE(bus.requested);

  bus.open_result = -EACCES;
  EXPECT_EQ(shown(gpio.list()),
            "note: no permission to open the GPIO chips; join group gpio (usermod -aG gpio $USER) "
            "and log in again\n");
}

}  // namespace
