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

// Reports a broken invariant on the error stream and aborts: a crash to
// libFuzzer and to the replay driver.
[[noreturn]] void fuzz_fail(const char* what, long detail = -1);

// What every stream image built by the JEDEC reader holds whatever the file
// said: byte 0 = 8, every row's row address, zero in the 68 bits of row 44
// after the UES, in the spare bits and in the padding. Fails otherwise.
void check_reader_image(const TRK_STRUCT* dev);

// A file of this name in a private directory made for this process
// (removed at exit); the content is replaced by `bytes`.
std::string fuzz_write_temp_file(const char* name, const std::uint8_t* bytes, std::size_t size);

#endif
