// One design's fuses as trk_map shows them, read from a stream file or a
// JEDEC file, and what two designs' fuses differ in.
#ifndef TARNIK_TRK_MAP_DESIGN_H
#define TARNIK_TRK_MAP_DESIGN_H

#include <array>
#include <string>
#include <vector>

#include "trk_fuse_layout.h"

enum class DesignSource { stream_file, jedec_file };

struct Design {
  std::string name;  // as the user gave it, through printable(); "standard input" for "-"
  DesignSource source = DesignSource::stream_file;
  std::size_t bytes = 0;                     // the input's length
  std::array<bool, TRK_JEDEC_FUSES> fuse{};  // by link: true for a fuse at 1
  // A stream file that the device would program otherwise than it looks:
  // one line per row whose address bits are off, spare bits that are not
  // zero, a file too short to hold every row. Empty for a JEDEC file.
  std::vector<std::string> stream_problems;
  // A JEDEC file's doubtful marks, as fusetostrm warns of them (a fuse
  // checksum that disagrees, no end mark, ...). Empty for a stream file.
  std::vector<std::string> jedec_doubts;
  // Ones among the 68 bits of row 44 behind the UES: the device programs
  // them, but no link shows them.
  int unlinked_ones = 0;
  std::string ues_text;  // the UES as TRK_UES_TO_STRING gives it
};

// Reads a whole input: the named file, or standard input for "-", of at
// most the 64 MiB fusetostrm takes. False with the reason in *error.
bool read_input(const std::string& path, std::string* bytes, std::string* error);

// Makes a design of an input's bytes: a stream file when its first byte is
// the device id 8 (loaded as trk_prog loads one), else a JEDEC file (read
// as fusetostrm reads one). False with the reason in *error.
bool decode_design(const std::string& bytes, Design* design, std::string* error);

// What a fuse's 1 and 0 mean for its cell, as a design's map and picture
// say: an erased device reads every cell as 1, programming makes it 0.
constexpr const char* kFuseOneMeans = "1: as an erased cell reads";
constexpr const char* kFuseZeroMeans = "0: a programmed cell";

// The stream image an input's bytes hold, in a new descriptor the caller
// releases with TRK_DELETE: a stream file when its first byte is the
// device id 8 (loaded as trk_prog loads one), else a JEDEC file (read as
// fusetostrm reads one). Null with the reason in *error.
struct TRK_STRUCT;
TRK_STRUCT* load_design_image(const std::string& bytes, DesignSource* source, std::string* error);

// Fills *design from a loaded image: the fuses by link, the UES text and,
// for a stream file, the stream check. `bytes` is the input's length.
// False when memory ran out.
bool describe_image(const TRK_STRUCT* device, DesignSource source, std::size_t bytes,
                    Design* design, std::string* error);

// Links whose fuses differ between the two, in rising order.
std::vector<int> differing_links(const Design& a, const Design& b);

// Where a link is, for a person: "row 43, column 131", "architecture bit 0",
// "UES bit 63 (character 7, bit 0)".
std::string link_position(int link);

// A text shown safely: printable ASCII as it is, a backslash doubled,
// anything else as \xHH.
std::string printable(const std::string& text);

#endif
