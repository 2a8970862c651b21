// Any bytes as a JEDEC file, with or without a UES text, through the JEDEC
// reader, as fusetostrm calls it.
//
// Input layout: byte 0, bit 0 clear: no UES text, the JEDEC file follows.
// Bit 0 set: byte 1 gives the UES text's length (mod 16), that many bytes
// follow (a zero byte among them ends the text, as on a command line),
// then the JEDEC file. An empty input is an empty file without UES.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tarnik.h"
#include "trk_conv.h"
#include "trk_jedec_doubts.h"

namespace {

struct ReaderInput {
  bool with_ues = false;
  std::string ues_text;
  std::vector<char> jedec;
};

ReaderInput split_input(const std::uint8_t* data, std::size_t size) {
  ReaderInput input;
  std::size_t at = 0;
  if (size > 0 && (data[0] & 1) != 0) {
    input.with_ues = true;
    at = 1;
    std::size_t length = 0;
    if (at < size)
      length = data[at++] % 16;
    for (std::size_t i = 0; i < length && at < size; ++i, ++at)
      input.ues_text.push_back(static_cast<char>(data[at]));
    input.ues_text = input.ues_text.c_str();  // up to the first zero byte
  } else if (size > 0) {
    at = 1;
  }
  input.jedec.assign(data + at, data + size);
  return input;
}

// The stream the reader is given: the bytes in memory, read as a file.
std::FILE* open_jedec(std::vector<char>& jedec) {
  if (jedec.empty())
    return std::fopen("/dev/null", "r");
  return fmemopen(jedec.data(), jedec.size(), "r");
}

void check_ues(TRK_STRUCT* dev, const std::string& ues_text) {
  char* shown = TRK_UES_TO_STRING(dev);
  if (shown == nullptr)
    fuzz_fail("no UES text from a converted image");
  // The first eight characters of the text, completed with zero bytes.
  const bool same = std::strncmp(shown, ues_text.c_str(), TRK_UES_BYTES) == 0;
  std::free(shown);
  if (!same)
    fuzz_fail("UES bits don't hold the UES text");
}

// The marks fusetostrm checks, found in the same text: what is found lies
// behind an STX, and a transmission checksum only behind an ETX.
void check_marks(const std::vector<char>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  const TRK_JEDEC_MARKS marks = TRK_JEDEC_FIND_MARKS(text.data(), text.size());
  const bool has_stx = text.find('\x02') != std::string::npos;
  if (!has_stx && (marks.has_fuse_checksum || marks.has_etx || marks.fuse_count != 0))
    fuzz_fail("marks found without an STX");
  if (marks.has_transmission_checksum && !marks.has_etx)
    fuzz_fail("a transmission checksum without an ETX");
  if (marks.has_etx && text.find('\x03', text.find('\x02')) == std::string::npos)
    fuzz_fail("an ETX found where there is none after the STX");
}

// The doubts about an accepted file: the same whether its marks come from
// the conversion's own walk or from reading the text again, and TRK_BUFFER
// left as it was.
void check_doubts(const std::vector<char>& bytes, const TRK_JEDEC_MARKS& walked) {
  const std::string text(bytes.begin(), bytes.end());
  std::uint8_t* const buffer = TRK_BUFFER;
  const std::vector<TRK_JEDEC_DOUBT> given = TRK_JEDEC_DOUBTS(walked);
  const std::vector<TRK_JEDEC_DOUBT> read_again = TRK_JEDEC_DOUBTS(text);
  if (TRK_BUFFER != buffer)
    fuzz_fail("the doubts moved TRK_BUFFER");
  if (given.size() != read_again.size())
    fuzz_fail("the doubts depend on who read the fuses");
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i].kind != read_again[i].kind || given[i].text != read_again[i].text)
      fuzz_fail("the doubts depend on who read the fuses");
  }
  if (TRK_JEDEC_FIND_MARKS(text.data(), text.size()).fuses_listed > TRK_JEDEC_FUSES)
    fuzz_fail("more fuses listed than the map has");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_begin_input(1);
  ReaderInput input = split_input(data, size);
  std::FILE* jed_file = open_jedec(input.jedec);
  if (jed_file == nullptr)
    fuzz_fail("can't open the input as a stream");

  // What the caller's pointer holds before the call; it must stay put
  // unless the conversion succeeds.
  TRK_STRUCT untouched{};
  TRK_STRUCT* dev = &untouched;
  TRK_JEDEC_MARKS walked;
  const std::int16_t result = TRK_FUSETOSTRM_WALK(
      &dev, jed_file, input.with_ues ? input.ues_text.c_str() : nullptr, &walked);
  std::fclose(jed_file);
  check_marks(input.jedec);

  if (result == -3) {
    if (dev != &untouched)
      fuzz_fail("a rejected file changed the caller's descriptor pointer");
    return 0;
  }
  // The virtual PC's calibration never fails and memory doesn't run out
  // here, so -2 is as wrong as any other value.
  if (result != TRK_DEVICE_ID)
    fuzz_fail("result neither 8 nor -3", result);
  if (dev == &untouched || dev == nullptr)
    fuzz_fail("success without a descriptor");
  check_reader_image(dev);
  if (input.with_ues)
    check_ues(dev, input.ues_text);
  else
    check_doubts(input.jedec, walked);
  TRK_DELETE(dev);
  return 0;
}
