// How long `tarnik program design.jed` takes on the virtual board as a
// whole process, start to exit, against the two programs it replaces:
// fusetostrm design.jed design.isp, then trk_prog design.isp. Each run
// starts from a blank board (no tarnik.sim) and programs the demo design.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct Fixture {
  ScratchDir dir;
  Fixture() {
    write_file(dir.file("design.jed"), read_file(TARNIK_SOURCE_DIR "/examples/demo.jed"));
  }

  // One program's run; false (and the benchmark stops) when it failed.
  bool run(benchmark::State& state, const std::string& program,
           const std::vector<std::string>& args) {
    const ProgramRun run = run_program(sim_program(program), args, dir.path());
    if (run.exit_code == 0)
      return true;
    state.SkipWithError(
        (program + " gave " + std::to_string(run.exit_code) + ": " + run.err).c_str());
    return false;
  }
};

void BM_TarnikProgram(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    std::remove(fixture.dir.file("tarnik.sim").c_str());
    if (!fixture.run(state, "tarnik", {"program", "design.jed"}))
      break;
  }
}
BENCHMARK(BM_TarnikProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FusetostrmThenTrkProg(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    std::remove(fixture.dir.file("tarnik.sim").c_str());
    if (!fixture.run(state, "fusetostrm", {"design.jed", "design.isp"}) ||
        !fixture.run(state, "trk_prog", {"design.isp"}))
      break;
  }
}
BENCHMARK(BM_FusetostrmThenTrkProg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
