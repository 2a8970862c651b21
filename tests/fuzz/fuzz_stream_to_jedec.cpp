// Any bytes as a stream file, loaded as trk_prog and strmtofuse load it,
// written as a JEDEC file and read back: the fuses must survive the trip.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "stream_file.h"
#include "tarnik.h"
#include "trk_conv.h"

namespace {

// States, apart from the loader, which files it must take: not empty, no longer than an image,
// first byte the device id. The size test comes first, so data[0] is never read from an empty
// input. The target checks both refusal and acceptance against it.
bool loadable(const std::uint8_t* data, std::size_t size) {
  return size >= 1 && size <= static_cast<std::size_t>(TRK_STREAM_BYTES) &&
         data[0] == TRK_DEVICE_ID;
}

void check_loaded_image(const TRK_STRUCT* dev, const std::uint8_t* data, std::size_t size) {
  for (int i = 0; i < TRK_STREAM_BYTES; ++i) {
    // A file shorter than the image must load with zeros after its last byte, so a one-byte file
    // gives its id byte and nothing else.
    const std::uint8_t expected = static_cast<std::size_t>(i) < size ? data[i] : 0;
    if (dev->stream[i] != expected)
      fuzz_fail("stream image differs from the file at byte", i);
  }
}

// The JEDEC fuse checksum of an image's fuses: the 16-bit sum of the bytes
// formed by fuses 0 to 7, 8 to 15 ..., the lowest fuse in bit 0.
std::uint16_t fuse_checksum(const std::uint8_t* stream) {
  std::uint16_t sum = 0;
  for (int first = 0; first < TRK_JEDEC_FUSES; first += 8) {
    unsigned word = 0;
    // The second bound matters in the last group: links end at 5891, so the group from 5888 has
    // four fuses, and LINK2BIT breaks its contract on 5892.
    for (int k = 0; k < 8 && first + k < TRK_JEDEC_FUSES; ++k) {
      if (stream_bit(stream, LINK2BIT(static_cast<std::int16_t>(first + k))))
        word |= 1U << k;
    }
    // The cast keeps the sum modulo 65536: 0xFFFF + 0x02 gives 0x0001.
    sum = static_cast<std::uint16_t>(sum + word);
  }
  return sum;
}

std::string whole_stream(std::FILE* file) {
  // The writer leaves the position at the end, and a stream open for update needs a repositioning
  // call between writing and reading.
  std::rewind(file);
  std::string text;
  // An int, so that a 0xFF byte stays distinct from EOF.
  int c;
  while ((c = std::fgetc(file)) != EOF)
    text.push_back(static_cast<char>(c));
  // The reader conversion takes the same stream next and must find it at its start.
  std::rewind(file);
  return text;
}

void check_checksum_field(const std::string& jedec, std::uint16_t expected) {
  // The newlines on both sides make the search match a whole line only; a sum of 0x2A must appear
  // as *C002A.
  char field[16];
  std::snprintf(field, sizeof field, "\n*C%04X\n", static_cast<unsigned>(expected));
  if (jedec.find(field) == std::string::npos)
    fuzz_fail("the C field doesn't hold the fuse checksum", expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_begin_input(2);  // loading, then reading back
  const std::string path = fuzz_write_temp_file("input.isp", data, size);
  TRK_STRUCT* dev = load_stream_file(path.c_str(), 0, 0);
  if (dev == nullptr) {
    if (loadable(data, size))
      fuzz_fail("a loadable stream file was refused", static_cast<long>(size));
    return 0;
  }
  if (!loadable(data, size))
    fuzz_fail("a stream file that must be refused was loaded", static_cast<long>(size));
  check_loaded_image(dev, data, size);

  std::FILE* jed_file = std::tmpfile();
  if (jed_file == nullptr)
    fuzz_fail("can't make a temporary JEDEC file");
  if (TRK_STRMTOFUSE(jed_file, dev) != TRK_DEVICE_ID)
    fuzz_fail("the writer refused a loaded stream image");
  if (std::ferror(jed_file) != 0)
    fuzz_fail("writing the JEDEC file failed");
  const std::uint16_t checksum = fuse_checksum(dev->stream);
  if (CHECKSUM != checksum)
    fuzz_fail("CHECKSUM differs from the fuses' checksum", CHECKSUM);
  check_checksum_field(whole_stream(jed_file), checksum);

  TRK_STRUCT* back = nullptr;
  if (TRK_FUSETOSTRM(&back, jed_file, nullptr) != TRK_DEVICE_ID)
    fuzz_fail("the reader refused the writer's JEDEC file");
  std::fclose(jed_file);
  check_reader_image(back);
  // Only fuses are compared. Row addresses and spare bits may hold anything in the loaded file,
  // while the reader's image has fixed values there, so comparing whole images would fail on
  // acceptable input.
  for (int link = 0; link < TRK_JEDEC_FUSES; ++link) {
    const int bit = LINK2BIT(static_cast<std::int16_t>(link));
    if (stream_bit(dev->stream, bit) != stream_bit(back->stream, bit))
      fuzz_fail("fuse changed on the way through the JEDEC file, link", link);
  }
  TRK_DELETE(back);
  TRK_DELETE(dev);
  return 0;
}
