// The forms of TARNIK_PORT0..2: what each accepted value chooses, and the
// one line for each refused one.
#include "pc/ports/port_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Only the reason differs from row to row; the rest of the line is added here. The prefix is fixed
// to port 1, so it fits just those calls that pass 1 to parse_port_choice. The tail comes from
// accepted_port_forms(), so a form added to the back ends needs no change in the rows.
std::string refused(const std::string& what) {
  return "TARNIK_PORT1: " + what + "; " + pc::accepted_port_forms();
}

// What a choice amounts to, in one line to compare.
std::string summary(const pc::PortChoice& choice) {
  // Both pointers are followed with no check, so the choice must come from a parse that returned
  // true.
  return std::string(choice.backend->name) + " " + choice.opener->describe();
}

TEST(PortChoice, AcceptedForms) {
  // USB ids are read as hex and shown as four lower-case digits: vid=1a2B,pid=ff becomes
  // 1a2b:00ff. A pid alone takes vid 0403, while naming neither shows as 0000:0000. Leading zeros
  // in usb= are dropped, so 003:01.4.255 becomes 3:1.4.255.
  const struct {
    const char* value;
    // lines= lists sdi, sclk, mode and sdo in that order, whatever the order of the keys. For ftdi
    // a key not given keeps its default out of 0,1,2,3: sdo=0,sdi=3 gives 3,1,2,0, with sclk still
    // 1 and mode still 2.
    std::string chosen;
  } cases[] = {
      {nullptr, "ppdev at the port's standard address"},
      {"/dev/parport0", "ppdev /dev/parport0"},
      {"/dev/parport12", "ppdev /dev/parport12"},
      {"ftdi", "FTDI 0000:0000 serial= interface=A lines=0,1,2,3"},
      {"ftdi:serial=TK0001", "FTDI 0000:0000 serial=TK0001 interface=A lines=0,1,2,3"},
      {"ftdi:vid=0403,pid=6014", "FTDI 0403:6014 serial= interface=A lines=0,1,2,3"},
      {"ftdi:vid=0x0403,pid=6010", "FTDI 0403:6010 serial= interface=A lines=0,1,2,3"},
      {"ftdi:pid=6001", "FTDI 0403:6001 serial= interface=A lines=0,1,2,3"},
      {"ftdi:vid=1a2B,pid=ff", "FTDI 1a2b:00ff serial= interface=A lines=0,1,2,3"},
      {"ftdi:interface=B,sdi=4,sclk=5,mode=6,sdo=7",
       "FTDI 0000:0000 serial= interface=B lines=4,5,6,7"},
      {"ftdi:sdo=0,sdi=3", "FTDI 0000:0000 serial= interface=A lines=3,1,2,0"},
      {"ftdi:serial=X,usb=1:2", "FTDI 0000:0000 serial=X usb=1:2 interface=A lines=0,1,2,3"},
      {"ftdi:usb=003:01.4.255", "FTDI 0000:0000 serial= usb=3:1.4.255 interface=A lines=0,1,2,3"},
      {"gpiod:chip=gpiochip0,sdi=17,sclk=27,mode=22,sdo=23", "GPIO gpiochip0 lines=17,27,22,23"},
      {"gpiod:sdo=0,mode=1,sclk=2,sdi=3,chip=4", "GPIO 4 lines=3,2,1,0"},
      {"gpiod:chip=pinctrl-bcm2711,sdi=0,sclk=1,mode=2,sdo=3",
       "GPIO pinctrl-bcm2711 lines=0,1,2,3"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so a row can't pass on what the row before it left behind.
    pc::PortChoice choice;
    std::string error;
    EXPECT_TRUE(pc::parse_port_choice(1, c.value, choice, error)) << c.value << ": " << error;
    EXPECT_EQ(summary(choice), c.chosen) << (c.value ? c.value : "(unset)");
    // The string starts empty, so this holds a successful parse to writing no message at all.
    EXPECT_EQ(error, "");
  }
}

TEST(PortChoice, RefusedFormsSayWhatIsWrong) {
  // A value with several faults is told by one of them: in pid=1,pid=2,x\ry the repeated key is
  // reported and the malformed option after it is not. The check for four different lines counts
  // defaults too, so sdo=1 alone is refused, as sclk is already on 1.
  const struct {
    const char* value;
    // Control bytes are expected as \xNN, with the backslash doubled in the literals here. The
    // long value is cut after 40 of its own bytes: the 10 up to and including the \a, then 30 of
    // the p's, then the dots.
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
      {"ftdi:usb=1",
       "usb=1 is not a bus and the ports down to the device, BUS:PORT.PORT... as in usb=1:2.4"},
      {"ftdi:usb=1:",
       "usb=1: is not a bus and the ports down to the device, BUS:PORT.PORT... as in usb=1:2.4"},
      {"ftdi:usb=:2",
       "usb=:2 is not a bus and the ports down to the device, BUS:PORT.PORT... as in usb=1:2.4"},
      {"ftdi:usb=1:2.",
       "usb=1:2. is not a bus and the ports down to the device, BUS:PORT.PORT... as in usb=1:2.4"},
      {"ftdi:usb=1:2..3",
       "usb=1:2..3 is not a bus and the ports down to the device, BUS:PORT.PORT... as in "
       "usb=1:2.4"},
      {"ftdi:usb=0:1",
       "usb=0:1 is not a bus and the ports down to the device, BUS:PORT.PORT... as in usb=1:2.4"},
      {"ftdi:usb=1:0",
       "usb=1:0 is not a bus and the ports down to the device, BUS:PORT.PORT... as in usb=1:2.4"},
      {"ftdi:usb=256:1",
       "usb=256:1 is not a bus and the ports down to the device, BUS:PORT.PORT... as in usb=1:2.4"},
      {"ftdi:usb=1:2.3.4.5.6.7.8.9",
       "usb=1:2.3.4.5.6.7.8.9 is not a bus and the ports down to the device, BUS:PORT.PORT... as "
       "in usb=1:2.4"},
      {"ftdi:usb=a:1",
       "usb=a:1 is not a bus and the ports down to the device, BUS:PORT.PORT... as in usb=1:2.4"},
      {"ftdi:usb=1:2-3",
       "usb=1:2-3 is not a bus and the ports down to the device, BUS:PORT.PORT... as in usb=1:2.4"},
      {"gpiod:", "an empty option"},
      {"gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=3", "gpiod needs sdo="},
      {"gpiod:sdi=1,sclk=2,mode=3,sdo=4", "gpiod needs chip="},
      {"gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=3,sdo=x", "sdo=x is not a line offset"},
      {"gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=3,sdo=65536", "sdo=65536 is not a line offset"},
      {"gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=2,sdo=4",
       "sdi, sclk, mode and sdo must be four different lines"},
      {"gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=3,sdo=4,serial=1", "unknown key 'serial' for gpiod"},
      // A chip's name is never a way to a file elsewhere.
      {"gpiod:chip=../etc/passwd,sdi=1,sclk=2,mode=3,sdo=4",
       "chip='../etc/passwd' is not a GPIO chip's character device"},
      {"gpiod:chip=/dev/null,sdi=1,sclk=2,mode=3,sdo=4",
       "chip='/dev/null' is not a GPIO chip's character device"},
      {"gpiod:chip=gpio\tchip,sdi=1,sclk=2,mode=3,sdo=4",
       "chip='gpio\\x09chip' is not a GPIO chip's name, number or label"},
      // Bytes from the variable reach the terminal escaped, and cut.
      {"\x1b]0;owned\a"
       "pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp",
       "'\\x1b]0;owned\\x07" + std::string(30, 'p') + "...' is not a port"},
      {"ftdi:a\nb=1", "unknown key 'a\\x0ab' for ftdi"},
      {"ftdi:sdi=\x1b[2J", "sdi=\\x1b[2J is not a bit number 0 to 7"},
      {"ftdi:pid=1,pid=2,x\ry", "key 'pid' given twice"},
      {"gpiod:x\ry", "option 'x\\x0dy' is not KEY=VALUE"},
  };
  for (const auto& c : cases) {
    pc::PortChoice choice;
    std::string error;
    EXPECT_FALSE(pc::parse_port_choice(1, c.value, choice, error)) << c.value;
    // The whole line is compared, not searched for the reason, so a second reason or an unescaped
    // byte anywhere in it fails the row.
    EXPECT_EQ(error, refused(c.why)) << c.value;
  }
}

TEST(PortChoice, TheLineNamesTheVariableOfThePort) {
  pc::PortChoice choice;
  std::string error;
  // The port number given to the parser picks the variable named in the message: 2 here, where the
  // tables above pass 1.
  EXPECT_FALSE(pc::parse_port_choice(2, "lpt2", choice, error));
  EXPECT_EQ(error, "TARNIK_PORT2: 'lpt2' is not a port; " + pc::accepted_port_forms());
  EXPECT_EQ(pc::port_variable(0), "TARNIK_PORT0");
}

// The error line's forms are the table's, in the table's order: "use A, B
// or C".
TEST(PortChoice, TheAcceptedFormsComeFromTheTable) {
  std::string forms;
  const pc::BackendTable table = pc::backend_table();
  // The first entry is tested for before the last, so a table of one would read "use A" with no
  // "or". With three entries, i = 0 adds "use A", i = 1 adds ", B" and i = 2 adds " or C".
  for (std::size_t i = 0; i < table.size; ++i)
    forms += (i == 0                ? "use "
              : i + 1 == table.size ? " or "
                                    : ", ") +
             std::string(table.entries[i]->forms);
  EXPECT_EQ(pc::accepted_port_forms(), forms);
  int unset_choosers = 0;
  for (const pc::BackendEntry* entry : pc::backend_table()) {
    EXPECT_NE(pc::accepted_port_forms().find(entry->forms), std::string::npos) << entry->name;
    // The comparison adds 1 for an entry whose unset is not null and 0 otherwise.
    unset_choosers += entry->unset != nullptr;
    // No prefix hides another: a value finds the back end it names.
    for (const pc::BackendEntry* other : pc::backend_table()) {
      // A prefix always begins with itself, so an entry is not compared with itself.
      if (other != entry) {
        // rfind with position 0 returns 0 only when the other prefix starts with this one. The two
        // loops visit each pair both ways round, so it doesn't matter which of the two is the
        // shorter.
        EXPECT_NE(std::string(other->prefix).rfind(entry->prefix, 0), 0u)
            << entry->prefix << " " << other->prefix;
      }
    }
  }
  // Exactly one, so an unset variable has one back end to go to and the table's order can't decide
  // it.
  EXPECT_EQ(unset_choosers, 1);
}

// Each variable named like a port's that can't apply gets its line; the
// one that chooses the run's port, and empty ones, get none.
TEST(PortChoice, VariablesThatCannotApplyAreNamed) {
  // Nine names, seven lines expected: TARNIK_PORT2 chooses the run's port and TARNIK_PORT0 is
  // emptied below. TARNIK_PORT02 shows that a leading zero makes no port number, so it is told
  // like TARNIK_PORTS and not like TARNIK_PORT3.
  const char* const names[] = {"TARNIK_PORT",    "TARNIK_PORT0", "TARNIK_PORT1",
                               "TARNIK_PORT2",   "TARNIK_PORT3", "TARNIK_PORT12",
                               "TARNIK_PORT123", "TARNIK_PORTS", "TARNIK_PORT02"};
  for (const char* name : names)
    setenv(name, "ftdi", 1);
  // Must follow the loop, which would otherwise set it to ftdi again.
  setenv("TARNIK_PORT0", "", 1);
  std::vector<std::string> lines = pc::port_variable_warnings(2);
  // Sorted so that the order of the environment doesn't matter. The expected list is in byte
  // order: the quote comes before T, and the space after TARNIK_PORT before any digit.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "'TARNIK_PORT02' is set but is no port variable (TARNIK_PORT0 to TARNIK_PORT2), "
                "so nothing reads it",
                "'TARNIK_PORTS' is set but is no port variable (TARNIK_PORT0 to TARNIK_PORT2), so "
                "nothing reads it",
                "TARNIK_PORT is set but names no port, so nothing reads it; this run uses port 2, "
                "chosen by TARNIK_PORT2",
                "TARNIK_PORT1 is set but this run uses port 2, so it is ignored; port 2's back "
                "end is chosen by TARNIK_PORT2",
                "TARNIK_PORT12 is set but there is no port 12 (ports 0 to 2), so nothing reads it",
                "TARNIK_PORT123 is set but there is no port 123 (ports 0 to 2), so nothing reads "
                "it",
                "TARNIK_PORT3 is set but there is no port 3 (ports 0 to 2), so nothing reads it",
            }));

  // The environment is shared by all tests in the process, and a name left set could add lines to
  // the warnings compared in the next test.
  for (const char* name : names)
    unsetenv(name);
}

// (Last here: what --port chose can't be unchosen in the process.)
// tarnik's --port: the legacy numbers choose the port they name, at its
// standard address, whatever its variable says; any other value is parsed
// as a variable's and drives port 1. What it chose holds for the run.
TEST(PortChoice, RunPortFromTheOption) {
  // Both variables ask for ftdi, so a row below that ends in ppdev or GPIO shows that the option
  // won over them.
  setenv("TARNIK_PORT1", "ftdi", 1);
  setenv("TARNIK_PORT2", "ftdi", 1);
  std::string error;
  // A refusal returns -1, which is no port number, and its line begins with --port in place of a
  // variable's name. The forms offered also start with 0, 1, 2, which the variables don't accept:
  // '1' is refused in the table above.
  EXPECT_EQ(pc::choose_run_port("3", error), -1);
  EXPECT_EQ(error,
            "--port: '3' is not a port; use 0, 1, 2, /dev/parportN, ftdi, "
            "ftdi:KEY=VALUE,... (keys vid, pid, serial, usb, interface, sdi, sclk, mode, sdo) or "
            "gpiod:chip=NAME,sdi=N,sclk=N,mode=N,sdo=N");
  EXPECT_EQ(pc::choose_run_port("", error), -1);
  // Only the start of the line is compared here; the full list of forms was checked just above.
  EXPECT_EQ(error.rfind("--port: the value is empty; use 0, 1, 2, /dev/parportN", 0), 0u) << error;
  EXPECT_EQ(pc::choose_run_port("ftdi:sdi=9", error), -1);
  EXPECT_EQ(error.rfind("--port: sdi=9 is not a bit number 0 to 7; use 0, 1, 2,", 0), 0u) << error;

  const struct {
    const char* value;
    // The port the run then drives: the number itself for 0 and 2, and 1 for a device or back end
    // named by its form.
    int port;
    std::string chosen;
  } cases[] = {
      {"2", 2, "ppdev at the port's standard address"},
      {"0", 0, "ppdev at the port's standard address"},
      {"/dev/parport4", 1, "ppdev /dev/parport4"},
      {"gpiod:chip=gpiochip1,sdi=1,sclk=2,mode=3,sdo=4", 1, "GPIO gpiochip1 lines=1,2,3,4"},
  };
  for (const auto& c : cases) {
    // Each call replaces the choice of the one before. This and the next check are fatal because
    // summary() follows the choice's pointers.
    ASSERT_EQ(pc::choose_run_port(c.value, error), c.port) << c.value << ": " << error;
    pc::PortChoice choice;
    std::string chosen_by;
    ASSERT_TRUE(pc::port_choice_for_run(c.port, choice, chosen_by, error)) << error;
    EXPECT_EQ(summary(choice), c.chosen) << c.value;
    EXPECT_EQ(chosen_by, "--port");
  }
  // A port the option did not choose keeps its variable.
  pc::PortChoice choice;
  std::string chosen_by;
  // The row "2" chose this port earlier, but the last row moved the choice to port 1, so port 2 is
  // back to its variable: only the latest choice counts.
  ASSERT_TRUE(pc::port_choice_for_run(2, choice, chosen_by, error)) << error;
  EXPECT_EQ(std::string(choice.backend->name) + " " + chosen_by, "FTDI TARNIK_PORT2");

  // Once --port chose the run's port, every port variable is left unread.
  ASSERT_EQ(pc::choose_run_port("ftdi", error), 1) << error;
  // Port 1 is the run's port, yet its own variable gets a line too, unlike in the test above,
  // where the variable that chose the port got none.
  std::vector<std::string> lines = pc::port_variable_warnings(1);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "TARNIK_PORT1 is set but --port chooses this run's port, so it is ignored",
                "TARNIK_PORT2 is set but --port chooses this run's port, so it is ignored"}));
  unsetenv("TARNIK_PORT1");
  unsetenv("TARNIK_PORT2");
}

}  // namespace
