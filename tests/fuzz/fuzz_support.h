// What the fuzz targets share: a clean virtual PC per input, the stream
// image's fixed layout, and failing loudly.
#ifndef TARNIK_FUZZ_SUPPORT_H
#define TARNIK_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "stream_image.h"
#include "tarnik.h"

// Every input starts on a virtual PC just switched on, so a finding
// replays the same way on its own, whatever ran before it. The timer
// calibrations of the next `calibrations` TRK_NEW calls take no time.
void fuzz_begin_input(int calibrations);

// The same for the next `calibrations` calibrations from now on, on the
// PC as it is. The script is used up by the next timer reads, whoever
// makes them: a wait in between would end at once.
void fuzz_quick_calibrations(int calibrations);

// Reports a broken invariant on the error stream and aborts: a crash to
// libFuzzer and to the replay driver.
[[noreturn]] void fuzz_fail(const char* what, long detail = -1);

// A message printed as one line: printable ASCII and the printable UTF-8
// that messages show of outside text as it is; fails with `what`
// otherwise, naming the first byte that is neither.
void check_printable_line(const std::string& line, const char* what);

// What every stream image built by the JEDEC reader holds whatever the file
// said: byte 0 = 8, every row's row address, zero in the 68 bits of row 44
// after the UES, in the spare bits and in the padding. Fails otherwise.
void check_reader_image(const TRK_STRUCT* dev);

// A file of this name in a private directory made for this process
// (removed at exit); the content is replaced by `bytes`.
std::string fuzz_write_temp_file(const char* name, const std::uint8_t* bytes, std::size_t size);

// Runs the rest of an input in that private directory, where the board
// file of the virtual-board programs is looked for; the directory the
// process had is back when the object goes (libFuzzer writes its corpus
// relative to it).
class FuzzInTempDir {
 public:
  FuzzInTempDir();
  ~FuzzInTempDir();
  FuzzInTempDir(const FuzzInTempDir&) = delete;
  FuzzInTempDir& operator=(const FuzzInTempDir&) = delete;

 private:
  int previous_;
};

// A whole file ("" when it can't be read), whether it is there, and
// whether the output writer left a temporary beside it.
std::string fuzz_read_file(const std::string& path);
bool fuzz_file_exists(const std::string& path);
bool fuzz_temporary_left(const std::string& path);

#endif
