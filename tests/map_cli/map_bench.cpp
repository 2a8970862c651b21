// How long trk_map takes as a whole process, start to exit, as a user or a
// script runs it: comparing a stream file with the JEDEC file of a design
// that differs in three fuses, and drawing that comparison as a picture.
// The installed build (<build>/bin) runs on the PC without ports, so its
// timer calibration costs no real time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "map_files.h"
#include "run_program.h"

namespace {

struct Fixture {
  ScratchDir dir;
  Fixture() {
    const std::vector<std::uint8_t> image = design_image(43);
    std::vector<std::uint8_t> changed = image;
    for (const int link : {17, 5808, 5891})
      flip_fuse(changed, link);
    write_file(dir.file("a.isp"), as_file(image, 781));
    write_file(dir.file("b.jed"), jedec_of(dir, changed));
  }
};

void run_trk_map(benchmark::State& state, const std::string& program,
                 const std::vector<std::string>& args) {
  Fixture fixture;
  for (auto _ : state) {
    const ProgramRun run = run_program(program, args, fixture.dir.path());
    if (run.exit_code != 1) {
      state.SkipWithError(
          ("trk_map gave " + std::to_string(run.exit_code) + ": " + run.err).c_str());
      break;
    }
  }
}

void BM_CompareInstalledBuild(benchmark::State& state) {
  run_trk_map(state, pc_program("trk_map"), {"a.isp", "b.jed"});
}
BENCHMARK(BM_CompareInstalledBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompareVirtualBoardBuild(benchmark::State& state) {
  run_trk_map(state, sim_program("trk_map"), {"a.isp", "b.jed"});
}
BENCHMARK(BM_CompareVirtualBoardBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComparePictureInstalledBuild(benchmark::State& state) {
  run_trk_map(state, pc_program("trk_map"), {"--svg=cmp.svg", "a.isp", "b.jed"});
}
BENCHMARK(BM_ComparePictureInstalledBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
