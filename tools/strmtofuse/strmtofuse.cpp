// strmtofuse: converts a stream file into a JEDEC fuse-map file.
#include <cstdint>
#include <cstdio>
#include <string>

#include "command_line.h"
#include "console.h"
#include "stream_file.h"
#include "tarnik.h"
#include "trk_conv.h"
#include "standard_streams.h"

int main(int argc, char** argv) {
  // Before anything is opened: no file or port may become a standard stream.
  hold_standard_streams();
  const char* version = "1.0 -- TARNIK ISP to JEDEC Conversion";
  const char* warning = "";

  print_tool_banner(argv[0], version, warning);
  if (prints_version(argc, argv))
    return shown_exit_code();
  if (argc != 3) {
    std::printf("\nUsage: strmtofuse isp_filename jed_filename ");
    if (!asks_for_help(argc, argv))
      return 0;
    print_port_help("strmtofuse", PortUse::none);
    return shown_exit_code();
  }

  // No port: the converter never drives a device.
  TRK_STRUCT* device = load_stream_file(argv[1], 0, 0);
  if (device == nullptr)
    return 1;
  // Converted all the same: the JEDEC file shows what the stream file holds.
  const std::string misaddressed = misaddressed_row_line(argv[1], device);
  if (!misaddressed.empty())
    warn(misaddressed);

  guard_input_path(argv[1]);
  OutputFile out_file;
  if (!open_tool_output(out_file, argv[2], "w")) {
    TRK_DELETE(device);
    return 1;
  }

  const std::int16_t result = TRK_STRMTOFUSE(out_file.file, device);
  TRK_DELETE(device);

  if (finish_tool_output(out_file, nullptr) != 0)
    return 1;
  if (result == -1) {
    std::printf("\n ERROR: Invalid TRK_STRUCT and/or ispStream \n\n NO CONVERSION PERFORMED \n");
    return 1;
  }
  std::printf("\n Conversion Complete \n");
  return 0;
}
