#include "stream_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

void print_tool_banner(const char* invocation, const char* version, const char* warning) {
  std::printf("%s: version %s\n%s", invocation, version, warning);
}

TRK_STRUCT* load_stream_file(const char* isp_filename, std::uint16_t inport,
                             std::uint16_t outport) {
  std::FILE* source_file = std::fopen(isp_filename, "rb");
  if (source_file == nullptr) {
    std::perror("ERROR OPENING SOURCE FILE");
    return nullptr;
  }
  struct stat file_status {};
  if (fstat(fileno(source_file), &file_status) != 0) {
    std::perror("ERROR OPENING SOURCE FILE");
    std::fclose(source_file);
    return nullptr;
  }
  const std::int32_t file_size = file_status.st_size > TRK_STREAM_BYTES
                                     ? TRK_STREAM_BYTES + 1
                                     : static_cast<std::int32_t>(file_status.st_size);
  if (file_size > TRK_STREAM_BYTES) {
    std::printf("ERROR: File size too big. Wrong file? ");
    std::fclose(source_file);
    return nullptr;
  }
  // An empty file gives the end-of-file value, 255 as a byte, which
  // TRK_NEW refuses like any other wrong id.
  const auto device_id = static_cast<std::uint8_t>(std::fgetc(source_file));
  TRK_STRUCT* device = TRK_NEW(device_id, 1, 0, inport, outport, 1);
  if (device == nullptr) {
    std::printf("ERROR: Could not initialize TRK_STRUCT ");
    std::fclose(source_file);
    return nullptr;
  }
  std::rewind(source_file);
  for (std::int32_t i = 0; i < file_size; ++i) {
    const int byte = std::fgetc(source_file);
    if (byte == EOF)
      break;  // the file shrank under us: keep the zero fill
    device->stream[i] = static_cast<std::uint8_t>(byte);
  }
  if (std::fclose(source_file) != 0) {
    std::perror("ERROR CLOSING SOURCE FILE");
    TRK_DELETE(device);
    return nullptr;
  }
  return device;
}

bool output_write_failed(std::FILE* file, const char* console_line) {
  std::fflush(file);
  if (std::ferror(file) == 0)
    return false;
  const int write_errno = errno;
  if (console_line != nullptr)
    std::printf("%s", console_line);
  errno = write_errno;
  std::perror("ERROR WRITING OUTPUT FILE");
  std::clearerr(file);
  return true;
}

int store_stream_file(const char* isp_filename, const TRK_STRUCT* device, int stream_bytes) {
  std::FILE* isp_file = std::fopen(isp_filename, "wb");
  if (isp_file == nullptr) {
    std::perror("ERROR OPENING OUTPUT FILE");
    return 1;
  }
  for (int i = 0; i < stream_bytes; ++i) {
    if (std::fputc(device->stream[i], isp_file) == EOF)
      break;
  }
  const bool write_failed = output_write_failed(isp_file, "Error writing isp_file \n");
  if (std::fclose(isp_file) != 0) {
    std::perror("ERROR CLOSING OUTPUT FILE");
    return 1;
  }
  // A failed write is a failure even when the close succeeds.
  return write_failed ? 1 : 0;
}
