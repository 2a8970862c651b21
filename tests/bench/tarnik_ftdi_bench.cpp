// A whole `tarnik program demo.jed` process, the shipped real-PC tarnik
// through the real libftdi1 on an emulated FT232R or FT232H
// (tests/pc/preload/emulated_ftdi.cpp), the virtual TARNIK on its pins on
// the real clock: its wall time from start to exit against the device's
// own waits, which no run can be shorter than.
//
// The waits: the erase's 110 ms, 46 programming steps (45 rows and the
// architecture bits) of 85 ms and the verify's 46 loads of 1 ms, 4.07 s.
// tarnik runs no calibration on the real PC, whose timer follows the
// monotonic clock, so everything beyond is the USB traffic and the host.
// The FT232R is also run with its irregular bitbang timing, some or every
// line state stretched at random up to 1 ms; and both chips at lower pin
// rates, 100k and 10k line states a second (an FT232R gives 99973 and
// 9983), where the shifting, no longer the waits, sets the time.
#include <benchmark/benchmark.h>

#include <string>

#include "emulated_ftdi_run.h"
#include "run_program.h"
#include "sim/board_file.h"
#include "wall_clock.h"

namespace {

constexpr double kWaitSeconds = 0.110 + 46 * 0.085 + 46 * 0.001;

void BM_TarnikProgram(benchmark::State& state, const std::string& chip,
                      const std::string& pin_rate = "1M") {
  EmulatedFtdiBus bus({chip + " serial=T0"});
  write_file(bus.work_file("demo.jed"), read_file(TARNIK_EXAMPLES_DIR "/demo.jed"));
  double seconds = 0;
  for (auto _ : state) {
    bus.put_board(sim::BoardState());
    const double start = wall_seconds();
    const ProgramRun run =
        bus.run("tarnik", {"program", "-q", "--pin-rate=" + pin_rate, "demo.jed"});
    const double took = wall_seconds() - start;
    state.SetIterationTime(took);
    seconds += took;
    if (run.exit_code != 0 || bus.board().violations != 0) {
      state.SkipWithError(("tarnik failed: " + run.err).c_str());
      return;
    }
  }
  seconds /= static_cast<double>(state.iterations());
  state.counters["seconds"] = seconds;
  state.counters["times_waits"] = seconds / kWaitSeconds;
  state.counters["round_trips"] = static_cast<double>(bus.counter(0, "round_trips"));
  state.counters["bytes_to_pins"] = static_cast<double>(bus.counter(0, "bytes_to_pins"));
  state.counters["pin_period_ns"] = static_cast<double>(bus.counter(0, "fastest_pin_period_ns"));
}

void whole_runs(benchmark::internal::Benchmark* run) {
  run->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
}

BENCHMARK_CAPTURE(BM_TarnikProgram, ft232h, std::string("ft232h"))->Apply(whole_runs);
BENCHMARK_CAPTURE(BM_TarnikProgram, ft232r, std::string("ft232r"))->Apply(whole_runs);
BENCHMARK_CAPTURE(BM_TarnikProgram, ft232h_100k, std::string("ft232h"), std::string("100k"))
    ->Apply(whole_runs);
BENCHMARK_CAPTURE(BM_TarnikProgram, ft232r_100k, std::string("ft232r"), std::string("100k"))
    ->Apply(whole_runs);
BENCHMARK_CAPTURE(BM_TarnikProgram, ft232h_10k, std::string("ft232h"), std::string("10k"))
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_TarnikProgram, ft232r_10k, std::string("ft232r"), std::string("10k"))
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_TarnikProgram, ft232r_2_percent_stretched, std::string("ft232r irregular=20"))
    ->Apply(whole_runs);
BENCHMARK_CAPTURE(BM_TarnikProgram, ft232r_all_stretched, std::string("ft232r irregular=1000"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
