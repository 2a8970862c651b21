// trk_prog's and trk_read's calls of the device library, in the programs'
// order, for whole runs through a real-PC back end in the test's process;
// what the board must hold afterwards; what opening a back end threw.
#ifndef TARNIK_TESTS_WHOLE_RUN_H
#define TARNIK_TESTS_WHOLE_RUN_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "error_line.h"
#include "pc/ports/port_backend.h"
#include "pc/real_time.h"
#include "platform.h"
#include "termination_signals.h"
#include "sim/board.h"
#include "stream_image.h"
#include "tarnik.h"

namespace fake {

// The stream bit where row r's cells begin.
inline int row_start(int row) {
  return row < TRK_ROWS ? TRK_ROW_LEN * row : TRK_FIRST_UES;
}

// A design as the device reads it back: random cells, each row's address
// behind them.
inline std::vector<std::uint8_t> design_image(std::uint32_t seed) {
  return as_read_back(random_image(seed));
}

// The board's cells set to `image`, as if it had been programmed with it.
inline void load_board(sim::TarnikBoard& board, const std::vector<std::uint8_t>& image) {
  for (int r = 0; r <= TRK_ROWS; ++r) {
    for (int c = 0; c < sim::kBoardColumns; ++c)
      board.state().rows[r][c] = stream_bit(image.data(), row_start(r) + c);
  }
  for (int k = 0; k < TRK_ARCH_LEN; ++k)
    board.state().arch[k] = stream_bit(image.data(), TRK_FIRST_ARCH + k);
}

// Whether the board's cells hold `image`; its work done first.
inline bool board_holds(sim::TarnikBoard& board, const std::vector<std::uint8_t>& image) {
  board.finish(pc::input_clocks_now());
  for (int r = 0; r <= TRK_ROWS; ++r) {
    for (int c = 0; c < sim::kBoardColumns; ++c) {
      if (board.state().rows[r][c] != stream_bit(image.data(), row_start(r) + c))
        return false;
    }
  }
  for (int k = 0; k < TRK_ARCH_LEN; ++k) {
    if (board.state().arch[k] != stream_bit(image.data(), TRK_FIRST_ARCH + k))
      return false;
  }
  return true;
}

// TRK_NEW on the real clock, whose calibration holds however the host
// schedules the process; null when it failed, and the run reports no result.
inline TRK_STRUCT* new_device(std::uint8_t id, std::int16_t stream, std::uint16_t inport,
                              std::uint16_t outport) {
  TRK_STRUCT* device = TRK_NEW(id, stream, 0, inport, outport, 1);
  if (device == nullptr)
    std::fprintf(stderr, "TRK_NEW failed\n");
  return device;
}

// trk_prog with "s" on the port at `base`: program, verify, secure. The
// verify's result.
inline std::int16_t run_trk_prog(std::uint16_t base, const std::vector<std::uint8_t>& image) {
  TRK_STRUCT* device = new_device(image[0], 1, static_cast<std::uint16_t>(base + 1), base);
  if (device == nullptr)
    return -100;
  std::memcpy(device->stream, image.data(), image.size());
  std::int16_t verified = -101;
  if (TRK_PROGRAM(device) == 1) {
    verified = TRK_VERIFY(device, 1);
    if (verified != 0)
      TRK_SECURE();
  }
  TRK_DELETE(device);
  TRK_ACTIVE = nullptr;
  return verified;
}

// trk_read on the port at `base`: probe, then read. The stream image read,
// empty when the probe found no TARNIK.
inline std::vector<std::uint8_t> run_trk_read(std::uint16_t base) {
  const auto inport = static_cast<std::uint16_t>(base + 1);
  TRK_STRUCT* probe = new_device(TRK_DEVICE_ID, 0, inport, base);
  if (probe == nullptr)
    return {};
  const std::int16_t id = TRK_GET_ID(probe);
  TRK_DELETE(probe);
  if (id != TRK_DEVICE_ID)
    return {};
  TRK_STRUCT* device = new_device(TRK_DEVICE_ID, 1, inport, base);
  if (device == nullptr)
    return {};
  TRK_READ(device);
  std::vector<std::uint8_t> image(device->stream, device->stream + TRK_STREAM_BYTES);
  TRK_DELETE(device);
  TRK_ACTIVE = nullptr;
  return image;
}

// The run's end as a program makes it: what went wrong told on the error
// stream, a signal that came ended by. Whether the run ended whole.
inline bool end_the_run() {
  const RunEnd end = end_run();
  if (!end.message.empty())
    write_error_line(end.message);
  if (end.signal != 0)
    end_by_termination_signal(end.signal);
  return end.intact;
}

// `body` as a program's main runs it: a run stopped by a failure told and
// ended, and the program ended with 1; stopped by a termination signal,
// ended by the signal; otherwise the run ended as end_the_run ends it.
template <typename Body>
bool as_a_program(Body body) {
  try {
    body();
  } catch (const RunStopped& stopped) {
    if (!stopped.message.empty())
      write_error_line(stopped.message);
    if (stopped.signal != 0)
      end_by_termination_signal(stopped.signal);
    end_the_run();
    std::exit(1);
  }
  return end_the_run();
}

// The line that opening a back end threw, or "(opened)".
template <typename Open>
std::string failure_of(Open open) {
  try {
    open();
  } catch (const pc::PortFailure& failure) {
    return failure.what();
  }
  return "(opened)";
}

// The line a run stopped with at `access` (a port access that fails), or
// "(not stopped)".
template <typename Access>
std::string stop_of(Access access) {
  try {
    access();
  } catch (const RunStopped& stopped) {
    return stopped.message;
  }
  return "(not stopped)";
}

}  // namespace fake

#endif
