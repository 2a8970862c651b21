// An FTDI chip behind the guest's own USB gadget, with the virtual TARNIK
// (platform/sim/board) on its pins: the far side of the kernel tests' FTDI
// runs. The chip's logic is the emulated chip's (tests/pc/preload/
// ftdi_chip.h); here the transport is FunctionFS on dummy_hcd's UDC, so
// the program under test meets the real usbfs, ftdi_sio and libusb, and
// the bus's frames and latencies are the kernel's.
//
// Usage: tarnik_kernel_ftdi_chip DIR FFS CHIP [UNPLUG_AFTER UDC_FILE]
//   DIR/board.sim   the board: read at start (missing: a blank device),
//                   written back when told to stop (SIGTERM)
//   DIR/lines       written then: each state of the three lines, "sdi=X
//                   sclk=X mode=X" (X: 0 or 1 driven, - an input),
//                   repeats left out; and DIR/end: "unplugged 0|1",
//                   "bytes_to_pins N", "fastest_pin_period_ns N"
//   DIR/runs        each program run's record as it ends (see far_runs.h):
//                   a run from the bitbang mode set to the reset to the
//                   UART (or the unplug), named by the first line of
//                   DIR/program then (the test writes the command line
//                   there before each); DIR/running while a run is open:
//                   its program's command line; the test's SIGUSR2, once
//                   the program has ended, ends it
//   FFS             the mounted FunctionFS instance of the gadget's
//                   function, whose descriptors are written here
//   CHIP            ft232r (full speed) or ft232h (high speed)
//   (standard error: each control request, its answer and ep0's result)
//   UNPLUG_AFTER    once that many bytes have reached the pins, the gadget
//                   is unbound from its UDC (an empty line to UDC_FILE):
//                   the adapter pulled out in the middle of a run
// It says "ready" on standard output once the descriptors are in place:
// then the gadget may be bound. Wiring: SDI, SCLK, MODE, SDO on pins 0 to 3.
//
// The bulk IN packets: one is made when a packet's worth of replies is
// there or the latency timer runs out, and goes to the host as the host
// asks for it; the timer starts again when the host has taken it.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "far_runs.h"
#include "ftdi_chip.h"
#include "sim/board.h"
#include "sim/board_file.h"

namespace {

using namespace ftdi_chip;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "tarnik_kernel_ftdi_chip: %s\n", why.c_str());
  std::exit(1);
}

struct Far {
  std::mutex lock;
  std::condition_variable changed;  // bytes in, replies out, a request taken
  Chip chip;
  std::string dir;
  far_runs::Runs* runs = nullptr;
  std::vector<std::string> seen;  // the line states, for DIR/lines
  long unplug_after = -1;
  std::string udc_file;
  bool unplug_asked = false;
  // The IN packet being handed to the UDC, and the purges it was made
  // after: a purge of the replies takes back one made before it.
  pthread_t in_thread{};
  bool in_writing = false;
  long in_writing_after = 0;
  long purges = 0;
};

void on_take_back(int) {}  // only ends the IN thread's write with EINTR

// After a purge of the replies (a reset, or a purge of the data for the
// host), no packet made before it may reach the host: the one the UDC
// holds is taken back, the IN thread's write ended by a signal until it
// is (one may come just before the write starts: sent again).
void take_back_stale_packet(Far& far, std::unique_lock<std::mutex>& hold) {
  ++far.purges;
  while (far.in_writing && far.in_writing_after != far.purges) {
    pthread_kill(far.in_thread, SIGUSR1);
    far.changed.wait_for(hold, std::chrono::milliseconds(1));
  }
}

std::chrono::steady_clock::time_point as_steady(Nanos t) {
  // CLOCK_MONOTONIC is steady_clock's on Linux.
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t));
}

void put_le16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_le32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One vendor-specific interface with a bulk IN and a bulk OUT endpoint (in
// that order: ep1 is IN, ep2 OUT); at high speed too on an H chip. Every
// control request goes to this function, since FTDI's are addressed to
// the device.
std::vector<unsigned char> descriptors(const ChipType& type) {
  auto one_speed = [](std::vector<unsigned char>& out, unsigned packet) {
    const unsigned char interface[9] = {9, USB_DT_INTERFACE, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0};
    out.insert(out.end(), interface, interface + 9);
    for (const unsigned char address : {1 | USB_DIR_IN, 2 | USB_DIR_OUT}) {
      out.insert(out.end(), {7, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK});
      put_le16(out, packet);
      out.push_back(0);
    }
  };
  std::vector<unsigned char> body;
  one_speed(body, 64);
  if (type.high_speed)
    one_speed(body, 512);
  std::vector<unsigned char> out;
  std::uint32_t flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_ALL_CTRL_RECIP;
  if (type.high_speed)
    flags |= FUNCTIONFS_HAS_HS_DESC;
  put_le32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  put_le32(out, static_cast<std::uint32_t>(12 + 4 * (type.high_speed ? 2 : 1) + body.size()));
  put_le32(out, flags);
  put_le32(out, 3);  // full speed: the interface, two endpoints
  if (type.high_speed)
    put_le32(out, 3);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<unsigned char> no_strings() {
  std::vector<unsigned char> out;
  put_le32(out, FUNCTIONFS_STRINGS_MAGIC);
  put_le32(out, 16);
  put_le32(out, 0);
  put_le32(out, 0);
  return out;
}

// A program's run begins as it sets a bitbang mode and ends as it resets
// the chip to the UART: the pins it drives are checked between the two.
void note_mode_request(Far& far, std::uint16_t value, Nanos t) {
  Chip& c = far.chip;
  const auto mode = static_cast<std::uint8_t>(value >> 8);
  run_pins(c, t);
  if (mode == kModeReset && c.mode != kModeReset) {
    far.runs->end(t);
  } else if (mode != kModeReset && !far.runs->running()) {
    c.counters.fastest_pin_period_ns = 0;
    far.runs->start(far_runs::program_named(far.dir), t, c.pins_board->state().violations);
  }
}

void note_lines(Far& far, std::uint8_t driven, std::uint8_t levels, Nanos t) {
  far.runs->lines({driven, levels}, t);
  far.runs->violations(far.chip.pins_board->state().violations);
  std::string text;
  const char* names[3] = {"sdi=", " sclk=", " mode="};
  for (int i = 0; i < 3; ++i)
    text += std::string(names[i]) + ((driven >> i) & 1 ? ((levels >> i) & 1 ? '1' : '0') : '-');
  if (far.seen.empty() || far.seen.back() != text)
    far.seen.push_back(text);
}

// The pins dead: the chip is gone from the bus.
void unplug(Far& far) {
  Chip& c = far.chip;
  const Nanos t = now_ns();
  run_pins(c, t);
  c.unplugged = true;
  c.to_pins.clear();
  c.replies.clear();
  drive_board(c, t);
  far.runs->end(t, far_runs::Ending::unplugged);
}

void ask_unplug(Far& far) {
  if (far.unplug_after < 0 || far.unplug_asked ||
      far.chip.counters.bytes_to_pins < far.unplug_after)
    return;
  far.unplug_asked = true;
  // Another thread, as unbinding waits for the function's endpoints.
  std::thread([path = far.udc_file] { std::ofstream(path) << "\n"; }).detach();
}

// Control requests, from ep0's events.
void serve_ep0(Far& far, int ep0) {
  usb_functionfs_event events[4];
  for (;;) {
    const ssize_t got = read(ep0, events, sizeof events);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      // EIDRM: a request was cancelled (by a newer one or by another
      // event) before its answer; the host has given up on it. Nothing
      // here ends the chip: leaving would unplug the adapter.
      std::fprintf(stderr, "%llu us: reading ep0: %s\n",
                   static_cast<unsigned long long>(now_ns() / 1000), std::strerror(errno));
      if (errno != EIDRM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof events[0]); ++i) {
      const usb_functionfs_event& e = events[i];
      if (e.type == FUNCTIONFS_UNBIND) {
        std::lock_guard<std::mutex> hold(far.lock);
        unplug(far);
        far.changed.notify_all();
        continue;
      }
      if (e.type != FUNCTIONFS_SETUP) {
        std::fprintf(stderr, "%llu us: event %u\n",
                     static_cast<unsigned long long>(now_ns() / 1000), e.type);
        continue;
      }
      const usb_ctrlrequest& s = e.u.setup;
      const bool in = (s.bRequestType & USB_DIR_IN) != 0;
      const std::uint16_t length = s.wLength;
      std::vector<unsigned char> data(length);
      int result = kStall;
      if ((s.bRequestType & USB_TYPE_MASK) == USB_TYPE_VENDOR) {
        std::unique_lock<std::mutex> hold(far.lock);
        constexpr std::uint8_t kSetBitmode = 0x0B;
        if (s.bRequest == kSetBitmode)
          note_mode_request(far, s.wValue, now_ns());
        result = vendor_request(far.chip, in, s.bRequest, s.wValue, s.wIndex, data.data(), length,
                                now_ns());
        far.changed.notify_all();
        constexpr std::uint8_t kReset = 0x00;
        constexpr std::uint16_t kResetSio = 0, kPurgeToHost = 2;
        if (result != kStall && s.bRequest == kReset &&
            (s.wValue == kResetSio || s.wValue == kPurgeToHost))
          take_back_stale_packet(far, hold);
      }
      // A stall is the call of the wrong direction; an answer the right one.
      ssize_t done = 0;
      if (in) {
        if (result == kStall)
          done = read(ep0, nullptr, 0);
        else
          done = write(ep0, data.data(), static_cast<std::size_t>(result));
      } else {
        if (result == kStall)
          done = write(ep0, nullptr, 0);
        else
          done = read(ep0, data.data(), length);
      }
      const int why = done < 0 ? errno : 0;
      std::fprintf(stderr, "%llu us: setup %02x %02x %04x %04x %u: %d, ep0 %zd %s\n",
                   static_cast<unsigned long long>(now_ns() / 1000), s.bRequestType, s.bRequest,
                   s.wValue, s.wIndex, length, result, done, why ? std::strerror(why) : "");
    }
  }
}

// Bulk OUT: a packet taken only when the buffer to the pins has room for
// it; until then the host's packets are refused (NAK) by the UDC.
void serve_out(Far& far, int ep) {
  const auto packet = static_cast<std::size_t>(far.chip.type->packet_size);
  std::vector<unsigned char> buffer(packet);
  std::unique_lock<std::mutex> hold(far.lock);
  for (;;) {
    Chip& c = far.chip;
    run_pins(c, now_ns());
    ask_unplug(far);
    if (!room_for(c, packet)) {
      const Nanos next = next_pin_time(c);
      if (next == kNever)
        far.changed.wait(hold);
      else
        far.changed.wait_until(hold, as_steady(next));
      continue;
    }
    hold.unlock();
    const ssize_t got = read(ep, buffer.data(), buffer.size());
    hold.lock();
    if (got <= 0) {
      // Disabled (a new configuration, an unplug): not again at once.
      if (got < 0 && errno != EINTR)
        far.changed.wait_for(hold, std::chrono::milliseconds(10));
      continue;
    }
    take_from_host(c, buffer.data(), static_cast<std::size_t>(got), now_ns());
    ++c.counters.bulk_out;
    far.changed.notify_all();
  }
}

// Bulk IN: a packet once a packet's worth of replies is there or the
// latency timer runs out.
void serve_in(Far& far, int ep) {
  const auto packet = static_cast<std::size_t>(far.chip.type->packet_size);
  const std::size_t per_packet = packet - 2;
  std::vector<unsigned char> buffer(packet);
  std::unique_lock<std::mutex> hold(far.lock);
  for (;;) {
    Chip& c = far.chip;
    const Nanos t = now_ns();
    run_pins(c, t);
    ask_unplug(far);
    const Nanos deadline = c.last_packet_at + Nanos{c.latency_ms} * 1000000u;
    if (c.replies.size() < per_packet && t < deadline) {
      // Look again at the deadline, or when the pins would have made the
      // packet full, whichever is first; new bytes wake it earlier.
      Nanos wake = deadline;
      const std::size_t need = per_packet - c.replies.size();
      const Nanos next = next_pin_time(c);
      if (next != kNever && c.to_pins.size() >= need)
        wake = std::min(wake, next + (need - 1) * c.pin_period);
      far.changed.wait_until(hold, as_steady(wake));
      continue;
    }
    const std::size_t length = take_packet(c, t, buffer.data());
    ++c.counters.bulk_in;
    far.in_writing = true;
    far.in_writing_after = far.purges;
    far.changed.notify_all();
    hold.unlock();
    const ssize_t sent = write(ep, buffer.data(), length);
    hold.lock();
    far.in_writing = false;
    far.changed.notify_all();
    if (sent < 0 && errno != EINTR && c.unplugged)
      far.changed.wait_for(hold, std::chrono::milliseconds(100));
    c.last_packet_at = now_ns();
  }
}

int open_or_die(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0)
    die(path + ": " + std::strerror(errno));
  return fd;
}

void write_all_or_die(int fd, const std::vector<unsigned char>& bytes, const char* what) {
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    die(std::string("writing the ") + what + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6)
    die("usage: tarnik_kernel_ftdi_chip DIR FFS CHIP [UNPLUG_AFTER UDC_FILE]");
  const std::string dir = argv[1], ffs = argv[2], chip = argv[3];
  static Far far;  // the serving threads outlive main's return path
  far.dir = dir;
  static far_runs::Runs runs(dir + "/runs", dir + "/running");
  far.runs = &runs;
  if (chip == "ft232r")
    far.chip.type = &kFt232r;
  else if (chip == "ft232h")
    far.chip.type = &kFt232h;
  else
    die("unknown chip '" + chip + "' (ft232r or ft232h)");
  if (argc == 6) {
    far.unplug_after = std::atol(argv[4]);
    far.udc_file = argv[5];
  }

  sim::BoardState state;
  sim::BoardFileError error;
  if (sim::load_board_file(dir + "/board.sim", state, error) == sim::BoardFileLoad::bad)
    die(dir + "/board.sim line " + std::to_string(error.line) + ": " + error.message);
  sim::TarnikBoard board(state);

  // SIGTERM is taken by sigwait below, in no serving thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGUSR2);  // the program has ended: a run still open ends
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const int ep0 = open_or_die(ffs + "/ep0", O_RDWR);
  write_all_or_die(ep0, descriptors(*far.chip.type), "descriptors");
  write_all_or_die(ep0, no_strings(), "strings");
  const int ep_in = open_or_die(ffs + "/ep1", O_RDWR);
  const int ep_out = open_or_die(ffs + "/ep2", O_RDWR);

  {
    // Plugged in: the pins are the UART's.
    std::lock_guard<std::mutex> hold(far.lock);
    far.chip.pins_board = &board;
    far.chip.watch = [](std::uint8_t driven, std::uint8_t levels, Nanos t) {
      note_lines(far, driven, levels, t);
    };
    drive_board(far.chip, now_ns());
  }
  std::thread(serve_ep0, std::ref(far), ep0).detach();
  std::thread(serve_out, std::ref(far), ep_out).detach();
  struct sigaction take_back {};
  take_back.sa_handler = on_take_back;  // no SA_RESTART: the write ends
  sigaction(SIGUSR1, &take_back, nullptr);
  std::thread in(serve_in, std::ref(far), ep_in);
  {
    std::lock_guard<std::mutex> hold(far.lock);
    far.in_thread = in.native_handle();
  }
  in.detach();
  std::printf("ready\n");
  std::fflush(stdout);

  int signal = 0;
  while (sigwait(&stop_signals, &signal) == 0 && signal == SIGUSR2) {
    std::lock_guard<std::mutex> hold(far.lock);
    const Nanos ended = now_ns();
    run_pins(far.chip, ended);
    runs.end(ended);
  }
  std::lock_guard<std::mutex> hold(far.lock);
  const Nanos stopped = now_ns();
  run_pins(far.chip, stopped);
  runs.end(stopped, far_runs::Ending::never);
  board.finish(input_clocks(stopped));
  std::string why;
  if (!sim::save_board_file(dir + "/board.sim", board.state(), why))
    die("board not written back: " + why);
  {
    std::ofstream out(dir + "/lines");
    for (const std::string& line : far.seen)
      out << line << "\n";
    std::ofstream end(dir + "/end");
    end << "unplugged " << far.chip.unplugged << "\n"
        << "bytes_to_pins " << far.chip.counters.bytes_to_pins << "\n"
        << "fastest_pin_period_ns " << far.chip.counters.fastest_pin_period_ns << "\n";
  }
  std::fflush(nullptr);
  // The serving threads are blocked in the kernel: leave without them.
  std::_Exit(0);
}
