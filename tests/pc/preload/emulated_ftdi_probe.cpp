// Drives the first emulated FTDI chip through libftdi1 directly, one
// command-line word a step, so that a test can see what the chip model
// does below the back end: how reads come back, what a full buffer does.
//
//   emulated_ftdi_probe PID BAUD STEP...
//     PID    the chip's product id (hex): 6001 (FT232R), 6014 (FT232H)
//     BAUD   the rate given to ftdi_set_baudrate once synchronous bitbang
//            mode is on (pins 0 to 2 outputs, latency timer 1 ms)
//     STEP   wN (write N bytes counting 0, 1, 2...), w:A.B.C (write the
//            bytes A, B, C in hex), rN (read up to N bytes), sN (sleep N
//            microseconds), reset (BITMODE_RESET)
//
// One line a step: "STEP RESULT MICROSECONDS IN_TRANSFERS", RESULT being
// libftdi1's, MICROSECONDS the time from the first step's start to this
// step's end (a lower bound that holds however the process is scheduled
// between steps), and the bytes read in hex after a read.
#include <dlfcn.h>
#include <ftdi.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double now_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The emulation's count of bulk IN transfers on its first chip.
long in_transfers() {
  using Counter = int (*)(int, const char*, long*);
  const auto counter =
      reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "tarnik_emulated_ftdi_counter"));
  long value = -1;
  if (counter == nullptr || counter(0, "bulk_in", &value) != 0)
    return -1;
  return value;
}

std::vector<unsigned char> bytes_of(const std::string& step) {
  std::vector<unsigned char> bytes;
  if (step.compare(0, 2, "w:") == 0) {
    for (std::size_t at = 2; at < step.size();) {
      std::size_t used = 0;
      bytes.push_back(static_cast<unsigned char>(std::stoul(step.substr(at), &used, 16)));
      at += used + 1;
    }
  } else {
    const int n = std::atoi(step.c_str() + 1);
    for (int i = 0; i < n; ++i)
      bytes.push_back(static_cast<unsigned char>(i));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PID BAUD STEP...\n", argv[0]);
    return 2;
  }
  ftdi_context* ftdi = ftdi_new();
  if (ftdi == nullptr ||
      ftdi_usb_open(ftdi, 0x0403, static_cast<int>(std::strtol(argv[1], nullptr, 16))) < 0 ||
      ftdi_set_latency_timer(ftdi, 1) < 0 || ftdi_set_bitmode(ftdi, 0x07, BITMODE_SYNCBB) < 0 ||
      ftdi_set_baudrate(ftdi, std::atoi(argv[2])) < 0 || ftdi_tcioflush(ftdi) < 0) {
    std::fprintf(stderr, "cannot set the chip up: %s\n",
                 ftdi == nullptr ? "no context" : ftdi_get_error_string(ftdi));
    return 1;
  }
  const double start = now_us();
  for (int i = 3; i < argc; ++i) {
    const std::string step = argv[i];
    int result = 0;
    std::vector<unsigned char> got;
    if (step == "reset") {
      result = ftdi_set_bitmode(ftdi, 0, BITMODE_RESET);
    } else if (step[0] == 's') {
      const long us = std::atol(step.c_str() + 1);
      const timespec pause = {us / 1000000, us % 1000000 * 1000};
      nanosleep(&pause, nullptr);
    } else if (step[0] == 'w') {
      std::vector<unsigned char> bytes = bytes_of(step);
      result = ftdi_write_data(ftdi, bytes.data(), static_cast<int>(bytes.size()));
    } else if (step[0] == 'r') {
      got.resize(static_cast<std::size_t>(std::atoi(step.c_str() + 1)));
      result = ftdi_read_data(ftdi, got.data(), static_cast<int>(got.size()));
      got.resize(result > 0 ? static_cast<std::size_t>(result) : 0);
    } else {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      return 2;
    }
    std::printf("%s %d %.0f %ld", step.c_str(), result, now_us() - start, in_transfers());
    for (const unsigned char byte : got)
      std::printf(" %02x", byte);
    std::printf("\n");
  }
  ftdi_usb_close(ftdi);
  ftdi_free(ftdi);
  return 0;
}
