// Preloaded into a program that uses libftdi1, this library stands in for
// the libusb-1.0 calls libftdi1 makes and plays FTDI chips behind them: an
// FT232R (full speed) and an FT232H (high speed). libftdi1 itself runs
// unmodified above it. The virtual TARNIK hangs on the emulated pins, on the
// real clock, and checks the timing it is given.
//
// It serves only the devices it emulates: nothing is passed to the real
// libusb, so no real USB device is ever touched while it is loaded.
//
// TARNIK_FAKE_USB names a scratch directory:
//   <dir>/devices   one device a line: its chip (ft232r or ft232h), then
//                   words: serial=TEXT (or no-serial), bus=N, port=P.P...,
//                   board (the virtual TARNIK is on its pins; without the
//                   word on any line, on the first device's), board=FILE
//                   (a virtual TARNIK of its own, kept in <dir>/FILE; see
//                   "Several chips" below), wiring=SDI,
//                   SCLK,MODE,SDO pin numbers (default 0,1,2,3),
//                   deny-access (opening fails with LIBUSB_ERROR_ACCESS),
//                   busy (claiming fails with LIBUSB_ERROR_BUSY),
//                   irregular=PERMILLE (FT232R only: that many line states
//                   in a thousand last from the pin period up to 1 ms, at
//                   random but seeded, as FTDI's errata for the FT232R
//                   describe its bitbang pins at low rates; never shorter
//                   than the period, order kept),
//                   unplug-after=N (unplugged after N opens and transfers:
//                   every later call fails with LIBUSB_ERROR_NO_DEVICE)
//   <dir>/board.sim the board, in the board-file format, loaded at start
//                   and written back at exit
//   <dir>/loaded    made at start: the library is in place
//   <dir>/report    written at exit: "N.KEY VALUE" lines for device N
//                   (its line in <dir>/devices, from 0); see write_report
// The same counters are there in the process through
// tarnik_emulated_ftdi_counter.
//
// Several chips: every process the library is loaded into (a tray's
// parent and each of its workers) plays the whole bus from the same
// devices file, but a chip's own board (board=FILE) is written back, and
// its counters to <dir>/report.N, only by the process that claimed it: one
// worker a chip, as one program holds one adapter. Both are written as the
// chip's handle is closed and again at exit. The chips' USB frames
// all fall on the same clock (the host's monotonic clock, in frames from
// its zero), as on one bus whose host controller starts a frame every
// 1 ms (full speed) or 125 us (high speed) for every device on it; what
// the emulation leaves out is the sharing of a frame's bytes between the
// chips on one bus, so chips never slow each other down here.
//
// The chip itself (its requests, pins, buffers and packets) is
// ftdi_chip.h's; the bus, as timed here:
// - Bulk IN: a packet (64 bytes at full speed, 512 at high speed) led by
//   the two modem-status bytes. The chip sends one when a packet's worth of
//   replies is there, or when the latency timer runs out since the last
//   packet (then with whatever there is, maybe nothing); the host has it at
//   the next USB frame (1 ms at full speed, 125 us at high speed). A read
//   ends at a packet that is not full, so it may bring 0 replies while
//   more are on their way, or split at packet bounds.
// - Bulk OUT: taken in packets at about what a bulk pipe carries, a packet
//   only when the chip's buffer has room for it.
#include <libusb.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ftdi_chip.h"
#include "sim/board.h"
#include "sim/board_file.h"

namespace {

using namespace ftdi_chip;

// A chip on the emulated bus, and its USB side.
struct Device : Chip {
  // As the devices file describes it.
  std::string serial = "TK0001";
  bool has_serial = true;
  int bus = 1;
  std::vector<std::uint8_t> ports;
  bool board = false;
  std::string board_file;                 // board=FILE: its own board
  sim::TarnikBoard* own_board = nullptr;  // that board, loaded at start
  bool ever_claimed = false;
  bool deny_access = false;
  bool busy = false;
  long unplug_after = -1;

  // The USB side.
  long transfers = 0;
  bool claimed = false;
  bool driver_attached = true;  // the kernel's serial driver, on interface 0
  bool driver_auto_detached = false;
};

struct Emulation {
  std::string dir;
  std::vector<Device> devices;
  sim::TarnikBoard* board = nullptr;
  bool board_loaded = false;
};

Emulation& emulation() {
  static Emulation* the_emulation = new Emulation;  // outlives every exit handler
  return *the_emulation;
}

}  // namespace

// libusb's opaque types, as this stand-in makes them.
struct libusb_context {
  int unused = 0;
};
struct libusb_device {
  Device* device;
  int refs;
};
struct libusb_device_handle {
  libusb_device* usb;
  bool auto_detach = false;
};

namespace {

// ---- Loading, unplugging, the report

bool parse_wiring(const std::string& text, Wiring& w) {
  unsigned pins[4];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u,%u,%u,%u%c", &pins[0], &pins[1], &pins[2], &pins[3], &tail) !=
      4)
    return false;
  for (unsigned pin : pins) {
    if (pin > 7)
      return false;
  }
  w = {pins[0], pins[1], pins[2], pins[3]};
  return true;
}

bool parse_ports(const std::string& text, std::vector<std::uint8_t>& ports) {
  ports.clear();
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, '.');) {
    char* end = nullptr;
    const long port = std::strtol(part.c_str(), &end, 10);
    if (part.empty() || *end != '\0' || port < 1 || port > 255)
      return false;
    ports.push_back(static_cast<std::uint8_t>(port));
  }
  return !ports.empty() && ports.size() <= 7;
}

[[noreturn]] void refuse_setup(const std::string& why) {
  std::fprintf(stderr, "emulated FTDI: %s\n", why.c_str());
  std::_Exit(125);
}

void load_devices(Emulation& e) {
  std::ifstream file(e.dir + "/devices");
  bool any_board = false;
  for (std::string line; std::getline(file, line);) {
    std::stringstream words(line);
    std::string chip;
    if (!(words >> chip) || chip[0] == '#')
      continue;
    Device d;
    if (chip == "ft232r")
      d.type = &kFt232r;
    else if (chip == "ft232h")
      d.type = &kFt232h;
    else
      refuse_setup("unknown chip '" + chip + "'");
    d.ports = {static_cast<std::uint8_t>(e.devices.size() + 1)};
    for (std::string word; words >> word;) {
      const std::size_t equals = word.find('=');
      const std::string key = word.substr(0, equals);
      const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
      bool good = true;
      if (key == "serial")
        d.serial = value;
      else if (word == "no-serial")
        d.has_serial = false;
      else if (key == "bus")
        good = (d.bus = std::atoi(value.c_str())) > 0 && d.bus < 256;
      else if (key == "port")
        good = parse_ports(value, d.ports);
      else if (word == "board")
        d.board = any_board = true;
      else if (key == "board" && !value.empty() && value.find('/') == std::string::npos)
        d.board_file = value, d.board = any_board = true;
      else if (key == "wiring")
        good = parse_wiring(value, d.wiring);
      else if (word == "deny-access")
        d.deny_access = true;
      else if (word == "busy")
        d.busy = true;
      else if (key == "irregular")
        good = d.type == &kFt232r && (d.irregular_permille = std::atoi(value.c_str())) > 0 &&
               d.irregular_permille <= 1000;
      else if (key == "unplug-after")
        good = (d.unplug_after = std::atol(value.c_str())) >= 0;
      else
        good = false;
      if (!good)
        refuse_setup("bad word '" + word + "' in " + e.dir + "/devices");
    }
    e.devices.push_back(d);
  }
  if (!any_board && !e.devices.empty())
    e.devices.front().board = true;
}

// The counters by the names the report and tarnik_emulated_ftdi_counter
// give them.
std::vector<std::pair<const char*, long>> counters_of(const Device& d) {
  const Counters& c = d.counters;
  return {
      {"opens", c.opens},
      {"transfers", d.transfers},  // what unplug-after counts: opens and transfers
      {"bulk_out", c.bulk_out},
      {"bulk_in", c.bulk_in},
      {"round_trips", c.bulk_in_with_data},
      {"full_packets", c.full_packets},
      {"bytes_to_pins", c.bytes_to_pins},
      {"most_replies_held", c.most_replies_held},
      {"reply_room", static_cast<long>(d.type->fifo)},
      {"stalls", c.stalls},
      {"write_timeouts", c.write_timeouts},
      {"fastest_pin_period_ns", c.fastest_pin_period_ns},
      {"shortest_line_state_ns", c.shortest_line_state_ns},
      {"stretched_line_states", c.stretched_line_states},
      {"outputs_before_reset", c.outputs_before_reset},
      {"board_lines_before_reset", c.board_lines_before_reset},
      {"claimed_at_end", d.claimed},
      {"driver_attached_at_end", d.driver_attached},
      {"mode_at_end", d.mode},
      {"unplugged", d.unplugged},
      {"board_lines_at_end", d.board ? d.board_lines : -1},
  };
}

// Device n's own board and report.N, when this process claimed it.
void write_own_report(std::size_t n) {
  Emulation& e = emulation();
  Device& d = e.devices[n];
  if (!d.ever_claimed)
    return;  // another process's chip
  if (d.own_board != nullptr) {
    d.own_board->finish(input_clocks(now_ns()));
    std::string why;
    if (!sim::save_board_file(e.dir + "/" + d.board_file, d.own_board->state(), why))
      std::fprintf(stderr, "emulated FTDI: %s not written back: %s\n", d.board_file.c_str(),
                   why.c_str());
  }
  std::ofstream own(e.dir + "/report." + std::to_string(n));
  for (const auto& [key, value] : counters_of(d))
    own << key << ' ' << value << '\n';
}

void write_report() {
  Emulation& e = emulation();
  if (e.board_loaded) {
    e.board->finish(input_clocks(now_ns()));
    std::string why;
    if (!sim::save_board_file(e.dir + "/board.sim", e.board->state(), why))
      std::fprintf(stderr, "emulated FTDI: board not written back: %s\n", why.c_str());
  }
  for (std::size_t n = 0; n < e.devices.size(); ++n)
    write_own_report(n);
  std::ofstream report(e.dir + "/report");
  for (std::size_t n = 0; n < e.devices.size(); ++n) {
    for (const auto& [key, value] : counters_of(e.devices[n]))
      report << n << '.' << key << ' ' << value << '\n';
  }
}

__attribute__((constructor)) void start_emulation() {
  const char* dir = std::getenv("TARNIK_FAKE_USB");
  if (dir == nullptr || *dir == '\0')
    return;  // no devices at all
  Emulation& e = emulation();
  e.dir = dir;
  load_devices(e);
  sim::BoardState state;
  sim::BoardFileError error;
  if (sim::load_board_file(e.dir + "/board.sim", state, error) == sim::BoardFileLoad::bad)
    refuse_setup(error.message);
  e.board = new sim::TarnikBoard(state);
  e.board_loaded = true;
  for (Device& d : e.devices) {
    if (d.board_file.empty())
      continue;
    sim::BoardState own;
    if (sim::load_board_file(e.dir + "/" + d.board_file, own, error) == sim::BoardFileLoad::bad)
      refuse_setup(d.board_file + ": " + error.message);
    d.own_board = new sim::TarnikBoard(own);
  }
  // Plugged in: the pins are the UART's, the board on them its own or the
  // one of board.sim.
  const Nanos t = now_ns();
  for (Device& d : e.devices) {
    if (d.board)
      d.pins_board = d.own_board != nullptr ? d.own_board : e.board;
    drive_board(d, t);
  }
  std::atexit(write_report);
  std::ofstream(e.dir + "/loaded") << "1\n";
}

// One more transfer on the device; false when it is (or now becomes)
// unplugged. Its pins then go dead.
bool count_transfer(Device& d) {
  if (d.unplugged)
    return false;
  if (d.unplug_after >= 0 && d.transfers >= d.unplug_after) {
    const Nanos t = now_ns();
    run_pins(d, t);
    d.unplugged = true;
    d.claimed = false;
    d.to_pins.clear();
    d.replies.clear();
    drive_board(d, t);
    return false;
  }
  ++d.transfers;
  return true;
}

Device* device_of(libusb_device_handle* handle) {
  return handle == nullptr ? nullptr : handle->usb->device;
}

// 0, or why a call about `interface` can't be made: the device is gone, or
// these chips have only interface 0.
int interface_check(const Device& d, int interface) {
  if (d.unplugged)
    return LIBUSB_ERROR_NO_DEVICE;
  return interface == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

// ---- The transfers

int control(Device& d, std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
            std::uint16_t index, unsigned char* data, std::uint16_t length) {
  if (!count_transfer(d))
    return LIBUSB_ERROR_NO_DEVICE;
  const Nanos t = now_ns();
  run_pins(d, t);
  if ((request_type & 0x60) != LIBUSB_REQUEST_TYPE_VENDOR)
    return LIBUSB_ERROR_PIPE;
  const int result = vendor_request(d, (request_type & LIBUSB_ENDPOINT_IN) != 0, request, value,
                                    index, data, length, t);
  // A control transfer takes its place in a frame.
  sleep_until(next_frame(d, t));
  return result == kStall ? LIBUSB_ERROR_PIPE : result;
}

int bulk_out(Device& d, const unsigned char* data, int length, int* transferred) {
  ++d.counters.bulk_out;
  Nanos t = now_ns();
  run_pins(d, t);
  int taken = 0;
  const auto packet_size = static_cast<std::size_t>(d.type->packet_size);
  while (taken < length) {
    const std::size_t piece = std::min(packet_size, static_cast<std::size_t>(length - taken));
    // The chip takes a packet only when its buffer has room for all of it.
    while (!room_for(d, piece)) {
      const Nanos next = next_pin_time(d);
      if (next == kNever) {
        // The pins wait for the host to read, and the host waits for this
        // write: nothing can change until the write's time-out.
        ++d.counters.write_timeouts;
        *transferred = taken;
        return LIBUSB_ERROR_TIMEOUT;
      }
      apply_next(d, next);
      t = std::max(t, next);
    }
    t += piece * d.type->wire_ns_per_byte;
    take_from_host(d, data + taken, piece, t);
    taken += static_cast<int>(piece);
  }
  sleep_until(t);
  *transferred = taken;
  return 0;
}

int bulk_in(Device& d, unsigned char* data, int length, int* transferred) {
  ++d.counters.bulk_in;
  const Nanos start = now_ns();
  run_pins(d, start);
  const auto packet_size = static_cast<std::size_t>(d.type->packet_size);
  const std::size_t per_packet = packet_size - 2;
  std::size_t got = 0;
  long replies = 0;
  Nanos at = start;
  while (got + packet_size <= static_cast<std::size_t>(length)) {
    const Nanos sent = next_frame(d, packet_ready_at(d, at));
    const std::size_t n = take_packet(d, sent, data + got) - 2;
    got += 2 + n;
    replies += static_cast<long>(n);
    at = sent;
    if (n < per_packet)
      break;  // a short packet ends the transfer
    ++d.counters.full_packets;
  }
  if (replies > 0)
    ++d.counters.bulk_in_with_data;
  sleep_until(at);
  *transferred = static_cast<int>(got);
  return 0;
}

constexpr unsigned char kEndpointOutA = 0x02;
constexpr unsigned char kEndpointInA = 0x81;

}  // namespace

// ---- libusb's calls, as libftdi1 and the FTDI back end make them

extern "C" {

int libusb_init(libusb_context** context) {
  if (context != nullptr)
    *context = new libusb_context;
  return 0;
}

void libusb_exit(libusb_context* context) {
  delete context;
}

int libusb_set_option(libusb_context*, enum libusb_option, ...) {
  return 0;
}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  std::vector<libusb_device*> plugged;
  for (Device& d : emulation().devices) {
    if (!d.unplugged)
      plugged.push_back(new libusb_device{&d, 1});
  }
  *list = static_cast<libusb_device**>(std::calloc(plugged.size() + 1, sizeof(libusb_device*)));
  if (*list == nullptr)
    return LIBUSB_ERROR_NO_MEM;
  std::copy(plugged.begin(), plugged.end(), *list);
  return static_cast<ssize_t>(plugged.size());
}

libusb_device* libusb_ref_device(libusb_device* usb) {
  ++usb->refs;
  return usb;
}

void libusb_unref_device(libusb_device* usb) {
  if (usb != nullptr && --usb->refs == 0)
    delete usb;
}

void libusb_free_device_list(libusb_device** list, int unref) {
  if (list == nullptr)
    return;
  if (unref != 0) {
    for (libusb_device** usb = list; *usb != nullptr; ++usb)
      libusb_unref_device(*usb);
  }
  std::free(list);
}

int libusb_get_device_descriptor(libusb_device* usb, libusb_device_descriptor* descriptor) {
  const Device& d = *usb->device;
  *descriptor = libusb_device_descriptor{};
  descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
  descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
  descriptor->bcdUSB = 0x0200;
  descriptor->bMaxPacketSize0 = d.type->high_speed ? 64 : 8;
  descriptor->idVendor = 0x0403;
  descriptor->idProduct = d.type->pid;
  descriptor->bcdDevice = d.type->bcd_device;
  descriptor->iManufacturer = 1;
  descriptor->iProduct = 2;
  descriptor->iSerialNumber = d.has_serial ? 3 : 0;
  descriptor->bNumConfigurations = 1;
  return 0;
}

// One configuration, one interface (these chips have one channel), its
// two bulk endpoints.
int libusb_get_config_descriptor(libusb_device* usb, std::uint8_t index,
                                 libusb_config_descriptor** config) {
  if (index != 0)
    return LIBUSB_ERROR_NOT_FOUND;
  const auto packet = static_cast<std::uint16_t>(usb->device->type->packet_size);
  auto* endpoints = new libusb_endpoint_descriptor[2]{};
  const unsigned char addresses[2] = {kEndpointInA, kEndpointOutA};
  for (int i = 0; i < 2; ++i) {
    endpoints[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
    endpoints[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
    endpoints[i].bEndpointAddress = addresses[i];
    endpoints[i].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    endpoints[i].wMaxPacketSize = packet;
  }
  auto* setting = new libusb_interface_descriptor{};
  setting->bLength = LIBUSB_DT_INTERFACE_SIZE;
  setting->bDescriptorType = LIBUSB_DT_INTERFACE;
  setting->bNumEndpoints = 2;
  setting->bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
  setting->endpoint = endpoints;
  auto* interface = new libusb_interface{setting, 1};
  auto* made = new libusb_config_descriptor{};
  made->bLength = LIBUSB_DT_CONFIG_SIZE;
  made->bDescriptorType = LIBUSB_DT_CONFIG;
  made->bNumInterfaces = 1;
  made->bConfigurationValue = 1;
  made->MaxPower = 45;
  made->interface = interface;
  *config = made;
  return 0;
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) {
  if (config == nullptr)
    return;
  delete[] config->interface->altsetting->endpoint;
  delete config->interface->altsetting;
  delete config->interface;
  delete config;
}

std::uint8_t libusb_get_bus_number(libusb_device* usb) {
  return static_cast<std::uint8_t>(usb->device->bus);
}

std::uint8_t libusb_get_port_number(libusb_device* usb) {
  return usb->device->ports.back();
}

int libusb_get_port_numbers(libusb_device* usb, std::uint8_t* numbers, int length) {
  const std::vector<std::uint8_t>& ports = usb->device->ports;
  if (length < static_cast<int>(ports.size()))
    return LIBUSB_ERROR_OVERFLOW;
  std::copy(ports.begin(), ports.end(), numbers);
  return static_cast<int>(ports.size());
}

std::uint8_t libusb_get_device_address(libusb_device* usb) {
  const std::vector<Device>& all = emulation().devices;
  return static_cast<std::uint8_t>(2 + (usb->device - all.data()));
}

int libusb_get_device_speed(libusb_device* usb) {
  return usb->device->type->high_speed ? LIBUSB_SPEED_HIGH : LIBUSB_SPEED_FULL;
}

int libusb_open(libusb_device* usb, libusb_device_handle** handle) {
  Device& d = *usb->device;
  if (!count_transfer(d))
    return LIBUSB_ERROR_NO_DEVICE;
  if (d.deny_access)
    return LIBUSB_ERROR_ACCESS;
  ++d.counters.opens;
  *handle = new libusb_device_handle{libusb_ref_device(usb)};
  return 0;
}

void libusb_close(libusb_device_handle* handle) {
  if (handle == nullptr)
    return;
  // Closing gives a claimed interface up, but gives no driver back.
  Device& d = *handle->usb->device;
  d.claimed = false;
  libusb_unref_device(handle->usb);
  delete handle;
  // The chip's own board and report as it is let go, so that they are
  // there after a signal's end too, which runs no exit handler.
  Emulation& e = emulation();
  write_own_report(static_cast<std::size_t>(&d - e.devices.data()));
}

libusb_device* libusb_get_device(libusb_device_handle* handle) {
  return handle->usb;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, std::uint8_t index,
                                       unsigned char* data, int length) {
  Device& d = *device_of(handle);
  if (!count_transfer(d))
    return LIBUSB_ERROR_NO_DEVICE;
  std::string text;
  if (index == 1)
    text = "FTDI";
  else if (index == 2)
    text = d.type->product;
  else if (index == 3 && d.has_serial)
    text = d.serial;
  else
    return LIBUSB_ERROR_PIPE;
  if (length <= 0)
    return LIBUSB_ERROR_INVALID_PARAM;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(length - 1));
  std::memcpy(data, text.data(), n);
  data[n] = '\0';
  return static_cast<int>(n);
}

int libusb_kernel_driver_active(libusb_device_handle* handle, int interface) {
  Device& d = *device_of(handle);
  if (const int why = interface_check(d, interface))
    return why;
  return d.driver_attached ? 1 : 0;
}

int libusb_detach_kernel_driver(libusb_device_handle* handle, int interface) {
  Device& d = *device_of(handle);
  if (const int why = interface_check(d, interface))
    return why;
  if (!d.driver_attached)
    return LIBUSB_ERROR_NOT_FOUND;
  d.driver_attached = false;
  return 0;
}

int libusb_attach_kernel_driver(libusb_device_handle* handle, int interface) {
  Device& d = *device_of(handle);
  if (const int why = interface_check(d, interface))
    return why;
  if (d.driver_attached || d.claimed)
    return LIBUSB_ERROR_BUSY;
  d.driver_attached = true;
  return 0;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable) {
  handle->auto_detach = enable != 0;
  return 0;
}

int libusb_get_configuration(libusb_device_handle* handle, int* config) {
  if (device_of(handle)->unplugged)
    return LIBUSB_ERROR_NO_DEVICE;
  *config = 1;
  return 0;
}

int libusb_set_configuration(libusb_device_handle* handle, int config) {
  Device& d = *device_of(handle);
  if (d.unplugged)
    return LIBUSB_ERROR_NO_DEVICE;
  if (config != 1)
    return LIBUSB_ERROR_NOT_FOUND;
  return d.driver_attached || d.claimed ? LIBUSB_ERROR_BUSY : 0;
}

int libusb_claim_interface(libusb_device_handle* handle, int interface) {
  Device& d = *device_of(handle);
  if (const int why = interface_check(d, interface))
    return why;
  if (d.busy || d.claimed)
    return LIBUSB_ERROR_BUSY;
  if (d.driver_attached) {
    if (!handle->auto_detach)
      return LIBUSB_ERROR_BUSY;
    d.driver_attached = false;
    d.driver_auto_detached = true;
  }
  d.claimed = true;
  d.ever_claimed = true;
  return 0;
}

int libusb_release_interface(libusb_device_handle* handle, int interface) {
  Device& d = *device_of(handle);
  if (const int why = interface_check(d, interface))
    return why;
  if (!d.claimed)
    return LIBUSB_ERROR_NOT_FOUND;
  d.claimed = false;
  if (handle->auto_detach && d.driver_auto_detached) {
    d.driver_attached = true;
    d.driver_auto_detached = false;
  }
  return 0;
}

int libusb_control_transfer(libusb_device_handle* handle, std::uint8_t request_type,
                            std::uint8_t request, std::uint16_t value, std::uint16_t index,
                            unsigned char* data, std::uint16_t length, unsigned int) {
  return control(*device_of(handle), request_type, request, value, index, data, length);
}

int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                         int length, int* transferred, unsigned int) {
  Device& d = *device_of(handle);
  int ignored = 0;
  if (transferred == nullptr)
    transferred = &ignored;
  *transferred = 0;
  if (!count_transfer(d))
    return LIBUSB_ERROR_NO_DEVICE;
  if (!d.claimed || (endpoint != kEndpointOutA && endpoint != kEndpointInA))
    return LIBUSB_ERROR_NOT_FOUND;
  if (endpoint == kEndpointOutA)
    return bulk_out(d, data, length, transferred);
  return bulk_in(d, data, length, transferred);
}

// libftdi1's streaming and asynchronous reads and writes: not emulated, and
// refused rather than passed to the real library.
libusb_transfer* libusb_alloc_transfer(int iso_packets) {
  const std::size_t size = sizeof(libusb_transfer) + static_cast<std::size_t>(iso_packets) *
                                                         sizeof(libusb_iso_packet_descriptor);
  return static_cast<libusb_transfer*>(std::calloc(1, size));
}

void libusb_free_transfer(libusb_transfer* transfer) {
  std::free(transfer);
}

int libusb_submit_transfer(libusb_transfer*) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}

int libusb_cancel_transfer(libusb_transfer*) {
  return LIBUSB_ERROR_NOT_FOUND;
}

int libusb_handle_events_timeout(libusb_context*, timeval*) {
  return 0;
}

int libusb_handle_events_timeout_completed(libusb_context*, timeval*, int*) {
  return 0;
}

// The counters of device `device` (its line in the devices file), by the
// report's key: for a benchmark that runs the back end in its own process.
int tarnik_emulated_ftdi_counter(int device, const char* key, long* value) {
  std::vector<Device>& all = emulation().devices;
  if (device < 0 || device >= static_cast<int>(all.size()))
    return -1;
  for (const auto& [name, count] : counters_of(all[static_cast<std::size_t>(device)])) {
    if (std::strcmp(name, key) == 0) {
      *value = count;
      return 0;
    }
  }
  return -1;
}

}  // extern "C"
