// The shipped real-PC tarnik, unmodified, with the fake kernel preloaded
// below it: `tarnik ports` lists the ports and GPIO chips the kernel has,
// and --port chooses a back end for the run through the same port table
// as TARNIK_PORTn, down to the device file the kernel serves.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "preloaded_kernel.h"

namespace {

using nlohmann::json;

class TarnikOnThePc : public PreloadedKernel {
 protected:
  // A design as a stream file in the work directory.
  std::vector<std::uint8_t> put_design(std::uint32_t seed) {
    const std::vector<std::uint8_t> design = fake::design_image(seed);
    write_file(work_.file("design.isp"), std::string(design.begin(), design.end()));
    return design;
  }
};

TEST_F(TarnikOnThePc, PortsListsWhatTheKernelHasWithTheValueThatChoosesEach) {
  add_port(0, 0x378);
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const ProgramRun text = run("tarnik", {"ports"}, "");
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("--port=/dev/parport0"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("--port=/dev/parport3"), std::string::npos) << text.out;
  // A port found: what the other kinds lack (no GPIO chip, no FTDI
  // adapter) is said only when asked for with -v.
  EXPECT_EQ(text.err, "");
  const ProgramRun verbose = run("tarnik", {"ports", "-v"}, "");
  EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
  EXPECT_EQ(verbose.out, text.out);
  EXPECT_NE(verbose.err.find("tarnik: warning: GPIO: no GPIO chip in /dev"), std::string::npos)
      << verbose.err;

  const ProgramRun listed = run("tarnik", {"ports", "--json"}, "");
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  const json object = json::parse(listed.out);
  EXPECT_EQ(object.at("command"), "ports");
  EXPECT_EQ(object.at("result"), "listed");
  std::vector<std::string> values;
  for (const json& port : object.at("ports")) {
    if (port.at("kind") == "ppdev")
      values.push_back(port.at("port_values").at(0));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"/dev/parport0", "/dev/parport3"}));
  EXPECT_EQ(served(), "") << "listing opens no port";
}

TEST_F(TarnikOnThePc, PortOptionChoosesTheDeviceFileWhateverTheVariableSays) {
  add_port(0, 0x378);
  add_port(3, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  const std::vector<std::uint8_t> design = put_design(61);
  // TARNIK_PORT1 names the card at 0x378; --port chooses the other.
  const ProgramRun program =
      run("tarnik", {"program", "--secure", "--port=/dev/parport3", "design.isp"}, "/dev/parport0");
  EXPECT_EQ(program.exit_code, 0) << program.err;
  EXPECT_EQ(program.out, "programmed and verified design.isp, then secured\n");
  EXPECT_NE(program.err.find("TARNIK_PORT1"), std::string::npos)
      << "the variable that did not apply is named: " << program.err;
  sim::BoardState expected = board_with(design);
  expected.secured = true;
  EXPECT_EQ(board(), expected);
  expect_served_only("/dev/parport3");

  const ProgramRun blank = run("tarnik", {"blank-check", "--port=/dev/parport3", "--json"}, "");
  EXPECT_EQ(blank.exit_code, 1) << blank.err;
  EXPECT_EQ(json::parse(blank.out).at("result"), "secured");
  const ProgramRun erase = run("tarnik", {"erase", "--port=/dev/parport3"}, "");
  EXPECT_EQ(erase.exit_code, 0) << erase.err;
  EXPECT_EQ(board(), sim::BoardState());
}

TEST_F(TarnikOnThePc, APortThatCannotBeHadIsTroubleBeforeAnyLineIsDriven) {
  add_port(0, 0xD010);
  ASSERT_NO_FATAL_FAILURE(require_preload());
  put_design(62);
  put_board(sim::BoardState());
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {{"program", "--port=1", "design.isp"}, "Parallel port 0x378: no port at this address"},
      {{"id", "--port=/dev/parport7"}, "/dev/parport7"},
      {{"id", "--port=ftdi:sdi=9"}, "tarnik: --port: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramRun run_ = run("tarnik", c.args, "");
    EXPECT_EQ(run_.exit_code, 2) << run_.err;
    EXPECT_EQ(run_.out, "");
    EXPECT_NE(run_.err.find(c.err_start), std::string::npos) << run_.err;
    EXPECT_EQ(board(), sim::BoardState());
  }
}

}  // namespace
