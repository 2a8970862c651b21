// Whole trk_prog (erase and program, verify, secure) and trk_read runs
// through the FTDI back end and the real libftdi1 on the emulated FT232R
// and FT232H (tests/pc/preload/emulated_ftdi.cpp), with the emulation's
// own USB timing: packets, frames, the latency timer and the pin rate. The
// virtual TARNIK on the emulated pins runs on the real clock, so the times
// are wall times of real waits; each step is timed apart and its round
// trips (USB reads that brought replies) counted.
//
// The emulation is one chip and one board per process: run without
// arguments of its own, the benchmark starts itself once per chip and run,
// with the emulation preloaded, and passes its arguments on.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/ports/port_table.h"
#include "quiet_stdout.h"
#include "run_program.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "tarnik.h"
#include "wall_clock.h"
#include "whole_run.h"

namespace {

constexpr std::uint16_t kBase = 0x378;
constexpr std::uint16_t kStatus = 0x379;
constexpr std::uint32_t kReadDesign = 8;
constexpr std::uint32_t kProgramDesign = 7;

// The device's own time for a whole trk_prog with the secure step: the
// timer calibration's 600 ms and every wait of the erase, the programming,
// the verify's loads and the securing.
constexpr double kDeviceSeconds = 4.76;

// The emulation's counter `key` of its one chip; -1 without it.
long emulation_counter(const char* key) {
  using Counter = int (*)(int, const char*, long*);
  static const Counter counter =
      reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "tarnik_emulated_ftdi_counter"));
  long value = -1;
  if (counter == nullptr || counter(0, key, &value) != 0)
    return -1;
  return value;
}

// Runs `step`, adding its wall time and round trips to the counters.
template <typename Step>
void measure(benchmark::State& state, const char* name, Step step) {
  const long trips_before = emulation_counter("round_trips");
  const double start = wall_seconds();
  step();
  state.counters[std::string(name) + "_s"] += wall_seconds() - start;
  state.counters[std::string(name) + "_round_trips"] +=
      static_cast<double>(emulation_counter("round_trips") - trips_before);
}

void finish_run(benchmark::State& state, double start) {
  if (!fake::end_the_run())
    state.SkipWithError("the run failed");
  state.SetIterationTime(wall_seconds() - start);
  state.counters["round_trips"] = static_cast<double>(emulation_counter("round_trips"));
  state.counters["bytes_to_pins"] = static_cast<double>(emulation_counter("bytes_to_pins"));
  state.counters["pin_period_ns"] = static_cast<double>(emulation_counter("fastest_pin_period_ns"));
  state.counters["most_replies_held"] = static_cast<double>(emulation_counter("most_replies_held"));
  state.SetLabel(std::getenv("TARNIK_BENCH_CHIP"));
}

void BM_TrkProgThroughFtdi(benchmark::State& state) {
  const std::vector<std::uint8_t> design = fake::design_image(kProgramDesign);
  for (auto _ : state) {
    QuietStdout quiet;
    const double start = wall_seconds();
    TRK_STRUCT* device = fake::new_device(8, 1, kStatus, kBase);
    if (device == nullptr) {
      state.SkipWithError("the timer calibration overran");
      return;
    }
    std::memcpy(device->stream, design.data(), design.size());
    std::int16_t verified = 0;
    measure(state, "program", [&] { TRK_PROGRAM(device); });
    measure(state, "verify", [&] { verified = TRK_VERIFY(device, 1); });
    measure(state, "secure", [&] { TRK_SECURE(); });
    TRK_DELETE(device);
    finish_run(state, start);
    state.counters["times_device"] = (wall_seconds() - start) / kDeviceSeconds;
    if (verified != 1)
      state.SkipWithError("the device did not verify");
  }
}

void BM_TrkReadThroughFtdi(benchmark::State& state) {
  const std::vector<std::uint8_t> design = fake::design_image(kReadDesign);
  for (auto _ : state) {
    QuietStdout quiet;
    const double start = wall_seconds();
    // As trk_read: a probe of the id first, then the read on a descriptor
    // of its own.
    TRK_STRUCT* probe = fake::new_device(TRK_DEVICE_ID, 0, kStatus, kBase);
    TRK_STRUCT* device = fake::new_device(TRK_DEVICE_ID, 1, kStatus, kBase);
    if (probe == nullptr || device == nullptr) {
      state.SkipWithError("the timer calibration overran");
      return;
    }
    std::int16_t id = 0;
    measure(state, "probe", [&] { id = TRK_GET_ID(probe); });
    measure(state, "read", [&] { TRK_READ(device); });
    const std::vector<std::uint8_t> image(device->stream, device->stream + TRK_STREAM_BYTES);
    TRK_DELETE(probe);
    TRK_DELETE(device);
    TRK_ACTIVE = nullptr;
    finish_run(state, start);
    if (id != TRK_DEVICE_ID || image != design)
      state.SkipWithError("the image read differs from the device's");
  }
}

void one_run(benchmark::internal::Benchmark* run) {
  run->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_TrkProgThroughFtdi)->Apply(one_run);
BENCHMARK(BM_TrkReadThroughFtdi)->Apply(one_run);

// The benchmark `name` on an emulated `chip` in a process of its own; the
// board starts blank, or holding the design a read expects. False when
// the run failed or the device's timing was violated.
bool run_on_chip(const std::string& self, const std::string& chip, const std::string& name,
                 const std::vector<std::string>& passed_on) {
  ScratchDir bus;
  write_file(bus.file("devices"), chip + "\n");
  sim::TarnikBoard board;
  if (name == "BM_TrkReadThroughFtdi")
    fake::load_board(board, fake::design_image(kReadDesign));
  write_file(bus.file("board.sim"), sim::format_board_file(board.state()));

  std::vector<std::string> args = {"--benchmark_filter=^" + name + "/"};
  args.insert(args.end(), passed_on.begin(), passed_on.end());
  const ProgramRun run =
      run_program(self, args, bus.path(), "", -1,
                  {std::string("LD_PRELOAD=") + TARNIK_EMULATED_FTDI,
                   "TARNIK_FAKE_USB=" + bus.path(), "TARNIK_BENCH_CHIP=" + chip});
  std::fputs(run.out.c_str(), stdout);
  std::fputs(run.err.c_str(), stderr);
  sim::BoardState after;
  sim::BoardFileError error;
  sim::load_board_file(bus.file("board.sim"), after, error);
  if (after.violations != 0)
    std::fprintf(stderr, "%s on %s: %u timing violations on the board\n", name.c_str(),
                 chip.c_str(), after.violations);
  return run.exit_code == 0 && after.violations == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("TARNIK_FAKE_USB") != nullptr) {
    // The test support has cleared the port variables the shell may hold.
    setenv("TARNIK_PORT1", "ftdi", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) {
    std::perror("/proc/self/exe");
    return 1;
  }
  // A filter chooses the runs here, by a part of the benchmark's name (not
  // a regular expression: std::regex trips the sanitizer build's warnings);
  // the other arguments go to each.
  const std::string filter_option = "--benchmark_filter=";
  std::string filter;
  std::vector<std::string> passed_on;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, filter_option.size(), filter_option) == 0)
      filter = arg.substr(filter_option.size());
    else
      passed_on.push_back(arg);
  }
  bool all_well = true;
  for (const char* chip : {"ft232r", "ft232h"}) {
    for (const char* name : {"BM_TrkProgThroughFtdi", "BM_TrkReadThroughFtdi"}) {
      if (std::string(name).find(filter) != std::string::npos)
        all_well = run_on_chip(self, chip, name, passed_on) && all_well;
    }
  }
  return all_well ? 0 : 1;
}
