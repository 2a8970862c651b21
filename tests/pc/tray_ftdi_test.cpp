// A tray through the shipped real-PC tarnik and the real libftdi1: several
// emulated chips on the bus, FT232R and FT232H mixed, each with a virtual
// TARNIK of its own, one worker per chip in real time.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "emulated_ftdi_run.h"
#include "shipped_whole_run.h"
#include "started_program.h"
#include "sim/board_file.h"
#include "stream_image.h"
#include "whole_run.h"

namespace {

using nlohmann::json;

constexpr int kFirstUesBit = 6092;

// `image` with `ues` in its UES bits, as the device holds it after --ues.
std::vector<std::uint8_t> with_ues(std::vector<std::uint8_t> image, const std::string& ues) {
  for (int i = 0; i < 8; ++i) {
    const auto c = static_cast<unsigned char>(i < static_cast<int>(ues.size()) ? ues[i] : 0);
    for (int k = 0; k < 8; ++k)
      put_stream_bit(image.data(), kFirstUesBit + 8 * i + k, ((c >> (7 - k)) & 1) != 0);
  }
  return image;
}

class TrayOnFtdi : public testing::Test {
 protected:
  void SetUp() override {
#ifdef TARNIK_SANITIZE
    GTEST_SKIP() << "a preloaded library and the address sanitizer's runtime don't mix";
#endif
  }

  // `count` chips T0, T1, ..., FT232R and FT232H in turn, each with a blank
  // board of its own (board-N.sim); `extra[n]` adds words to chip n.
  void plug(int count, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines;
    for (int n = 0; n < count; ++n) {
      lines.push_back(std::string(n % 2 == 0 ? "ft232r" : "ft232h") + " serial=T" +
                      std::to_string(n) + " board=board-" + std::to_string(n) + ".sim" +
                      (n < static_cast<int>(extra.size()) ? " " + extra[n] : ""));
    }
    bus_ = std::make_unique<EmulatedFtdiBus>(lines);
    for (int n = 0; n < count; ++n)
      put_board(n, sim::BoardState());
    write_file(bus_->work_file("design.isp"), std::string(design_.begin(), design_.end()));
  }
  void put_board(int n, const sim::BoardState& state) const {
    write_file(bus_->bus_file("board-" + std::to_string(n) + ".sim"),
               sim::format_board_file(state));
  }
  sim::BoardState board(int n) const {
    sim::BoardState state;
    sim::BoardFileError error;
    EXPECT_EQ(
        sim::load_board_file(bus_->bus_file("board-" + std::to_string(n) + ".sim"), state, error),
        sim::BoardFileLoad::loaded)
        << error.message;
    return state;
  }
  // Chip n's counter as the worker that claimed it reported it.
  long counter(int n, const std::string& key) const {
    std::istringstream report(read_file(bus_->bus_file("report." + std::to_string(n))));
    for (std::string name; report >> name;) {
      long value = 0;
      report >> value;
      if (name == key)
        return value;
    }
    return -1;
  }
  static std::vector<std::string> ports_of(int count) {
    std::vector<std::string> args;
    for (int n = 0; n < count; ++n)
      args.push_back("--port=ftdi:serial=T" + std::to_string(n));
    return args;
  }
  ProgramRun program(int count, std::vector<std::string> more) const {
    std::vector<std::string> args = {"program", "design.isp"};
    for (const std::string& port : ports_of(count))
      args.push_back(port);
    args.insert(args.end(), more.begin(), more.end());
    return bus_->run("tarnik", args);
  }
  std::string serial_file() const {
    return bus_->work_file("serial");
  }

  // The device holds the design with `ues`, and its chip was left parked
  // and given back.
  void expect_programmed(int n, const std::string& ues) const {
    SCOPED_TRACE("chip T" + std::to_string(n));
    EXPECT_EQ(board(n), fake::board_holding(ues.empty() ? design_ : with_ues(design_, ues)));
    EXPECT_EQ(counter(n, "claimed_at_end"), 0);
    EXPECT_EQ(counter(n, "board_lines_before_reset"), 0);
  }

  std::vector<std::uint8_t> design_ = fake::design_image(71);
  std::unique_ptr<EmulatedFtdiBus> bus_;
};

TEST_F(TrayOnFtdi, OneTwoAndFiveDevicesEachProgramWithASerialUesOfItsOwn) {
  for (const int count : {1, 2, 5}) {
    SCOPED_TRACE(std::to_string(count) + " devices");
    plug(count);
    write_file(serial_file(), "41\n");
    const ProgramRun run = program(count, {"--ues=TK%04d", "--serial=serial"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);)
      lines.push_back(line);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count) + 1) << run.out;
    EXPECT_EQ(lines.back(), std::to_string(count) + " programmed");
    for (int n = 0; n < count; ++n) {
      const std::string ues = "TK00" + std::to_string(41 + n);
      bool told = false;
      for (const std::string& line : lines) {
        const std::string head = "ftdi:serial=T" + std::to_string(n) + ": programmed, UES " + ues;
        told = told || line.compare(0, head.size(), head) == 0;
      }
      EXPECT_TRUE(told) << "no line for T" << n << " with " << ues << ":\n" << run.out;
      expect_programmed(n, ues);
    }
    EXPECT_EQ(read_file(serial_file()), std::to_string(41 + count) + "\n");
  }
}

// One device with a stuck cell fails alone; one with no device answering
// never had its number written. The JSON object tells each.
TEST_F(TrayOnFtdi, AFailedDeviceEndsOnlyItsOwnWorkerAndKeepsItsNumberOutOfUse) {
  plug(4);
  int column = 0;
  while (stream_bit(design_.data(), fake::row_start(7) + column))
    ++column;
  sim::BoardState stuck;
  stuck.stuck = {{7, column, 1}};
  put_board(1, stuck);
  sim::BoardState nobody;
  nobody.sdo = sim::SdoLine::stuck_high;
  put_board(3, nobody);
  write_file(serial_file(), "7");
  const ProgramRun run = program(4, {"--ues=TK%04d", "--serial=serial", "--json"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const json object = json::parse(run.out);
  EXPECT_EQ(object.at("command"), "program");
  EXPECT_EQ(object.at("exit_code"), 1);
  ASSERT_EQ(object.at("devices").size(), 4u);
  const std::vector<std::string> results = {"programmed", "failed to verify", "programmed",
                                            "not a TARNIK"};
  const std::vector<std::string> ues = {"TK0007", "TK0008", "TK0009", "TK0010"};
  for (std::size_t n = 0; n < 4; ++n) {
    const json& device = object.at("devices").at(n);
    EXPECT_EQ(device.at("port"), "ftdi:serial=T" + std::to_string(n));
    EXPECT_EQ(device.at("result"), results[n]);
    EXPECT_EQ(device.at("ues"), ues[n]);
  }
  EXPECT_EQ(object.at("summary").at("succeeded"), 2);
  EXPECT_EQ(object.at("summary").at("failed"), 2);
  EXPECT_EQ(object.at("summary").at("text"),
            "2 programmed, 2 failed: ftdi:serial=T1 verify failed at row 7; ftdi:serial=T3 not a "
            "TARNIK");
  expect_programmed(0, "TK0007");
  expect_programmed(2, "TK0009");
  EXPECT_FALSE(board(1).secured);
  // TK0008 may be in the failed device; TK0010 never reached one.
  EXPECT_EQ(read_file(serial_file()), "10\n");
}

TEST_F(TrayOnFtdi, AnUnplugInTheMiddleEndsOnlyThatDevice) {
  // How many transfers a whole run takes on chip T1 (an FT232H).
  plug(2);
  ASSERT_EQ(program(2, {}).exit_code, 0);
  const long transfers = counter(1, "transfers");
  ASSERT_GT(transfers, 100);
  plug(3, {"", "unplug-after=" + std::to_string(transfers / 2)});
  const ProgramRun run = program(3, {"--json"});
  EXPECT_EQ(run.exit_code, 2) << run.err;
  const json object = json::parse(run.out);
  EXPECT_EQ(object.at("devices").at(0).at("result"), "programmed");
  EXPECT_NE(object.at("devices").at(1).at("exit_code"), 0);
  EXPECT_EQ(object.at("devices").at(2).at("result"), "programmed");
  EXPECT_NE(run.err.find("tarnik: ftdi:serial=T1: "), std::string::npos)
      << "the unplugged chip's line names its port: " << run.err;
  EXPECT_EQ(counter(1, "unplugged"), 1);
  expect_programmed(0, "");
  expect_programmed(2, "");
}

// A port that --ports=all chose is told as such in its own lines: its
// worker was handed a --port value, but the user gave none.
TEST_F(TrayOnFtdi, AnUnplugUnderPortsAllSaysThatOptionChoseThePort) {
  plug(2);
  ASSERT_EQ(program(2, {}).exit_code, 0);
  const long transfers = counter(1, "transfers");
  ASSERT_GT(transfers, 100);
  plug(2, {"", "unplug-after=" + std::to_string(transfers / 2)});
  const ProgramRun run = bus_->run("tarnik", {"program", "design.isp", "--ports=all"});
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_NE(run.err.find("FTDI adapter (--ports=all): the adapter is gone (unplugged?)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("(--port)"), std::string::npos) << run.err;
  expect_programmed(0, "");
}

// The tray started as a user would, its error stream read as it comes: the
// signal is sent once every device is past its id, in the middle of its
// 4-second programming. The tray passes it on, tells every device, and
// ends by the signal.
TEST_F(TrayOnFtdi, SigintEndsEveryWorkerThroughItsEndAndKeepsTheirNumbersOutOfUse) {
  plug(2);
  write_file(serial_file(), "100\n");
  std::vector<std::string> words = {
      pc_program("tarnik"), "program",        "design.isp", "-v", "--json",
      "--ues=TK%04d",       "--serial=serial"};
  for (const std::string& port : ports_of(2))
    words.push_back(port);
  StartedProgram tray(words, {bus_->work_dir(), bus_->run_environment()});
  ASSERT_TRUE(tray.wait_for(": id: 8, a TARNIK", 2))
      << "the tray ended before both devices were past their id:\n"
      << tray.err();
  ASSERT_EQ(kill(tray.pid(), SIGINT), 0);
  const ProgramRun run = tray.finish();
  ASSERT_EQ(run.exit_code, 128 + SIGINT) << "ended by the signal itself:\n" << run.err;
  const json object = json::parse(run.out);
  EXPECT_EQ(object.at("result"), "interrupted");
  EXPECT_EQ(object.at("exit_code"), 128 + SIGINT);  // as the process ends
  ASSERT_EQ(object.at("devices").size(), 2u);
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE("chip T" + std::to_string(n));
    const json& device = object.at("devices").at(n);
    EXPECT_NE(device.at("exit_code"), 0);
    EXPECT_NE(device.at("result"), "programmed");
    EXPECT_EQ(device.at("ues"), "TK010" + std::to_string(n));
    EXPECT_FALSE(board(n).secured);
    // Ended through its run's end, which told what the device holds.
    EXPECT_EQ(device.at("result"), "interrupted");
    EXPECT_EQ(device.at("device_id"), 8);
    EXPECT_TRUE(device.contains("device_holds")) << device.dump();
    // Its chip parked, given back and closed by its worker.
    EXPECT_EQ(counter(n, "board_lines_before_reset"), 0);
    EXPECT_EQ(counter(n, "claimed_at_end"), 0);
    EXPECT_EQ(counter(n, "mode_at_end"), 0) << "bitbang mode left on";
  }
  // Both devices may hold a part of their number's row: neither number
  // comes again.
  EXPECT_EQ(read_file(serial_file()), "102\n");
}

// One chip by its serial and by where it is plugged in: refused as one
// adapter before any line is driven.
TEST_F(TrayOnFtdi, OneChipBySerialAndByItsUsbPlaceIsRefusedAsOneAdapter) {
  plug(1);
  // Where it is plugged in, as tarnik ports tells it ("bus 1 port 4").
  const ProgramRun ports = bus_->run("tarnik", {"ports"});
  ASSERT_EQ(ports.exit_code, 0) << ports.err;
  std::istringstream words(ports.out.substr(ports.out.find(", bus ") + 2));
  std::string bus_word, bus, port_word, port;
  ASSERT_TRUE(words >> bus_word >> bus >> port_word >> port && bus_word == "bus" &&
              port_word == "port")
      << "no place told:\n"
      << ports.out;
  const std::string by_place = "ftdi:usb=" + bus + ":" + port;
  const ProgramRun run = bus_->run("tarnik", {"id", "--port=ftdi:serial=T0", "--port=" + by_place});
  EXPECT_EQ(run.exit_code, 2) << run.out;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tarnik: --port 'ftdi:serial=T0' and --port '" + by_place +
                         "' reach the same adapter; each device takes a port of its own; nothing "
                         "was sent to any device\n");
  EXPECT_EQ(counter(0, "claimed_at_end"), -1) << "the chip was opened";
}

// The tray's workers, each by the --port value it was given: the
// processes whose parent is `tray`.
std::map<std::string, pid_t> workers_of(pid_t tray) {
  std::map<std::string, pid_t> workers;
  DIR* proc = opendir("/proc");
  if (proc == nullptr)
    return workers;
  for (dirent* entry = readdir(proc); entry != nullptr; entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0)
      continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (!(rest >> state >> parent) || parent != tray)
      continue;
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    for (std::string word; std::getline(cmdline, word, '\0');) {
      if (word.rfind("--port=", 0) == 0)
        workers[word.substr(7)] = pid;
    }
  }
  closedir(proc);
  return workers;
}

// Signals the tray may meet on a production bench, each sent once both
// devices are past their id, in the middle of programming: a hang-up
// under nohup (ignored when the tray started: it stays ignored in the
// tray and its workers, and both devices are programmed), and a worker
// killed outright (its port, left as it was, is parked by the tray, the
// other device programmed).
TEST_F(TrayOnFtdi, AnIgnoredHangUpIsIgnoredAndAKilledWorkersPortIsParkedByTheTray) {
  {
    SCOPED_TRACE("SIGHUP ignored from the start, as under nohup");
    plug(2);
    std::vector<std::string> words = {
        "/bin/sh",    "-c", "trap '' HUP; exec \"$@\"", "sh", pc_program("tarnik"), "program",
        "design.isp", "-v"};
    for (const std::string& port : ports_of(2))
      words.push_back(port);
    StartedProgram tray(words, {bus_->work_dir(), bus_->run_environment()});
    ASSERT_TRUE(tray.wait_for(": id: 8, a TARNIK", 2)) << tray.err();
    ASSERT_EQ(kill(tray.pid(), SIGHUP), 0);
    for (const auto& [port, worker] : workers_of(tray.pid()))
      kill(worker, SIGHUP);  // as a hang-up reaches a whole session
    const ProgramRun run = tray.finish();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("2 programmed\n"), std::string::npos) << run.out;
    expect_programmed(0, "");
    expect_programmed(1, "");
  }
  {
    SCOPED_TRACE("one worker killed with SIGKILL");
    plug(2);
    std::vector<std::string> words = {pc_program("tarnik"), "program", "design.isp", "-v",
                                      "--json"};
    for (const std::string& port : ports_of(2))
      words.push_back(port);
    StartedProgram tray(words, {bus_->work_dir(), bus_->run_environment()});
    ASSERT_TRUE(tray.wait_for(": id: 8, a TARNIK", 2)) << tray.err();
    const std::map<std::string, pid_t> workers = workers_of(tray.pid());
    ASSERT_EQ(workers.count("ftdi:serial=T0"), 1u) << "no worker for T0 found";
    ASSERT_EQ(kill(workers.at("ftdi:serial=T0"), SIGKILL), 0);
    const ProgramRun run = tray.finish();
    EXPECT_EQ(run.exit_code, 2) << run.err;
    const json object = json::parse(run.out);
    const json& killed = object.at("devices").at(0);
    EXPECT_EQ(killed.at("result"), "interrupted");
    EXPECT_EQ(killed.at("error"), "killed; its port parked by the tray");
    // T0 parked and given back by the tray's own process.
    EXPECT_EQ(counter(0, "board_lines_before_reset"), 0);
    EXPECT_EQ(counter(0, "claimed_at_end"), 0);
    EXPECT_EQ(counter(0, "mode_at_end"), 0) << "bitbang mode left on";
    EXPECT_EQ(object.at("devices").at(1).at("result"), "programmed");
    expect_programmed(1, "");
  }
}

// Standard output's reader gone after the tray started: every device is
// still followed to its end and programmed, what standard output can no
// longer take is on the error stream, and the tray ends as a broken pipe
// ends a program.
TEST_F(TrayOnFtdi, AClosedStandardOutputLetsEveryDeviceEndAndEndsTheTrayByItsSignal) {
  plug(2);
  std::vector<std::string> words = {"/bin/bash",
                                    "-c",
                                    "\"$@\" | true; echo \"status ${PIPESTATUS[0]}\" >&2",
                                    "bash",
                                    pc_program("tarnik"),
                                    "program",
                                    "design.isp"};
  for (const std::string& port : ports_of(2))
    words.push_back(port);
  StartedProgram tray(words, {bus_->work_dir(), bus_->run_environment()});
  const ProgramRun run = tray.finish();
  EXPECT_NE(run.err.find("status " + std::to_string(128 + SIGPIPE) + "\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("tarnik: standard output: Broken pipe"), std::string::npos) << run.err;
  for (const char* line : {"tarnik: ftdi:serial=T0: programmed, ",
                           "tarnik: ftdi:serial=T1: "
                           "programmed, ",
                           "tarnik: 2 programmed\n"})
    EXPECT_NE(run.err.find(line), std::string::npos) << line << " not told:\n" << run.err;
  expect_programmed(0, "");
  expect_programmed(1, "");
}

}  // namespace
