// The virtual TARNIK at its pins: hand-written line sequences on the
// virtual PC's port 0x378, answers read from 0x379.
#include "sim/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "line_driver.h"
#include "sim/sim_pc.h"

namespace {

using board_test::address_bits;
using board_test::Bits;
using board_test::clocks_ms;
using board_test::kErase;
using board_test::kEraseWait;
using board_test::kLoad;
using board_test::kLoadWait;
using board_test::kProgram;
using board_test::kProgramWait;
using board_test::kShiftArch;
using board_test::kShiftData;
using board_test::LineDriver;
using board_test::programmed_state;
using board_test::row_bits;
using sim::BoardState;
using sim::kBoardArchBits;
using sim::kBoardColumns;
using sim::kBoardRows;

// Drives the virtual board the way a program would, as line levels written to its port, and checks
// both the bits shifted out and the state it holds. The fixture's helpers build on each other:
// they start in the shift state, enter an instruction, shift or wait, and return to the shift
// state, so they can be chained. A test opens the lines before the first of them, and again after
// an ID read, which leaves the device idle. Time is the virtual PC's, so a wait decides whether an
// erase, program or load completes or is abandoned by the next clock edge.
Bits pattern(int length, int seed) {
  Bits levels;
  // As 7 % 3 is 1, one level in three is 0 and the seed moves it: seed 1 gives 1 1 0 repeating,
  // seed 2 gives 1 0 1. Seeds that differ by a multiple of 3 give the same pattern.
  for (int i = 0; i < length; ++i)
    levels.push_back(((i * 7 + seed) % 3) != 0 ? 1 : 0);
  return levels;
}

Bits cells_of(const std::bitset<kBoardColumns>& row) {
  Bits levels;
  for (int c = 0; c < kBoardColumns; ++c)
    levels.push_back(row[c] ? 1 : 0);
  return levels;
}

Bits arch_of(const std::bitset<kBoardArchBits>& arch) {
  Bits levels;
  for (int k = 0; k < kBoardArchBits; ++k)
    levels.push_back(arch[k] ? 1 : 0);
  return levels;
}

Bits ones(int n) {
  return Bits(static_cast<std::size_t>(n), 1);
}
Bits zeros(int n) {
  return Bits(static_cast<std::size_t>(n), 0);
}

class BoardTest : public testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  // Runs while board_ still exists, since the fixture's members are destroyed after TearDown.
  void TearDown() override { sim::reset(); }

  // Hangs a board with `state` on `base`.
  sim::TarnikBoard& hang(BoardState state = BoardState(), std::uint16_t base = 0x378) {
    // This destroys the board hung before, so a reference from an earlier call is dead from here
    // on. Attaching at once puts the new board on the port.
    board_ = std::make_unique<sim::TarnikBoard>(std::move(state));
    sim::attach(base, board_.get());
    return *board_;
  }

  // In the shift state: shifts `levels` in under `code` and returns to the
  // shift state.
  void shift_under(int code, const Bits& levels) {
    // Entering leaves the device in the execute state, where clock pulses shift bits; the change
    // of state afterwards brings it back.
    lines_.enter(code);
    lines_.bits(levels);
    lines_.change_state();
  }
  Bits read_under(int code, int count) {
    lines_.enter(code);
    Bits levels = lines_.read_bits(count);
    lines_.change_state();
    return levels;
  }
  void program_row(const Bits& cells, int address) {
    // The address goes in behind the cells, and the program step takes both from the row register.
    shift_under(kShiftData, row_bits(cells, address));
    lines_.run(kProgram, kProgramWait);
  }
  Bits load_row(int address) {
    // Six bits are enough: the address is the last part of the register to be shifted in, and the
    // load fills in the cells. The read then takes all 138 bits, cells and address.
    shift_under(kShiftData, address_bits(address));
    lines_.run(kLoad, kLoadWait);
    return read_under(kShiftData, 138);
  }
  Bits load_arch() {
    // As a verify does it: one pulse with SDI low under the arch instruction.
    lines_.enter(kShiftArch);
    lines_.write({0, 2, 0});
    lines_.change_state();
    lines_.run(kLoad, kLoadWait);
    return read_under(kShiftArch, kBoardArchBits);
  }

  std::unique_ptr<sim::TarnikBoard> board_;
  LineDriver lines_;
};

TEST_F(BoardTest, AnswersItsIdLeastSignificantBitFirst) {
  // Bit order shows in the lopsided values: read the wrong way round, 0x01 would come back as 0x80
  // and 8 as 16.
  for (int id : {8, 0x01, 0x80, 0xA5, 0x00, 0xFF}) {
    SCOPED_TRACE(id);
    BoardState state;
    state.id = static_cast<std::uint8_t>(id);
    hang(state);
    EXPECT_EQ(lines_.read_id(), id);
  }
}

TEST_F(BoardTest, AnswersItsIdFromAnyState) {
  hang();
  lines_.open();
  lines_.enter(kShiftData);  // in the execute state
  EXPECT_EQ(lines_.read_id(), 8);
  lines_.open();  // in the shift state
  EXPECT_EQ(lines_.read_id(), 8);
  EXPECT_EQ(lines_.read_id(), 8);  // idle already
}

TEST_F(BoardTest, NoDeviceAnsweringReadsAConstantLevel) {
  struct Case {
    const char* name;
    sim::SdoLine sdo;
    std::uint16_t board_port;
    int id;
  } const cases[] = {
      {"stuck high", sim::SdoLine::stuck_high, 0x378, 255},
      {"stuck low", sim::SdoLine::stuck_low, 0x378, 0},
      {"board on another port", sim::SdoLine::normal, 0x278, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case hangs its board on 0x278, so without this reset port 0x378 would still be tied
    // to the board destroyed by that call.
    sim::reset();
    BoardState state = programmed_state();
    state.sdo = c.sdo;
    sim::TarnikBoard& board = hang(state, c.board_port);
    EXPECT_EQ(lines_.read_id(), c.id);
    // Nothing there takes an erase either.
    lines_.open();
    lines_.run(kErase, kEraseWait);
    // The whole state is compared, so the attempt mustn't even count as a violation.
    EXPECT_EQ(board.state(), state);
  }
}

TEST_F(BoardTest, NoisySdoReadsWrongAtItsShareRepeatablyFromItsSeed) {
  // The ids of 200 reads: with no noise every one is 8; with noise some
  // are not, about the share asked for, and the same seed gives the same
  // reads again while another seed gives others.
  const auto ids = [this](std::uint32_t percent, std::uint64_t seed) {
    sim::reset();
    BoardState state;
    state.sdo_noise_percent = percent;
    state.sdo_noise_seed = seed;
    hang(state);
    std::vector<int> read;
    for (int i = 0; i < 200; ++i)
      read.push_back(lines_.read_id());
    return read;
  };
  const auto wrong = [](const std::vector<int>& read) {
    return std::count_if(read.begin(), read.end(), [](int id) { return id != 8; });
  };
  EXPECT_EQ(wrong(ids(0, 3)), 0);
  EXPECT_EQ(wrong(ids(100, 3)), 200) << "every bit inverted: the id reads 247";
  EXPECT_EQ(ids(100, 3), std::vector<int>(200, 0xFF ^ 8));
  // 5 % of a read's 8 bits: 1 - 0.95^8, about a third of the ids wrong.
  const std::vector<int> noisy = ids(5, 1);
  EXPECT_GT(wrong(noisy), 200 / 6);
  EXPECT_LT(wrong(noisy), 200 / 2);
  EXPECT_EQ(ids(5, 1), noisy);
  EXPECT_NE(ids(5, 2), noisy);
}

TEST_F(BoardTest, EraseRunsAndClearsEverything) {
  BoardState state = programmed_state();
  state.secured = true;
  sim::TarnikBoard& board = hang(state);
  lines_.open();
  lines_.run(kErase, kEraseWait);
  // Equal to a fresh device, so the erase has also lifted the security and set the architecture
  // bits.
  EXPECT_EQ(board.state(), BoardState());
}

TEST_F(BoardTest, WorkTakesEffectOnlyOnceItsTimeHasPassed) {
  sim::TarnikBoard& board = hang(programmed_state());
  lines_.open();
  lines_.enter(kErase);
  lines_.write({0, 2, 0});
  // Ten clocks short of the erase time, and the next idle goes ten past it. The margin absorbs
  // rounding, as 100 ms is not a whole number of clocks.
  lines_.idle(clocks_ms(100) - 10);
  // The read gives the board a port access at the new time, before its state is looked at.
  lines_.sdo();
  EXPECT_TRUE(board.busy());
  EXPECT_FALSE(board.state().rows[0][0]) << "not erased yet";
  lines_.idle(20);
  lines_.sdo();
  EXPECT_FALSE(board.busy());
  EXPECT_TRUE(board.state().rows[0].all());
  EXPECT_EQ(board.state().violations, 0u);
}

TEST_F(BoardTest, RegistersComeOutInTheOrderTheyWentIn) {
  hang();
  lines_.open();
  const Bits row = pattern(138, 1);
  shift_under(kShiftData, row);
  EXPECT_EQ(read_under(kShiftData, 138), row);
  const Bits arch = pattern(kBoardArchBits, 2);
  shift_under(kShiftArch, arch);
  EXPECT_EQ(read_under(kShiftArch, kBoardArchBits), arch);
}

TEST_F(BoardTest, RowIsProgrammedLoadedAndShiftedOut) {
  // The first row, one in between and the last.
  for (int address : {0, 5, 44}) {
    SCOPED_TRACE(address);
    sim::reset();
    sim::TarnikBoard& board = hang();
    const Bits cells = pattern(kBoardColumns, address);
    lines_.open();
    program_row(cells, address);
    // The other rows must stay blank, which shows that the address picks a single row.
    for (int r = 0; r < kBoardRows; ++r)
      EXPECT_EQ(cells_of(board.state().rows[r]), r == address ? cells : ones(kBoardColumns)) << r;
    EXPECT_EQ(board.state().arch.all(), true);
    EXPECT_EQ(load_row(address), row_bits(cells, address));
    EXPECT_EQ(board.state().violations, 0u);
  }
}

TEST_F(BoardTest, ArchitectureBitsAreProgrammedAndLoaded) {
  sim::TarnikBoard& board = hang();
  const Bits arch = pattern(kBoardArchBits, 4);
  lines_.open();
  // A row register full of zeros must not be what the arch program takes.
  shift_under(kShiftData, zeros(138));
  // The register shifted last is the one programmed. The zeros shifted in before also spell
  // address 0, so a program of the wrong register would clear row 0 and fail the row check below.
  shift_under(kShiftArch, arch);
  lines_.run(kProgram, kProgramWait);
  EXPECT_EQ(arch_of(board.state().arch), arch);
  for (const auto& row : board.state().rows)
    EXPECT_TRUE(row.all());
  EXPECT_EQ(load_arch(), arch);
}

TEST_F(BoardTest, AddressSixtyOneSecuresTheDevice) {
  sim::TarnikBoard& board = hang();
  const Bits cells = pattern(kBoardColumns, 3);
  const Bits arch = pattern(kBoardArchBits, 3);
  lines_.open();
  program_row(cells, 3);
  shift_under(kShiftArch, arch);
  lines_.run(kProgram, kProgramWait);

  lines_.enter(kShiftData);
  lines_.write(0);
  // Least significant bit first: 1 + 4 + 8 + 16 + 32 = 61.
  lines_.bits({1, 0, 1, 1, 1, 1});
  lines_.change_state();
  lines_.run(kProgram, kProgramWait);
  EXPECT_TRUE(board.state().secured);
  EXPECT_EQ(cells_of(board.state().rows[3]), cells) << "securing programs no row";

  // The cells read as zeros but the address that was shifted in still comes back, so just the cell
  // part is hidden.
  EXPECT_EQ(load_row(3), row_bits(zeros(kBoardColumns), 3));
  EXPECT_EQ(load_arch(), zeros(kBoardArchBits));
  EXPECT_EQ(lines_.read_id(), 8);

  lines_.open();
  // Erasing is the way out of the secured state, and it takes the contents with it: row 3 reads as
  // ones afterwards.
  lines_.run(kErase, kEraseWait);
  EXPECT_FALSE(board.state().secured);
  EXPECT_EQ(load_row(3), row_bits(ones(kBoardColumns), 3));
}

TEST_F(BoardTest, ProgrammingTwiceWithoutEraseGivesTheAnd) {
  sim::TarnikBoard& board = hang();
  const Bits first = pattern(kBoardColumns, 1);
  const Bits second = pattern(kBoardColumns, 2);
  Bits both;
  // Programming can turn a 1 into a 0 but not back. Here 1 1 0 and 1 0 1 leave 1 0 0, repeating.
  for (int c = 0; c < kBoardColumns; ++c)
    both.push_back(first[c] & second[c]);
  lines_.open();
  program_row(first, 7);
  program_row(second, 7);
  EXPECT_EQ(cells_of(board.state().rows[7]), both);
  EXPECT_EQ(load_row(7), row_bits(both, 7));
}

TEST_F(BoardTest, AddressNamingNoRowProgramsNothing) {
  // Six bits reach 63 but the rows end at 44. 61 is left out because it secures the device.
  for (int address : {45, 50, 60, 62, 63}) {
    SCOPED_TRACE(address);
    sim::reset();
    sim::TarnikBoard& board = hang();
    lines_.open();
    program_row(zeros(kBoardColumns), address);
    EXPECT_EQ(board.state(), BoardState());
  }
}

TEST_F(BoardTest, ClockEdgeDuringEraseAbandonsIt) {
  const BoardState programmed = programmed_state();
  sim::TarnikBoard& board = hang(programmed);
  lines_.open();
  // The wait ends halfway, so the clock edge that follows it hits the erase while it is running.
  lines_.run(kErase, kEraseWait / 2);
  // Even a full wait afterwards doesn't finish the erase: abandoned work is dropped, not paused.
  lines_.idle(kEraseWait);
  lines_.sdo();
  EXPECT_FALSE(board.busy());
  EXPECT_EQ(board.state().violations, 1u);
  // Rows alone are compared, as the violation count now differs from the starting state.
  EXPECT_EQ(board.state().rows, programmed.rows);
}

TEST_F(BoardTest, ClockEdgeDuringProgramAbandonsIt) {
  sim::TarnikBoard& board = hang();
  lines_.open();
  shift_under(kShiftData, row_bits(zeros(kBoardColumns), 9));
  // 100 clocks is far below the default 80000 microseconds, which come to 95455 clocks.
  lines_.run(kProgram, 100);
  lines_.idle(kProgramWait);
  lines_.sdo();
  EXPECT_EQ(board.state().violations, 1u);
  EXPECT_TRUE(board.state().rows[9].all());
}

TEST_F(BoardTest, ClockEdgeDuringLoadAbandonsIt) {
  BoardState state;
  // Row 2 holds zeros while the register is filled with ones, so a load that went through would be
  // seen in the bits read back.
  state.rows[2].reset();
  sim::TarnikBoard& board = hang(state);
  lines_.open();
  shift_under(kShiftData, row_bits(ones(kBoardColumns), 2));
  lines_.run(kLoad, 10);
  EXPECT_EQ(read_under(kShiftData, 138), row_bits(ones(kBoardColumns), 2)) << "nothing loaded";
  EXPECT_EQ(board.state().violations, 1u);
}

TEST_F(BoardTest, WorkLongerThanTheWaitIsViolated) {
  BoardState state;
  // The qualified name is an index into the busy times; plain kProgram in this file is the
  // instruction given to the driver.
  state.busy_us[sim::kProgram] = 90000;  // the library waits 85 ms
  sim::TarnikBoard& board = hang(state);
  lines_.open();
  program_row(zeros(kBoardColumns), 4);
  EXPECT_EQ(board.state().violations, 1u);
  EXPECT_TRUE(board.state().rows[4].all());
}

// A device whose SDI needs its setup time before each clock edge: at the
// virtual PC's own pace (one access a clock, SDI set the write before the
// edge) it takes the level from before every change, and each such edge
// is a violation; with the line states paced to 100k a second it takes
// every bit. The row is read back with the fault gone.
TEST_F(BoardTest, ASlowSdiTakesTheLevelBeforeAChangeTooCloseToTheEdge) {
  Bits cells(kBoardColumns, 1);
  for (int c = 0; c < kBoardColumns; c += 3)
    cells[static_cast<std::size_t>(c)] = 0;
  for (const std::uint64_t paced : {std::uint64_t{0}, sim::work_clocks(10)}) {
    SCOPED_TRACE(paced == 0 ? "at the PC's own pace" : "paced to 10 us a state");
    sim::reset();
    BoardState state;
    state.sdi_setup_us = 5;
    sim::TarnikBoard& board = hang(state);
    sim::pace_line_states(paced);
    lines_.open();
    lines_.run(kErase, kEraseWait);
    program_row(cells, 4);
    board.state().sdi_setup_us = 0;
    sim::pace_line_states(0);
    if (paced == 0) {
      EXPECT_GT(board.state().violations, 0u);
      EXPECT_NE(cells_of(board.state().rows[4]), cells);
    } else {
      EXPECT_EQ(board.state().violations, 0u);
      EXPECT_EQ(cells_of(board.state().rows[4]), cells);
      EXPECT_EQ(load_row(4), row_bits(cells, 4));
    }
  }
}

// The run's pin rate, as the board checks it: a change of the lines
// sooner than the rate allows after the last is a violation; a write that
// changes nothing is no new state.
TEST_F(BoardTest, ALineStateShorterThanThePinRateIsAViolation) {
  sim::TarnikBoard board;
  board.expect_line_states(12);
  board.data_written(board_test::kMode, 100);
  board.data_written(board_test::kMode | board_test::kSdi, 111);  // 11 clocks: too short
  EXPECT_EQ(board.state().violations, 1u);
  board.data_written(board_test::kMode | board_test::kSdi, 112);  // no change
  board.data_written(board_test::kMode, 123);                     // 12 clocks after the last change
  board.data_written(0, 200);
  EXPECT_EQ(board.state().violations, 1u);
}

// The virtual PC paces the data writes and the status reads of a port:
// none comes sooner than a line state after the last write; the timer's
// ports are not held back.
TEST_F(BoardTest, TheVirtualPcPacesEachLineState) {
  hang();
  sim::pace_line_states(12);
  sim::record(true);
  port_write(0x378, 1);
  port_read(0x379);
  port_read(0x379);
  port_write(0x378, 3);
  port_write(0x43, 0);
  port_write(0x378, 1);
  const std::vector<sim::PortAccess>& a = sim::accesses();
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[1].time, a[0].time + 12) << "a sample at the end of its state";
  EXPECT_EQ(a[2].time, a[1].time + 1);
  EXPECT_EQ(a[3].time, a[2].time + 1);
  EXPECT_EQ(a[4].time, a[3].time + 1) << "the timer is not paced";
  EXPECT_EQ(a[5].time, a[3].time + 12);
}

TEST_F(BoardTest, StuckCellsHoldTheirLevel) {
  BoardState state;
  state.stuck = {{3, 7, 0}, {3, 8, 1}};
  state.stuck_arch = {{2, 0}, {5, 1}};
  sim::TarnikBoard& board = hang(state);
  // The level is applied when the board is built, before any erase or program: the state passed in
  // had a 1 here.
  EXPECT_FALSE(board.state().rows[3][7]) << "held from the start";

  lines_.open();
  lines_.run(kErase, kEraseWait);
  Bits expected = ones(kBoardColumns);
  // An erase sets cells to 1, so the cell held at 0 is the one that stands out; after zeros are
  // programmed it is the cell held at 1.
  expected[7] = 0;
  EXPECT_EQ(load_row(3), row_bits(expected, 3));

  program_row(zeros(kBoardColumns), 3);
  expected = zeros(kBoardColumns);
  expected[8] = 1;
  EXPECT_EQ(cells_of(board.state().rows[3]), expected);
  EXPECT_EQ(load_row(3), row_bits(expected, 3));

  shift_under(kShiftArch, zeros(kBoardArchBits));
  lines_.run(kProgram, kProgramWait);
  Bits arch = zeros(kBoardArchBits);
  arch[5] = 1;
  EXPECT_EQ(load_arch(), arch);
}

TEST_F(BoardTest, ProgramEndFinishesOnlyWorkWhoseTimeHasPassed) {
  sim::TarnikBoard& board = hang(programmed_state());
  lines_.open();
  lines_.enter(kErase);
  lines_.write({0, 2, 0});
  // 99 ms of a 100 ms erase: the work is dropped, and ending this way isn't counted as a
  // violation.
  board.finish(sim::now() + clocks_ms(99));
  EXPECT_FALSE(board.busy());
  EXPECT_FALSE(board.state().rows[0].any()) << "abandoned";

  // The erase instruction is still entered, so another pulse is enough to start it again.
  lines_.write({0, 2, 0});
  // The extra clock covers rounding up: 100 ms is 119318.2 clocks, which the board counts as
  // 119319.
  board.finish(sim::now() + clocks_ms(100) + 1);
  EXPECT_TRUE(board.state().rows[0].all()) << "done";
  EXPECT_EQ(board.state().violations, 0u);
}

TEST(WorkClocks, RoundUpToWholeTimerClocks) {
  EXPECT_EQ(sim::work_clocks(0), 0u);
  EXPECT_EQ(sim::work_clocks(1), 2u);  // 1.19 clocks
  EXPECT_EQ(sim::work_clocks(1000000), 1193182u);
  EXPECT_EQ(sim::work_clocks(100000), 119319u);  // 119318.2
  // The result no longer fits in 32 bits, so the calculation has to be done in a wider type.
  EXPECT_EQ(sim::work_clocks(UINT32_MAX), 5124677667u);
}

}  // namespace
