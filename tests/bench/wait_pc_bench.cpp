// How long TRK_WAIT really lasts on the real PC, by how much it overshoots
// the time it counts (milliseconds x 1193 input clocks, a hair short of
// true milliseconds by design), and how much of a core it takes; and a
// whole real-PC trk_prog through the preloaded fake kernel, its CPU time
// against its wall time. Wall time from CLOCK_MONOTONIC.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel_tree.h"
#include "run_program.h"
#include "trk_time.h"
#include "wall_clock.h"
#include "whole_run.h"

namespace {

void calibrate_once() {
  static const std::int16_t result = TRK_TIME_INIT();
  if (result == 1) {
    std::fprintf(stderr, "timer calibration failed\n");
    std::exit(1);
  }
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  if (values.empty())
    return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// "short" counts the waits that ended before the time they count.
void BM_TrkWait(benchmark::State& state) {
  calibrate_once();
  const auto milliseconds = static_cast<std::int16_t>(state.range(0));
  const double counted = milliseconds * 1193 / kInputClockHz;
  std::vector<double> overshoots;
  double wall = 0.0;
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  for (auto _ : state) {
    const double start = wall_seconds();
    TRK_WAIT(milliseconds);
    const double lasted = wall_seconds() - start;
    state.SetIterationTime(lasted);
    wall += lasted;
    overshoots.push_back(lasted - counted);
  }
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
  state.counters["median_overshoot_us"] = median(overshoots) * 1e6;
  state.counters["worst_overshoot_us"] =
      *std::max_element(overshoots.begin(), overshoots.end()) * 1e6;
  state.counters["short"] = static_cast<double>(
      std::count_if(overshoots.begin(), overshoots.end(), [](double o) { return o < 0.0; }));
  state.counters["median_vs_true_ms_us"] =
      (median(overshoots) + counted - milliseconds * 1e-3) * 1e6;
  state.counters["cpu_per_wall"] = cpu / wall;
}
BENCHMARK(BM_TrkWait)->Arg(85)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The shipped trk_prog, program, verify and secure, through ppdev as the
// preloaded fake kernel plays it. "cpu_per_wall" is the program's user and
// system time over its wall time.
void BM_TrkProgRealPcCpu(benchmark::State& state) {
  KernelTree kernel;
  kernel.add_port(0, 0x378);
  ScratchDir work;
  const std::vector<std::uint8_t> design = fake::design_image(41);
  write_file(work.file("design.isp"), std::string(design.begin(), design.end()));
  double wall = 0.0;
  double cpu = 0.0;
  for (auto _ : state) {
    kernel.put_board(sim::BoardState());
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const double start = wall_seconds();
    const ProgramRun run =
        run_program(pc_program("trk_prog"), {"design.isp", "1", "s"}, work.path(), "trk_prog", -1,
                    kernel.program_env(TARNIK_FAKE_KERNEL, ""));
    wall += wall_seconds() - start;
    cpu += cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
    if (run.exit_code != 0) {
      state.SkipWithError(("trk_prog failed: " + run.err).c_str());
      break;
    }
  }
  state.counters["wall_s"] = wall / static_cast<double>(state.iterations());
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_per_wall"] = cpu / wall;
}
BENCHMARK(BM_TrkProgRealPcCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
