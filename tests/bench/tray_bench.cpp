// A tray of 1, 2, 4 and 8 devices programmed by one shipped tarnik through
// the real libftdi1 on emulated chips (tests/pc/preload/emulated_ftdi.cpp),
// each chip with a virtual TARNIK of its own on the real clock: the wall
// time of the whole command (workers started, the timer's mode found from
// the monotonic clock, the device's 4 s of waits, the verify, the results read and told), and
// its ratio to the same command on one device.
//
// Every worker is a process of its own with the emulation preloaded; the
// chips' frames fall on one clock, as on one bus, but the emulation does
// not share a frame's bytes between chips, so what the ratio shows is the
// host's share: processes, cores, the parent's reading of their output.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "emulated_ftdi_run.h"
#include "sim/board_file.h"
#include "wall_clock.h"
#include "whole_run.h"

namespace {

std::map<std::string, double> one_device_seconds;

void BM_TrayProgram(benchmark::State& state, const std::string& chip) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> lines;
  std::vector<std::string> args = {"program", "design.isp", "-q"};
  for (int n = 0; n < count; ++n) {
    lines.push_back(chip + " serial=T" + std::to_string(n) + " board=board-" + std::to_string(n) +
                    ".sim");
    args.push_back("--port=ftdi:serial=T" + std::to_string(n));
  }
  EmulatedFtdiBus bus(lines);
  const std::vector<std::uint8_t> design = fake::design_image(91);
  write_file(bus.work_file("design.isp"), std::string(design.begin(), design.end()));
  double seconds = 0;
  for (auto _ : state) {
    for (int n = 0; n < count; ++n)
      write_file(bus.bus_file("board-" + std::to_string(n) + ".sim"),
                 sim::format_board_file(sim::BoardState()));
    const double start = wall_seconds();
    const ProgramRun run = bus.run("tarnik", args);
    const double took = wall_seconds() - start;
    state.SetIterationTime(took);
    seconds += took;
    if (run.exit_code != 0) {
      state.SkipWithError(("tarnik failed: " + run.err).c_str());
      return;
    }
  }
  seconds /= static_cast<double>(state.iterations());
  if (count == 1)
    one_device_seconds[chip] = seconds;
  state.counters["devices"] = count;
  state.counters["seconds"] = seconds;
  if (one_device_seconds.count(chip) != 0)
    state.counters["ratio_to_one"] = seconds / one_device_seconds[chip];
}

// Trays of 1, 2, 4 and 8 devices, two runs each, timed by the run itself.
void tray_sizes(benchmark::internal::Benchmark* tray) {
  tray->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);
}

BENCHMARK_CAPTURE(BM_TrayProgram, ft232h, std::string("ft232h"))->Apply(tray_sizes);
BENCHMARK_CAPTURE(BM_TrayProgram, ft232r, std::string("ft232r"))->Apply(tray_sizes);

}  // namespace

BENCHMARK_MAIN();
