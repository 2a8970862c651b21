// The device operations' whole conversations with the virtual board, as
// recorded from the library before its reading primitives handed their
// sequences to the platform in one exchange: every data-register write and
// status read on the board's port with its virtual time, the virtual time
// at the end, the pin trace file and standard output. The exchange must
// leave every one of them exactly as it was.
//
// A record is kept as counts and 64-bit FNV-1a digests; when one differs,
// the test writes the new conversation out as text, one access a line, for
// a comparison with a run of an older build.
#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/sim_pc.h"
#include "stream_image.h"
#include "tarnik.h"
#include "trk_port.h"

namespace {

constexpr std::uint16_t kBase = 0x378;
// On a PC parallel port the status register is at the base address plus one.
constexpr std::uint16_t kStatus = 0x379;

// The digest depends on the order of the words as well as on their values, so two accesses that
// change places give another result.
struct Digest {
  std::uint64_t value = 0xcbf29ce484222325ULL;
  // A word is taken as eight bytes, lowest first, whatever the byte order of the machine.
  void add(std::uint64_t word) {
    for (int i = 0; i < 8; ++i) {
      value ^= (word >> (8 * i)) & 0xFF;
      value *= 0x100000001b3ULL;
    }
  }
  // Each character is added as a full word of eight bytes, so the result isn't the usual FNV-1a of
  // the text, and the records rely on that. The cast through unsigned char keeps bytes above 0x7F
  // from being sign-extended. An empty text leaves the start value, which is why "0 bytes" stands
  // next to cbf29ce484222325 in the records.
  void add(const std::string& text) {
    for (const char c : text)
      add(static_cast<std::uint64_t>(static_cast<unsigned char>(c)));
  }
};

// The board, with every access to it counted, digested and kept.
class RecordedBoard : public sim::ParallelDevice {
 public:
  explicit RecordedBoard(sim::TarnikBoard& board) : board_(board) {}

  void data_written(std::uint8_t value, std::uint64_t now) override {
    note('w', value, now);
    board_.data_written(value, now);
  }
  std::uint8_t status(std::uint64_t now) override {
    // The board is asked first because the note needs the level it answers with.
    const std::uint8_t value = board_.status(now);
    note('r', value, now);
    return value;
  }

  long writes = 0;
  long reads = 0;
  Digest digest;
  // Collected in every run but written to a file only when the record differs.
  std::string listing;

 private:
  void note(char kind, std::uint8_t value, std::uint64_t now) {
    (kind == 'w' ? writes : reads) += 1;
    // Kind in the top byte, value in the next, time in the low 48 bits: a write of 04 at time 1
    // becomes 0x7704000000000001. The times must stay below 2 to the 48th to leave the upper
    // fields intact.
    digest.add(static_cast<std::uint64_t>(kind) << 56 | static_cast<std::uint64_t>(value) << 48 |
               now);
    // The longest line has 26 characters, with a time of twenty digits, so 48 bytes hold it.
    char line[48];
    std::snprintf(line, sizeof line, "%c %02x %" PRIu64 "\n", kind, value, now);
    listing += line;
  }

  // Not owned: the board must outlive this wrapper.
  sim::TarnikBoard& board_;
};

// A random design whose every row carries its own address.
std::vector<std::uint8_t> design_image(std::uint32_t seed) {
  return as_read_back(random_image(seed));
}

// Rows 0 to 43 take 138 bits each and end at 44 * 138 = 6072. The 20 architecture bits follow, and
// row 44 starts after them at 6092.
int row_start(int row) {
  return row < 44 ? 138 * row : 6092;
}

struct Scenario {
  const char* name;
  // The board's cells before the run; the descriptor holds `design`.
  std::function<void(sim::BoardState&, const std::vector<std::uint8_t>& design)> board;
  // Whether the run gets a DEBUG_FILE; without one the record expects a trace of 0 bytes.
  bool trace;
  // The operation whose conversation is recorded; its result goes into
  // the record too.
  std::function<long(TRK_STRUCT* device)> run;
  // The complete result line, compared as text; any changed number in it fails the scenario.
  const char* record;
};

// The board holding `design`, as programmed.
void holds(sim::BoardState& state, const std::vector<std::uint8_t>& design) {
  for (int r = 0; r <= 44; ++r) {
    for (int c = 0; c < sim::kBoardColumns; ++c)
      state.rows[r][c] = stream_bit(design.data(), row_start(r) + c);
  }
  for (int k = 0; k < 20; ++k)
    state.arch[k] = stream_bit(design.data(), 6072 + k);
}

// Cells that read the opposite of the design: a comparison that stops at
// each of these columns of these rows.
void differs_at(sim::BoardState& state, const std::vector<std::uint8_t>& design,
                const std::vector<std::pair<int, int>>& cells) {
  // The cells are set to the opposite of the design rather than flipped, so a cell listed twice is
  // still wrong.
  holds(state, design);
  for (const auto& [row, column] : cells)
    state.rows[row][column] = !stream_bit(design.data(), row_start(row) + column);
}

// Leaves the state as constructed, which is an erased, unsecured device.
void blank(sim::BoardState&, const std::vector<std::uint8_t>&) {}

const std::vector<Scenario>& scenarios() {
  // Built at the first call and kept, so the instantiation and the tests see the same list. The
  // test parameter is an index into it, so the order decides which number a scenario has.
  static const std::vector<Scenario> the_scenarios = {
      {"id of a blank device", blank, false, [](TRK_STRUCT* d) { return TRK_GET_ID(d); },
       "result 8; 36 writes, 8 reads, wire 0dc63663c26e68da; end 44; pins 0; "
       "trace 0 bytes cbf29ce484222325; stdout 0 bytes cbf29ce484222325; image 781 bytes "
       "d2860cc7aefbbfc6"},
      {"id with SDO stuck low",
       [](sim::BoardState& s, const std::vector<std::uint8_t>&) {
         // The writes are the same as for a good device; only the eight levels read differ, so the
         // counts stay and the wire digest changes.
         s.sdo = sim::SdoLine::stuck_low;
       },
       false, [](TRK_STRUCT* d) { return TRK_GET_ID(d); },
       "result 0; 36 writes, 8 reads, wire b8183c0aede5029a; end 44; pins 0; "
       "trace 0 bytes cbf29ce484222325; stdout 0 bytes cbf29ce484222325; image 781 bytes "
       "d2860cc7aefbbfc6"},
      {"program, traced", blank, true, [](TRK_STRUCT* d) { return TRK_PROGRAM(d); },
       "result 1; 21022 writes, 8 reads, wire 7d8a916e599c7c83; end 4818498; pins 0; "
       "trace 42044 bytes b288c2ad117e60a2; stdout 45 bytes c02be4fe193f78a6; image 781 bytes "
       "d2860cc7aefbbfc6"},
      {"verify, passing, traced", holds, true, [](TRK_STRUCT* d) { return TRK_VERIFY(d, 1); },
       "result 1; 22863 writes, 6238 reads, wire 05ecce0f7080cb12; end 84163; pins 0; "
       "trace 64416 bytes 0f4d585eaa6a0abd; stdout 0 bytes cbf29ce484222325; image 781 bytes "
       "d2860cc7aefbbfc6"},
      {"verify, failing at several bits, traced",
       [](sim::BoardState& s, const std::vector<std::uint8_t>& design) {
         // A row is read up to its first wrong cell. A full verify reads 8 id bits, 45 rows of 138
         // bits and 20 architecture bits, 6238 in all. These rows save 137, 136, 73, 37, 6 and 135
         // reads, 524 together, which gives the 5714 of the record.
         differs_at(s, design, {{0, 0}, {1, 1}, {7, 64}, {20, 100}, {43, 131}, {44, 2}});
         // Both ends of the architecture bits are wrong, and no reads are saved there: the
         // comparison goes on to the last bit.
         s.arch.flip(0);
         s.arch.flip(19);
       },
       true, [](TRK_STRUCT* d) { return TRK_VERIFY(d, 1); },
       "result 0; 21273 writes, 5714 reads, wire 0d7fae07a68bfb69; end 82049; pins 0; "
       "trace 59646 bytes ccbb881d7a808a1c; stdout 212 bytes 30eb29bd8218d02e; image 781 bytes "
       "d2860cc7aefbbfc6"},
      {"verify without the UES row, failing at its last fuse",
       [](sim::BoardState& s, const std::vector<std::uint8_t>& design) {
         // The cell in row 44 must go unnoticed, since that row isn't asked for. Of the 8 + 44 *
         // 138 + 20 = 6100 reads only the six after column 131 of row 43 are saved, hence 6094.
         differs_at(s, design, {{43, 131}, {44, 0}});
       },
       false, [](TRK_STRUCT* d) { return TRK_VERIFY(d, 0); },
       "result 0; 22338 writes, 6094 reads, wire 4781953065c6c39a; end 82297; pins 0; "
       "trace 0 bytes cbf29ce484222325; stdout 21 bytes f6307212a2e1914d; image 781 bytes "
       "d2860cc7aefbbfc6"},
      {"verify of a secured device, traced",
       [](sim::BoardState& s, const std::vector<std::uint8_t>& design) {
         holds(s, design);
         // A secured device reads 0 in every cell, so each row's comparison stops at the design's
         // first 1, and few reads remain.
         s.secured = true;
       },
       true, [](TRK_STRUCT* d) { return TRK_VERIFY(d, 1); },
       "result 0; 4371 writes, 119 reads, wire 2558e94363b21858; end 59552; pins 0; "
       "trace 8940 bytes 20f1972866015a9c; stdout 1380 bytes 1992fe9c68e83730; image 781 bytes "
       "d2860cc7aefbbfc6"},
      {"read", holds, false, [](TRK_STRUCT* d) { return TRK_READ(d); },
       "result 1; 29567 writes, 6238 reads, wire af35cbcb45651b2b; end 90867; pins 0; "
       "trace 0 bytes cbf29ce484222325; stdout 0 bytes cbf29ce484222325; image 781 bytes "
       "d2860cc7aefbbfc6"},
      {"read of a device with stuck cells",
       [](sim::BoardState& s, const std::vector<std::uint8_t>& design) {
         holds(s, design);
         // Row, column and level of each cell. Reading compares nothing, so the result is still 1
         // and the counts match a clean read; the stuck levels show in the wire digest and in the
         // image digest.
         s.stuck = {{3, 0, 0}, {3, 1, 1}, {44, 131, 0}};
       },
       false, [](TRK_STRUCT* d) { return TRK_READ(d); },
       "result 1; 29567 writes, 6238 reads, wire 41e985f2fde7022b; end 90867; pins 0; "
       "trace 0 bytes cbf29ce484222325; stdout 0 bytes cbf29ce484222325; image 781 bytes "
       "567b12e7eaad18e5"},
      {"secure", holds, true, [](TRK_STRUCT*) { return TRK_SECURE(); },
       "result 0; 78 writes, 0 reads, wire 10dafd00e9982c3b; end 101517; pins 0; "
       "trace 156 bytes c7da98d63a8e9f23; stdout 0 bytes cbf29ce484222325; image 781 bytes "
       "d2860cc7aefbbfc6"},
  };
  return the_scenarios;
}

std::string file_text(std::FILE* file) {
  std::string text;
  // The flush brings buffered output into the file before it is read from the start through the
  // same handle.
  std::fflush(file);
  std::rewind(file);
  // The character is kept as an int so that a byte 0xFF isn't taken for EOF.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text += static_cast<char>(c);
  return text;
}

std::string describe(const char* what, const std::string& text) {
  Digest digest;
  digest.add(text);
  char line[80];
  std::snprintf(line, sizeof line, "%s %zu bytes %016" PRIx64, what, text.size(), digest.value);
  return line;
}

class OperationRecordTest : public testing::TestWithParam<std::size_t> {
 protected:
  // Runs even when an ASSERT ended the test early. The library's variables are global, so without
  // this the next scenario would start with this one's trace file, device or pin levels.
  void TearDown() override {
    DEBUG_FILE = nullptr;
    TRK_ACTIVE = nullptr;
    TRK_pins = 0;
    sim::reset();
  }
};

TEST_P(OperationRecordTest, ConversationIsTheRecordedOne) {
  const Scenario& scenario = scenarios()[GetParam()];
  SCOPED_TRACE(scenario.name);
  sim::reset();
  TRK_pins = 0;
  // One seed for all scenarios, so the image digest is the same in each record whose operation
  // leaves the design as it was.
  const std::vector<std::uint8_t> design = design_image(2024);
  sim::BoardState state;
  // The state is prepared before the board is built from it, and no port access is needed, so
  // nothing of the setup enters the record.
  scenario.board(state, design);
  sim::TarnikBoard board(state);
  RecordedBoard recorded(board);
  sim::attach(kBase, &recorded);
  TRK_STRUCT* device = TRK_NEW(8, 1, 0, kStatus, kBase, 1);
  ASSERT_NE(device, nullptr);
  std::copy(design.begin(), design.end(), device->stream);
  // The operations that leave TRK_ACTIVE alone need it set, as trk_prog has.
  TRK_ACTIVE = device;
  std::FILE* trace = scenario.trace ? std::tmpfile() : nullptr;
  DEBUG_FILE = trace;
  // The end time is counted from here, so the setup before it doesn't matter.
  const std::uint64_t start = sim::now();

  testing::internal::CaptureStdout();
  const long result = scenario.run(device);
  const std::string out = testing::internal::GetCapturedStdout();
  // Read while the file is open: a tmpfile is deleted when it is closed.
  const std::string trace_text = trace != nullptr ? file_text(trace) : "";
  DEBUG_FILE = nullptr;
  if (trace != nullptr)
    std::fclose(trace);
  // Copied before TRK_DELETE, because the stream belongs to the descriptor. It holds 781 bytes,
  // the id and the design.
  const std::string image(device->stream, device->stream + 781);
  TRK_DELETE(device);

  char head[160];
  std::snprintf(
      head, sizeof head,
      "result %ld; %ld writes, %ld reads, wire %016" PRIx64 "; end %" PRIu64 "; pins %x; ", result,
      recorded.writes, recorded.reads, recorded.digest.value, sim::now() - start, TRK_pins);
  const std::string record = head + describe("trace", trace_text) + "; " + describe("stdout", out) +
                             "; " + describe("image", image);
  if (record != scenario.record) {
    // The index in the name keeps the listings of several failing scenarios apart.
    const std::string path =
        testing::TempDir() + "operation_record_" + std::to_string(GetParam()) + ".txt";
    std::ofstream(path) << recorded.listing;
    ADD_FAILURE() << "the conversation differs from the recorded one; this run's is in " << path
                  << "\n  record: \"" << record << "\"";
  }
}

// GoogleTest accepts only letters, digits and underscores here and needs the names to be unique.
// "verify, passing, traced" becomes verify_passing_traced: blanks turn into underscores and commas
// are dropped.
std::string scenario_name(const testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  for (const char* c = scenarios()[info.param].name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)))
      name += *c;
    else if (*c == ' ')
      name += '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, OperationRecordTest,
                         testing::Range<std::size_t>(0, scenarios().size()), scenario_name);

}  // namespace
