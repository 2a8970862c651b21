#include "pc/ftdi/ftdi_port.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <set>

#include "pc/ports/backend_skeleton.h"
#include "pc/ports/port_backend.h"
#include "pc/ports/port_choice_keys.h"
#include "quoted_text.h"
#include "pc/real_time.h"
#include "pin_rate.h"
#include "pit/pit.h"
#include "port_steps.h"

namespace pc {
namespace {

// Every round trip would otherwise wait for the chip's default 16 ms.
constexpr unsigned char kLatencyMs = 1;

void sleep_for_pins(std::size_t bytes, std::uint64_t period_ns) {
  timespec pause{};
  const std::uint64_t ns = static_cast<std::uint64_t>(bytes) * period_ns;
  pause.tv_sec = static_cast<time_t>(ns / 1000000000);
  pause.tv_nsec = static_cast<long>(ns % 1000000000);
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// A chip that has given nothing back for a second has stopped answering.
constexpr std::uint64_t kReplyTimeout = pit::kInputClockHz;

CallsFactory<FtdiCalls>& ftdi_calls() {
  static CallsFactory<FtdiCalls> calls(
      make_libftdi_calls,
      "this program was built without libftdi1 (1.5 or later); install libftdi1-dev and build it "
      "again");
  return calls;
}

// An adapter that left the bus under the run: pulled out, as a rule.
constexpr char kAdapterGone[] = "the adapter is gone (unplugged?); plug it in again and run again";

// The ids a plain "ftdi" looks among, as the messages name them.
constexpr char kCommonIds[] = "0403:6001, 6010, 6011, 6014, 6015";

// Where a device is plugged in, as the usb key names it: "1:2.4".
std::string usb_location(const FtdiDevice& device) {
  return std::to_string(device.bus) + ":" + device.port;
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// "serial unreadable", with why when that is known.
std::string unreadable_serial(const FtdiDevice& device) {
  return device.serial_trouble.empty() ? std::string("serial unreadable")
                                       : "serial unreadable (" + device.serial_trouble + ")";
}

// An adapter for a person: "0403:6001 FT232R, serial 'A1', bus 1 port 4".
std::string device_words(const FtdiDevice& device) {
  std::string words = ftdi_id_and_model(device);
  words += device.serial.empty() ? ", " + unreadable_serial(device)
                                 : ", serial " + quoted_text(device.serial);
  if (device.bus != 0)
    words += ", bus " + std::to_string(device.bus) + " port " + device.port;
  return words;
}

class FtdiPort : public HeldDevice<FtdiCalls> {
 public:
  FtdiPort(std::string head, std::unique_ptr<FtdiCalls> chip, const LineMap& lines)
      : HeldDevice(std::move(head), std::move(chip)), lines_(lines) {}

  // Found, chosen, opened and set to synchronous bitbang, or thrown.
  void start(const FtdiChoice& choice);

  void write_data(std::uint8_t value) override {
    queue(pins_for(value));
    if (queue_.size() >= round_size_)
      run_round();
  }

  // A read is an exchange of one sample, its reply in at once: every
  // result comes back the one way, by deliver().
  std::uint8_t read_status() override {
    const PortStep sample{PortStepKind::sample, 0};
    std::uint8_t status = 0;
    exchange_later(
        &sample, 1, &status, [](void*, std::size_t) {}, nullptr);
    settle();
    return status;
  }

  void exchange_later(const PortStep* steps, std::size_t count, std::uint8_t* statuses,
                      PortExchangeDone done, void* context) override;

  // Before a wait: every byte on the pins, as the last reply confirms, and
  // so every later exchange's replies in.
  void flush() override {
    await_owed_reply();
    while (!queue_.empty())
      run_round();
  }

  void settle() override {
    if (later_.empty())
      return;
    await_owed_reply();
    while (!later_.empty())
      run_round();
  }

  void park() override {
    // The run is over: what was held back is never handed back.
    later_.clear();
    // An adapter gone from the bus drives nothing any more.
    if (gone_)
      return;
    // Low, then rounds filled with repeats of it: the last reply shows the
    // pins once low was applied.
    queue_.push_back(0);
    last_ = 0;
    any_queued_ = true;
    // Every step is tried, whichever fails; the first failure is told.
    std::string failure;
    try {
      flush();
      driven_ = data_bits_of(replies_.back());
      if (driven_ != 0)
        failure = head_ +
                  "the lines did not go low at the end; check the adapter before touching the "
                  "board";
    } catch (const PortFailure& failed) {
      failure = failed.what();
      driven_ = kLevelsUnknown;  // somewhere between the last reply and what was sent
    }
    // Inputs before the chip is reset to a serial port, so that nothing
    // toggles as it changes mode.
    if (chip_->set_bitmode(0, kFtdiSyncBitbang) < 0) {
      if (failure.empty())
        failure = transfer_failure("cannot make the pins inputs: " + chip_->error_string());
    } else {
      let_go_ = true;
    }
    if (!failure.empty())
      throw PortFailure(failure);
  }

  // Pins made inputs drive nothing, whatever they were left at.
  std::string lines_left_driven() const override {
    return let_go_ || gone_ ? "" : lines_still_driven(head_, driven_, "the adapter");
  }

 protected:
  void release() override {
    const std::string trouble = give_back();
    // There is no serial port to give back to an adapter that is gone.
    if (gone_)
      return;
    // Everything had gone out and the pins were inputs: the run stands.
    if (!trouble.empty())
      throw PortFailure(head_ + trouble +
                            "; /dev/ttyUSBn may come back only when the adapter is "
                            "plugged in again",
                        false);
  }

 private:
  // The steps of start(): the chip's devices listed, the one the keys
  // choose, opened, and set up for bitbang in rounds.
  std::vector<FtdiDevice> discover(const FtdiChoice& choice);
  std::size_t choose(const FtdiChoice& choice, const std::vector<FtdiDevice>& found) const;
  void open_chip(std::size_t index);
  void configure();
  // Thrown as the back end's error line.
  [[noreturn]] void refuse(const std::string& why) const;
  // A failed call's line, with the remedy of a chip in trouble.
  void check(int result, const char* doing) const;

  // A sample of an exchange: the reply to byte `reply` (counted from the
  // first byte sent) answers it.
  struct Sample {
    std::size_t step;
    std::uint64_t reply;
  };

  // An exchange whose results are handed back once its replies are in.
  struct Later {
    const PortStep* steps;
    std::size_t count;
    std::uint8_t* statuses;
    PortExchangeDone done;
    void* context;
    std::vector<Sample> samples;
    std::size_t answered;
  };

  unsigned outputs() const {
    return (1u << lines_.sdi) | (1u << lines_.sclk) | (1u << lines_.mode);
  }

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

  std::uint8_t status_of(std::uint8_t reply) const {
    return (reply >> lines_.sdo) & 1 ? kStatusFloating | kStatusSdo : kStatusFloating;
  }

  // A byte for the pins, unless the lines are already so.
  void queue(std::uint8_t pins) {
    if (pins == last_ && any_queued_)
      return;
    queue_.push_back(pins);
    last_ = pins;
    any_queued_ = true;
  }

  std::uint64_t next_byte() const { return sent_ + queue_.size(); }

  std::string transfer_failure(const std::string& what) const {
    return head_ + what + "; check the adapter and its cable and run again";
  }

  [[noreturn]] void transfer_failed(const std::string& what) {
    // A cable pulled out fails as any USB call does: the bus tells.
    if (chip_->gone()) {
      gone_ = true;
      throw PortFailure(head_ + kAdapterGone);
    }
    throw PortFailure(transfer_failure(what));
  }

  // The data-register bits of the three lines as a reply shows the pins.
  int data_bits_of(std::uint8_t reply) const {
    int bits = 0;
    if (reply & (1u << lines_.sdi))
      bits |= kDataSdi;
    if (reply & (1u << lines_.sclk))
      bits |= kDataSclk;
    if (reply & (1u << lines_.mode))
      bits |= kDataMode;
    return bits;
  }

  void run_round();
  void deliver(std::uint64_t round_start);

  // A sample's reply is that to the byte after it: one more byte when a
  // later exchange's last sample has none behind it yet.
  void await_owed_reply() {
    if (!later_.empty() && owed_ > next_byte()) {
      queue_.push_back(last_);
      any_queued_ = true;
    }
  }

  LineMap lines_;
  std::size_t round_size_ = kFtdiReplyRoom;  // the most bytes a round writes and reads back
  std::size_t packet_size_ = 64;             // of a bulk IN packet
  std::size_t packet_payload_ = 62;          // replies in one
  std::size_t read_packets_ = 0;             // what a USB read asks for now
  std::vector<unsigned char> queue_;         // not yet sent
  std::vector<unsigned char> round_;         // the bytes of the last round
  std::vector<unsigned char> replies_;       // and the replies to them
  std::uint64_t sent_ = 0;                   // bytes sent so far
  std::uint8_t last_ = 0;                    // the lines as the last byte queued sets them
  bool any_queued_ = false;
  // The lines as the park's last reply showed them; unknown before it.
  int driven_ = kLevelsUnknown;
  bool let_go_ = false;                 // the park made the pins inputs
  bool gone_ = false;                   // the adapter left the bus during the run
  std::deque<Later> later_;             // held back, oldest first
  std::uint64_t owed_ = 0;              // one past the last reply they wait for
  std::uint64_t pin_period_ns_ = 1000;  // how long one byte holds the pins
};

// One round: the first queued bytes, filled up with repeats of the last to
// whole packets' worth of replies, out to the chip; then every reply.
void FtdiPort::run_round() {
  const std::size_t taken = std::min(queue_.size(), round_size_);
  const std::size_t packets =
      std::max<std::size_t>(1, (taken + packet_payload_ - 1) / packet_payload_);
  const std::size_t size = packets * packet_payload_;
  round_.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
  round_.resize(size, round_.empty() ? last_ : round_.back());
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));

  const int bytes = static_cast<int>(size);
  if (packets != read_packets_) {
    // Between rounds nothing is left in libftdi1's read buffer to lose.
    if (chip_->set_read_size(static_cast<int>(packets * packet_size_)) < 0)
      transfer_failed("cannot size the USB reads: " + chip_->error_string());
    read_packets_ = packets;
  }
  const int written = chip_->write(round_.data(), bytes);
  if (written != bytes)
    transfer_failed(written < 0 ? "USB write failed: " + chip_->error_string()
                                : "USB write cut short");
  // A read begun before the pins are through would find a packet sent
  // early, as the latency timer has long run out since the last round.
  sleep_for_pins(size, pin_period_ns_);
  replies_.resize(size);
  int got = 0;
  std::uint64_t last_progress = input_clocks_now();
  while (got < bytes) {
    const int n = chip_->read(replies_.data() + got, bytes - got);
    if (n < 0)
      transfer_failed("USB read failed: " + chip_->error_string());
    if (n > 0) {
      got += n;
      last_progress = input_clocks_now();
    } else if (input_clocks_now() - last_progress > kReplyTimeout) {
      transfer_failed("the chip stopped answering");
    }
  }
  sent_ += size;
  deliver(sent_ - size);
}

// The later exchanges whose replies have all come, or whose comparison
// has ended, handed back in order. Every round hands back what it brings,
// so a reply still owed is in this round or after it.
void FtdiPort::deliver(std::uint64_t round_start) {
  while (!later_.empty()) {
    Later& later = later_.front();
    std::size_t done = later.count;
    for (; later.answered < later.samples.size(); ++later.answered) {
      const Sample& sample = later.samples[later.answered];
      if (sample.reply >= sent_)
        return;  // the rest comes in a later round
      const std::uint8_t status = status_of(replies_[sample.reply - round_start]);
      later.statuses[later.answered] = status;
      if (ends_exchange(later.steps[sample.step], status)) {
        // Its later writes have gone out or will: the lines they leave are
        // those of its end all the same.
        done = sample.step + 1;
        break;
      }
    }
    const PortExchangeDone tell = later.done;
    void* const context = later.context;
    later_.pop_front();
    tell(context, done);
  }
}

// Queued behind what is queued already, sent as whole rounds fill up; the
// results are handed back by the round that brings the last reply.
void FtdiPort::exchange_later(const PortStep* steps, std::size_t count, std::uint8_t* statuses,
                              PortExchangeDone done, void* context) {
  Later later{steps, count, statuses, done, context, {}, 0};
  for (std::size_t i = 0; i < count; ++i) {
    if (steps[i].kind == PortStepKind::write)
      queue(pins_for(steps[i].value));
    else
      later.samples.push_back(Sample{i, next_byte()});
  }
  if (!later.samples.empty())
    owed_ = later.samples.back().reply + 1;
  later_.push_back(std::move(later));
  // One without samples, behind nothing held back, is done now.
  deliver(sent_);
  while (queue_.size() >= round_size_)
    run_round();
}

// "0403:6001 serial 'A1' at usb=1:2, ..." for the devices `which` of `found`.
std::string devices_listed(const std::vector<FtdiDevice>& found,
                           const std::vector<std::size_t>& which) {
  std::string text;
  for (const std::size_t i : which) {
    const FtdiDevice& device = found[i];
    text += (text.empty() ? "" : ", ") + ftdi_id_and_model(device) +
            (device.serial.empty() ? " " + unreadable_serial(device)
                                   : " serial " + quoted_text(device.serial)) +
            (device.bus != 0 ? " at usb=" + usb_location(device) : std::string());
  }
  return text;
}

void FtdiPort::refuse(const std::string& why) const {
  throw PortFailure(head_ + why);
}

void FtdiPort::check(int result, const char* doing) const {
  if (result < 0 && chip_->gone())
    refuse(kAdapterGone);
  if (result < 0)
    refuse(std::string(doing) + ": " + chip_->error_string() +
           "; unplug the adapter, plug it in again and run again");
}

void FtdiPort::start(const FtdiChoice& choice) {
  const std::vector<FtdiDevice> found = discover(choice);
  const std::size_t chosen = choose(choice, found);
  open_chip(chosen);
  set_opened(device_words(found[chosen]) + ", interface " + choice.interface + ", " +
             (chip_->h_chip() ? "high-speed" : "full-speed") + ", " + line_keys(lines_));
  const FtdiDevice& device = found[chosen];
  set_identity({device.serial,
                device.bus != 0 ? std::to_string(device.bus) + ":" + device.port : "", "", ""});
  configure();
}

std::vector<FtdiDevice> FtdiPort::discover(const FtdiChoice& choice) {
  check(chip_->set_interface(kFtdiInterfaceA + (choice.interface - 'A')),
        "cannot start USB access");
  std::vector<FtdiDevice> found;
  if (chip_->find_all(choice.vid, choice.pid, found) < 0)
    refuse("cannot list the USB devices: " + chip_->error_string());
  return found;
}

std::size_t FtdiPort::choose(const FtdiChoice& choice, const std::vector<FtdiDevice>& found) const {
  std::vector<std::size_t> matching;
  std::vector<std::size_t> everything;
  for (std::size_t i = 0; i < found.size(); ++i) {
    everything.push_back(i);
    if ((choice.serial.empty() || found[i].serial == choice.serial) &&
        (choice.usb.empty() || usb_location(found[i]) == choice.usb))
      matching.push_back(i);
  }
  if (matching.empty()) {
    // With vid 0 and a pid, libftdi1 looks for 0000:pid, not the common ids.
    std::string which = choice.vid == 0 && choice.pid == 0
                            ? std::string(" among the common ids (") + kCommonIds + ")"
                            : " with id " + hex4(choice.vid) + ":" + hex4(choice.pid);
    if (!choice.serial.empty())
      which += " and serial " + escaped_text(choice.serial, 40);
    if (!choice.usb.empty())
      which += " at usb=" + escaped_text(choice.usb, 40);
    // What is there, when it is the serial or the place that was wrong.
    if (!found.empty())
      which += " (there are: " + devices_listed(found, everything) + ")";
    refuse("no FTDI device found" + which +
           "; plug the adapter in, or name it with vid=, pid=, serial= or usb=");
  }
  if (matching.size() > 1) {
    // Cheap adapters often share one serial: only where they are plugged
    // in tells them apart then.
    std::set<std::string> serials;
    for (const std::size_t i : matching) {
      if (!found[i].serial.empty())
        serials.insert(found[i].serial);
    }
    const bool serials_tell = choice.serial.empty() && serials.size() == matching.size();
    refuse(std::to_string(matching.size()) + " FTDI devices found (" +
           devices_listed(found, matching) + "); choose one with " +
           (serials_tell ? "serial= or usb=" : "usb="));
  }
  const FtdiDevice& device = found[matching.front()];
  if (choice.interface - 'A' >= device.channels) {
    // libftdi1 would go on to claim an interface that isn't there, and
    // report that as a device in use.
    refuse(std::string("the FTDI chip has no channel ") + choice.interface + " (it has " +
           (device.channels == 1
                ? std::string("A only")
                : std::string("A to ") + static_cast<char>('A' + device.channels - 1)) +
           "); choose another with interface= or leave the key out");
  }
  return matching.front();
}

void FtdiPort::open_chip(std::size_t index) {
  const int opened = chip_->open(index);
  if (opened == kFtdiOpenNoAccess) {
    refuse(std::string("no permission to open the USB device; ") + kFtdiPermissionRemedy);
  }
  if (opened == kFtdiOpenGone)
    refuse("the USB device went away as it was opened; plug the adapter in again and run again");
  if (opened == kFtdiOpenBusy)
    refuse("the USB device is busy, another program holds it; end that program and run again");
  if (opened < 0)
    refuse("cannot open the USB device: " + chip_->error_string());
  mark_open();
}

void FtdiPort::configure() {
  // The run's rate is checked against the chip before any pin is driven;
  // the port table has refused a TARNIK_PIN_RATE that holds no rate.
  std::uint32_t asked = kPinRateMax;
  std::string unused;
  pin_rate_for_run(asked, unused);
  FtdiPinRate given;
  if (!ftdi_pin_rate(chip_->h_chip(), asked, given)) {
    refuse("this chip goes no slower than " + std::to_string(given.rate) +
           " line states a second, and the pin rate asked is " + pin_rate_text(asked) +
           "; ask for " + std::to_string(given.rate) + " or more");
  }
  pin_period_ns_ = given.period_ns;
  set_opened(opened() + ", " + pin_rate_text(given.rate) + " line states a second");
  check(chip_->set_latency_timer(kLatencyMs), "cannot set the latency timer");
  check(chip_->set_bitmode(static_cast<unsigned char>(outputs()), kFtdiSyncBitbang),
        "cannot enter synchronous bitbang mode");
  check(chip_->set_baudrate(given.baudrate), "cannot set the pin rate");
  check(chip_->purge_buffers(), "cannot empty the chip's buffers");

  // A round is at most as many replies as one read brings in full packets,
  // each led by its two status bytes, within the chip's buffer.
  const FtdiBuffers buffers = chip_->buffers();
  packet_size_ = static_cast<std::size_t>(buffers.packet_size);
  packet_payload_ = packet_size_ - 2;
  round_size_ =
      std::max<std::size_t>(1, static_cast<std::size_t>(buffers.reply_room) / packet_size_) *
      packet_payload_;
}

}  // namespace

namespace {

// The chip's pins in synchronous bitbang: its baud clock is 3 MHz (12 MHz
// on an H chip, for all but the slowest rates) over a divisor counted in
// eighths, and peers who measured the pins (not a datasheet) report 16
// pin updates per baud clock on an FT232R or FT2232D and 5 on an H chip.
// libftdi1 takes the rate for ftdi_set_baudrate times 4 once bitbang mode
// is on, and picks the divisor nearest to the clock over that (half an
// eighth rounded up), the 12 MHz clock only where the divisor fits it.
struct PinClock {
  std::uint64_t baud_clock_hz;
  std::uint64_t updates_per_baud_clock;
};

constexpr std::uint64_t kMostEighths = 0x1FFFF;  // 14 bits of divisor and 3 of eighths

// The clock and the divisor, in eighths, that libftdi1 sends for `baudrate`.
PinClock divisor_for(bool h_chip, std::uint64_t baudrate, std::uint64_t& eighths) {
  const std::uint64_t baud = baudrate * 4;
  PinClock clock{3000000, h_chip ? 5u : 16u};
  if (h_chip && baud * 10 > 120000000 / 0x3FFF)
    clock.baud_clock_hz = 12000000;
  const std::uint64_t sixteenths = clock.baud_clock_hz * 16 / baud;
  eighths = sixteenths / 2 + (sixteenths & 1);
  return clock;
}

// What the pins do with `baudrate` given; false where libftdi1 has no
// divisor for it.
bool pins_at(bool h_chip, std::uint64_t baudrate, FtdiPinRate& pins) {
  std::uint64_t eighths = 0;
  const PinClock clock = divisor_for(h_chip, baudrate, eighths);
  if (eighths < 8 || eighths > kMostEighths)
    return false;
  // Pin updates a second: baud clock * updates per baud clock * 8 / eighths.
  const std::uint64_t eighth_updates = clock.baud_clock_hz * clock.updates_per_baud_clock * 8;
  pins.baudrate = static_cast<int>(baudrate);
  pins.rate = static_cast<std::uint32_t>(eighth_updates / eighths);
  pins.period_ns = (eighths * 1000000000 + eighth_updates - 1) / eighth_updates;
  // Exact where the division was: the rate may lie a fraction above `rate`.
  pins.exact = eighth_updates % eighths == 0;
  return true;
}

}  // namespace

bool ftdi_pin_rate(bool h_chip, std::uint32_t asked, FtdiPinRate& given) {
  // The pins go about 64 (an H chip: 20) updates a second faster for each
  // unit of the baud rate given: from just above the asked rate's
  // baudrate down to the first whose pins go no faster than asked.
  const std::uint64_t per_unit = h_chip ? 20 : 64;
  for (std::uint64_t baudrate = asked / per_unit + 2; baudrate >= 1; --baudrate) {
    if (!pins_at(h_chip, baudrate, given))
      break;
    if (given.rate < asked || (given.rate == asked && given.exact))
      return true;
  }
  // Even the slowest is faster: the smallest baud rate with a divisor.
  for (std::uint64_t baudrate = 1; !pins_at(h_chip, baudrate, given); ++baudrate) {
  }
  return false;
}

std::string ftdi_chip_model(std::uint16_t bcd_device) {
  switch (bcd_device) {
    case 0x0200:
      return "FT232AM";
    case 0x0400:
      return "FT232BM";
    case 0x0500:
      return "FT2232D";
    case 0x0600:
      return "FT232R";
    case 0x0700:
      return "FT2232H";
    case 0x0800:
      return "FT4232H";
    case 0x0900:
      return "FT232H";
    case 0x1000:
      return "FT-X";
    default:
      return "";
  }
}

std::string ftdi_id_and_model(const FtdiDevice& device) {
  const std::string model = ftdi_chip_model(device.bcd_device);
  return hex4(device.vid) + ":" + hex4(device.pid) + (model.empty() ? "" : " " + model);
}

void set_ftdi_calls_factory(std::function<std::unique_ptr<FtdiCalls>()> new_factory) {
  ftdi_calls().set(std::move(new_factory));
}

std::unique_ptr<PortBackend> open_ftdi(const std::string& chosen_by, const FtdiChoice& choice) {
  const std::string head = "FTDI adapter (" + chosen_by + "): ";
  std::unique_ptr<FtdiCalls> chip = ftdi_calls().make_or_refuse(head);
  auto port = std::make_unique<FtdiPort>(head, std::move(chip), choice.lines);
  port->start(choice);
  return port;
}

namespace {

class FtdiOpener : public PortOpener {
 public:
  explicit FtdiOpener(const FtdiChoice& choice) : choice_(choice) {}
  std::unique_ptr<PortBackend> open(int, const std::string& chosen_by) const override {
    return open_ftdi(chosen_by, choice_);
  }
  std::string describe() const override {
    return hex4(choice_.vid) + ":" + hex4(choice_.pid) + " serial=" + choice_.serial +
           (choice_.usb.empty() ? "" : " usb=" + choice_.usb) + " interface=" + choice_.interface +
           " lines=" + describe_lines(choice_.lines);
  }

 private:
  FtdiChoice choice_;
};

// "BUS:PORT.PORT...": numbers 1 to 255, at most 7 ports (USB's deepest
// tree), written back without leading zeros so that it compares with a
// device's location.
bool parse_usb_location(const std::string& text, std::string& location) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos)
    return false;
  std::vector<std::string> numbers = {text.substr(0, colon)};
  for (std::size_t from = colon + 1;;) {
    const std::size_t dot = text.find('.', from);
    numbers.push_back(text.substr(from, dot == std::string::npos ? dot : dot - from));
    if (dot == std::string::npos)
      break;
    from = dot + 1;
  }
  if (numbers.size() > 8)
    return false;
  location.clear();
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    unsigned long number = 0;
    if (!parse_number(numbers[i], 10, 3, 255, number) || number == 0)
      return false;
    location += (i == 0 ? "" : i == 1 ? ":" : ".") + std::to_string(number);
  }
  return true;
}

bool parse_ftdi_options(const std::string& text, FtdiChoice& ftdi, std::string& why) {
  std::vector<KeyValue> options;
  if (!split_options(text, options, why))
    return false;
  bool vid_given = false;
  bool pid_given = false;
  for (const KeyValue& option : options) {
    unsigned long number = 0;
    if (take_line(option, 7, "bit number 0 to 7", ftdi.lines, why)) {
      if (!why.empty())
        return false;
    } else if (option.key == "vid" || option.key == "pid") {
      const bool prefixed = starts_with(option.value, "0x") || starts_with(option.value, "0X");
      if (!parse_number(option.value.substr(prefixed ? 2 : 0), 16, 4, 0xFFFF, number)) {
        why = option.key + "=" + option.value + " is not a USB id of 1 to 4 hex digits";
        return false;
      }
      (option.key == "vid" ? ftdi.vid : ftdi.pid) = static_cast<std::uint16_t>(number);
      (option.key == "vid" ? vid_given : pid_given) = true;
    } else if (option.key == "serial") {
      ftdi.serial = option.value;
    } else if (option.key == "usb") {
      if (!parse_usb_location(option.value, ftdi.usb)) {
        why = "usb=" + option.value +
              " is not a bus and the ports down to the device, BUS:PORT.PORT... as in usb=1:2.4";
        return false;
      }
    } else if (option.key == "interface") {
      const std::string& v = option.value;
      if (v.size() != 1 || v[0] < 'A' || v[0] > 'D') {
        why = "interface=" + v + " is not one of A, B, C, D";
        return false;
      }
      ftdi.interface = v[0];
    } else {
      why = "unknown key " + quoted_text(option.key) + " for ftdi";
      return false;
    }
  }
  if (vid_given && !pid_given) {
    why = "vid needs a pid beside it";
    return false;
  }
  if (pid_given && !vid_given)
    ftdi.vid = 0x0403;  // the FTDI vendor id
  return lines_distinct(ftdi.lines, why);
}

// "ftdi" alone, or "ftdi:" and its options; anything else after the word
// is no FTDI value.
std::unique_ptr<PortOpener> parse_ftdi(const std::string&, const std::string& rest,
                                       std::string& why) {
  FtdiChoice choice;
  if (!rest.empty() && rest[0] != ':')
    return nullptr;
  if (!rest.empty() && !parse_ftdi_options(rest.substr(1), choice, why))
    return nullptr;
  return std::make_unique<FtdiOpener>(choice);
}

// A key's value as the options can carry it: printable, no separators.
bool fits_a_value(const std::string& text) {
  for (const char c : text) {
    if (c <= ' ' || c > '~' || c == ',' || c == '=')
      return false;
  }
  return !text.empty();
}

// An FTDI chip by its serial or its place on the bus, with its interface;
// a value that names it otherwise (the first found, vid and pid) meets
// the others through the listing.
std::vector<std::string> ftdi_adapter_names(const std::string& value) {
  if (value != "ftdi" && !starts_with(value, "ftdi:"))
    return {};  // only looks like one of ours ("ftdix")
  std::string interface = "A";
  std::string serial, usb;
  for (const KeyValue& option : keys_after_colon(value)) {
    if (option.key == "interface")
      interface = option.value;
    else if (option.key == "serial")
      serial = option.value;
    else if (option.key == "usb")
      usb = option.value;
  }
  std::vector<std::string> names;
  if (!serial.empty())
    names.push_back("FTDI serial " + serial + " interface " + interface);
  if (!usb.empty())
    names.push_back("FTDI at " + usb + " interface " + interface);
  // A value by serial names its chip already. Any other is looked up (once
  // a process for all of a tray's values: a look reads every chip's
  // serial, which takes the bus's time) and named by the chip's serial and
  // place too, so that it meets a value of either form for the same chip.
  if (!serial.empty())
    return names;
  static std::map<std::uint32_t, std::vector<FtdiDevice>> found_by_id;
  FtdiChoice choice;
  std::string why;
  if (!parse_ftdi_options(value.size() > 5 ? value.substr(5) : "", choice, why))
    return names;
  const std::uint32_t id = static_cast<std::uint32_t>(choice.vid) << 16 | choice.pid;
  if (found_by_id.count(id) == 0) {
    std::unique_ptr<FtdiCalls> chip = ftdi_calls().make();
    std::vector<FtdiDevice> listed;
    if (chip && chip->find_all(choice.vid, choice.pid, listed) >= 0)
      found_by_id[id] = listed;
  }
  const auto looked = found_by_id.find(id);
  if (looked != found_by_id.end()) {
    const std::vector<FtdiDevice>& found = looked->second;
    const FtdiDevice* only = nullptr;
    int matching = 0;
    for (const FtdiDevice& device : found) {
      if ((choice.serial.empty() || device.serial == choice.serial) &&
          (choice.usb.empty() || usb_location(device) == choice.usb)) {
        only = &device;
        ++matching;
      }
    }
    if (matching == 1 && !only->serial.empty())
      names.push_back("FTDI serial " + only->serial + " interface " + interface);
    if (matching == 1 && only->bus != 0)
      names.push_back("FTDI at " + usb_location(*only) + " interface " + interface);
  }
  return names;
}

PortListing list_ftdi() {
  PortListing listing;
  std::unique_ptr<FtdiCalls> chip = ftdi_calls().make();
  if (!chip) {
    listing.note = ftdi_calls().built_without();
    return listing;
  }
  std::vector<FtdiDevice> devices;
  if (chip->find_all(0, 0, devices) < 0) {
    listing.note = "cannot list the USB devices: " + chip->error_string();
    return listing;
  }
  std::multiset<std::string> serials;
  std::multiset<std::uint32_t> ids;
  for (const FtdiDevice& device : devices) {
    serials.insert(device.serial);
    ids.insert(static_cast<std::uint32_t>(device.vid) << 16 | device.pid);
  }
  for (const FtdiDevice& device : devices) {
    FoundPort found{device_words(device), {}};
    if (devices.size() == 1)
      found.port_values.push_back("ftdi");
    if (fits_a_value(device.serial) && serials.count(device.serial) == 1)
      found.port_values.push_back("ftdi:serial=" + device.serial);
    else if (ids.count(static_cast<std::uint32_t>(device.vid) << 16 | device.pid) == 1)
      found.port_values.push_back("ftdi:vid=" + hex4(device.vid) + ",pid=" + hex4(device.pid));
    else if (device.bus != 0)
      found.port_values.push_back("ftdi:usb=" + usb_location(device));
    if (found.port_values.empty())
      found.description += " (no serial of its own: no value tells it from the others)";
    listing.found.push_back(found);
  }
  if (devices.empty()) {
    listing.note = std::string("no FTDI device among the common ids (") + kCommonIds +
                   "); plug the adapter in and see that lsusb lists it";
  }
  return listing;
}

}  // namespace

extern const BackendEntry kFtdiBackend;
constexpr BackendEntry kFtdiBackend = {
    .name = "FTDI",
    .prefix = "ftdi",
    .forms =
        "ftdi, ftdi:KEY=VALUE,... (keys vid, pid, serial, usb, interface, sdi, sclk, mode, sdo)",
    .completion_words = "ftdi ftdi:",
    // --help and man pages (the rest in docs/man/ports/ftdi.man)
    .help_form = "ftdi[:KEY=VALUE,...]",
    .help_meaning = "an FTDI USB adapter",
    .short_form = "ftdi",
    .carries = "an FTDI adapter",
    .finds = "FTDI adapters",
    .manual = "ftdi",
    .parse = parse_ftdi,
    .list = list_ftdi,
    .adapter_names = ftdi_adapter_names,
};
static_assert(*entry_missing(kFtdiBackend) == '\0', "an entry of the table lacks a field");

}  // namespace pc
