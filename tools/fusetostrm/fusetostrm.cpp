// fusetostrm: converts a JEDEC fuse-map file, and optionally a UES text,
// into a stream file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.h"
#include "console.h"
#include "quoted_text.h"
#include "bounded_read.h"
#include "stream_file.h"
#include "tarnik.h"
#include "trk_conv.h"

namespace {

const char* const VERSION = "1.0 -- TARNIK Jedec to ISP Conversion";
const char* const WARNING = "";

// The fuse checksum of what the file's fuses give: `device`'s image, or,
// when a UES text has replaced the file's UES, a second reading of the
// text without it. False when that can't be had.
bool file_fuse_checksum(const std::string& text, TRK_STRUCT* device, bool ues_replaced,
                        std::uint16_t fuses, std::uint16_t& checksum) {
  TRK_STRUCT* file_fuses = device;
  if (ues_replaced) {
    file_fuses = nullptr;
    if (TRK_FUSETOSTRM_TEXT(&file_fuses, text, nullptr) != TRK_DEVICE_ID)
      file_fuses = nullptr;
  }
  if (file_fuses == nullptr)
    return false;
  TRK_BUFFER = file_fuses->stream;
  checksum = TRK_FUSE_CHECKSUM(fuses);
  if (file_fuses != device)
    TRK_DELETE(file_fuses);
  TRK_BUFFER = device->stream;
  return true;
}

// The marks the reader passes over, checked: a warning for each that
// disagrees with what was read.
void warn_about_jedec_text(const std::string& text, TRK_STRUCT* device, bool ues_replaced) {
  const TRK_JEDEC_MARKS marks = TRK_JEDEC_FIND_MARKS(text.data(), text.size());
  char line[160];
  std::uint16_t read = 0;
  const std::uint16_t fuses =
      marks.fuse_count < TRK_JEDEC_FUSES ? marks.fuse_count : TRK_JEDEC_FUSES;
  if (marks.has_fuse_checksum && file_fuse_checksum(text, device, ues_replaced, fuses, read) &&
      read != marks.fuse_checksum) {
    std::snprintf(line, sizeof line,
                  "the fuse checksum %04X (its C field) disagrees with the fuses read, whose "
                  "checksum is %04X",
                  marks.fuse_checksum, read);
    warn(line);
  }
  if (!marks.has_etx) {
    warn("no ETX: the file ends without its end mark and may have been cut off");
  } else if (marks.has_transmission_checksum && marks.transmission_checksum != 0 &&
             marks.transmission_checksum != marks.text_sum) {
    std::snprintf(line, sizeof line,
                  "the transmission checksum %04X disagrees with the text, whose sum is %04X",
                  marks.transmission_checksum, marks.text_sum);
    warn(line);
  }
}

void report_memory_failure() {
  std::printf("\n ERROR: Memory Allocation Error \n\n NO CONVERSION PERFORMED \n");
}

}  // namespace

int main(int argc, char** argv) {
  print_tool_banner(argv[0], VERSION, WARNING);
  if (prints_version(argc, argv))
    return 0;
  if (argc < 3 || argc > 4) {
    std::printf("\nUsage: fusetostrm jed_filename isp_filename  [ UES_string ]");
    return 0;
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
    if (length > TRK_UES_BYTES)
      warn("the UES text " + quoted_text(argv[3]) + " is longer than eight characters; only " +
           quoted_text(std::string(argv[3], TRK_UES_BYTES)) + " is kept");
  }

  std::FILE* jed_file = std::fopen(argv[1], "r");
  if (jed_file == nullptr) {
    report_file_error("ERROR OPENING JEDEC SOURCE FILE");
    std::free(ues_string);
    return 1;
  }

  // The whole file is read first, bounded, so that a source without end
  // (/dev/zero) is refused instead of read for ever; the reader then scans
  // the text in memory.
  std::string text;
  if (!read_at_most(jed_file, kJedecSourceLimit, text)) {
    report_file_error("ERROR READING JEDEC SOURCE FILE");
    std::free(ues_string);
    return 1;
  }
  TRK_STRUCT* device = nullptr;
  std::int16_t result = -3;
  if (text.size() > kJedecSourceLimit) {
    report_error_text("ERROR", std::string(argv[1]) +
                                   " is too large for a TARNIK JEDEC file (more than " +
                                   std::to_string(kJedecSourceLimit) + " bytes)");
  } else {
    result = TRK_FUSETOSTRM_TEXT(&device, text, change_ues != 0 ? ues_string : nullptr);
  }
  if (result == -3) {
    std::printf("\n ERROR: Invalid JEDEC file \n\n NO CONVERSION PERFORMED \n");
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
  warn_about_jedec_text(text, device, change_ues != 0);

  // Bytes 0 to 779: the image's last byte holds no device bits.
  const std::int16_t stream_bytes = static_cast<std::int16_t>(device->stream_len >> 3);
  const int stored = store_stream_file(argv[2], device, stream_bytes);
  TRK_DELETE(device);
  std::free(ues_string);
  if (stored != 0)
    return 1;

  std::printf("\n Conversion Complete \n");
  return 0;
}
