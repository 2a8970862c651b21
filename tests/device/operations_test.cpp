// The device operations against the virtual board: what TRK_PROGRAM puts
// into the device, what TRK_VERIFY and TRK_READ find there, the scripts
// and waits on the wire, and the wrong or missing device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/sim_pc.h"
#include "stream_image.h"
#include "tarnik.h"
#include "trk_port.h"
#include "wire_record.h"

namespace {

using wire::Execution;

// Row 3, for example, starts at bit 414. Row 44 doesn't follow row 43 directly, as the 20
// architecture bits lie at 6072 to 6091 between them.
int first_bit_of_row(int row) {
  return row < 44 ? 138 * row : 6092;
}

// A random design whose every row carries its own address.
std::vector<std::uint8_t> design_image(std::uint32_t seed) {
  std::vector<std::uint8_t> image = random_image(seed);
  for (int row = 0; row <= 44; ++row) {
    // The six address bits follow the row's 132 cells, lowest bit first: row 5 sets bits 132 and
    // 134 of its row and clears the other four.
    for (int b = 0; b < 6; ++b)
      put_stream_bit(image.data(), first_bit_of_row(row) + 132 + b, ((row >> b) & 1) != 0);
  }
  return image;
}

// Each test starts with a fresh virtual board on port 0x378 and a descriptor that holds the
// design. The tests reach into the board's state directly to prepare faults and to see results,
// without going over the port.
class OperationsTest : public testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    TRK_pins = 0;
    sim::attach(0x378, &board_);
    device_ = TRK_NEW(8, 1, 0, 0x379, 0x378, 1);
    ASSERT_NE(device_, nullptr);
    design_ = design_image(4242);
    std::copy(design_.begin(), design_.end(), device_->stream);
  }
  void TearDown() override {
    TRK_DELETE(device_);
    // TRK_ACTIVE may still point at the descriptor just deleted, so it is cleared for the next
    // test.
    TRK_ACTIVE = nullptr;
    DEBUG_FILE = nullptr;
    sim::reset();
  }

  // Programs the design, quietly, and checks that it went in.
  void program_design() {
    testing::internal::CaptureStdout();
    ASSERT_EQ(TRK_PROGRAM(device_), 1);
    // This call ends the capture; GoogleTest allows only one at a time, and the tests start
    // another one afterwards.
    testing::internal::GetCapturedStdout();
  }

  // Checks the result itself and returns the printed text, so a caller can compare both in one
  // line. With verify_ues 1 the comparison includes row 44.
  std::string verify(std::int16_t verify_ues, std::int16_t expected_result) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(TRK_VERIFY(device_, verify_ues), expected_result);
    return testing::internal::GetCapturedStdout();
  }

  // A cell of the board that changed after programming.
  void flip_cell(int row, int column) {
    // Changes the cell behind the library's back: no port access is made, so it leaves no mark in
    // a wire record.
    board_.state().rows[static_cast<std::size_t>(row)].flip(static_cast<std::size_t>(column));
  }

  sim::TarnikBoard board_;
  TRK_STRUCT* device_ = nullptr;
  std::vector<std::uint8_t> design_;
};

TEST_F(OperationsTest, ProgrammedDesignVerifiesAndReadsBackBitForBit) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(TRK_PROGRAM(device_), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nErased...\nProgramming \nProgramming Complete\n");

  for (int row = 0; row <= 44; ++row) {
    // Only the 132 cells are compared; the address bits in the stream select a row and aren't
    // stored as cells.
    for (int column = 0; column < 132; ++column)
      ASSERT_EQ(board_.state().rows[row][column],
                stream_bit(design_.data(), first_bit_of_row(row) + column))
          << "row " << row << " column " << column;
  }
  for (int k = 0; k < 20; ++k)
    EXPECT_EQ(board_.state().arch[k], stream_bit(design_.data(), 6072 + k)) << k;

  EXPECT_EQ(verify(1, 1), "");

  // Read back into an image whose id byte is 0: the descriptor's id counts.
  TRK_STRUCT* readback = TRK_NEW(8, 1, 0, 0x379, 0x378, 1);
  ASSERT_NE(readback, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(TRK_READ(readback), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(readback->stream[0], 8);
  // 44 * 138 + 20 + 138 = 6230 bits are in use, 0 to 6229. The row addresses are among them, so
  // the image read back must carry those too.
  for (int n = 0; n <= 6229; ++n)
    ASSERT_EQ(stream_bit(readback->stream, n), stream_bit(design_.data(), n)) << "bit " << n;
  for (int n = 6230; n < 6240; ++n)
    EXPECT_FALSE(stream_bit(readback->stream, n)) << "spare bit " << n << " is left alone";

  // What was read verifies against the unchanged device.
  testing::internal::CaptureStdout();
  // The image read back is good enough to serve as a design itself.
  EXPECT_EQ(TRK_VERIFY(readback, 1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  TRK_DELETE(readback);
  EXPECT_EQ(board_.state().violations, 0u);
}

TEST_F(OperationsTest, EachOperationRunsItsInstructionsWithTheirWaits) {
  sim::record(true);
  program_design();
  const std::vector<wire::Write> program_writes = wire::writes_to(0x378);
  // The writes are copied out before the record is cleared, so each list holds one operation only.
  sim::clear_accesses();
  verify(1, 1);
  const std::vector<wire::Write> verify_writes = wire::writes_to(0x378);
  sim::clear_accesses();
  TRK_SECURE();
  const std::vector<wire::Write> secure_writes = wire::writes_to(0x378);
  TRK_STRUCT* readback = TRK_NEW(8, 1, 0, 0x379, 0x378, 1);
  ASSERT_NE(readback, nullptr);
  // Cleared after the new descriptor is made, so the list starts with the read itself. The device
  // is secured by now, which changes the levels read but not the instructions sent.
  sim::clear_accesses();
  TRK_READ(readback);
  const std::vector<wire::Write> read_writes = wire::writes_to(0x378);
  // Moved back to the fixture's descriptor so that no pointer to the deleted one is left.
  TRK_ACTIVE = device_;
  TRK_DELETE(readback);

  struct ScriptCase {
    const char* what;
    const std::vector<wire::Write>& writes;
    const std::vector<Execution>& expected;
    bool id_exchange_first;
  };
  // ScriptCase holds references, so the scripts live in variables that outlast the loop.
  const std::vector<Execution> program = wire::program_script();
  const std::vector<Execution> verification = wire::verify_script();
  const std::vector<Execution> securing = wire::secure_script();
  const std::vector<Execution> reading = wire::read_script();
  const std::vector<std::uint8_t> id_exchange = wire::id_exchange();
  for (const ScriptCase& c : {ScriptCase{"program", program_writes, program, true},
                              ScriptCase{"verify", verify_writes, verification, true},
                              ScriptCase{"secure", secure_writes, securing, false},
                              ScriptCase{"read", read_writes, reading, true}}) {
    SCOPED_TRACE(c.what);
    const std::vector<Execution> found = wire::executions(c.writes);
    EXPECT_EQ(found, c.expected);
    for (const Execution& e : found)
      EXPECT_LT(e.overshoot(), 64u) << e << ": a wait no longer than it needs to be";
    std::vector<std::uint8_t> first;
    // The loop is bounded by both lengths, so a conversation that is too short compares as unequal
    // instead of being read past its end.
    for (std::size_t i = 0; i < c.writes.size() && i < id_exchange.size(); ++i)
      first.push_back(c.writes[i].value);
    // Securing is the one operation here that doesn't begin with the id exchange, and the
    // comparison must then come out false.
    EXPECT_EQ(first == id_exchange, c.id_exchange_first);
  }
  EXPECT_EQ(board_.state().violations, 0u);
}

TEST_F(OperationsTest, SecuringSendsAddress61AfterAnExtraClockLowAndDoesNotClose) {
  program_design();
  verify(1, 1);
  // Recording starts after the programming and the verify, so the list below is the securing
  // alone.
  sim::record(true);
  EXPECT_EQ(TRK_SECURE(), 0);
  std::vector<std::uint8_t> expected = {0, 4, 4, 6, 4, 0, 5, 7, 5, 0};  // open
  // Each bit becomes three writes: the level with the clock low, the same with the clock (value 2)
  // high, and low again. A level 1 gives 1, 3, 1 and a level 0 gives 0, 2, 0.
  const auto instruction = [&expected](std::vector<std::uint8_t> levels) {
    for (const std::uint8_t l : levels)
      expected.insert(expected.end(), {l, static_cast<std::uint8_t>(l | 2), l});
  };
  instruction({0, 1, 0, 0, 0});                   // shift data
  expected.insert(expected.end(), {5, 7, 5, 0});  // to execute
  expected.push_back(0);                          // SCLK low once more
  // Lowest bit first: 1 + 4 + 8 + 16 + 32 = 61.
  instruction({1, 0, 1, 1, 1, 1});                // the address 61
  expected.insert(expected.end(), {5, 7, 5, 0});  // back to shift
  instruction({1, 1, 1, 0, 0});                   // program
  expected.insert(expected.end(), {5, 7, 5, 0});  // to execute
  expected.insert(expected.end(), {0, 2, 0});     // the execute pulse
  expected.insert(expected.end(), {5, 7, 5, 0});  // back to shift: no close
  // The list is compared whole, so a closing sequence after the last return to shift would fail
  // here.
  EXPECT_EQ(wire::values_written_to(0x378), expected);
  EXPECT_TRUE(board_.state().secured);
  EXPECT_EQ(board_.state().violations, 0u);
}

TEST_F(OperationsTest, RowDifferencesAreReportedInRowOrderAndFailTheVerify) {
  // A cell that holds the other level than the design's, and a cell that
  // changed after programming.
  const int stuck_column = 9;
  // The opposite of the design's bit, so the cell is wrong after programming whatever the random
  // design holds there.
  const int level = stream_bit(design_.data(), first_bit_of_row(3) + stuck_column) ? 0 : 1;
  board_.state().stuck.push_back(sim::StuckCell{3, stuck_column, level});
  program_design();
  // Flipped after programming, which would otherwise write the right level again.
  flip_cell(17, 131);
  EXPECT_EQ(verify(1, 0), "Verify Fail: Row 3 \nVerify Fail: Row 17 \n");
}

TEST_F(OperationsTest, Row44IsComparedOnlyWhenAskedFor) {
  program_design();
  // Nothing else differs from the design, so the two results below depend only on whether row 44
  // is compared.
  flip_cell(44, 0);
  EXPECT_EQ(verify(0, 1), "");
  EXPECT_EQ(verify(1, 0), "Verify Fail: Row 44 \n");
}

// A difference in the architecture bits fails the verify as a row's does;
// every one is printed, and the rows are all compared before.
TEST_F(OperationsTest, ArchitectureDifferencesArePrintedAndFailTheVerify) {
  program_design();
  // Without an argument flip inverts all 20 bits, so each one must be reported with the opposite
  // of its expected level.
  board_.state().arch.flip();
  flip_cell(17, 3);
  std::string expected = "Verify Fail: Row 17 \n";
  for (int k = 0; k < 20; ++k) {
    const int e = stream_bit(design_.data(), 6072 + k);
    expected += "Arch verify fail bit " + std::to_string(k) + ", expected " + std::to_string(e) +
                ", found " + std::to_string(1 - e) + "\n";
  }
  EXPECT_EQ(verify(1, 0), expected);

  // Both flips are undone first, which leaves bit 19 as the only difference.
  flip_cell(17, 3);
  board_.state().arch.flip();
  board_.state().arch.flip(19);
  const int e = stream_bit(design_.data(), 6072 + 19);
  EXPECT_EQ(verify(0, 0), "Arch verify fail bit 19, expected " + std::to_string(e) + ", found " +
                              std::to_string(1 - e) + "\n")
      << "one wrong architecture bit fails even without the UES row";
}

TEST_F(OperationsTest, DescriptorsWithoutAStreamImageAreRefusedWithoutAPortAccess) {
  TRK_STRUCT* probe = TRK_NEW(8, 0, 0, 0x379, 0x378, 1);
  ASSERT_NE(probe, nullptr);
  sim::record(true);
  // Set to a known descriptor so that the check below can tell that a refused call didn't replace
  // it.
  TRK_ACTIVE = device_;
  // One descriptor made without a stream image and one null pointer: both must give -1, before the
  // id is asked for.
  for (TRK_STRUCT* refused : {probe, static_cast<TRK_STRUCT*>(nullptr)}) {
    EXPECT_EQ(TRK_PROGRAM(refused), -1);
    EXPECT_EQ(TRK_READ(refused), -1);
    EXPECT_EQ(TRK_VERIFY(refused, 1), -1);
  }
  EXPECT_TRUE(sim::accesses().empty());
  EXPECT_EQ(TRK_ACTIVE, device_);
  EXPECT_EQ(TRK_GET_ID(probe), 8) << "the probe still reads the id";
  TRK_DELETE(probe);
}

TEST_F(OperationsTest, EraseAloneChecksTheIdThenErasesEverythingAndPrintsNothing) {
  program_design();
  // Secured first, so the comparison with a fresh BoardState also proves that erasing lifts the
  // security.
  TRK_SECURE();
  ASSERT_TRUE(board_.state().secured);
  TRK_STRUCT* probe = TRK_NEW(8, 0, 0, 0x379, 0x378, 1);
  ASSERT_NE(probe, nullptr);
  sim::record(true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(TRK_ERASE(probe), 1) << "no stream image is needed";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(board_.state(), sim::BoardState()) << "a blank device, not secured";

  const std::vector<wire::Write> writes = wire::writes_to(0x378);
  const std::vector<std::uint8_t> id_exchange = wire::id_exchange();
  ASSERT_GT(writes.size(), id_exchange.size());
  for (std::size_t i = 0; i < id_exchange.size(); ++i)
    EXPECT_EQ(writes[i].value, id_exchange[i]) << "the id exchange comes first, write " << i;
  const std::vector<Execution> found = wire::executions(writes);
  // A single execution in the whole conversation: the erase isn't followed by any programming.
  EXPECT_EQ(found, (std::vector<Execution>{{3, 1, 110}}));
  EXPECT_EQ(wire::values_written_to(0x378).back(), 0) << "the lines are left low";
  EXPECT_EQ(board_.state().violations, 0u);
  EXPECT_EQ(TRK_ERASE(nullptr), -1);
  TRK_DELETE(probe);
}

TEST_F(OperationsTest, BlankCheckCountsTheCellsThatReadZero) {
  TRK_STRUCT* reader = TRK_NEW(8, 1, 0, 0x379, 0x378, 1);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(TRK_BLANK_CHECK(reader), 0) << "a blank device";

  board_.state().stuck.push_back({12, 7, 0});
  // The architecture bits have a stuck list of their own, with the index and the level.
  board_.state().stuck_arch.push_back({19, 0});
  EXPECT_EQ(TRK_BLANK_CHECK(reader), 2) << "a cell stuck at 0 and an architecture bit";
  // Removed so that the next count depends on the design alone.
  board_.state().stuck.clear();
  board_.state().stuck_arch.clear();

  program_design();
  // The expected count comes from the design: the cells of all 45 rows and the 20 architecture
  // bits, without the row addresses, which aren't cells.
  int zeros = 0;
  for (int row = 0; row <= 44; ++row) {
    for (int column = 0; column < 132; ++column)
      zeros += stream_bit(design_.data(), first_bit_of_row(row) + column) ? 0 : 1;
  }
  for (int k = 0; k < 20; ++k)
    zeros += stream_bit(design_.data(), 6072 + k) ? 0 : 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(TRK_BLANK_CHECK(reader), zeros);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  TRK_SECURE();
  EXPECT_EQ(TRK_BLANK_CHECK(reader), TRK_CELLS) << "a secured device reads every cell 0";
  // 45 rows of 132 cells and 20 architecture bits make 5940 + 20 = 5960.
  EXPECT_EQ(TRK_CELLS, 5960);

  TRK_STRUCT* probe = TRK_NEW(8, 0, 0, 0x379, 0x378, 1);
  EXPECT_EQ(TRK_BLANK_CHECK(probe), -1) << "no stream image to read into";
  EXPECT_EQ(TRK_BLANK_CHECK(nullptr), -1);
  TRK_DELETE(probe);
  TRK_DELETE(reader);
}

// Seen by the exit handler of a death test's child.
struct WrongDeviceCase {
  const char* what;
  std::uint8_t board_id;
  sim::SdoLine sdo;
  // Kept as text for the message; the test converts it to a number to compare it with
  // TRK_FOUND_ID.
  const char* found;
};

// The library's lines, as its console sink is handed them.
std::string console_lines;
// A plain function that appends to a global, since a lambda with captures wouldn't convert to a
// function pointer. Appending keeps a message whole even if it is handed over in pieces.
void keep_console_line(const char* text) {
  console_lines += text;
}

TEST_F(OperationsTest, WrongOrMissingDeviceIsToldAndReturnedAfterTheIdExchange) {
  // Gives the board contents, so an erase or a programming that went on despite the wrong id would
  // show.
  program_design();
  const std::vector<WrongDeviceCase> cases = {
      {"another id", 7, sim::SdoLine::normal, "7"},
      {"SDO stuck high", 8, sim::SdoLine::stuck_high, "255"},
      {"SDO stuck low", 8, sim::SdoLine::stuck_low, "0"},
  };
  struct Operation {
    const char* name;
    std::int16_t (*run)(TRK_STRUCT*);
  };
  const Operation operations[] = {
      {"program", [](TRK_STRUCT* d) { return TRK_PROGRAM(d); }},
      {"verify", [](TRK_STRUCT* d) { return TRK_VERIFY(d, 1); }},
      {"read", [](TRK_STRUCT* d) { return TRK_READ(d); }},
      {"erase", [](TRK_STRUCT* d) { return TRK_ERASE(d); }},
      {"blank check", [](TRK_STRUCT* d) { return TRK_BLANK_CHECK(d); }},
  };
  // The sink is global to the process, so the old one is put back at the end for later tests.
  const TRK_CONSOLE_SINK before_sink = TRK_CONSOLE;
  TRK_CONSOLE = keep_console_line;
  for (const WrongDeviceCase& c : cases) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(c.what) + ", " + op.name);
      board_.state().id = c.board_id;
      board_.state().sdo = c.sdo;
      // Taken after the id and SDO are set, so the comparison shows only what the operation itself
      // changed.
      const sim::BoardState before = board_.state();
      console_lines.clear();
      sim::clear_accesses();
      sim::record(true);
      EXPECT_EQ(op.run(device_), TRK_WRONG_DEVICE);
      sim::record(false);
      // With SDO stuck, the eight id bits all read alike: high gives 255, low gives 0.
      EXPECT_EQ(TRK_FOUND_ID, std::stoi(c.found));
      EXPECT_EQ(console_lines, std::string("Error- expected device id 8, found ") + c.found + "\n");
      EXPECT_EQ(wire::values_written_to(0x378).size(), 36u) << "the id exchange and nothing more";
      EXPECT_TRUE(board_.state() == before) << "the board untouched";
    }
  }
  TRK_CONSOLE = before_sink;
}

}  // namespace
