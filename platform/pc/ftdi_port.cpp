#include "pc/ftdi_port.h"

#include <algorithm>
#include <cstdio>

#include "pc/port_backend.h"
#include "pc/real_time.h"
#include "pit/pit.h"

namespace pc {
namespace {

// Every round trip would otherwise wait for the chip's default 16 ms.
constexpr unsigned char kLatencyMs = 1;

// libftdi1 scales the rate it is given for bitbang; this one keeps the
// pins at about a million changes a second, no faster than an ISA port.
constexpr int kBitbangBaudrate = 62500;

// A chip that has given nothing back for a second has stopped answering.
constexpr std::uint64_t kReplyTimeout = pit::kInputClockHz;

std::function<std::unique_ptr<FtdiCalls>()>& factory() {
  static std::function<std::unique_ptr<FtdiCalls>()> the_factory;
  return the_factory;
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

class FtdiPort : public PortBackend {
 public:
  FtdiPort(std::string head, std::unique_ptr<FtdiCalls> chip, const LineMap& lines)
      : head_(std::move(head)), chip_(std::move(chip)), lines_(lines) {}
  ~FtdiPort() override {
    if (open_)
      chip_->close();
  }

  void start(const FtdiChoice& choice);

  void write_data(std::uint8_t value) override {
    last_ = pins_for(value);
    queue_.push_back(last_);
    if (queue_.size() >= static_cast<std::size_t>(kFtdiReplyRoom))
      send_queue();
  }

  std::uint8_t read_status() override {
    // The reply to a repeat of the last byte shows the pins after every
    // byte before it.
    queue_.push_back(last_);
    send_queue();
    collect_replies();
    return (last_reply_ >> lines_.sdo) & 1 ? kStatusFloating | kStatusSdo : kStatusFloating;
  }

  void flush() override {
    if (!queue_.empty())
      send_queue();
  }

  void finish() override {
    send_queue();
    collect_replies();
    open_ = false;
    chip_->close();
  }

 private:
  std::uint8_t pins_for(std::uint8_t value) const {
    unsigned pins = 0;
    if (value & kDataSdi)
      pins |= 1u << lines_.sdi;
    if (value & kDataSclk)
      pins |= 1u << lines_.sclk;
    if (value & kDataMode)
      pins |= 1u << lines_.mode;
    return static_cast<std::uint8_t>(pins);
  }

  [[noreturn]] void transfer_failed(const std::string& what) {
    throw PortFailure(head_ + what + "; check the adapter and its cable and run again");
  }

  // The queue out to the chip in pieces that its reply buffer has room for.
  void send_queue() {
    std::size_t sent = 0;
    while (sent < queue_.size()) {
      if (owed_ == kFtdiReplyRoom)
        collect_replies();
      const int piece = static_cast<int>(
          std::min(queue_.size() - sent, static_cast<std::size_t>(kFtdiReplyRoom - owed_)));
      const int taken = chip_->write(queue_.data() + sent, piece);
      if (taken != piece) {
        transfer_failed(taken < 0 ? "USB write failed: " + chip_->error_string()
                                  : "USB write cut short");
      }
      owed_ += piece;
      sent += static_cast<std::size_t>(piece);
    }
    queue_.clear();
  }

  // Every reply still owed; the last one is the pins as they are now.
  void collect_replies() {
    int got = 0;
    std::uint64_t last_progress = input_clocks_now();
    while (got < owed_) {
      const int n = chip_->read(replies_ + got, owed_ - got);
      if (n < 0)
        transfer_failed("USB read failed: " + chip_->error_string());
      if (n > 0) {
        got += n;
        last_progress = input_clocks_now();
      } else if (input_clocks_now() - last_progress > kReplyTimeout) {
        transfer_failed("the chip stopped answering");
      }
    }
    if (owed_ > 0)
      last_reply_ = replies_[owed_ - 1];
    owed_ = 0;
  }

  std::string head_;
  std::unique_ptr<FtdiCalls> chip_;
  LineMap lines_;
  bool open_ = false;
  std::vector<unsigned char> queue_;
  unsigned char replies_[kFtdiReplyRoom] = {};
  int owed_ = 0;  // replies written for, not yet read
  std::uint8_t last_ = 0;
  std::uint8_t last_reply_ = 0;
};

void FtdiPort::start(const FtdiChoice& choice) {
  const auto refuse = [&](const std::string& why) { throw PortFailure(head_ + why); };
  const auto check = [&](int result, const char* doing) {
    if (result < 0)
      refuse(std::string(doing) + ": " + chip_->error_string() +
             "; unplug the adapter, plug it in again and run again");
  };
  check(chip_->set_interface(kFtdiInterfaceA + (choice.interface - 'A')),
        "cannot start USB access");

  std::vector<FtdiDevice> found;
  const int count = chip_->find_all(choice.vid, choice.pid, found);
  if (count < 0)
    refuse("cannot list the USB devices: " + chip_->error_string());
  std::vector<std::size_t> matching;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (choice.serial.empty() || found[i].serial == choice.serial)
      matching.push_back(i);
  }
  if (matching.empty()) {
    std::string which = choice.vid == 0 ? std::string(
                                              " among the common ids (0403:6001, 6010, "
                                              "6011, 6014, 6015)")
                                        : " with id " + hex4(choice.vid) + ":" + hex4(choice.pid);
    if (!choice.serial.empty())
      which += " and serial " + choice.serial;
    refuse("no FTDI device found" + which +
           "; plug the adapter in, or name it with vid=, pid= or serial=");
  }
  if (matching.size() > 1 && choice.serial.empty()) {
    std::string serials;
    for (const std::size_t i : matching)
      serials += (serials.empty() ? "" : ", ") +
                 (found[i].serial.empty() ? std::string("(unreadable)") : found[i].serial);
    refuse(std::to_string(matching.size()) + " FTDI devices found (serials " + serials +
           "); choose one with serial=");
  }
  const int opened = chip_->open(matching.front());
  if (opened == kFtdiOpenNoAccess) {
    refuse(
        "no permission to open the USB device; install the udev rule 60-tarnik-ftdi.rules, "
        "join group plugdev (usermod -aG plugdev $USER) and log in again");
  }
  if (opened == kFtdiOpenBusy)
    refuse("the USB device is busy, another program holds it; end that program and run again");
  if (opened < 0)
    refuse("cannot open the USB device: " + chip_->error_string());
  open_ = true;

  const unsigned outputs = (1u << lines_.sdi) | (1u << lines_.sclk) | (1u << lines_.mode);
  check(chip_->set_latency_timer(kLatencyMs), "cannot set the latency timer");
  check(chip_->set_baudrate(kBitbangBaudrate), "cannot set the pin rate");
  check(chip_->set_bitmode(static_cast<unsigned char>(outputs), kFtdiSyncBitbang),
        "cannot enter synchronous bitbang mode");
  check(chip_->purge_buffers(), "cannot empty the chip's buffers");
}

}  // namespace

void set_ftdi_calls_factory(std::function<std::unique_ptr<FtdiCalls>()> new_factory) {
  factory() = std::move(new_factory);
}

std::unique_ptr<PortBackend> open_ftdi(int port_number, const FtdiChoice& choice) {
  const std::string head = "FTDI adapter (" + port_variable(port_number) + "): ";
  std::unique_ptr<FtdiCalls> chip = factory() ? factory()() : make_libftdi_calls();
  if (!chip) {
    throw PortFailure(head +
                      "this program was built without libftdi1; install libftdi1-dev and build "
                      "it again");
  }
  auto port = std::make_unique<FtdiPort>(head, std::move(chip), choice.lines);
  port->start(choice);
  return port;
}

}  // namespace pc
