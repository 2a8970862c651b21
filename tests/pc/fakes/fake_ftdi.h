// A fake FTDI chip in synchronous bitbang mode, in place of libftdi1's
// calls: each byte written sets the pins and leaves a reply, the pins as
// they were just before that byte; replies wait in a buffer of
// kFtdiReplyRoom bytes, and a write that would overfill it is refused. A
// virtual TARNIK hangs on the pins (wired as `wiring` says), on the real
// clock. A read that finds replies can be made to take a modelled USB
// round trip.
#ifndef TARNIK_TESTS_FAKE_FTDI_H
#define TARNIK_TESTS_FAKE_FTDI_H

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/ftdi/ftdi_port.h"
#include "pc/ports/port_choice_keys.h"
#include "sim/board.h"

namespace fake {

// What the chips on the fake bus are and what they did.
struct FtdiBus {
  std::vector<pc::FtdiDevice> devices = {{0x0403, 0x6014, "TK0001"}};
  sim::TarnikBoard* board = nullptr;
  pc::LineMap wiring;      // which pin carries which line of the board
  int open_result = 0;     // libftdi1's result for open
  bool h_chip = false;     // an FT232H and the like rather than an FT232R
  long fail_after = -1;    // writes and reads after this many fail
  long round_trip_ns = 0;  // what a read that finds replies takes
  pc::FtdiBuffers buffers = {64, pc::kFtdiReplyRoom};  // an FT232R's
  // Setting the bit mode fails too once writes and reads do.
  bool bitmode_fails = false;

  // What the back end asked for and did.
  int interface = 0;
  bool opened = false;
  bool closed = false;
  unsigned char latency_ms = 16;
  std::vector<int> baudrates;  // each given to set_baudrate
  int read_size = 4096;        // libftdi1's own until the back end sets it
  unsigned char bitmode = 0;
  unsigned char outputs = 0;
  std::vector<std::pair<unsigned char, unsigned char>> bitmodes;  // outputs, mode: each set
  unsigned char pins = 0;                                         // what the outputs drive now
  // The write of this number (from 1) raises SIGTERM while it is under
  // way, as a signal in the middle of a USB transfer; 0: none.
  long signal_at_write = 0;
  // Closing then says on the error stream what it left, for a death test
  // to see: "fake ftdi: closed with pins 0xNN, outputs 0xNN".
  bool report_close = false;
  // The pins and the outputs as the back end left them when it closed.
  unsigned char pins_at_close = 0xFF;
  unsigned char outputs_at_close = 0xFF;
  long bytes_written = 0;
  long writes = 0;
  long round_trips = 0;
  int most_replies_held = 0;
  int replies_unread = 0;  // in the chip's buffer now
  bool overfilled = false;

  // Every byte written and every reply given, in order.
  bool keep_trace = false;
  std::vector<unsigned char> written;
  std::vector<unsigned char> replied;
};

// Sets the back end's calls to chips on `bus` until it goes.
class FakeFtdi {
 public:
  explicit FakeFtdi(FtdiBus& bus);
  ~FakeFtdi();
  FakeFtdi(const FakeFtdi&) = delete;
  FakeFtdi& operator=(const FakeFtdi&) = delete;
};

// One fake chip on `bus`, as the back end would get it.
std::unique_ptr<pc::FtdiCalls> make_fake_ftdi(FtdiBus& bus);

}  // namespace fake

#endif
