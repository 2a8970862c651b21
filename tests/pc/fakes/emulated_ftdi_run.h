// Runs a shipped real-PC program (trk_prog, trk_read from <build>/bin) with
// the real libftdi1 on emulated FTDI chips: the stand-in for libusb-1.0
// (tests/pc/preload/emulated_ftdi.cpp) preloaded, a scratch directory
// saying which chips are plugged in, the virtual TARNIK on the pins.
//
//   EmulatedFtdiBus bus({"ft232r serial=A1"});
//   bus.put_board(state);
//   ProgramRun run = bus.run("trk_read", {"back.isp"});   // TARNIK_PORT1=ftdi
//   bus.counter(0, "round_trips");  bus.board();
//
// Each device line is a chip, "ft232r" or "ft232h", and words (see the
// stand-in's head comment): serial=TEXT, no-serial, bus=N, port=P.P...,
// board, wiring=SDI,SCLK,MODE,SDO, deny-access, busy, unplug-after=N.
// A program's files go to work_dir(). Runs in the sanitizer build are
// meaningless (a preloaded library and the sanitizer's runtime don't mix).
#ifndef TARNIK_TESTS_EMULATED_FTDI_RUN_H
#define TARNIK_TESTS_EMULATED_FTDI_RUN_H

#include <string>
#include <vector>

#include "run_program.h"
#include "sim/board.h"

class EmulatedFtdiBus {
 public:
  explicit EmulatedFtdiBus(const std::vector<std::string>& devices);

  void put_board(const sim::BoardState& state) const;
  // The board as the last run left it.
  sim::BoardState board() const;

  // The real-PC `program` run with the stand-in preloaded, TARNIK_PORT1 set
  // to `port1` and the other two port variables unset; `env` adds to that.
  ProgramRun run(const std::string& program, const std::vector<std::string>& args,
                 const std::string& port1 = "ftdi", const std::vector<std::string>& env = {}) const;

  // Any other program that uses libftdi1, given by its path, run the same way.
  ProgramRun run_executable(const std::string& path, const std::vector<std::string>& args) const;

  // Whether the stand-in was loaded by the last run.
  bool loaded() const;
  // Counter `key` of device `device` (its place in the list, from 0) from
  // the last run's report; -1 when it has none (no report: the program did
  // not end through exit).
  long counter(int device, const std::string& key) const;

  const std::string& work_dir() const { return work_.path(); }
  // A file beside the devices list: a chip's own board (board=FILE), its
  // counters as the process that claimed it wrote them (report.N).
  std::string bus_file(const std::string& name) const { return bus_.file(name); }
  // The environment a run gets, for a test that starts the program itself.
  std::vector<std::string> run_environment(const std::string& port1 = "ftdi") const {
    return environment(port1, {});
  }
  std::string work_file(const std::string& name) const { return work_.file(name); }

 private:
  std::vector<std::string> environment(const std::string& port1,
                                       const std::vector<std::string>& env) const;

  ScratchDir bus_;
  ScratchDir work_;
};

#endif
