// The port driver: line shadow, register writes, SDO and the pin trace.
#include "trk_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/sim_pc.h"
#include "tarnik.h"

namespace {

using sim::Access;
using sim::PortAccess;

// The fixture makes its own descriptor the active one, because the driver takes its ports from
// TRK_ACTIVE. The trace file is opened for each test, but the driver sees it only while a test
// points DEBUG_FILE at it.
class PortDriverTest : public testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    device_ = TRK_STRUCT{};
    device_.outport = 0x278;
    device_.inport = 0x279;
    TRK_ACTIVE = &device_;
    trace_ = std::tmpfile();
    ASSERT_NE(trace_, nullptr);
  }
  // Both globals are cleared before the file is closed and the fixture goes, so neither is left
  // pointing at something that has ended.
  void TearDown() override {
    DEBUG_FILE = nullptr;
    TRK_ACTIVE = nullptr;
    std::fclose(trace_);
    sim::reset();
  }

  // Returns the written values in order and skips other kinds of access. A write to a wrong port
  // is reported, but its value stays in the list.
  std::vector<std::uint8_t> data_writes() const {
    std::vector<std::uint8_t> values;
    for (const PortAccess& a : sim::accesses()) {
      if (a.kind == Access::write) {
        EXPECT_EQ(a.port, 0x278) << "every write goes to the active descriptor's outport";
        values.push_back(a.value);
      }
    }
    return values;
  }

  // The flush and rewind come first because the trace was written through this same stream, which
  // then stands at its end.
  std::string trace_text() const {
    std::fflush(trace_);
    std::rewind(trace_);
    std::string text;
    int c;
    while ((c = std::fgetc(trace_)) != EOF)
      text.push_back(static_cast<char>(c));
    return text;
  }

  TRK_STRUCT device_{};
  std::FILE* trace_ = nullptr;
};

struct SetpinCall {
  std::uint8_t pins;
  std::uint8_t value;
};

// An empty `calls` stands for one TRK_ENABLE instead of a series of TRK_SETPIN calls.
struct SetpinCase {
  const char* what;
  std::uint8_t shadow_before;
  std::vector<SetpinCall> calls;
  std::vector<std::uint8_t> writes;
  const char* trace;
};

// A non-zero value sets the mask's bits in the shadow and zero clears them: from 5, {2, 1} gives 7
// and {2, 0} gives 5 again. Each result goes out whole, and to the trace as a decimal line.
TEST_F(PortDriverTest, SetpinWritesTheWholeShadowAndTracesIt) {
  const std::vector<SetpinCase> cases = {
      {"raise MODE and SDI together", 0, {{5, 1}}, {0x05}, "5\n"},
      {"a clock pulse from 5", 5, {{2, 1}, {2, 0}}, {7, 5}, "7\n5\n"},
      {"lowering a low line still writes", 3, {{4, 0}}, {3}, "3\n"},
      {"any non-zero value raises", 0, {{1, 0x80}}, {1}, "1\n"},
      {"enable from all high", 7, {}, {0}, "0\n"},
  };
  for (const SetpinCase& c : cases) {
    sim::clear_accesses();
    // Truncating alone would leave the position where the last case ended, and the next trace
    // would start after a gap of zero bytes.
    std::rewind(trace_);
    ASSERT_EQ(ftruncate(fileno(trace_), 0), 0);
    TRK_pins = c.shadow_before;
    DEBUG_FILE = trace_;
    sim::record(true);
    if (c.calls.empty()) {
      TRK_ENABLE();
    } else {
      for (const SetpinCall& call : c.calls)
        TRK_SETPIN(call.pins, call.value);
    }
    sim::record(false);
    DEBUG_FILE = nullptr;
    EXPECT_EQ(data_writes(), c.writes) << c.what;
    EXPECT_EQ(trace_text(), c.trace) << c.what;
  }
}

// The shadows 6 and 3 between them have all three low bits set, so a line that kept its old level
// would show in the writes.
TEST_F(PortDriverTest, EnableAndDisableWriteZeroWhateverTheShadowHeld) {
  sim::record(true);
  TRK_pins = 6;
  TRK_ENABLE();
  TRK_pins = 3;
  TRK_DISABLE();
  EXPECT_EQ(data_writes(), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(TRK_pins, 0);
}

TEST_F(PortDriverTest, WithoutTraceFileTheWritesAreTheSame) {
  TRK_pins = 0;
  sim::record(true);
  TRK_SETPIN(5, 1);
  TRK_SETPIN(2, 1);
  TRK_SETPIN(2, 0);
  EXPECT_EQ(data_writes(), (std::vector<std::uint8_t>{5, 7, 5}));
  EXPECT_EQ(trace_text(), "");
}

// 0xBF has every bit but six set and 0x40 has only that one, so neither an inverted nor a
// neighbouring bit would pass.
TEST_F(PortDriverTest, SdoIsStatusBitSixAsRead) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0x40, 1}, {0x7F, 1}, {0xFF, 1},
                                                         {0xBF, 0}, {0x00, 0}, {0x80, 0}};
  for (const auto& [status, expected] : cases) {
    // The init-capture copies `status`, since a lambda can't capture a structured binding directly
    // in C++17.
    sim::set_status_answer([status = status](std::uint16_t port) {
      EXPECT_EQ(port, 0x279);
      return status;
    });
    EXPECT_EQ(TRK_SDO(), expected) << "status 0x" << std::hex << int{status};
  }
}

// No status answer is installed here, so this relies on the reset in SetUp having dropped one from
// an earlier test.
TEST_F(PortDriverTest, EmptyPortReadsSdoHigh) {
  EXPECT_EQ(TRK_SDO(), 1);
}

}  // namespace
