// A whole run of the real-PC strmtofuse against `cat` of the same stream
// file: process start, loading, conversion and exit. The converters'
// timer calibration runs on virtual time, so strmtofuse should cost little
// more than any small program that reads the file (goal: at most twice cat).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "stream_image.h"

namespace {

// One scratch directory with a stream file for every benchmark here.
const ScratchDir& scratch() {
  static const ScratchDir dir;
  static const bool written = [] {
    const auto image = random_image(1);
    write_file(dir.file("in.isp"), std::string(image.begin(), image.end()));
    return true;
  }();
  (void)written;
  return dir;
}

void run_and_check(benchmark::State& state, const std::string& program,
                   const std::vector<std::string>& args) {
  for (auto _ : state) {
    const ProgramRun run = run_program(program, args, scratch().path());
    if (run.exit_code != 0) {
      state.SkipWithError((program + " failed: " + run.err).c_str());
      return;
    }
  }
}

void BM_StrmtofuseRealPc(benchmark::State& state) {
  run_and_check(state, pc_program("strmtofuse"), {"in.isp", "out.jed"});
}

void BM_CatStreamFile(benchmark::State& state) {
  run_and_check(state, "/bin/cat", {"in.isp"});
}

BENCHMARK(BM_StrmtofuseRealPc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatStreamFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
