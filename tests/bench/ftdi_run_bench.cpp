// Whole trk_prog and trk_read runs through the FTDI back end, against the
// fake chip with a modelled USB round trip: 1 ms (a full-speed chip) and
// 125 us (a high-speed one). The virtual TARNIK on the fake's pins runs
// on the real clock, so the times are wall times of real waits. Each
// step is timed apart and its round trips counted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_ftdi.h"
#include "pc/port_table.h"
#include "quiet_stdout.h"
#include "tarnik.h"
#include "wall_clock.h"
#include "whole_run.h"

namespace {

constexpr std::uint16_t kBase = 0x378;
constexpr std::uint16_t kStatus = 0x379;

// Runs `step`, adding its wall time and round trips to the counters.
template <typename Step>
void measure(benchmark::State& state, const char* name, const fake::FtdiBus& bus, Step step) {
  const long trips_before = bus.round_trips;
  const double start = wall_seconds();
  step();
  state.counters[std::string(name) + "_s"] += wall_seconds() - start;
  state.counters[std::string(name) + "_round_trips"] += bus.round_trips - trips_before;
}

// A board on a fake chip with the benchmark's round trip, chosen for port 1,
// standard output quiet while it lives.
struct FtdiRig {
  explicit FtdiRig(const benchmark::State& state) {
    bus.board = &board;
    bus.round_trip_ns = state.range(0) * 1000;
    setenv("TARNIK_PORT1", "ftdi", 1);
  }
  sim::TarnikBoard board;
  fake::FtdiBus bus;
  fake::FakeFtdi ftdi{bus};
  QuietStdout quiet;
};

void finish_run(benchmark::State& state, const fake::FtdiBus& bus, sim::TarnikBoard& board) {
  if (!pc::release_ports() || board.state().violations != 0) {
    state.SkipWithError("the run failed or violated the device's timing");
    return;
  }
  state.counters["usb_writes"] = static_cast<double>(bus.writes);
  state.counters["bytes"] = static_cast<double>(bus.bytes_written);
}

void BM_TrkProgThroughFtdi(benchmark::State& state) {
  const std::vector<std::uint8_t> design = fake::design_image(7);
  for (auto _ : state) {
    FtdiRig rig(state);
    fake::FtdiBus& bus = rig.bus;
    const double start = wall_seconds();
    TRK_STRUCT* device = TRK_NEW(8, 1, 0, kStatus, kBase, 1);
    std::memcpy(device->stream, design.data(), design.size());
    std::int16_t verified = 0;
    measure(state, "program", bus, [&] { TRK_PROGRAM(device); });
    measure(state, "verify", bus, [&] { verified = TRK_VERIFY(device, 1); });
    measure(state, "secure", bus, [&] { TRK_SECURE(); });
    TRK_DELETE(device);
    finish_run(state, bus, rig.board);
    state.SetIterationTime(wall_seconds() - start);
    state.counters["round_trips"] = static_cast<double>(bus.round_trips);
    if (verified != 1 || !fake::board_holds(rig.board, design))
      state.SkipWithError("the device did not verify");
  }
}

void BM_TrkReadThroughFtdi(benchmark::State& state) {
  const std::vector<std::uint8_t> design = fake::design_image(8);
  for (auto _ : state) {
    FtdiRig rig(state);
    fake::FtdiBus& bus = rig.bus;
    fake::load_board(rig.board, design);
    const double start = wall_seconds();
    std::vector<std::uint8_t> image;
    measure(state, "read", bus, [&] { image = fake::run_trk_read(kBase); });
    finish_run(state, bus, rig.board);
    state.SetIterationTime(wall_seconds() - start);
    state.counters["round_trips"] = static_cast<double>(bus.round_trips);
    if (image != design)
      state.SkipWithError("the image read differs from the device's");
  }
}

// A full-speed chip's round trip and a high-speed one's, one run each.
void with_round_trips(benchmark::internal::Benchmark* run) {
  run->Arg(1000)
      ->Arg(125)
      ->ArgName("round_trip_us")
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_TrkProgThroughFtdi)->Apply(with_round_trips);
BENCHMARK(BM_TrkReadThroughFtdi)->Apply(with_round_trips);

BENCHMARK_MAIN();
