// The FTDI back end: an FTDI chip (FT232R, FT232H, FT2232 and the like) in
// synchronous bitbang mode through libftdi1.
//
// Each byte written to the chip sets its pins and gives back one byte of
// the pins as they were read just before that write: the replies run one
// byte behind, so a sample of SDO is the reply to the byte after it. Every
// byte leaves a reply in the chip's buffer, and a chip whose buffer is
// full stops: never more are written than it holds.
//
// So the back end works in rounds: a USB write of as many bytes as one
// USB read brings back in full packets (124 on a full-speed chip, 1020 on
// a high-speed one), then that read. A write that leaves every line as it
// is takes no byte; a round with too few bytes is filled up with repeats
// of its last one, which change no line, so that its replies come in full
// packets at the next USB frame instead of when the latency timer runs
// out. Every exchange (a row read or compared, the architecture bits, the
// id, a single status read) is queued with what follows it and handed back
// by the round that brings its last reply, a comparison's bits after a
// difference all clocked; one the library needs at once is followed by a
// settle, which runs the rounds up to it. Before a wait, the last round is
// read back: its last reply confirms that everything is on the pins, and
// every exchange before it is back.
#ifndef TARNIK_PC_FTDI_PORT_H
#define TARNIK_PC_FTDI_PORT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/ports/port_choice_keys.h"

namespace pc {

// Replies the smallest chips can hold; a chip whose buffer is full stops
// taking writes.
constexpr int kFtdiReplyRoom = 128;

// What the open chip's USB side is like.
struct FtdiBuffers {
  int packet_size;  // of its bulk IN packets: 64 at full speed, 512 at high speed
  int reply_room;   // the replies its buffer holds
};

// libftdi1's synchronous bitbang mode and its first interface's number.
constexpr unsigned char kFtdiSyncBitbang = 0x04;
constexpr int kFtdiInterfaceA = 1;

// libftdi1's results of opening a device that the back end explains.
constexpr int kFtdiOpenNoAccess = -4;  // libusb_open failed: permissions, as a rule
constexpr int kFtdiOpenBusy = -5;      // the interface is claimed by another program
constexpr int kFtdiOpenGone = -100;    // not libftdi1's: the device went away first

// What a user does about a device they may not open.
constexpr char kFtdiPermissionRemedy[] =
    "install the udev rule 60-tarnik-ftdi.rules, join group plugdev (usermod -aG plugdev "
    "$USER) and log in again";

struct FtdiDevice {
  std::uint16_t vid;
  std::uint16_t pid;
  std::string serial;     // empty when it could not be read
  int bus = 0;            // where it is plugged in: the USB bus (0: unknown)
  std::string port = {};  // and the ports from the root hub down to it, "1.4"
  int channels = 1;       // interfaces A, B...: 1 on an FT232R or FT232H
  // The chip's release number from its USB device descriptor, which
  // tells the chip model (0: not known).
  std::uint16_t bcd_device = 0;
  // Why the serial could not be read, when it could not ("" otherwise or
  // when not known): "no permission to open it; ..." as a rule.
  std::string serial_trouble = {};
};

// The chip model a device descriptor's release number names: "FT232R",
// "FT2232H", ...; "" for a number not known here. Every chip family has a
// number of its own, whatever ids the adapter's maker gave it.
std::string ftdi_chip_model(std::uint16_t bcd_device);

// "0403:6001 FT232R": the USB id and, when known, the chip model.
std::string ftdi_id_and_model(const FtdiDevice& device);

// What the FTDI back end's keys chose: ftdi or ftdi:KEY=VALUE,...
struct FtdiChoice {
  std::uint16_t vid = 0;  // 0 with pid 0: the common FTDI ids
  std::uint16_t pid = 0;
  std::string serial;  // empty: any
  std::string usb;     // where it is plugged in, "BUS:PORTS" as in "1:2.4"; empty: anywhere
  char interface = 'A';
  LineMap lines;
};

// What the chip's pins do for a run's pin rate.
struct FtdiPinRate {
  int baudrate = 0;             // for ftdi_set_baudrate, once bitbang mode is on
  std::uint32_t rate = 0;       // the line states a second it gives, rounded down
  std::uint64_t period_ns = 0;  // how long a byte holds the pins, rounded up
  bool exact = false;           // the pins go at `rate` exactly, not a fraction above
};

// The fastest the chip (an H chip or not) gives at or below `asked` line
// states a second: true with it in `given`; false when even its slowest
// is faster, which `given` then holds.
bool ftdi_pin_rate(bool h_chip, std::uint32_t asked, FtdiPinRate& given);

class PortBackend;

// The chip found, opened and put in synchronous bitbang mode; thrown as a
// PortFailure naming `chosen_by` (a port's variable, --port) when it
// can't be.
std::unique_ptr<PortBackend> open_ftdi(const std::string& chosen_by, const FtdiChoice& choice);

// The calls the back end makes of libftdi1, one for one; tests put a fake
// chip in their place. Results are libftdi1's: negative for an error, whose
// text error_string() then gives.
class FtdiCalls {
 public:
  virtual ~FtdiCalls() = default;
  virtual int set_interface(int interface) = 0;  // kFtdiInterfaceA + 0..3
  // The devices with these ids (both 0: the common FTDI ids); a count or
  // an error.
  virtual int find_all(std::uint16_t vid, std::uint16_t pid, std::vector<FtdiDevice>& found) = 0;
  virtual int open(std::size_t index) = 0;  // of the last find_all
  // Whether the open chip is an H chip (FT2232H, FT4232H, FT232H), whose
  // bitbang pins run on another clock.
  virtual bool h_chip() = 0;
  virtual int set_latency_timer(unsigned char milliseconds) = 0;
  virtual int set_baudrate(int baudrate) = 0;
  virtual int set_bitmode(unsigned char outputs, unsigned char mode) = 0;
  virtual int purge_buffers() = 0;
  virtual FtdiBuffers buffers() = 0;  // once open
  // A USB read asks for this many bytes, packets with their two status
  // bytes; it ends when they are there or at a packet that is not full.
  virtual int set_read_size(int bytes) = 0;
  virtual int write(const unsigned char* data, int size) = 0;  // bytes taken
  virtual int read(unsigned char* data, int size) = 0;         // bytes there were, maybe 0
  // Out of bitbang mode and let go, the kernel's serial driver given the
  // chip back: "" when all went well, else what did not (for the line
  // that says so; the run is not spoiled by it).
  virtual std::string close() = 0;
  virtual std::string error_string() = 0;
  // After a failed call: whether the open device has left the bus
  // (unplugged), as against a failure while it is there.
  virtual bool gone() { return false; }
};

// libftdi1 itself; null when the program was built without it.
std::unique_ptr<FtdiCalls> make_libftdi_calls();

// Where the back end gets its calls from; tests set a fake chip. An empty
// function restores libftdi1.
void set_ftdi_calls_factory(std::function<std::unique_ptr<FtdiCalls>()> factory);

}  // namespace pc

#endif
