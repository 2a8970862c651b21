/*
 * Plays the chip in memory: a write is clocked byte by byte through the pins to the board, and
 * each byte queues one reply for a later read to hand out. The chip object holds only the queue,
 * the pin levels and the last error; settings, counters and injected failures live in the caller's
 * FtdiBus, which a test can still inspect once the chip is gone.
 */
#include "fake_ftdi.h"

#include <time.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "pc/real_time.h"

namespace fake {
namespace {

// Polls the clock because a sleep may wake late and stretch a short round trip; zero returns at
// once.
void spin_for(long nanoseconds) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  timespec now = start;
  while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < nanoseconds)
    clock_gettime(CLOCK_MONOTONIC, &now);
}

class FakeChip : public pc::FtdiCalls {
 public:
  explicit FakeChip(FtdiBus& bus) : bus_(bus) {}

  int set_interface(int interface) override {
    bus_.interface = interface;
    return 0;
  }

  int find_all(std::uint16_t vid, std::uint16_t pid, std::vector<pc::FtdiDevice>& found) override {
    for (const pc::FtdiDevice& device : bus_.devices) {
      // A vid and pid of 0:0 is a wildcard for every device with vendor 0x0403, whatever its
      // product.
      const bool common = vid == 0 && pid == 0 && device.vid == 0x0403;
      if (common || (device.vid == vid && device.pid == pid))
        found.push_back(device);
    }
    return static_cast<int>(found.size());
  }

  int open(std::size_t) override {
    if (bus_.open_result < 0) {
      error_ = "fake open refused";
      return bus_.open_result;
    }
    bus_.opened = true;
    return 0;
  }

  bool h_chip() override { return bus_.h_chip; }

  int set_latency_timer(unsigned char milliseconds) override {
    bus_.latency_ms = milliseconds;
    return 0;
  }
  int set_baudrate(int baudrate) override {
    bus_.baudrates.push_back(baudrate);
    return 0;
  }
  int set_bitmode(unsigned char outputs, unsigned char mode) override {
    if (bus_.bitmode_fails && failing())
      return -1;
    bus_.outputs = outputs;
    bus_.bitmode = mode;
    bus_.bitmodes.emplace_back(outputs, mode);
    // Pins that stop being outputs lose their level: 0x0F with outputs 0x05 leaves 0x05. The board
    // hears of it only at the next byte written.
    pins_ &= outputs;
    bus_.pins = pins_;
    return 0;
  }
  int purge_buffers() override {
    replies_.clear();
    return 0;
  }
  pc::FtdiBuffers buffers() override { return bus_.buffers; }
  int set_read_size(int bytes) override {
    bus_.read_size = bytes;
    return 0;
  }

  int write(const unsigned char* data, int size) override {
    if (failing())
      return -666;
    // Refused whole, before any byte reaches the pins. With room for 100 and 90 replies held, 10
    // more bytes pass and 11 don't.
    if (static_cast<int>(replies_.size()) + size > bus_.buffers.reply_room) {
      // A real chip would stop taking bytes and the write would hang.
      bus_.overfilled = true;
      error_ = "fake chip: reply buffer full";
      return -666;
    }
    ++bus_.writes;
    // A handler runs before raise returns, so it sees this write counted but none of its bytes on
    // the pins.
    if (bus_.writes == bus_.signal_at_write)
      std::raise(SIGTERM);
    for (int i = 0; i < size; ++i)
      clock_out(data[i]);
    bus_.replies_unread = static_cast<int>(replies_.size());
    bus_.most_replies_held = std::max(bus_.most_replies_held, bus_.replies_unread);
    return size;
  }

  int read(unsigned char* data, int size) override {
    if (failing())
      return -666;
    if (replies_.empty())
      return 0;
    ++bus_.round_trips;
    spin_for(bus_.round_trip_ns);
    const int n = std::min(size, static_cast<int>(replies_.size()));
    for (int i = 0; i < n; ++i) {
      data[i] = replies_.front();
      replies_.pop_front();
    }
    bus_.replies_unread = static_cast<int>(replies_.size());
    return n;
  }

  std::string close() override {
    bus_.closed = true;
    bus_.pins_at_close = bus_.pins;
    bus_.outputs_at_close = bus_.outputs;
    if (bus_.report_close)
      std::fprintf(stderr, "fake ftdi: closed with pins 0x%02X, outputs 0x%02X\n", bus_.pins,
                   bus_.outputs);
    return "";
  }
  std::string error_string() override { return error_; }

 private:
  bool failing() {
    // Writes and non-empty reads share one count: with fail_after 3, two writes and a read succeed
    // and the next call fails. A negative value never fails.
    if (bus_.fail_after >= 0 && bus_.writes + bus_.round_trips >= bus_.fail_after) {
      error_ = "LIBUSB_ERROR_NO_DEVICE";
      return true;
    }
    return false;
  }

  // One byte through the pins: the reply is read just before it is set.
  void clock_out(unsigned char byte) {
    const std::uint64_t now = pc::input_clocks_now();
    const pc::LineMap& w = bus_.wiring;
    const bool sdo = bus_.board == nullptr || (bus_.board->status(now) & 0x40) != 0;
    // Inputs other than SDO float high.
    unsigned char reply = static_cast<unsigned char>(pins_ | ~bus_.outputs);
    // With outputs 0x07, pins 0x05 and SDO on bit 3, the undriven pins give 0xFD; a low SDO makes
    // it 0xF5.
    reply = static_cast<unsigned char>(sdo ? reply | (1u << w.sdo) : reply & ~(1u << w.sdo));
    replies_.push_back(reply);
    pins_ = byte & bus_.outputs;
    bus_.pins = pins_;
    ++bus_.bytes_written;
    if (bus_.keep_trace) {
      bus_.written.push_back(byte);
      bus_.replied.push_back(reply);
    }
    if (bus_.board != nullptr) {
      // Repacks the wired pins into the board's order, SDI in bit 0, SCLK in bit 1, MODE in bit 2:
      // SDI on pin 4 and SCLK on pin 0, both high, give 3.
      const int lines =
          ((pins_ >> w.sdi) & 1) | ((pins_ >> w.sclk) & 1) << 1 | ((pins_ >> w.mode) & 1) << 2;
      bus_.board->data_written(static_cast<std::uint8_t>(lines), now);
    }
  }

  FtdiBus& bus_;
  std::deque<unsigned char> replies_;
  unsigned char pins_ = 0;
  std::string error_;
};

}  // namespace

std::unique_ptr<pc::FtdiCalls> make_fake_ftdi(FtdiBus& bus) {
  return std::make_unique<FakeChip>(bus);
}

FakeFtdi::FakeFtdi(FtdiBus& bus) {
  // The bus is captured by reference and must outlive this object and its chips. Counters carry on
  // from one chip to the next.
  pc::set_ftdi_calls_factory([&bus] { return make_fake_ftdi(bus); });
}

FakeFtdi::~FakeFtdi() {
  pc::set_ftdi_calls_factory(nullptr);
}

}  // namespace fake
