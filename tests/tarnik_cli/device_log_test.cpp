// The record of --log below the command line: each field of a line, and
// four processes of five devices each appending to one log at once.
#include "device_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"
#include "text_lines.h"

namespace {

using json = nlohmann::ordered_json;

// The base record of both tests: the table's first case uses it as it stands, the third changes a
// few fields, and each forked tray sets its own port, file and UES. A value changed here must
// change in the expected lines too.
DeviceRecord full_record() {
  DeviceRecord record;
  // Milliseconds since 1970 in UTC: 1798450212 s is 20815 days and 34212 s, so 2026-12-28 at
  // 09:30:12, and the last three digits must come out as .345.
  record.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798450212345));
  record.command = "program";
  record.port = "ftdi:serial=A1";
  record.identity = {"A1", "1:2.4", "", ""};
  record.file = "d.jed";
  // The leading zero matters: the line must hold four upper-case digits, 0A1B, and not A1B.
  record.fuse_checksum = 0x0A1B;
  record.ues = "BRD00042";
  record.result = "programmed";
  record.exit_code = 0;
  // A tie on purpose: 4.3125 is exact in binary and lies halfway between 4.312 and 4.313, and the
  // line must give 4.313.
  record.seconds = 4.3125;
  return record;
}

TEST(DeviceLogLine, EachFieldInItsPlaceNullWhereItDoesNotApply) {
  struct Case {
    const char* name;
    DeviceRecord record;
    std::string line;
  };
  DeviceRecord erase;
  erase.time = std::chrono::system_clock::time_point(std::chrono::seconds(0));
  erase.command = "erase";
  erase.port = "gpiod:chip=/dev/gpiochip4,sdi=1,sclk=2,mode=3,sdo=4";
  erase.identity = {"", "", "/dev/gpiochip4", ""};
  erase.result = "trouble";
  erase.exit_code = 2;
  erase.error = "GPIO chip: gone";
  DeviceRecord odd = full_record();
  odd.file = "d\xff.jed";
  // C3 opens a two-byte UTF-8 character that never ends here. JSON text must be UTF-8, so such a
  // byte is written as a visible escape, and a _hex field beside it keeps the exact bytes.
  odd.ues = "ABCDEFG\xc3";
  odd.port = "/dev/parport\xfe";
  odd.identity = {"", "", "", "/dev/parport\xfe"};
  const Case cases[] = {
      {"every field known", full_record(),
       R"({"time":"2026-12-28T09:30:12.345Z","command":"program","port":"ftdi:serial=A1",)"
       R"("adapter_serial":"A1","usb_path":"1:2.4","chip":null,"parport":null,"file":"d.jed",)"
       R"("fuse_checksum":"0A1B","ues":"BRD00042","result":"programmed","exit_code":0,)"
       R"("seconds":4.313,"error":null,"version":")" TARNIK_VERSION R"("})"},
      {"an erase that failed: no design, no UES", erase,
       R"({"time":"1970-01-01T00:00:00.000Z","command":"erase",)"
       R"("port":"gpiod:chip=/dev/gpiochip4,sdi=1,sclk=2,mode=3,sdo=4","adapter_serial":null,)"
       R"("usb_path":null,"chip":"/dev/gpiochip4","parport":null,"file":null,)"
       R"("fuse_checksum":null,"ues":null,"result":"trouble","exit_code":2,"seconds":0.0,)"
       R"("error":"GPIO chip: gone","version":")" TARNIK_VERSION R"("})"},
      {"names and a UES that are no UTF-8", odd,
       R"({"time":"2026-12-28T09:30:12.345Z","command":"program","port":"/dev/parport\\xfe",)"
       R"("port_hex":"2f6465762f706172706f7274fe","adapter_serial":null,"usb_path":null,)"
       R"("chip":null,"parport":"/dev/parport\\xfe","parport_hex":"2f6465762f706172706f7274fe",)"
       R"("file":"d\\xff.jed","file_hex":"64ff2e6a6564","fuse_checksum":"0A1B",)"
       R"("ues":"ABCDEFG\\xc3","ues_hex":"41424344454647c3","result":"programmed",)"
       R"("exit_code":0,"seconds":4.313,"error":null,"version":")" TARNIK_VERSION R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_record_line(c.record), c.line);
  }
}

// Four processes, each a tray of five devices, 200 rounds each, all on
// one log at once; every line is longer than a pipe's atomic write. Each
// line comes whole and once.
TEST(DeviceLogAppend, FourTraysOfFiveDevicesLoseNoLineAndMixNone) {
  constexpr int kTrays = 4;
  constexpr int kDevices = 5;
  constexpr int kRounds = 200;
  ScratchDir dir;
  const std::string log = dir.file("dev.log");
  const std::string long_name(5000, 'd');
  std::vector<pid_t> trays;
  for (int t = 0; t < kTrays; ++t) {
    // The children report by exit code, since a failed expectation in a child would not reach the
    // parent's results. _exit also skips the destructors and exit handlers copied by the fork,
    // ScratchDir's among them.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string error;
      // Opened after the fork, so each process has its own opening of the log, as separate
      // programs would.
      if (!open_device_log(log, error))
        _exit(3);
      DeviceRecord record = full_record();
      record.file = long_name;
      for (int round = 0; round < kRounds; ++round) {
        for (int device = 0; device < kDevices; ++device) {
          record.port = std::to_string(device);
          // Names the append uniquely, from T0R0D0 to T3R199D4, which is how a lost or doubled
          // line is found below.
          record.ues =
              "T" + std::to_string(t) + "R" + std::to_string(round) + "D" + std::to_string(device);
          if (!append_device_record(record, error))
            _exit(4);
        }
      }
      _exit(0);
    }
    trays.push_back(pid);
  }
  for (const pid_t pid : trays) {
    int status = 0;
    // The log is read after each child has ended; reading sooner could miss lines still to come.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a tray could not append (exit " << WEXITSTATUS(status) << ")";
  }
  std::set<std::string> seen;
  std::size_t count = 0;
  for (const std::string& line : lines_of(read_file(log))) {
    ++count;
    // With exceptions off, broken text gives a discarded value, which is no object, so a torn or
    // mixed line fails the next check with its text shown.
    const json object = json::parse(line, nullptr, false);
    ASSERT_TRUE(object.is_object()) << "not a whole line: " << line.substr(0, 200);
    EXPECT_EQ(object["file"], long_name);
    EXPECT_TRUE(seen.insert(object["ues"].get<std::string>()).second) << object["ues"];
  }
  // 4 trays of 5 devices over 200 rounds make 4000 lines. The count finds missing or extra lines,
  // the set finds a UES written twice.
  EXPECT_EQ(count, static_cast<std::size_t>(kTrays * kDevices * kRounds));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kTrays * kDevices * kRounds)) << "lines lost";
}

}  // namespace
