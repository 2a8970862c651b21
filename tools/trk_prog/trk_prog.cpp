// trk_prog: programs a stream file into a TARNIK, verifies it and, when
// asked, secures it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "console.h"
#include "error_line.h"
#include "output_file.h"
#include "pin_trace.h"
#include "progress.h"
#include "run_end.h"
#include "stream_file.h"
#include "tarnik.h"
#include "trk_port.h"
#include "standard_streams.h"

namespace {

const char* const VERSION = "1.0 -- TARNIK Program";
const char* const WARNING = "";

// The one descriptor of the run; it lives until the program ends.
TRK_STRUCT* device = nullptr;

struct ParallelPort {
  std::uint16_t outport;  // data register: the device's inputs
  std::uint16_t inport;   // status register: the device's serial output
};

// Port numbers 0, 1 and 2; port 1 whenever none is given.
constexpr ParallelPort kPorts[] = {{0x3BC, 0x3BD}, {0x378, 0x379}, {0x278, 0x279}};
constexpr int kDefaultPort = 1;

struct Options {
  ParallelPort port = kPorts[kDefaultPort];
  bool trace = false;
  std::int16_t secure = 0;
};

// Only the second argument's first character counts: a port number, "r"
// for the pin trace or "s" for securing; anything else keeps port 1. The
// third argument secures when it is "s" in either case, nothing longer.
Options parse_options(int argc, char** argv) {
  Options options;
  if (argc > 2) {
    switch (argv[2][0]) {
      case '0':
      case '1':
      case '2':
        options.port = kPorts[argv[2][0] - '0'];
        break;
      case 'r':
      case 'R':
        options.trace = true;
        break;
      case 's':
      case 'S':
        options.secure = 1;
        break;
      default:
        break;
    }
  }
  if (argc > 3 && (std::strcmp(argv[3], "s") == 0 || std::strcmp(argv[3], "S") == 0))
    options.secure = 1;
  return options;
}

// The status a device operation's wrong id ends the program with.
constexpr int kWrongDeviceExit = 255;

int program_device(int argc, char** argv) {
  std::printf("%s Version %s\n %s \n", argv[0], VERSION, WARNING);
  if (argc < 2 || asks_for_help(argc, argv)) {
    std::printf("Usage: %s isp_filename [port_# (0|1|2)] [s (secure)]", argv[0]);
    if (argc < 2)
      return 0;
    print_port_help("trk_prog", PortUse::numbered);
    return shown_exit_code();
  }
  if (prints_version(argc, argv))
    return shown_exit_code();

  const Options options = parse_options(argc, argv);
  warn_about_program_arguments(argc, argv);
  show_progress_on_terminal();
  // A trace file that can't be created just means a run without a trace;
  // one that is the stream file must not replace it.
  guard_input_path(argv[1]);
  if (options.trace && !open_pin_trace(kPinTraceName, TraceLinks::refused)) {
    if (errno == ELOOP)
      write_error_line(std::string(kPinTraceName) +
                       " is a symbolic link, which is not followed: no pin trace is written");
    else if (errno == EBUSY)
      write_error_line(std::string(kPinTraceName) + ": " + output_open_error(EBUSY) +
                       ": no pin trace is written");
  }

  device = load_stream_file(argv[1], options.port.inport, options.port.outport);
  if (device == nullptr)
    return 1;
  // Every stream file of a design carries each row's own address; the
  // device would program any other file's rows elsewhere, after erasing
  // the design it holds. Refused before a line is driven.
  const std::string misaddressed = misaddressed_row_line(argv[1], device);
  if (!misaddressed.empty()) {
    report_error_text("ERROR", misaddressed + "; nothing was sent to the device");
    return 1;
  }

  std::printf("\nProgramming.... Please wait. \n");
  const std::int16_t result = TRK_PROGRAM(device);
  if (result == TRK_WRONG_DEVICE)
    return kWrongDeviceExit;
  if (result != 1) {
    std::printf("ERROR: Programming error from TRK_program() \n");
    return 1;
  }

  std::printf("Verifying.... Please wait. \n");
  const std::int16_t verified = TRK_VERIFY(device, 1);
  if (verified == TRK_WRONG_DEVICE)
    return kWrongDeviceExit;
  if (verified == 0) {
    std::printf("\n ERROR: Device did not verify \n");
    return 1;
  }

  std::printf("\n Device programmed and verified! \n");
  if (options.secure == 1) {
    std::printf("Securing device\n");
    TRK_SECURE();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: no file or port may become a standard stream.
  hold_standard_streams();
  return run_to_its_end(program_device, argc, argv);
}
