// A tray through the shipped real-PC tarnik on the fake kernel: several
// ppdev ports, each with a virtual TARNIK of its own, and a GPIO chip that
// --ports=all leaves alone.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "preloaded_kernel.h"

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
  sim::BoardState board_of(int n) const {
    sim::BoardState state;
    sim::BoardFileError error;
    EXPECT_EQ(
        sim::load_board_file(kernel_.file("parport" + std::to_string(n) + ".sim"), state, error),
        sim::BoardFileLoad::loaded);
    return state;
  }
  std::vector<std::uint8_t> design_;
};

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
// and the device file at its base, the same GPIO line in two values.
TEST_F(TrayOnPpdev, TwoValuesThatReachOneAdapterAreRefusedBeforeAnyLine) {
  plug();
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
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

}  // namespace
