// How much the virtual board adds to one data-register write and one
// status read: a programming run makes about 45 000 writes.
#include <benchmark/benchmark.h>

#include "line_driver.h"
#include "sim/board.h"
#include "sim/sim_pc.h"

namespace {

// Clocks bits through the row register: the commonest write of a run.
void BM_RowShiftWrite(benchmark::State& state) {
  sim::reset();
  sim::TarnikBoard board;
  sim::attach(0x378, &board);
  board_test::LineDriver lines;
  lines.open();
  lines.enter(board_test::kShiftData);
  std::uint8_t sdi = 0;
  for (auto _ : state) {
    port_write(0x378, sdi);
    port_write(0x378, static_cast<std::uint8_t>(sdi | board_test::kSclk));
    port_write(0x378, sdi);
    sdi ^= board_test::kSdi;
  }
  state.SetItemsProcessed(state.iterations() * 3);
  sim::reset();
}
BENCHMARK(BM_RowShiftWrite);

void BM_StatusRead(benchmark::State& state) {
  sim::reset();
  sim::TarnikBoard board;
  sim::attach(0x378, &board);
  for (auto _ : state)
    benchmark::DoNotOptimize(port_read(0x379));
  state.SetItemsProcessed(state.iterations());
  sim::reset();
}
BENCHMARK(BM_StatusRead);

// The same accesses with no board on the port, for comparison.
void BM_EmptyPortWrite(benchmark::State& state) {
  sim::reset();
  std::uint8_t value = 0;
  for (auto _ : state) {
    port_write(0x378, value);
    value ^= board_test::kSclk;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyPortWrite);

}  // namespace

BENCHMARK_MAIN();
