// fusetostrm: converts a JEDEC fuse-map file, and optionally a UES text,
// into a stream file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.h"
#include "console.h"
#include "bounded_read.h"
#include "quoted_text.h"
#include "stream_file.h"
#include "tarnik.h"
#include "trk_conv.h"
#include "trk_jedec_doubts.h"
#include "standard_streams.h"

namespace {

const char* const VERSION = "1.0 -- TARNIK Jedec to ISP Conversion";
const char* const WARNING = "";

// The marks the reader passed over, checked: a warning for each that
// disagrees with what was read. A UES text replaces whatever UES bits the
// file lists beyond its fuse count, so those are no doubt then.
void warn_about_jedec_text(const TRK_JEDEC_MARKS& marks, bool ues_replaced) {
  for (const TRK_JEDEC_DOUBT& doubt : TRK_JEDEC_DOUBTS(marks)) {
    if (!(ues_replaced && doubt.kind == TRK_JEDEC_DOUBT_KIND::FUSES_BEYOND_COUNT))
      warn(doubt.text);
  }
}

void report_invalid_jedec() {
  std::printf("\n ERROR: Invalid JEDEC file \n\n NO CONVERSION PERFORMED \n");
}

void report_memory_failure() {
  std::printf("\n ERROR: Memory Allocation Error \n\n NO CONVERSION PERFORMED \n");
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: no file or port may become a standard stream.
  hold_standard_streams();
  print_tool_banner(argv[0], VERSION, WARNING);
  if (prints_version(argc, argv))
    return shown_exit_code();
  if (argc < 3 || argc > 4) {
    std::printf("\nUsage: fusetostrm jed_filename isp_filename  [ UES_string ]");
    if (!asks_for_help(argc, argv))
      return 0;
    print_port_help("fusetostrm", PortUse::none);
    return shown_exit_code();
  }

  std::int16_t change_ues = 0;
  char* ues_string = nullptr;
  if (argc == 4) {
    const std::size_t length = std::strlen(argv[3]);
    ues_string = static_cast<char*>(std::calloc(length + 1, 1));
    if (ues_string == nullptr) {
      report_memory_failure();
      return 1;
    }
    std::memcpy(ues_string, argv[3], length);
    change_ues = 1;
    const std::string cut = TRK_UES_TEXT_CUT(argv[3]);
    if (!cut.empty())
      warn(cut);
  }

  std::FILE* jed_file = std::fopen(argv[1], "r");
  if (jed_file == nullptr) {
    report_file_error("ERROR OPENING JEDEC SOURCE FILE");
    std::free(ues_string);
    return 1;
  }

  // Read as it goes, bounded, so that a source without end (/dev/zero) is
  // not read for ever; the reader's walk notes the marks on the way.
  std::FILE* bounded = open_bounded_read(jed_file, kJedecSourceLimit);
  if (bounded == nullptr) {
    report_memory_failure();
    std::free(ues_string);
    return 1;
  }
  TRK_STRUCT* device = nullptr;
  TRK_JEDEC_MARKS marks;
  std::int16_t result =
      TRK_FUSETOSTRM_WALK(&device, bounded, change_ues != 0 ? ues_string : nullptr, &marks);
  const bool read_failed = std::ferror(bounded) != 0;
  const int read_errno = errno;
  const bool cut = bounded_read_cut(bounded);
  std::fclose(bounded);
  if (read_failed || cut) {
    // A read error ends the text as the end of the file would; so does the
    // bound: the reader's -3 for a file without its design, with its message.
    TRK_DELETE(device);
    device = nullptr;
    result = -3;
    errno = read_errno;
    if (read_failed)
      report_file_error("ERROR READING JEDEC SOURCE FILE");
    else
      report_error_text("ERROR", escaped_text(argv[1], 200) +
                                     " is too large for a TARNIK JEDEC file (more than " +
                                     std::to_string(kJedecSourceLimit) + " bytes)");
  }
  if (result == -3) {
    report_invalid_jedec();
    std::free(ues_string);
    return 1;
  }
  if (result == -2) {
    report_memory_failure();
    std::free(ues_string);
    return 1;
  }

  if (std::fclose(jed_file) != 0) {
    report_file_error("ERROR CLOSING JEDEC SOURCE FILE");
    TRK_DELETE(device);
    std::free(ues_string);
    return 1;
  }
  warn_about_jedec_text(marks, change_ues != 0);

  // Bytes 0 to 779: the image's last byte holds no device bits.
  const std::int16_t stream_bytes = static_cast<std::int16_t>(device->stream_len >> 3);
  guard_input_path(argv[1]);
  const int stored = store_stream_file(argv[2], device, stream_bytes);
  TRK_DELETE(device);
  std::free(ues_string);
  if (stored != 0)
    return 1;

  std::printf("\n Conversion Complete \n");
  return 0;
}
