// The serial protocol primitives, write for write, as the virtual PC
// records them: sequences, sample points, bit orders and trace lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/sim_pc.h"
#include "stream_image.h"
#include "tarnik.h"
#include "trk_port.h"
#include "wire_record.h"

namespace {

using Values = std::vector<std::uint8_t>;

// The status register sits one above the data register, as on a PC parallel port. writes() and
// access_pattern() filter on these two ports, so an access to another port would not show up in
// them.
constexpr std::uint16_t kData = 0x278;
constexpr std::uint16_t kStatus = 0x279;

// Where each row starts in the buffer, by the stream image's layout.
int first_bit_of_row(int row) {
  // Rows 0 to 43 fill bits 0 to 6071 and the 20 architecture bits take 6072 to 6091, so row 44
  // starts at 6092 and not at 138 * 44 = 6072.
  return row < 44 ? 138 * row : 6092;
}

// The library keeps its active device, its line levels and its trace file in globals, so the
// fixture sets them up and clears them around each test to keep one test's state out of the next.
class ProtocolTest : public testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    device_.outport = kData;
    device_.inport = kStatus;
    TRK_ACTIVE = &device_;
    TRK_pins = 0;
    image_ = random_image(77);
    sim::record(true);
  }
  void TearDown() override {
    // The library must let go of the trace file before it is closed, or DEBUG_FILE would point at
    // a dead stream.
    DEBUG_FILE = nullptr;
    if (trace_ != nullptr)
      std::fclose(trace_);
    TRK_ACTIVE = nullptr;
    TRK_pins = 0;
    sim::reset();
  }

  // The image has one byte ahead of the buffer. The primitives get the address behind that byte,
  // while stream_bit() takes the whole image; both count the same bit n.
  std::uint8_t* buffer() { return image_.data() + 1; }
  bool bit(int n) const { return stream_bit(image_.data(), n); }

  Values writes() const { return wire::values_written_to(kData); }

  // The status register answers SDO with these levels, one per read.
  void answer_sdo(std::vector<int> levels) {
    // The answer function outlives this call and may be copied, so the queue is shared and kept
    // alive by the lambda. A read beyond the last level fails the test; levels left over are not
    // noticed here, so tests that care check the access pattern or the writes.
    auto queue = std::make_shared<std::deque<int>>(levels.begin(), levels.end());
    sim::set_status_answer([queue](std::uint16_t port) -> std::uint8_t {
      EXPECT_EQ(port, kStatus);
      if (queue->empty()) {
        ADD_FAILURE() << "SDO sampled more often than expected";
        return 0;
      }
      const int level = queue->front();
      queue->pop_front();
      // SDO is bit 6 of the status register.
      return level != 0 ? 0x40 : 0x00;
    });
  }

  // The reads and writes in order: 'r' a status read, 'w' a data write.
  std::string access_pattern() const {
    std::string pattern;
    for (const sim::PortAccess& a : sim::accesses()) {
      if (a.kind == sim::Access::read && a.port == kStatus)
        pattern += 'r';
      else if (a.kind == sim::Access::write && a.port == kData)
        pattern += 'w';
    }
    return pattern;
  }

  void open_trace() {
    trace_ = std::tmpfile();
    ASSERT_NE(trace_, nullptr);
    DEBUG_FILE = trace_;
  }
  std::string trace_text() const {
    // What the library wrote may still sit in the stream's buffer, so it is flushed before reading
    // from the start. Reading leaves the position at the end, so a test that reuses the file has
    // to empty and rewind it.
    std::fflush(trace_);
    std::rewind(trace_);
    std::string text;
    for (int c; (c = std::fgetc(trace_)) != EOF;)
      text.push_back(static_cast<char>(c));
    return text;
  }

  TRK_STRUCT device_{};
  std::vector<std::uint8_t> image_;
  std::FILE* trace_ = nullptr;
};

// Three writes a bit with MODE low: SDI set, SCLK up, SCLK down.
Values shifted(const std::vector<int>& levels) {
  // Level 1 gives 1, 3, 1 and level 0 gives 0, 2, 0: SDI is bit 0, SCLK bit 1, and SDI holds its
  // level through the whole pulse.
  Values values;
  for (const int level : levels) {
    const auto sdi = static_cast<std::uint8_t>(level);
    values.insert(values.end(), {sdi, static_cast<std::uint8_t>(sdi | 2), sdi});
  }
  return values;
}

std::vector<int> repeat(int level, int count) {
  return std::vector<int>(static_cast<std::size_t>(count), level);
}

// lines_before goes into TRK_pins, because the primitives change single lines on top of the levels
// remembered there. With SDI high before, going idle starts with 5 (MODE and the old SDI) instead
// of 4.
struct SequenceCase {
  const char* what;
  std::uint8_t lines_before;
  std::function<void()> primitive;
  Values writes;
};

TEST_F(ProtocolTest, StateChangesAndInstructionsWriteTheirSequences) {
  // Instructions and addresses go out low bit first: 20 is 10100 and is sent as 0, 0, 1, 0, 1;
  // address 44 is 101100 and is sent as 0, 0, 1, 1, 0, 1. In 34, which is 100010, the sixth bit is
  // dropped, leaving 0, 1, 0, 0, 0.
  const std::vector<SequenceCase> cases = {
      {"idle from all low", 0, [] { TRK_GOTO_IDLE(); }, {4, 4, 6, 4, 0}},
      {"idle lowers a high SDI first", 1, [] { TRK_GOTO_IDLE(); }, {5, 4, 6, 4, 0}},
      {"state change", 0, [] { TRK_CHANGE_STATE(); }, {5, 7, 5, 0}},
      {"execute pulse with SDI high before", 1, [] { TRK_EXECUTE_COMMAND(); }, {0, 2, 0}},
      {"shift arch instruction", 0, [] { TRK_SHIFT_COMMAND(20); }, shifted({0, 0, 1, 0, 1})},
      {"only five bits count", 0, [] { TRK_SHIFT_COMMAND(34); }, shifted({0, 1, 0, 0, 0})},
      {"load instruction", 0, [] { TRK_SHIFT_COMMAND(10); }, shifted({0, 1, 0, 1, 0})},
      {"address 44", 0, [] { TRK_SHIFT_ADDRESS(44); }, shifted({0, 0, 1, 1, 0, 1})},
      {"address 0", 0, [] { TRK_SHIFT_ADDRESS(0); }, shifted(repeat(0, 6))},
      {"no ones", 0, [] { EXPECT_EQ(TRK_CLOCK_ONES(0), 0); }, {}},
      {"negative count of ones", 0, [] { EXPECT_EQ(TRK_CLOCK_ONES(-3), 0); }, {}},
      {"a row of ones", 0, [] { EXPECT_EQ(TRK_CLOCK_ONES(138), 0); }, shifted(repeat(1, 138))},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::clear_accesses();
    TRK_pins = c.lines_before;
    c.primitive();
    EXPECT_EQ(writes(), c.writes);
    EXPECT_EQ(access_pattern().find('r'), std::string::npos) << "nothing is sampled";
  }
}

TEST_F(ProtocolTest, ShiftingARowSendsItsBitsFromItsFirstBufferBit) {
  // Row 44 starts behind the architecture bits, at byte 761 under 0x08.
  for (const int row : {0, 1, 17, 43, 44}) {
    SCOPED_TRACE(row);
    // TRK_pins is not reset between rows, so each row must also come out right from the SDI level
    // the previous row left. Row 1 starts at bit 138, two bits into byte 17, so the rows cover
    // starts off a byte boundary as well.
    sim::clear_accesses();
    TRK_SHIFT_DATA(buffer(), static_cast<std::int16_t>(row));
    std::vector<int> expected;
    for (int n = first_bit_of_row(row); n < first_bit_of_row(row) + 138; ++n)
      expected.push_back(bit(n));
    EXPECT_EQ(writes(), shifted(expected));
  }
}

TEST_F(ProtocolTest, ShiftingTheArchitectureSendsBits6072To6091) {
  std::vector<int> expected;
  for (int n = 6072; n < 6092; ++n)
    expected.push_back(bit(n));
  TRK_SHIFT_ARCH(buffer());
  EXPECT_EQ(writes(), shifted(expected));
}

TEST_F(ProtocolTest, IdExchangeIs36WritesAndReadsTheIdLowBitFirst) {
  // With no device active beforehand, the check below shows that TRK_GET_ID itself makes its
  // argument the active one.
  TRK_ACTIVE = nullptr;
  answer_sdo({0, 0, 0, 1, 0, 0, 0, 0});
  EXPECT_EQ(TRK_GET_ID(&device_), 8);
  EXPECT_EQ(TRK_ACTIVE, &device_);
  // One write of 0, then the five writes of going idle, twice over: 11 writes. Eight pulses of
  // three and a closing 0 bring the total to 36.
  Values expected = {0, 4, 4, 6, 4, 0, 4, 4, 6, 4, 0};
  std::string pattern = "wwwwwwwwwww";
  for (int i = 0; i < 8; ++i) {
    expected.insert(expected.end(), {0, 2, 0});
    pattern += "rwww";
  }
  expected.push_back(0);
  pattern += "w";
  EXPECT_EQ(writes(), expected);
  EXPECT_EQ(access_pattern(), pattern) << "each id bit is sampled before its pulse";
}

TEST_F(ProtocolTest, IdOfAConstantLineAndOfNoDescriptor) {
  // Eight ones must come back as a positive 255, which keeps a line stuck high distinct from the
  // -1 for a missing descriptor.
  sim::set_status_answer([](std::uint16_t) -> std::uint8_t { return 0xFF; });
  EXPECT_EQ(TRK_GET_ID(&device_), 255);
  sim::set_status_answer([](std::uint16_t) -> std::uint8_t { return 0xBF; });
  EXPECT_EQ(TRK_GET_ID(&device_), 0) << "only bit 6 counts";

  sim::clear_accesses();
  TRK_STRUCT other{};
  // Another device is made active so that a change of TRK_ACTIVE by the failing call would show.
  TRK_ACTIVE = &other;
  EXPECT_EQ(TRK_GET_ID(nullptr), -1);
  EXPECT_TRUE(sim::accesses().empty());
  EXPECT_EQ(TRK_ACTIVE, &other);
}

TEST_F(ProtocolTest, CaptureSamplesEachBitBeforeShiftingAOneBehindIt) {
  for (const int row : {5, 44}) {
    SCOPED_TRACE(row);
    sim::clear_accesses();
    std::mt19937 random(static_cast<std::uint32_t>(row));
    std::vector<int> levels;
    for (int i = 0; i < 138; ++i)
      levels.push_back(static_cast<int>(random() & 1));
    answer_sdo(levels);
    // The fill mixes ones and zeros, so a stray write outside the row shows whether it sets or
    // clears bits. The size is the leading byte plus 780 buffer bytes, the 6240 bits checked
    // below, including the ten behind row 44.
    std::vector<std::uint8_t> before(781, 0xA5);
    image_ = before;
    // The previous row leaves SDI high. Without this reset the second row's first write would be
    // 1, not the 0 expected below.
    TRK_pins = 0;
    TRK_STORE_DATA(buffer(), static_cast<std::int16_t>(row));

    const int first = first_bit_of_row(row);
    for (int n = 0; n < 6240; ++n) {
      const bool inside = n >= first && n < first + 138;
      ASSERT_EQ(bit(n), inside ? levels[n - first] != 0 : stream_bit(before.data(), n))
          << "buffer bit " << n;
    }
    // Each bit takes four writes: the lines as they stand, SDI high, SCLK up, SCLK down. Only the
    // first bit finds SDI low; the later ones start from 1.
    Values expected = {0, 1, 3, 1};
    for (int i = 1; i < 138; ++i)
      expected.insert(expected.end(), {1, 1, 3, 1});
    EXPECT_EQ(writes(), expected);
    std::string pattern;
    for (int i = 0; i < 138; ++i)
      pattern += "rwwww";
    EXPECT_EQ(access_pattern(), pattern);
  }
}

TEST_F(ProtocolTest, CapturedRowShiftsBackAsTheLevelsRead) {
  std::vector<int> levels;
  for (int i = 0; i < 138; ++i)
    levels.push_back((i * 7) % 3 == 0);
  answer_sdo(levels);
  TRK_STORE_DATA(buffer(), 44);
  sim::clear_accesses();
  TRK_SHIFT_DATA(buffer(), 44);
  EXPECT_EQ(wire::clocked_sdi(writes()), levels);
}

TEST_F(ProtocolTest, CapturingTheArchitectureLeavesRow44Alone) {
  std::vector<int> levels;
  for (int k = 0; k < 20; ++k)
    levels.push_back(k % 3 == 0);
  answer_sdo(levels);
  // The architecture ends in the middle of buffer byte 761, whose lower four bits are the start of
  // row 44. A capture that stored whole bytes would overwrite them, and the fill makes that
  // visible.
  std::vector<std::uint8_t> before(781, 0x5A);
  image_ = before;
  EXPECT_EQ(TRK_STORE_ARCH(buffer()), 1);
  for (int n = 0; n < 6240; ++n) {
    const bool inside = n >= 6072 && n < 6092;
    ASSERT_EQ(bit(n), inside ? levels[n - 6072] != 0 : stream_bit(before.data(), n)) << n;
  }
  // Zeros are shifted in behind the architecture bits, in three writes a bit, unlike a row capture
  // with its ones and four writes.
  EXPECT_EQ(writes(), shifted(repeat(0, 20)));
}

TEST_F(ProtocolTest, MatchingComparisonTracesEachBitAheadOfItsPinLines) {
  open_trace();
  const int row = 44;
  std::vector<int> levels;
  std::string expected_trace;
  for (int n = first_bit_of_row(row); n < first_bit_of_row(row) + 138; ++n) {
    levels.push_back(bit(n));
    // The first line stands for the sampled SDO, 90 for high and 80 for low; the other three are
    // the line levels written for the pulse.
    expected_trace += bit(n) ? "90\n0\n2\n0\n" : "80\n0\n2\n0\n";
  }
  answer_sdo(levels);
  EXPECT_EQ(TRK_COMPARE_DATA(buffer(), row), 1);
  EXPECT_EQ(writes(), shifted(repeat(0, 138)));
  EXPECT_EQ(trace_text(), expected_trace);
}

TEST_F(ProtocolTest, ComparisonStopsAtTheFirstDifference) {
  open_trace();
  const int row = 3;
  const int first = first_bit_of_row(row);
  // The first bit, one in the middle and the last bit of the row.
  for (const int differing : {0, 5, 137}) {
    SCOPED_TRACE(differing);
    sim::clear_accesses();
    // Text still buffered from the previous case has to reach the file before it is cut to
    // nothing, or it would turn up in this case's trace. The rewind makes the next trace start at
    // offset 0.
    std::fflush(trace_);
    ASSERT_EQ(ftruncate(fileno(trace_), 0), 0);
    std::rewind(trace_);
    std::vector<int> levels;
    std::string expected_trace;
    for (int i = 0; i < differing; ++i) {
      levels.push_back(bit(first + i));
      expected_trace += bit(first + i) ? "90\n0\n2\n0\n" : "80\n0\n2\n0\n";
    }
    // This is the last level queued, so a comparison that went on past the difference would also
    // fail in answer_sdo(). The differing bit adds no trace line.
    levels.push_back(!bit(first + differing));
    answer_sdo(levels);
    EXPECT_EQ(TRK_COMPARE_DATA(buffer(), row), 0);
    EXPECT_EQ(writes(), shifted(repeat(0, differing))) << "the differing bit gets no pulse";
    EXPECT_EQ(trace_text(), expected_trace);
    std::string pattern;
    for (int i = 0; i < differing; ++i)
      pattern += "rwww";
    EXPECT_EQ(access_pattern(), pattern + "r");
  }
}

// Every bit is clocked, traced and, when wrong, reported, however many are
// wrong; any wrong bit, the last one too, fails the comparison.
TEST_F(ProtocolTest, ArchitectureVerifyReportsEveryWrongBitAndFailsOnAny) {
  struct Case {
    const char* what;
    std::vector<int> wrong;  // the bits SDO shows inverted
  } const cases[] = {
      {"all right", {}},
      {"only the last bit wrong", {19}},
      {"bits 0 and 7 wrong", {0, 7}},
      {"all wrong", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
  };
  open_trace();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::clear_accesses();
    std::fflush(trace_);
    ASSERT_EQ(ftruncate(fileno(trace_), 0), 0);
    std::rewind(trace_);
    TRK_pins = 0;
    std::string expected_out;
    std::string expected_trace;
    std::vector<int> levels;
    for (int k = 0; k < 20; ++k) {
      // Bit numbers in the report count from the architecture's first bit, not from the buffer's:
      // k = 7 is buffer bit 6079.
      const int e = bit(6072 + k);
      const bool wrong = std::find(c.wrong.begin(), c.wrong.end(), k) != c.wrong.end();
      levels.push_back(wrong ? !e : e);
      if (wrong) {
        expected_out += "Arch verify fail bit " + std::to_string(k) + ", expected " +
                        std::to_string(e) + ", found " + std::to_string(!e) + "\n";
      }
      // The trace follows the expected bit, not the level read: where a 1 is expected and SDO is
      // low, the line is still 90.
      expected_trace += e ? "90\n0\n2\n0\n" : "80\n0\n2\n0\n";
    }
    answer_sdo(levels);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TRK_VERIFY_ARCH(buffer()), c.wrong.empty() ? 1 : 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected_out);
    EXPECT_EQ(writes().size(), 60u) << "every bit is clocked";
    EXPECT_EQ(trace_text(), expected_trace) << "a wrong bit is traced like a right one";
  }
}

// The report is a regular expression, so the parentheses of the asserted condition are escaped and
// its uneven spacing is matched as it stands.
struct ContractCase {
  const char* what;
  std::function<void(std::uint8_t*)> call;
  const char* report;
};

TEST_F(ProtocolTest, RowsAndAddressesOutsideTheDeviceStopTheProgramBeforeAnyWrite) {
  // The valid range is 0 to 44, so -1 and 45 are the nearest values outside it. Each call runs in
  // a child process, which leaves this process's DEBUG_FILE as it was.
  const std::vector<ContractCase> cases = {
      {"address 45", [](std::uint8_t*) { TRK_SHIFT_ADDRESS(45); }, "address <= 44"},
      {"shift row -1", [](std::uint8_t* b) { TRK_SHIFT_DATA(b, -1); },
       "\\( row >=0\\) && \\(row <=44\\)"},
      {"shift row 45", [](std::uint8_t* b) { TRK_SHIFT_DATA(b, 45); },
       "\\( row >=0\\) && \\(row <=44\\)"},
      {"capture row -1", [](std::uint8_t* b) { TRK_STORE_DATA(b, -1); },
       "\\(row >= 0\\) && \\( row <= 44 \\)"},
      {"capture row 45", [](std::uint8_t* b) { TRK_STORE_DATA(b, 45); },
       "\\(row >= 0\\) && \\( row <= 44 \\)"},
      {"compare row -1", [](std::uint8_t* b) { TRK_COMPARE_DATA(b, -1); },
       "\\(row >=0\\) && \\(row <=44\\)"},
      {"compare row 45", [](std::uint8_t* b) { TRK_COMPARE_DATA(b, 45); },
       "\\(row >=0\\) && \\(row <=44\\)"},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The pin trace on the error stream would show any write ahead of the
    // report.
    EXPECT_EXIT(
        {
          DEBUG_FILE = stderr;
          c.call(buffer());
        },
        testing::ExitedWithCode(3),
        std::string("^Assertion failed: ") + c.report +
            ", file isptrk_protocol.cpp, line [0-9]+\n$");
  }
}

}  // namespace
