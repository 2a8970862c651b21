// How long TRK_WAIT really lasts on the real PC, and by how much it
// overshoots the time it counts (milliseconds x 1193 input clocks, a hair
// short of true milliseconds by design). Wall time from CLOCK_MONOTONIC.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "trk_time.h"
#include "wall_clock.h"

namespace {

void calibrate_once() {
  static const std::int16_t result = TRK_TIME_INIT();
  if (result == 1) {
    std::fprintf(stderr, "timer calibration failed\n");
    std::exit(1);
  }
}

void BM_TrkWait(benchmark::State& state) {
  calibrate_once();
  const auto milliseconds = static_cast<std::int16_t>(state.range(0));
  const double counted = milliseconds * 1193 / kInputClockHz;
  double total_overshoot = 0.0;
  double worst_overshoot = 0.0;
  for (auto _ : state) {
    const double start = wall_seconds();
    TRK_WAIT(milliseconds);
    const double lasted = wall_seconds() - start;
    state.SetIterationTime(lasted);
    const double overshoot = lasted - counted;
    total_overshoot += overshoot;
    worst_overshoot = std::max(worst_overshoot, overshoot);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["overshoot_us"] = total_overshoot / iterations * 1e6;
  state.counters["worst_overshoot_us"] = worst_overshoot * 1e6;
  state.counters["vs_true_ms_us"] =
      (total_overshoot / iterations + counted - milliseconds * 1e-3) * 1e6;
  state.counters["ticks_per_ms"] = TRK_ticks_per_ms;
}

BENCHMARK(BM_TrkWait)->Arg(85)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
