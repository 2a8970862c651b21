// A whole virtual-board program from one input: a board file and a stream
// file (split at the first NUL byte: the board text before it, the stream
// file's bytes after it). The stream file is loaded through the programs'
// own path, the board session is opened as the first port access opens
// it, the device is programmed, verified, secured when the stream file's
// spare last byte asks for it and verify passed, and read back; then the
// session ends with the write-back, and the board file must load again.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "sim/board_file.h"
#include "sim/board_session.h"
#include "sim/sim_pc.h"
#include "stream_file.h"
#include "tarnik.h"

namespace {

// The board file's messages are printed as one line.
void check_one_line(const std::string& line) {
  if (line.empty())
    fuzz_fail("a refusal without a message");
  check_printable_line(line, "unprintable character in a board message");
}

// A board on which programming must succeed: nothing stuck, a device that
// answers, work no longer than the waits, and an image whose every row
// address is right (the device writes the row that the address names).
bool clean_run_expected(const sim::BoardState& board, const TRK_STRUCT* dev) {
  const sim::BoardState blank;
  if (!board.stuck.empty() || !board.stuck_arch.empty() || board.sdo != sim::SdoLine::normal ||
      board.id != TRK_DEVICE_ID || board.port != 0x378)
    return false;
  for (int work = 0; work < 3; ++work) {
    if (board.busy_us[work] > blank.busy_us[work])
      return false;
  }
  for (int bit = 0; bit <= TRK_LAST_STREAM_BIT; ++bit) {
    const int address = row_address_bit_value(bit);
    if (address >= 0 && stream_bit(dev->stream, bit) != (address == 1))
      return false;
  }
  return true;
}

bool same_rows(const TRK_STRUCT* a, const TRK_STRUCT* b) {
  for (int bit = 0; bit <= TRK_LAST_STREAM_BIT; ++bit) {
    if (bit >= TRK_FIRST_ARCH && bit < TRK_FIRST_ARCH + TRK_ARCH_LEN)
      continue;  // the read-back tool's image has them too, but verify reports them apart
    if (stream_bit(a->stream, bit) != stream_bit(b->stream, bit))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_begin_input(1);  // the stream file's descriptor; the read-back's comes later
  // The quick calibration finds a channel in mode 2; the waits of a
  // programming run are only right when the channel really is in it.
  sim::set_timer_mode(2);
  const auto* end = data + size;
  const auto* nul = std::find(data, end, 0);
  const std::string board_text(reinterpret_cast<const char*>(data),
                               static_cast<std::size_t>(nul - data));
  const std::uint8_t* stream = nul == end ? end : nul + 1;
  const std::size_t stream_size = static_cast<std::size_t>(end - stream);

  const FuzzInTempDir in_temp_dir;
  fuzz_write_temp_file(sim::kBoardFileName, data, board_text.size());
  if (board_text.empty())
    std::remove(sim::kBoardFileName);  // no board file: a blank device
  const std::string isp = fuzz_write_temp_file("f.isp", stream, stream_size);
  TRK_STRUCT* device = load_stream_file(isp.c_str(), 0x379, 0x378);
  if (device == nullptr)
    return 0;
  const bool secure = stream_size >= static_cast<std::size_t>(TRK_STREAM_BYTES) &&
                      (stream[TRK_STREAM_BYTES - 1] & 1) != 0;

  std::string line;
  if (!sim::start_board_session(line)) {
    check_one_line(line);
    if (fuzz_read_file(sim::kBoardFileName) != board_text)
      fuzz_fail("a refused board file was changed");
    TRK_DELETE(device);
    return 0;
  }
  sim::BoardState board;
  sim::BoardFileError error;
  if (!sim::parse_board_file(board_text, board, error))
    fuzz_fail("the session took a board file the parser refuses");
  const bool clean = clean_run_expected(board, device);

  // The library ends the program on a device id other than the image's;
  // like trk_read, look first. On a clean board the run is the one every
  // user makes: programmed, verified, secured when asked, read back.
  bool secured = false;
  if (TRK_GET_ID(device) == TRK_DEVICE_ID) {
    const std::int16_t programmed = TRK_PROGRAM(device);
    const std::int16_t verified = TRK_VERIFY(device, 1);
    if (clean && (programmed != 1 || verified == 0))
      fuzz_fail("a clean board did not program and verify");
    if (programmed == 1 && verified != 0 && secure) {
      TRK_SECURE();
      secured = true;
    }
    fuzz_quick_calibrations(1);
    TRK_STRUCT* back = TRK_NEW(TRK_DEVICE_ID, 1, 0, 0x379, 0x378, 1);
    if (back == nullptr)
      fuzz_fail("no descriptor for the read-back");
    TRK_READ(back);
    if (clean && secured && !image_has_no_design(back))
      fuzz_fail("a secured device read a design");
    if (clean && !secured && !same_rows(device, back))
      fuzz_fail("a clean board read back other rows than were programmed");
    TRK_DELETE(back);
  } else if (clean) {
    fuzz_fail("a clean board did not answer with its id");
  }
  TRK_DELETE(device);

  if (!sim::end_board_session(line))
    fuzz_fail(("the write-back failed: " + line).c_str());
  sim::BoardState left;
  if (sim::load_board_file(sim::kBoardFileName, left, error) != sim::BoardFileLoad::loaded)
    fuzz_fail("the written board file does not load, line", error.line);
  if (clean && left.secured != secured)
    fuzz_fail("the board's security fuse is not what the run left", left.secured);
  if (fuzz_temporary_left(sim::kBoardFileName))
    fuzz_fail("a temporary file was left beside the board file");
  return 0;
}
