// A tray through the shipped real-PC tarnik on the fake kernel: several
// ppdev ports and several GPIO chips, each with a virtual TARNIK of its
// own; --ports=all leaves the chips alone.
#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "preloaded_kernel.h"
#include "started_program.h"
#include "stream_image.h"
#include "text_lines.h"

namespace {

using nlohmann::json;

class TrayOnPpdev : public PreloadedKernel {
 protected:
  // parport0 at 0x378, parport1 at 0x278, parport3 at 0xD010 (a card),
  // each with a blank board of its own; gpiochip0 beside them.
  void plug() {
    add_port(0, 0x378);
    add_port(1, 0x278);
    add_port(3, 0xD010);
    add_chip(0, "pinctrl", 32, "pulls");
    std::string boards;
    for (const int n : {0, 1, 3}) {
      boards += std::to_string(n) + " parport" + std::to_string(n) + ".sim\n";
      write_file(kernel_.file("parport" + std::to_string(n) + ".sim"),
                 sim::format_board_file(sim::BoardState()));
    }
    write_file(kernel_.file("parport-boards"), boards);
    design_ = fake::design_image(81);
    write_file(work_.file("design.isp"), std::string(design_.begin(), design_.end()));
  }
  // gpiochip4, 5, ...: `boards.size()` chips, each with its board on lines
  // 1 to 4 in a file of its own (gpiochipN.sim).
  void plug_chips(const std::vector<sim::BoardState>& boards) {
    std::string wiring;
    for (std::size_t i = 0; i < boards.size(); ++i) {
      const std::string chip = "gpiochip" + std::to_string(kFirstChip + i);
      add_chip(kFirstChip + static_cast<int>(i), "expander-" + std::to_string(i), 8);
      wiring += std::to_string(kFirstChip + i) + " 1 2 3 4 " + chip + ".sim\n";
      write_file(kernel_.file(chip + ".sim"), sim::format_board_file(boards[i]));
    }
    write_file(kernel_.file("gpio-wiring"), wiring);
  }
  static std::string chip_port(int i) {
    return "gpiod:chip=gpiochip" + std::to_string(kFirstChip + i) + ",sdi=1,sclk=2,mode=3,sdo=4";
  }
  sim::BoardState board_in(const std::string& file) const {
    sim::BoardState state;
    sim::BoardFileError error;
    EXPECT_EQ(sim::load_board_file(kernel_.file(file), state, error), sim::BoardFileLoad::loaded)
        << file << ": " << error.message;
    return state;
  }
  sim::BoardState board_of(int n) const { return board_in("parport" + std::to_string(n) + ".sim"); }
  sim::BoardState chip_board(int i) const {
    return board_in("gpiochip" + std::to_string(kFirstChip + i) + ".sim");
  }
  // The device's lines let go as its run's end leaves them: a port's data
  // lines low and turned round, a chip's four lines low inputs, free; and
  // its descriptor closed.
  void expect_released(const std::string& device) const {
    const std::vector<std::string> lines = lines_of(read_file(kernel_.file("released")));
    const auto has = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    if (device.compare(0, 7, "parport") == 0) {
      EXPECT_TRUE(has(device + " data 0x00 reverse")) << device << ":\n"
                                                      << read_file(kernel_.file("released"));
    } else {
      for (const char* offset : {" 1 ", " 2 ", " 3 ", " 4 "}) {
        const std::string head = device + offset + "free input 0 ";
        EXPECT_TRUE(std::any_of(
            lines.begin(), lines.end(),
            [&](const std::string& line) { return line.compare(0, head.size(), head) == 0; }))
            << head << "...:\n"
            << read_file(kernel_.file("released"));
      }
    }
    EXPECT_TRUE(has("close " + device)) << device << ":\n" << read_file(kernel_.file("released"));
  }
  bool gpio_built() const { return !std::string(TARNIK_GPIOD_VERSION).empty(); }

  static constexpr int kFirstChip = 4;
  std::vector<std::uint8_t> design_;
};

sim::BoardState nobody_answers() {
  sim::BoardState board;
  board.sdo = sim::SdoLine::stuck_high;
  return board;
}

TEST_F(TrayOnPpdev, PortsAllProgramsEveryListedPortButNoGpioChip) {
  plug();
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const ProgramRun run =
      this->run("tarnik", {"program", "design.isp", "--ports=all", "--json"}, "");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const json object = json::parse(run.out);
  std::vector<std::string> ports;
  for (const json& device : object.at("devices")) {
    ports.push_back(device.at("port"));
    EXPECT_EQ(device.at("result"), "programmed");
  }
  EXPECT_EQ(ports, (std::vector<std::string>{"/dev/parport0", "/dev/parport1", "/dev/parport3"}));
  EXPECT_EQ(object.at("summary").at("text"), "3 programmed");
  for (const int n : {0, 1, 3}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(board_of(n), board_with(design_));
  }
}

// Refused before any port is opened: the same value twice, a legacy number
// and the device file at its base, the same GPIO line in two values, one
// chip's lines by its name, its label and its device file.
TEST_F(TrayOnPpdev, TwoValuesThatReachOneAdapterAreRefusedBeforeAnyLine) {
  plug();
  if (gpio_built())
    plug_chips({sim::BoardState()});
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const struct {
    std::vector<std::string> ports;
    std::string refusal;
  } cases[] = {
      {{"--port=/dev/parport3", "--port=/dev/parport3"},
       "tarnik: --port '/dev/parport3' is named twice"},
      {{"--port=1", "--port=/dev/parport0"},
       "tarnik: --port '1' and --port '/dev/parport0' reach the same adapter"},
      {{"--port=gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=3,sdo=4",
        "--port=gpiod:chip=gpiochip0,sdi=5,sclk=6,mode=7,sdo=1"},
       "tarnik: --port 'gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=3,sdo=4' and --port "
       "'gpiod:chip=gpiochip0,sdi=5,sclk=6,mode=7,sdo=1' reach the same adapter"},
      // One chip by its name, its label and its device file.
      {{"--port=gpiod:chip=gpiochip" + std::to_string(kFirstChip) + ",sdi=1,sclk=2,mode=3,sdo=4",
        "--port=gpiod:chip=expander-0,sdi=1,sclk=2,mode=3,sdo=4"},
       "tarnik: --port 'gpiod:chip=gpiochip" + std::to_string(kFirstChip) +
           ",sdi=1,sclk=2,mode=3,sdo=4' and --port "
           "'gpiod:chip=expander-0,sdi=1,sclk=2,mode=3,sdo=4' reach the same adapter"},
      {{"--port=gpiod:chip=expander-0,sdi=1,sclk=2,mode=3,sdo=4",
        "--port=gpiod:chip=/dev/gpiochip" + std::to_string(kFirstChip) +
            ",sdi=5,sclk=6,mode=7,sdo=1"},
       "tarnik: --port 'gpiod:chip=expander-0,sdi=1,sclk=2,mode=3,sdo=4' and --port "
       "'gpiod:chip=/dev/gpiochip" +
           std::to_string(kFirstChip) + ",sdi=5,sclk=6,mode=7,sdo=1' reach the same adapter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    if (!gpio_built() && c.refusal.find("expander-0") != std::string::npos)
      continue;  // a label is looked up through libgpiod
    std::vector<std::string> args = {"program", "design.isp"};
    args.insert(args.end(), c.ports.begin(), c.ports.end());
    const ProgramRun run = this->run("tarnik", args, "");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.compare(0, c.refusal.size(), c.refusal), 0) << run.err;
    EXPECT_EQ(served().find("parport"), std::string::npos) << "no port was opened: " << served();
    EXPECT_EQ(board_of(0), sim::BoardState());
  }
}

// Three chips and two ports in one tray, every device programmed with a
// number of its own; then chips among which one has a stuck cell, one no
// device and one is no chip at all, and a port another program holds:
// each ends alone, the others program.
TEST_F(TrayOnPpdev, GpioChipsAndPortsProgramTogetherAndAFailingChipEndsAlone) {
  plug();
  if (!gpio_built())
    GTEST_SKIP() << "built without libgpiod";
  plug_chips({sim::BoardState(), sim::BoardState(), sim::BoardState()});
  ASSERT_NO_FATAL_FAILURE(require_preload());
  write_file(work_.file("serial"), "20\n");
  const ProgramRun run =
      this->run("tarnik",
                {"program", "design.isp", "--json", "--ues=GP%04d", "--serial=serial",
                 "--port=" + chip_port(0), "--port=/dev/parport1", "--port=" + chip_port(1),
                 "--port=/dev/parport3", "--port=" + chip_port(2)},
                "");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const json object = json::parse(run.out);
  EXPECT_EQ(object.at("summary").at("text"), "5 programmed");
  ASSERT_EQ(object.at("devices").size(), 5u);
  for (std::size_t n = 0; n < 5; ++n)
    EXPECT_EQ(object.at("devices").at(n).at("ues"), "GP00" + std::to_string(20 + n));
  EXPECT_EQ(read_file(work_.file("serial")), "25\n");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("chip " + std::to_string(i));
    EXPECT_EQ(chip_board(i).rows[0], board_with(design_).rows[0]);
    EXPECT_EQ(chip_board(i).violations, 0);
    expect_released("gpiochip" + std::to_string(kFirstChip + i));
  }
  for (const int n : {1, 3}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(board_of(n).rows[0], board_with(design_).rows[0]);
    expect_released("parport" + std::to_string(n));
  }
  EXPECT_EQ(board_of(0), sim::BoardState()) << "a port not named is left alone";

  // The second tray: a stuck cell in row 9 of the second chip's device, no
  // device on the third's, a fourth that is no chip, and a port that
  // another program holds. Only the second's number stays used: the last
  // three devices were never driven past their id.
  int column = 0;
  while (stream_bit(design_.data(), fake::row_start(9) + column))
    ++column;
  sim::BoardState stuck;
  stuck.stuck = {{9, column, 1}};
  plug_chips({sim::BoardState(), stuck, nobody_answers()});
  write_file(kernel_.file("held"), "1\n");
  const sim::BoardState on_held_port = board_of(1);
  unlink(kernel_.file("released").c_str());
  const std::string no_chip = "gpiod:chip=gpiochip9,sdi=1,sclk=2,mode=3,sdo=4";
  const ProgramRun mixed =
      this->run("tarnik",
                {"program", "design.isp", "--ues=GP%04d", "--serial=serial",
                 "--port=" + chip_port(0), "--port=" + chip_port(1), "--port=" + chip_port(2),
                 "--port=" + no_chip, "--port=/dev/parport1"},
                "");
  EXPECT_EQ(mixed.exit_code, 2) << mixed.err;
  const std::vector<std::string> out = lines_of(mixed.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "1 programmed, 4 failed: " + chip_port(1) + " verify failed at row 9; " +
                            chip_port(2) + " not a TARNIK; " + no_chip + " trouble; " +
                            "/dev/parport1 trouble");
  for (const std::string& port : {no_chip, std::string("/dev/parport1")}) {
    EXPECT_NE(mixed.err.find("tarnik: " + port + ": "), std::string::npos)
        << "no line that names " << port << ": " << mixed.err;
  }
  EXPECT_EQ(read_file(work_.file("serial")), "27\n");
  const sim::BoardState programmed = chip_board(0);
  for (int row = 0; row < 44; ++row)
    EXPECT_EQ(programmed.rows[row], board_with(design_).rows[row]) << "row " << row;
  EXPECT_EQ(programmed.violations, 0);
  EXPECT_FALSE(chip_board(1).secured);
  EXPECT_EQ(board_of(1), on_held_port) << "the held port's device was touched";
  for (int i = 0; i < 3; ++i)
    expect_released("gpiochip" + std::to_string(kFirstChip + i));
}

// SIGINT to the tray once every device is past its id: each worker ends
// its run through its end, which parks its lines and lets its device go,
// ports and chips alike.
TEST_F(TrayOnPpdev, SigintReleasesEveryPortAndChipOfTheTray) {
  plug();
  if (!gpio_built())
    GTEST_SKIP() << "built without libgpiod";
  plug_chips({sim::BoardState(), sim::BoardState()});
  ASSERT_NO_FATAL_FAILURE(require_preload());
  StartedProgram tray(
      {pc_program("tarnik"), "program", "design.isp", "-v", "--json", "--port=/dev/parport0",
       "--port=" + chip_port(0), "--port=/dev/parport3", "--port=" + chip_port(1)},
      {work_.path(), kernel_.program_env(TARNIK_FAKE_KERNEL, "")});
  ASSERT_TRUE(tray.wait_for(": id: 8, a TARNIK", 4))
      << "the tray ended before every device was past its id:\n"
      << tray.err();
  ASSERT_EQ(kill(tray.pid(), SIGINT), 0);
  const ProgramRun run = tray.finish();
  EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
  const json object = json::parse(run.out);
  EXPECT_EQ(object.at("result"), "interrupted");
  for (const json& device : object.at("devices")) {
    SCOPED_TRACE(device.dump());
    EXPECT_EQ(device.at("result"), "interrupted");
    EXPECT_TRUE(device.contains("device_holds"));
  }
  for (const char* device : {"parport0", "parport3", "gpiochip4", "gpiochip5"})
    expect_released(device);
}

}  // namespace
