// The port driver: the only code that touches the parallel port.
//
// Lines: SDI, SCLK and MODE on data-register bits 0 to 2 (masks 1, 2, 4),
// SDO on status-register bit 6 (0x40). The registers are those of the
// descriptor that TRK_ACTIVE names.
#ifndef TARNIK_TRK_PORT_H
#define TARNIK_TRK_PORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"

constexpr std::uint8_t SDI = 1;
constexpr std::uint8_t SCLK = 2;
constexpr std::uint8_t MODE = 4;
constexpr std::uint8_t SDO = 0x40;

// The pin trace file, or null. Only trk_prog opens it ("trk_prog.dbg").
extern std::FILE* DEBUG_FILE;

// Shadow of the data register: the last value written to it. Owned by the
// port driver; visible so that tests can set up a starting level.
extern std::uint8_t TRK_pins;

// Raise (value non-zero) or lower (value zero) the lines in `pins`, then
// write the whole shadow to the data register and trace it ("%x\n").
void TRK_SETPIN(std::uint8_t pins, std::uint8_t value);

// 1 when the status register's bit 6 is set, else 0.
std::uint8_t TRK_SDO();

// Both lower SDI, SCLK and MODE together in one write.
void TRK_ENABLE();
void TRK_DISABLE();

// A run of TRK_SETPIN calls and SDO samples whose writes don't depend on
// what is sampled (a row read or compared, the architecture bits, the id),
// built first and then handed to the platform as one exchange, so that a
// back end that buffers can send it in a few transfers. Run, it leaves the
// shadow, the port and the pin trace file exactly as the same calls one
// by one would: the trace lines are written once the exchange is back.
class TRK_EXCHANGE {
 public:
  TRK_EXCHANGE();

  // As TRK_SETPIN, from the shadow that the steps before leave.
  void setpin(std::uint8_t pins, std::uint8_t value);
  // As TRK_SDO; its level is sdo(n) for the n-th sample, from 0.
  void sample();
  // A sample that ends the exchange when SDO is not `expected` (0 or 1):
  // nothing after it is done, traced or counted.
  void sample_or_stop(std::uint8_t expected);
  // A line of the pin trace file between the steps, written when the
  // exchange gets past this point.
  void trace(const char* line);

  // Sends it. False when a sample ended it.
  bool run();
  // The level of the n-th sample taken.
  std::uint8_t sdo(std::size_t n) const { return (statuses_[n] & SDO) != 0 ? 1 : 0; }

  // What a later exchange hands back: itself, for its levels, and what
  // run() would have returned.
  using Done = std::function<void(const TRK_EXCHANGE& exchange, bool whole)>;
  // Sends `exchange` and goes on without its samples: `done` gets them
  // once the platform has them, at once on most ports, on a buffering one
  // as late as the next wait or settle(), after the writes that follow
  // have gone out. Exchanges are handed back in the order they were sent,
  // and `done` may not use the port. The shadow is set now to where the
  // steps leave it, which must be where each sample that can end the
  // exchange leaves it too, since the writes after it go out either way.
  // The pin trace file gets the exchange's lines, and those of everything
  // traced after it, once it is back: the same file as run() gives.
  static void run_later(TRK_EXCHANGE exchange, Done done);
  // Every later exchange handed back.
  static void settle();

 private:
  struct TraceLine {
    std::size_t before_step;
    const char* text;
  };
  static void hand_back(void* context, std::size_t done);
  bool stopped_at(std::size_t done) const;
  std::string trace_of(std::size_t done, bool stopped) const;

  std::vector<PortStep> steps_;
  std::vector<TraceLine> trace_lines_;
  std::vector<std::uint8_t> statuses_;  // one a sample
  std::uint8_t pins_;                   // the shadow as the steps so far leave it
};

#endif
