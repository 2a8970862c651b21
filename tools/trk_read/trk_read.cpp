// trk_read: reads a TARNIK back into a stream file and shows its UES.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_line.h"
#include "progress.h"
#include "run_end.h"
#include "console.h"
#include "quoted_text.h"
#include "stream_file.h"
#include "tarnik.h"
#include "standard_streams.h"

namespace {

// trk_read always uses port 1.
constexpr std::uint16_t kOutport = 0x378;
constexpr std::uint16_t kInport = 0x379;

// A UES whose first character is outside 7-bit ASCII is not shown.
constexpr unsigned char kFirstUnprintable = 128;

// The status a device operation's wrong id ends the program with.
constexpr int kWrongDeviceExit = 255;

int read_device(int argc, char** argv) {
  const char* version = "1.0 -- TARNIK Read";
  const char* warning = "";

  print_tool_banner(argv[0], version, warning);
  if (argc != 2 || asks_for_help(argc, argv)) {
    std::printf("\nUsage: trk_read isp_filename \n");
    if (!asks_for_help(argc, argv))
      return 0;
    print_port_help("trk_read", PortUse::port_1);
    return shown_exit_code();
  }
  if (prints_version(argc, argv))
    return shown_exit_code();
  const char* isp_filename = argv[1];
  show_progress_on_terminal();

  // A probe without a stream image: is there a TARNIK on the port at all?
  TRK_STRUCT* device = TRK_NEW(TRK_DEVICE_ID, 0, 0, kInport, kOutport, 1);
  if (device == nullptr) {
    std::printf("ERROR: Could not initialize TRK_STRUCT ");
    return 1;
  }
  const std::int16_t id = TRK_GET_ID(device);
  if (id != TRK_DEVICE_ID) {
    std::printf("ERROR: Device ID is incorrect, found %i, expected %i\n", id, TRK_DEVICE_ID);
    TRK_DELETE(device);
    return 1;
  }
  std::printf("\nDevice type: tarnik\n");
  TRK_DELETE(device);

  device = TRK_NEW(static_cast<std::uint8_t>(id), 1, 0, kInport, kOutport, 1);
  if (device == nullptr) {
    std::printf("\nERROR: Could not initialize TRK_STRUCT ");
    return 1;
  }
  if (TRK_READ(device) == TRK_WRONG_DEVICE) {
    TRK_DELETE(device);
    return kWrongDeviceExit;
  }

  char* ues = TRK_UES_TO_STRING(device);
  if (ues == nullptr) {
    std::printf("\nERROR: Memory allocation failure ");
    TRK_DELETE(device);
    return 1;
  }
  if (static_cast<unsigned char>(ues[0]) >= kFirstUnprintable)
    std::printf("UES: <not printable>");
  else  // a device's bytes: nothing that could act on the terminal; a
        // printable text exactly as it is
    std::printf("\nUES:     %8s\n", escaped_text(ues, std::string::npos, false).c_str());
  std::free(ues);

  if (image_has_no_design(device))
    warn(std::string("every cell read 0, as from a secured device: ") + escaped_text(isp_filename) +
         " holds no design");

  // The whole image and one byte more: byte 780 holds only spare bits.
  const int stream_bytes = (device->stream_len >> 3) + 1;
  if (store_stream_file(isp_filename, device, stream_bytes) != 0) {
    TRK_DELETE(device);
    return 1;
  }
  std::printf("\nispStream written to output file %s\n", escaped_text(isp_filename).c_str());
  TRK_DELETE(device);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: no file or port may become a standard stream.
  hold_standard_streams();
  return run_to_its_end(read_device, argc, argv);
}
