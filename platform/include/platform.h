// The handful of calls the device library makes of the PC under it.
//
// The library is compiled once against this header; a program is linked
// either with the real Linux PC (platform/pc) or with the virtual PC
// (platform/sim). I/O addresses keep their PC meaning: 0x40 and 0x43 are
// timer channel 0, a parallel port's data register is its base address
// (0x3BC, 0x378, 0x278) and its status register base + 1.
#ifndef TARNIK_PLATFORM_H
#define TARNIK_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

// The PC's three parallel ports by base address: the data register is the
// base, the status register base + 1.
constexpr std::uint16_t PARALLEL_PORT_BASES[3] = {0x3BC, 0x378, 0x278};

// The port number (0 to 2) of the parallel port with register `offset`
// (0 data, 1 status, 2 control) at `address`, or -1 when none has; with
// offset 0 a base address's port number. PARALLEL_PORT_BASES maps back.
constexpr int parallel_port_number(std::uint16_t address, std::uint16_t offset = 0) {
  for (int number = 0; number < 3; ++number) {
    if (address == PARALLEL_PORT_BASES[number] + offset)
      return number;
  }
  return -1;
}

// Write one byte to an I/O port.
void port_write(std::uint16_t port, std::uint8_t value);

// Read one byte from an I/O port.
std::uint8_t port_read(std::uint16_t port);

// One step of an exchange with what hangs on a parallel port.
enum class PortStepKind : std::uint8_t {
  write,           // `value` to the data register
  sample,          // the status register read
  sample_or_stop,  // read; the exchange ends with this read when its bit 6
                   // (SDO) is not the level `value` says (0 or 1)
};

struct PortStep {
  PortStepKind kind;
  std::uint8_t value;
};

// The one exchange with what hangs on a parallel port, and all that the
// device library asks of the PC beyond single port accesses: the FTDI
// back end batches these into few USB round trips. Runs `steps` on the
// port whose data register is `data_port` and whose status register is
// `status_port`, as if each were one port_write or port_read in turn, and
// puts the status byte of every read into `statuses`, in order. The
// results may come in later: the writes and reads given after it may go
// out before its statuses are in. `done` is called once with `context`
// and the number of steps done (all, or up to a read that ends the
// exchange), when they are, in the order the exchanges were given: at once
// where the port runs each step as it comes, or at a buffering back end's
// round that brings the last of them back, at the latest at the next
// wait_begins or port_settle. `steps` and `statuses` stay the caller's to
// keep until then, and `done` may not use the port. A buffering back end
// may send the writes after a read that ends the exchange all the same, so
// the lines at such a read should be those at the exchange's end (the
// next write sets every line again in any case). A caller that needs the
// results at once follows with port_settle.
using PortExchangeDone = void (*)(void* context, std::size_t done);
void port_exchange_later(std::uint16_t data_port, std::uint16_t status_port, const PortStep* steps,
                         std::size_t count, std::uint8_t* statuses, PortExchangeDone done,
                         void* context);

// Every later exchange's results in (and their `done` called) when this
// returns.
void port_settle();

// Disable and enable the processor's maskable interrupts.
void interrupts_off();
void interrupts_on();

// The process clock in BIOS ticks, 18.2 to the second.
long bios_clock();

// A wait of `ticks` steps of timer channel 0 begins: the timer module says
// so once, before it reads the counter for the wait. Everything written to
// a parallel port so far is on its lines when this returns, so the wait
// times what was sent. A PC may also use the length to spend the wait
// idle rather than spinning; the wait still ends by the counter alone.
// The readings that follow: the remainder of `ticks` / 0x8000 first (all
// of it when `ticks` is at most 0x8000), then each whole piece of 0x8000,
// each piece a start reading and readings one after another until one
// shows the piece gone by; a reading is the latch command and two reads.
void wait_begins(std::uint32_t ticks);

// Why a run stopped before its program's end, thrown out of a port access,
// a timer reading or a wait, through the device library to the program,
// which tells it and then ends its run with end_run.
struct RunStopped {
  // The termination signal (SIGINT, SIGTERM, SIGHUP) that stopped it, or
  // 0 for a failure: a port or board that can't be had, a transfer that
  // failed. The run has been ended already (parked, let go, written back);
  // the program tells what it must, then ends by the signal through
  // end_by_termination_signal (util/termination_signals.h).
  int signal = 0;
  // The failure's one line for the error stream, without its line end.
  std::string message;
  // The port or board is held by another program, whose files (its pin
  // trace) are not this run's to touch.
  bool held_elsewhere = false;
};

// What the end of a run found.
struct RunEnd {
  // False when the device may not have been driven as the program
  // believes (what was queued never reached the lines, the board was not
  // written back): the run did not succeed, whatever it was about to say.
  bool intact = true;
  // Lines for the error stream, each without its line end, joined by line
  // ends; empty when there is nothing to tell. A note that does not spoil
  // the run (the adapter not given back to its serial driver) may stand
  // beside intact.
  std::string message;
  // A termination signal that came while the run was ending, or after its
  // last access: the program ends by it once it has told its result.
  int signal = 0;
};

// The run's one end, called by every program before it reports its
// result: what is queued settled, every open port parked (all three lines
// low, confirmed, made inputs) and released, the virtual board written
// back and let go. Returns what went wrong; never exits. Called again, or
// with nothing open, it has nothing to do. Programs that never reach it
// (an exit from deep inside) get it at exit, as a fallback.
RunEnd end_run();

#endif
