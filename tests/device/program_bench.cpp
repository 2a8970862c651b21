// How fast the virtual PC runs what trk_prog does on the real device: a
// whole TRK_NEW + TRK_PROGRAM + TRK_VERIFY exchange with the virtual board,
// in-process and as the trk_prog program itself. "speedup" is the virtual
// time represented (timer input clocks at 1 193 182 Hz) per wall second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quiet_stdout.h"
#include "run_program.h"
#include "sim/board.h"
#include "sim/sim_pc.h"
#include "stream_image.h"
#include "tarnik.h"

namespace {

constexpr double kInputClockHz = 1193182.0;

std::vector<std::uint8_t> design() {
  std::vector<std::uint8_t> image = random_image(99);
  for (int row = 0; row <= 44; ++row) {
    const int first = row < 44 ? 138 * row : 6092;
    for (int b = 0; b < 6; ++b)
      put_stream_bit(image.data(), first + 132 + b, ((row >> b) & 1) != 0);
  }
  return image;
}

void BM_ProgramAndVerifyInProcess(benchmark::State& state) {
  const std::vector<std::uint8_t> image = design();
  double virtual_seconds = 0.0;
  std::int64_t failures = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      sim::reset();
      sim::TarnikBoard board;
      sim::attach(0x378, &board);
      TRK_STRUCT* device = TRK_NEW(8, 1, 0, 0x379, 0x378, 1);
      std::copy(image.begin(), image.end(), device->stream);
      if (TRK_PROGRAM(device) != 1 || TRK_VERIFY(device, 1) != 1)
        ++failures;
      virtual_seconds += static_cast<double>(sim::now()) / kInputClockHz;
      TRK_ACTIVE = nullptr;
      TRK_DELETE(device);
    }
  }
  if (failures != 0)
    state.SkipWithError("the design did not verify");
  state.counters["virtual_s"] =
      benchmark::Counter(virtual_seconds, benchmark::Counter::kAvgIterations);
  state.counters["speedup"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
  sim::reset();
}
BENCHMARK(BM_ProgramAndVerifyInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole program: start, board file, calibration, program, verify,
// board file written back. Its virtual time is what the same run would
// take on the real device, about 4.7 s.
void BM_TrkProgProgram(benchmark::State& state) {
  ScratchDir dir;
  const std::vector<std::uint8_t> image = design();
  write_file(dir.file("f.isp"), std::string(image.begin(), image.begin() + 780));
  const double represented = 4.7;
  for (auto _ : state) {
    const ProgramRun run = run_program(sim_program("trk_prog"), {"f.isp"}, dir.path());
    if (run.exit_code != 0) {
      state.SkipWithError("trk_prog failed");
      break;
    }
  }
  state.counters["speedup"] = benchmark::Counter(
      represented * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrkProgProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
