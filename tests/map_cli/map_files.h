// Designs for the trk_map tests: stream images built from the stream
// image's layout itself (not the library's fuse map), written as stream
// files or, through strmtofuse, as JEDEC files.
#ifndef TARNIK_TESTS_MAP_FILES_H
#define TARNIK_TESTS_MAP_FILES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_program.h"
#include "stream_image.h"

// The stream bit of a link, straight from the layout: an array fuse is
// column link / 44 of row link % 44, the architecture links swap in pairs,
// the UES follows the architecture bits.
inline int link_stream_bit(int link) {
  if (link < 5808)
    return (link % 44) * 138 + link / 44;
  if (link < 5828)
    return 6072 + ((link - 5808) ^ 1);
  return link + 264;
}

inline bool image_fuse(const std::vector<std::uint8_t>& image, int link) {
  return stream_bit(image.data(), link_stream_bit(link));
}

inline void flip_fuse(std::vector<std::uint8_t>& image, int link) {
  put_stream_bit(image.data(), link_stream_bit(link), !image_fuse(image, link));
}

// A design with random fuses, every row address right and zero elsewhere,
// as fusetostrm would write it.
inline std::vector<std::uint8_t> design_image(std::uint32_t seed) {
  return as_read_back(random_image(seed));
}

inline std::string as_file(const std::vector<std::uint8_t>& image, std::size_t bytes = 780) {
  return std::string(image.begin(), image.begin() + static_cast<long>(bytes));
}

// A JEDEC file of `image`, written by strmtofuse in `dir`.
inline std::string jedec_of(const ScratchDir& dir, const std::vector<std::uint8_t>& image) {
  write_file(dir.file("to-jedec.isp"), as_file(image));
  const ProgramRun run =
      run_program(sim_program("strmtofuse"), {"to-jedec.isp", "made.jed"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  return read_file(dir.file("made.jed"));
}

#endif
