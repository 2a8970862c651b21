#include "stream_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <vector>

#include "bounded_read.h"
#include "console.h"
#include "output_file.h"
#include "quoted_text.h"
#include "trk_bits.h"
#include "trk_stream_check.h"

void print_tool_banner(const char* invocation, const char* version, const char* warning) {
  std::printf("%s: version %s\n%s", invocation, version, warning);
}

TRK_STRUCT* load_stream_image(const std::string& bytes, std::uint16_t inport, std::uint16_t outport,
                              StreamLoadFailure* failure) {
  *failure = StreamLoadFailure::none;
  if (bytes.size() > static_cast<std::size_t>(TRK_STREAM_BYTES)) {
    *failure = StreamLoadFailure::too_big;
    return nullptr;
  }
  // An empty file gives the end-of-file value, 255 as a byte, which
  // TRK_NEW refuses like any other wrong id.
  const auto device_id = static_cast<std::uint8_t>(bytes.empty() ? EOF : bytes[0]);
  TRK_STRUCT* device = TRK_NEW(device_id, 1, 0, inport, outport, 1);
  if (device == nullptr) {
    *failure = StreamLoadFailure::no_descriptor;
    return nullptr;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i)
    device->stream[i] = static_cast<std::uint8_t>(bytes[i]);
  return device;
}

namespace {

void report_load_failure(StreamLoadFailure failure) {
  if (failure == StreamLoadFailure::too_big)
    std::printf("ERROR: File size too big. Wrong file? ");
  if (failure == StreamLoadFailure::no_descriptor)
    std::printf("ERROR: Could not initialize TRK_STRUCT ");
}

}  // namespace

TRK_STRUCT* load_stream_file(const char* isp_filename, std::uint16_t inport,
                             std::uint16_t outport) {
  std::FILE* source_file = std::fopen(isp_filename, "rb");
  if (source_file == nullptr) {
    report_file_error("ERROR OPENING SOURCE FILE");
    return nullptr;
  }
  // The size is what can be read, not what the file's status says: a pipe
  // or a process substitution reports 0. One byte more than an image is
  // enough to tell a file that is too big.
  std::string bytes;
  if (!read_at_most(source_file, TRK_STREAM_BYTES, bytes)) {
    report_file_error("ERROR READING SOURCE FILE");
    // Then what the tool has always said of such a source, a read error
    // being taken for the end of the file: the size message when its status
    // gives more than an image (a directory), else, when nothing was read,
    // the refused id of an empty file. Nothing is loaded either way.
    struct stat status {};
    const bool too_big = fstat(fileno(source_file), &status) == 0 &&
                         status.st_size > static_cast<off_t>(TRK_STREAM_BYTES);
    std::fclose(source_file);
    if (too_big) {
      report_load_failure(StreamLoadFailure::too_big);
    } else if (bytes.empty()) {
      StreamLoadFailure failure = StreamLoadFailure::none;
      TRK_DELETE(load_stream_image(bytes, inport, outport, &failure));
      report_load_failure(failure);
    }
    return nullptr;
  }
  StreamLoadFailure failure = StreamLoadFailure::none;
  TRK_STRUCT* device = load_stream_image(bytes, inport, outport, &failure);
  report_load_failure(failure);
  if (device == nullptr) {
    std::fclose(source_file);
    return nullptr;
  }
  if (std::fclose(source_file) != 0) {
    report_file_error("ERROR CLOSING SOURCE FILE");
    TRK_DELETE(device);
    return nullptr;
  }
  return device;
}

std::string misaddressed_row_line(const char* isp_filename, const TRK_STRUCT* device) {
  const int row = TRK_FIRST_MISADDRESSED_ROW(device->stream);
  if (row < 0)
    return "";
  return quoted_text(isp_filename) + ": " + TRK_ROW_ADDRESS_PROBLEM(device->stream, row);
}

bool output_write_failed(std::FILE* file, const char* console_line) {
  std::fflush(file);
  if (std::ferror(file) == 0)
    return false;
  const int write_errno = errno;
  if (console_line != nullptr)
    std::printf("%s", console_line);
  errno = write_errno;
  report_file_error("ERROR WRITING OUTPUT FILE");
  std::clearerr(file);
  return true;
}

bool image_has_no_design(const TRK_STRUCT* device) {
  for (int row = 0; row <= TRK_ROWS; ++row) {
    for (int column = 0; column < TRK_ROW_FUSES; ++column) {
      if (TRK_stream_bit(device->stream, static_cast<unsigned>(TRK_row_start(row) + column)))
        return false;
    }
  }
  for (int bit = 0; bit < TRK_ARCH_LEN; ++bit) {
    if (TRK_stream_bit(device->stream, static_cast<unsigned>(TRK_FIRST_ARCH + bit)))
      return false;
  }
  return true;
}

bool open_tool_output(OutputFile& out, const char* path, const char* mode) {
  if (open_output_file(out, path, mode))
    return true;
  report_error_text("ERROR OPENING OUTPUT FILE", output_open_error(errno));
  return false;
}

int finish_tool_output(OutputFile& out, const char* console_line) {
  if (output_write_failed(out.file, console_line)) {
    // A failed write is a failure even when the close would succeed; the
    // old file stays as it was.
    discard_output_file(out);
    return 1;
  }
  if (commit_output_file(out) != 0) {
    report_file_error("ERROR CLOSING OUTPUT FILE");
    return 1;
  }
  return 0;
}

int store_stream_file(const char* isp_filename, const TRK_STRUCT* device, int stream_bytes) {
  OutputFile isp_file;
  if (!open_tool_output(isp_file, isp_filename, "wb"))
    return 1;
  for (int i = 0; i < stream_bytes; ++i) {
    if (std::fputc(device->stream[i], isp_file.file) == EOF)
      break;
  }
  return finish_tool_output(isp_file, "Error writing isp_file \n");
}
