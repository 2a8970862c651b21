// Designs as stream files and the virtual board that holds them, for the
// command-line tests that program, read and compare devices on the
// virtual board kept in tarnik.sim.
#ifndef TARNIK_TESTS_SIM_DESIGNS_H
#define TARNIK_TESTS_SIM_DESIGNS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_program.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "stream_image.h"

inline int first_bit_of_row(int row) {
  return row < 44 ? 138 * row : 6092;
}

// A design as a stream file: random fuses, every row's address right, the
// UES `ues` (eight characters), and zero in the spare bits and the padding
// (no operation reads or writes them, so a read-back has zeros there).
inline std::string design_file(std::uint32_t seed, std::size_t length = 780,
                               const std::string& ues = "TK-0042A") {
  std::vector<std::uint8_t> image = random_image(seed);
  for (int row = 0; row <= 44; ++row) {
    for (int b = 0; b < 6; ++b)
      put_stream_bit(image.data(), first_bit_of_row(row) + 132 + b, ((row >> b) & 1) != 0);
  }
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 8; ++k)
      put_stream_bit(image.data(), 6092 + 8 * i + k, ((ues[i] >> (7 - k)) & 1) != 0);
  }
  for (int n = 6230; n < 6240; ++n)
    put_stream_bit(image.data(), n, false);
  return std::string(image.begin(), image.begin() + static_cast<long>(length));
}

// The design as strmtofuse writes it as a JEDEC file (dated by
// SOURCE_DATE_EPOCH, which the test sets to 0 for every run).
inline std::string jedec_file(const std::string& design) {
  ScratchDir dir;
  write_file(dir.file("a.isp"), design);
  setenv("SOURCE_DATE_EPOCH", "0", 1);
  const ProgramRun run = run_program(sim_program("strmtofuse"), {"a.isp", "a.jed"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  return read_file(dir.file("a.jed"));
}

// Whether row `row` of the board holds that row of the design.
inline bool row_holds(const sim::BoardState& board, const std::string& design, int row) {
  const auto* image = reinterpret_cast<const std::uint8_t*>(design.data());
  for (int column = 0; column < 132; ++column) {
    if (board.rows[row][column] != stream_bit(image, first_bit_of_row(row) + column))
      return false;
  }
  return true;
}

inline sim::BoardState board_of(const std::string& text) {
  sim::BoardState state;
  sim::BoardFileError error;
  EXPECT_TRUE(sim::parse_board_file(text, state, error)) << error.line << ": " << error.message;
  return state;
}

inline sim::BoardState board_in(const ScratchDir& dir) {
  sim::BoardState state;
  sim::BoardFileError error;
  EXPECT_EQ(sim::load_board_file(dir.file("tarnik.sim"), state, error), sim::BoardFileLoad::loaded)
      << error.line << ": " << error.message;
  return state;
}

// The board holds the design's rows and architecture bits.
inline bool holds(const sim::BoardState& board, const std::string& design) {
  const auto* image = reinterpret_cast<const std::uint8_t*>(design.data());
  for (int row = 0; row <= 44; ++row) {
    if (!row_holds(board, design, row))
      return false;
  }
  for (int k = 0; k < 20; ++k) {
    if (board.arch[k] != stream_bit(image, 6072 + k))
      return false;
  }
  return true;
}

// A board that a programming run of the design left behind.
inline sim::BoardState board_holding(const std::string& design) {
  const auto* image = reinterpret_cast<const std::uint8_t*>(design.data());
  sim::BoardState board;
  for (int row = 0; row <= 44; ++row) {
    for (int column = 0; column < 132; ++column)
      board.rows[row][column] = stream_bit(image, first_bit_of_row(row) + column);
  }
  for (int k = 0; k < 20; ++k)
    board.arch[k] = stream_bit(image, 6072 + k);
  return board;
}

#endif
