// Any bytes as trk_map's input: told apart as a stream file or a JEDEC
// file, decoded, checked, and shown as the text map and the picture, and
// compared with itself. Whatever the input, an accepted design compares
// equal to itself and its map and picture are whole.
#include <cstdint>
#include <string>

#include "design.h"
#include "fuzz_support.h"
#include "map_svg.h"
#include "map_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_begin_input(1);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Design design;
  design.name = "fuzz";
  std::string error;
  if (!decode_design(bytes, &design, &error)) {
    if (error.empty())
      fuzz_fail("an input refused without a reason");
    return 0;
  }
  if (design.source == DesignSource::jedec_file && !design.stream_problems.empty())
    fuzz_fail("a JEDEC file's image flagged by the stream check");
  if (design.source == DesignSource::stream_file && size > TRK_STREAM_BYTES)
    fuzz_fail("a stream file longer than an image accepted", static_cast<long>(size));
  if (!differing_links(design, design).empty())
    fuzz_fail("a design differs from itself");
  const std::string text = map_text(design);
  if (text.empty() || text.back() != '\n')
    fuzz_fail("a map that doesn't end its last line");
  const std::string svg = map_svg(design);
  if (svg.rfind("<?xml", 0) != 0 || svg.find("</svg>\n") != svg.size() - 7)
    fuzz_fail("a picture that isn't whole");
  // No control character may reach the XML document.
  for (const char c : svg) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n')
      fuzz_fail("a control character in the picture", static_cast<unsigned char>(c));
  }
  if (comparison_text({}, design, design) != "0 fuses differ\n")
    fuzz_fail("an empty comparison that says otherwise");
  return 0;
}
