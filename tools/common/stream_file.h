// What the programs share: the banner and the stream file.
#ifndef TARNIK_STREAM_FILE_H
#define TARNIK_STREAM_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "output_file.h"
#include "tarnik.h"

// The converters' and the reader's banner: "%s: version %s\n%s".
void print_tool_banner(const char* invocation, const char* version, const char* warning);

// A TARNIK JEDEC file as strmtofuse writes it is about 7 KB; notes and
// comments of any length a file really has keep one far below 64 MiB. A
// source that goes on past that is no TARNIK JEDEC file (a device such as
// /dev/zero, which has no end), and ending there is what keeps such a
// source from being read for ever.
constexpr std::size_t kJedecSourceLimit = std::size_t{64} << 20;

// Loads a stream file into a new descriptor (as trk_prog and strmtofuse
// do): opens it "rb", reads it (a pipe is read like a regular file holding
// the same bytes), loads what it holds with load_stream_image and closes
// it. On failure prints the tool's message and returns null; the caller
// ends with exit code 1.
TRK_STRUCT* load_stream_file(const char* isp_filename, std::uint16_t inport, std::uint16_t outport);

// When a loaded stream image has a row that does not carry its own row
// address (the first such row): "'<file>': row 5 carries row address 0
// instead of 5: ...", with the file name as the user gave it, quoted; else
// "".
std::string misaddressed_row_line(const char* isp_filename, const TRK_STRUCT* device);

// Why load_stream_image made no descriptor.
enum class StreamLoadFailure { none, too_big, no_descriptor };

// The loading itself, of a stream file's bytes: refuses more than 781,
// takes the first byte as the device id for TRK_NEW(id, 1, 0, inport,
// outport, 1) and copies the bytes into the stream image from byte 0; a
// shorter file leaves the rest zero. Null with the reason in *failure
// (TRK_NEW has printed its own).
TRK_STRUCT* load_stream_image(const std::string& bytes, std::uint16_t inport, std::uint16_t outport,
                              StreamLoadFailure* failure);

// After a run of writes to an output file: flushes it so that a full disk
// shows up here and not only when the file is closed, then, if a write
// failed, prints `console_line` (unless null) on standard output, reports
// "ERROR WRITING OUTPUT FILE: " through the standard error report and
// clears the error indicator. Returns true when a write failed.
bool output_write_failed(std::FILE* file, const char* console_line);

// True when every fuse cell and architecture bit of the image is 0, as
// everything reads from a secured device: such an image holds no design.
bool image_has_no_design(const TRK_STRUCT* device);

// Opens a program's output through the output writer; on failure reports
// "ERROR OPENING OUTPUT FILE: " and the reason, and returns false.
bool open_tool_output(OutputFile& out, const char* path, const char* mode);

// After the writes: a failed write is reported as output_write_failed
// does and the output discarded (an old file stays as it was); else the
// output is committed, and a failure there reported as "ERROR CLOSING
// OUTPUT FILE: ". Returns 0 when the file is in place, else 1.
int finish_tool_output(OutputFile& out, const char* console_line);

// Writes stream-image bytes 0 to stream_bytes - 1 into a new file "wb",
// stopping at the first byte that can't be written. Returns 0 when the
// file was written and closed, 1 after a failure has been reported.
int store_stream_file(const char* isp_filename, const TRK_STRUCT* device, int stream_bytes);

#endif
