/*
 * Drives three output lines through an FTDI chip, one byte per pin state, and samples SDO from the
 * bytes the chip gives back. A port value is parsed into an FtdiChoice, which an opener keeps
 * until open_ftdi finds the device, opens it and sets it up. From then on pin states gather in a
 * queue, go to the chip in pieces, and each leaves a reply to be read; the count of replies owed
 * ties sending to reading, since the chip's buffer must be drained before it overfills. Listing
 * devices is a separate path that opens no port and proposes port values.
 */
#include "pc/ftdi_port.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "pc/port_backend.h"
#include "pc/port_choice_keys.h"
#include "quoted_text.h"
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

// The function object is a local static, built at the first call, so a factory can be set from
// another file's static initialisation without depending on the order of the two.
std::function<std::unique_ptr<FtdiCalls>()>& factory() {
  static std::function<std::unique_ptr<FtdiCalls>()> the_factory;
  return the_factory;
}

// The ids a plain "ftdi" looks among, as the messages name them.
constexpr char kCommonIds[] = "0403:6001, 6010, 6011, 6014, 6015";

// May return null, when the program has no libftdi1 or a factory that was set gives null, so a
// caller tests the result before using it.
std::unique_ptr<FtdiCalls> make_calls() {
  return factory() ? factory()() : make_libftdi_calls();
}

constexpr char kBuiltWithout[] =
    "this program was built without libftdi1; install libftdi1-dev and build it again";

// Padded with zeros to four digits, so 0x403 becomes 0403, the form the vid= and pid= keys take
// back.
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// Owns the chip's calls for one run: start comes first, then writes and status reads in any mix,
// then finish. A failure at any point is thrown as a PortFailure, and the destructor then closes
// the device if it had been opened.
class FtdiPort : public PortBackend {
 public:
  FtdiPort(std::string head, std::unique_ptr<FtdiCalls> chip, const LineMap& lines)
      : head_(std::move(head)), chip_(std::move(chip)), lines_(lines) {}
  ~FtdiPort() override {
    if (open_)
      chip_->close();
  }

  void start(const FtdiChoice& choice);

  // Nothing reaches the pins yet: the byte waits until 128 are queued or until a status read,
  // flush or finish sends the queue. That saves a USB transfer per pin change, so a caller that
  // needs the lines to have moved must flush.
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
    // Sending first puts the repeat last in line, so the last reply collected is the one to it.
    // With sdo on bit 3 and a last reply of 0x08, the shift gives 1 and kStatusSdo is set;
    // kStatusFloating is set either way.
    send_queue();
    collect_replies();
    return (last_reply_ >> lines_.sdo) & 1 ? kStatusFloating | kStatusSdo : kStatusFloating;
  }

  // Sends without waiting for replies; these stay counted in owed_ and are read by a later send
  // that needs the room, a status read or finish.
  void flush() override {
    if (!queue_.empty())
      send_queue();
  }

  // Collecting the replies after the last send confirms that the chip has taken every byte before
  // bitbang mode is left.
  void finish() override {
    send_queue();
    collect_replies();
    // Cleared before the close so that the destructor does not close the device a second time. If
    // the send or the collecting above throws, it is still true and the destructor does the
    // closing.
    open_ = false;
    chip_->close();
  }

 private:
  // Moves each line from its bit in the library's data byte to the chip pin the user chose. With
  // sdi=0, sclk=1 and mode=2, SDI and MODE high give 1 + 4 = 5. The SDO pin is an input and is
  // left 0.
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
    // With 100 replies owed and 60 bytes queued, the first piece is 28 bytes, which brings owed_
    // to 128; the replies are then collected and the other 32 bytes go as a second piece. After a
    // full buffer is drained there is always room, so a piece is never empty.
    std::size_t sent = 0;
    while (sent < queue_.size()) {
      if (owed_ == kFtdiReplyRoom)
        collect_replies();
      const int piece = static_cast<int>(
          std::min(queue_.size() - sent, static_cast<std::size_t>(kFtdiReplyRoom - owed_)));
      const int taken = chip_->write(queue_.data() + sent, piece);
      // A short write is an error and not retried: owed_ must match the bytes the chip took, or
      // later samples would be read from the wrong reply.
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
    // The time limit runs from the last reply received, not from the start, so a slow chip may
    // take longer in total as long as bytes keep coming. A read of 0 bytes just means asking
    // again.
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
    // With nothing owed, the earlier sample is kept and no element before the start of replies_ is
    // read.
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
  // Stays within 0 to kFtdiReplyRoom, which is also the size of replies_, so a collection always
  // fits the array.
  int owed_ = 0;  // replies written for, not yet read
  // A status read before the first write sends this value, all three output lines low.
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
  // The channel has to be chosen before the device is opened, as libftdi1 requires. The letters
  // map to 1 to 4: C gives 1 + 2 = 3.
  check(chip_->set_interface(kFtdiInterfaceA + (choice.interface - 'A')),
        "cannot start USB access");

  std::vector<FtdiDevice> found;
  const int count = chip_->find_all(choice.vid, choice.pid, found);
  if (count < 0)
    refuse("cannot list the USB devices: " + chip_->error_string());
  // Holds positions in found, not devices, because open() takes an index into the last find_all;
  // listing again before the open would make them stale.
  std::vector<std::size_t> matching;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (choice.serial.empty() || found[i].serial == choice.serial)
      matching.push_back(i);
  }
  if (matching.empty()) {
    std::string which = choice.vid == 0 ? std::string(" among the common ids (") + kCommonIds + ")"
                                        : " with id " + hex4(choice.vid) + ":" + hex4(choice.pid);
    if (!choice.serial.empty())
      which += " and serial " + choice.serial;
    refuse("no FTDI device found" + which +
           "; plug the adapter in, or name it with vid=, pid= or serial=");
  }
  // Picking one of several adapters could drive the wrong hardware, so the run stops and the
  // message gives the serials to choose from.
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
  // Set as soon as the device is open, so that a failure in the setup below still gets it closed
  // by the destructor.
  open_ = true;

  // A 1 bit makes a pin an output; the default bits 0, 1 and 2 give 7. SDO stays an input, as the
  // device drives it.
  const unsigned outputs = (1u << lines_.sdi) | (1u << lines_.sclk) | (1u << lines_.mode);
  check(chip_->set_latency_timer(kLatencyMs), "cannot set the latency timer");
  check(chip_->set_baudrate(kBitbangBaudrate), "cannot set the pin rate");
  check(chip_->set_bitmode(static_cast<unsigned char>(outputs), kFtdiSyncBitbang),
        "cannot enter synchronous bitbang mode");
  // Replies are matched to bytes by count alone, so one left over from before would shift every
  // later sample. The buffers are emptied here while owed_ is still 0.
  check(chip_->purge_buffers(), "cannot empty the chip's buffers");
}

}  // namespace

void set_ftdi_calls_factory(std::function<std::unique_ptr<FtdiCalls>()> new_factory) {
  factory() = std::move(new_factory);
}

std::unique_ptr<PortBackend> open_ftdi(const std::string& chosen_by, const FtdiChoice& choice) {
  const std::string head = "FTDI adapter (" + chosen_by + "): ";
  std::unique_ptr<FtdiCalls> chip = make_calls();
  if (!chip)
    throw PortFailure(head + kBuiltWithout);
  auto port = std::make_unique<FtdiPort>(head, std::move(chip), choice.lines);
  // If this throws, port is destroyed on the way out, which closes the device when it had got as
  // far as being opened.
  port->start(choice);
  return port;
}

namespace {

// Keeps a copy of the parsed choice; USB is not touched until open is called, so parsing a value
// needs no adapter.
class FtdiOpener : public PortOpener {
 public:
  explicit FtdiOpener(const FtdiChoice& choice) : choice_(choice) {}
  std::unique_ptr<PortBackend> open(int, const std::string& chosen_by) const override {
    return open_ftdi(chosen_by, choice_);
  }
  std::string describe() const override {
    return hex4(choice_.vid) + ":" + hex4(choice_.pid) + " serial=" + choice_.serial +
           " interface=" + choice_.interface + " lines=" + describe_lines(choice_.lines);
  }

 private:
  FtdiChoice choice_;
};

// Keys may come in any order, so the rules that involve two of them are checked after the loop. A
// false return can leave ftdi partly filled in.
bool parse_ftdi_options(const std::string& text, FtdiChoice& ftdi, std::string& why) {
  std::vector<KeyValue> options;
  if (!split_options(text, options, why))
    return false;
  bool vid_given = false;
  bool pid_given = false;
  for (const KeyValue& option : options) {
    unsigned long number = 0;
    // True means the key names a line, whether or not its value was good; a bad value shows as
    // text in why.
    if (take_line(option, 7, "bit number 0 to 7", ftdi.lines, why)) {
      if (!why.empty())
        return false;
    } else if (option.key == "vid" || option.key == "pid") {
      const bool prefixed = starts_with(option.value, "0x") || starts_with(option.value, "0X");
      // The 0x prefix is cut off first, so it does not count towards the four digits: 0x6014 and
      // 6014 give the same id.
      if (!parse_number(option.value.substr(prefixed ? 2 : 0), 16, 4, 0xFFFF, number)) {
        why = option.key + "=" + option.value + " is not a USB id of 1 to 4 hex digits";
        return false;
      }
      (option.key == "vid" ? ftdi.vid : ftdi.pid) = static_cast<std::uint16_t>(number);
      (option.key == "vid" ? vid_given : pid_given) = true;
    } else if (option.key == "serial") {
      ftdi.serial = option.value;
    } else if (option.key == "interface") {
      const std::string& v = option.value;
      if (v.size() != 1 || v[0] < 'A' || v[0] > 'D') {
        why = "interface=" + v + " is not one of A, B, C, D";
        return false;
      }
      ftdi.interface = v[0];
    } else {
      why = "unknown key '" + option.key + "' for ftdi";
      return false;
    }
  }
  // The flags record that a key was present, which the numbers can't, since 0 is also the default.
  // With pid=6014 alone the search is for 0403:6014.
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
  // Here why is left as it came, which sets a word that is not an FTDI value apart from a bad
  // option, where the same null comes with a reason.
  if (!rest.empty() && rest[0] != ':')
    return nullptr;
  if (!rest.empty() && !parse_ftdi_options(rest.substr(1), choice, why))
    return nullptr;
  return std::make_unique<FtdiOpener>(choice);
}

// A key's value as the options can carry it: printable, no separators.
bool fits_a_value(const std::string& text) {
  for (const char c : text) {
    // Bytes from 0x80 up fail whether char is signed or not: as negative numbers they are below
    // the space, as positive ones above the tilde.
    if (c <= ' ' || c > '~' || c == ',' || c == '=')
      return false;
  }
  return !text.empty();
}

PortListing list_ftdi() {
  PortListing listing;
  std::unique_ptr<FtdiCalls> chip = make_calls();
  if (!chip) {
    listing.note = kBuiltWithout;
    return listing;
  }
  std::vector<FtdiDevice> devices;
  if (chip->find_all(0, 0, devices) < 0) {
    listing.note = "cannot list the USB devices: " + chip->error_string();
    return listing;
  }
  // Counted over all devices before any is described, since whether a serial or an id is unique
  // depends on the whole list.
  std::multiset<std::string> serials;
  std::multiset<std::uint32_t> ids;
  for (const FtdiDevice& device : devices) {
    serials.insert(device.serial);
    // Both ids packed in one key: 0403:6001 becomes 0x04036001.
    ids.insert(static_cast<std::uint32_t>(device.vid) << 16 | device.pid);
  }
  for (const FtdiDevice& device : devices) {
    const std::string id = hex4(device.vid) + ":" + hex4(device.pid);
    FoundPort found{id, {}};
    found.description += device.serial.empty() ? std::string(", serial unreadable")
                                               : ", serial " + quoted_text(device.serial);
    if (device.bus != 0)
      found.description +=
          ", bus " + std::to_string(device.bus) + " port " + std::to_string(device.port);
    if (devices.size() == 1)
      found.port_values.push_back("ftdi");
    // The serial is preferred, and the ids serve when it is unusable or shared. Two 0403:6001
    // adapters with the same serial get no value; if one were 0403:6014, each would get its vid
    // and pid.
    if (fits_a_value(device.serial) && serials.count(device.serial) == 1)
      found.port_values.push_back("ftdi:serial=" + device.serial);
    else if (ids.count(static_cast<std::uint32_t>(device.vid) << 16 | device.pid) == 1)
      found.port_values.push_back("ftdi:vid=" + hex4(device.vid) + ",pid=" + hex4(device.pid));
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

// A const object at namespace scope is private to its file by default; this declaration gives it
// external linkage, so that other files can refer to it.
extern const BackendEntry kFtdiBackend;
const BackendEntry kFtdiBackend = {
    "FTDI",
    "ftdi",
    "ftdi, ftdi:KEY=VALUE,... (keys vid, pid, serial, interface, sdi, sclk, mode, sdo)",
    "ftdi ftdi:vid= ftdi:pid= ftdi:serial= ftdi:interface=",
    R"(.TP
.BR ftdi ", " ftdi: \fIKEY\fB=\fIVALUE\fB,...
an FTDI USB adapter in synchronous bitbang mode.
)",
    R"(.SH FTDI USB ADAPTER
.B TARNIK_PORT1=ftdi
takes the one FTDI device among the common ids (0403:6001, 6010, 6011,
6014, 6015); with more than one, name it.
Keys, separated by commas:
.TP
.BI vid= HEX ,pid= HEX
the USB ids (pid alone: vid 0403).
.TP
.BI serial= TEXT
the adapter's serial number
.RB ( "lsusb \-v" ).
.TP
.BR interface= A ... D
the channel of a multi-channel chip (default A).
.TP
.BI sdi= B ,sclk= B ,mode= B ,sdo= B
which bit 0 to 7 of the chip's pins carries each line (default 0, 1, 2, 3).
.PP
Wiring with the default bits: on an FT232R, SDI on TXD (D0), SCLK on RXD
(D1), MODE on RTS# (D2), SDO on CTS# (D3); on an FT232H or FT2232H
channel A, ADBUS0 to ADBUS3.
The FT232R's VCCIO sets its levels (3.3 V or 5 V); the FT232H drives 3.3 V.
.PP
Permissions: install the udev rule
.I 60\-tarnik\-ftdi.rules
(in
.IR /usr/lib/udev/rules.d ,
installed with the programs) and join group
.BR plugdev :
.PP
.nf
.RS
sudo usermod \-aG plugdev "$USER"   # then log out and in again
sudo udevadm control \-\-reload; sudo udevadm trigger
.RE
.fi
.PP
Every status read is one USB round trip (about 1 ms on a full-speed chip
such as the FT232R, 125 us on a high-speed one such as the FT232H), so a
verify or a read takes a few seconds; programming takes little more than
the device's own time.
.PP
Example:
.B TARNIK_PORT1=ftdi:serial=A12345,sdo=4 trk_prog design.isp
)",
    parse_ftdi,
    list_ftdi,
    nullptr,
};

}  // namespace pc
