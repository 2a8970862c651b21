/*
 * Turns the bytes of a stream file or a JEDEC file into a device image, and that image into a
 * Design that holds the fuses by link. decode_design runs the whole path: load_design_image picks
 * a loader by the first byte, then describe_image reads the fuses, the stream check and the UES
 * text out of the image. The two halves can also be called separately, by code that needs the
 * descriptor itself. Nothing is printed here: a failure returns false or null, with its reason in
 * *error.
 */
#include "design.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bounded_read.h"
#include "quoted_text.h"
#include "stream_file.h"
#include "tarnik.h"
#include "trk_bits.h"
#include "trk_conv.h"
#include "trk_jedec_doubts.h"
#include "trk_stream_check.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The descriptor belongs to the library, so TRK_DELETE releases it and not plain delete.
// unique_ptr skips the call for a null pointer.
struct DeviceDeleter {
  void operator()(TRK_STRUCT* device) const { TRK_DELETE(device); }
};
using Device = std::unique_ptr<TRK_STRUCT, DeviceDeleter>;

// The stream-file sizes the tools write: fusetostrm 780, trk_read 781.
constexpr std::size_t kShortestStreamFile = TRK_STREAM_LEN / 8;

// The whole input, bounded as fusetostrm bounds a JEDEC source, so that a
// source without end (/dev/zero) is refused instead of read for ever.
bool read_all(std::FILE* file, std::string* bytes, std::string* error) {
  if (!read_at_most(file, kJedecSourceLimit, *bytes)) {
    *error = std::strerror(errno);
    return false;
  }
  // An input of exactly kJedecSourceLimit bytes still passes.
  if (bytes->size() > kJedecSourceLimit) {
    *error = "larger than any stream file or TARNIK JEDEC file (more than " +
             std::to_string(kJedecSourceLimit) + " bytes)";
    return false;
  }
  return true;
}

// The row address of each row and the spare bits, as every stream file
// that trk_read or fusetostrm writes carries them.
void check_stream(const std::uint8_t* stream, Design* design) {
  // Uses the input's own length, since the image can't tell bits that were absent from bits that
  // were 0. With 779 bytes the line is added; with 780 or 781 it is not.
  if (design->bytes < kShortestStreamFile) {
    design->stream_problems.push_back("only " + std::to_string(design->bytes) +
                                      (design->bytes == 1 ? " byte" : " bytes") +
                                      ", not 780 or 781: the bits beyond read as 0");
  }
  // The bound is inclusive: behind the array rows, row TRK_ROWS holds the UES and carries an
  // address too.
  for (int row = 0; row <= TRK_ROWS; ++row) {
    if (TRK_ROW_ADDRESS_CARRIED(stream, row) != row)
      design->stream_problems.push_back(TRK_ROW_ADDRESS_PROBLEM(stream, row));
  }
  std::string spare;
  for (int k = 0; k < TRK_SPARE_LEN; ++k)
    spare += TRK_stream_bit(stream, static_cast<unsigned>(TRK_FIRST_SPARE_BIT + k)) ? '1' : '0';
  if (spare.find('1') != std::string::npos) {
    design->stream_problems.push_back("spare bits " + std::to_string(TRK_FIRST_SPARE_BIT) + " to " +
                                      std::to_string(TRK_FIRST_SPARE_BIT + TRK_SPARE_LEN - 1) +
                                      " are " + spare + ", not all 0");
  }
}

// Counts from the bit after the UES up to, but not including, the address of the last row, so the
// result lies between 0 and 68.
int count_unlinked_ones(const std::uint8_t* stream) {
  int ones = 0;
  for (int bit = TRK_LAST_UES_BIT + 1; bit < TRK_row_address_start(TRK_ROWS); ++bit)
    ones += TRK_stream_bit(stream, static_cast<unsigned>(bit)) ? 1 : 0;
  return ones;
}

Device load_stream_design(const std::string& bytes, std::string* error) {
  StreamLoadFailure failure = StreamLoadFailure::none;
  Device device(load_stream_image(bytes, 0, 0, &failure));
  // Tested before the null device, so that the message gives the size and not the general reason.
  if (failure == StreamLoadFailure::too_big) {
    *error = std::to_string(bytes.size()) +
             " bytes, but a stream file (first byte 8) has at most " +
             std::to_string(TRK_STREAM_BYTES);
  } else if (!device) {
    *error = "no device descriptor could be made for it";
  }
  return device;
}

// Why the reader refused a text: what kind of JEDEC file it is when it is
// one, else that it is neither kind of design file.
std::string jedec_refusal(const std::string& bytes) {
  // Each test below relies on the ones before it having failed. The last return is reached only
  // with an accepted fuse count, which leaves the L fields as the cause.
  const TRK_JEDEC_MARKS marks = TRK_JEDEC_FIND_MARKS(bytes.data(), bytes.size());
  const std::string tarnik_count = "a TARNIK's has " + std::to_string(TRK_JEDEC_FUSES) + ", or " +
                                   std::to_string(TRK_FIRST_UES_LINK) + " without the UES";
  if (!marks.started)
    return "neither a stream file (first byte 8) nor a TARNIK JEDEC file";
  if (marks.fuse_count == 0)
    return "a JEDEC file without a fuse count (a QF field before its first L field); " +
           tarnik_count;
  if (marks.fuse_count != TRK_JEDEC_FUSES && marks.fuse_count != TRK_FIRST_UES_LINK) {
    // A QF number that wrapped leaves a fuse_count other than the one written in the file, so the
    // file's own digits are shown, at most 20 of them.
    const std::string count = marks.wrapped_field == "QF" ? escaped_text(marks.wrapped_number, 20)
                                                          : std::to_string(marks.fuse_count);
    return "a JEDEC file for " + count + " fuses, not a TARNIK's: " + tarnik_count;
  }
  return "a JEDEC file whose L fields go beyond link " + std::to_string(TRK_LAST_LINK) +
         ", the last of a TARNIK's " + std::to_string(TRK_JEDEC_FUSES) + " fuses";
}

Device load_jedec_design(const std::string& bytes, std::string* error) {
  // Stays a raw pointer because the library fills it in; a Device takes it over only once both
  // failure codes are ruled out. The null third argument means that no UES text replaces the
  // file's own.
  TRK_STRUCT* device = nullptr;
  const std::int16_t result = TRK_FUSETOSTRM_TEXT(&device, bytes, nullptr);
  if (result == -3) {
    *error = jedec_refusal(bytes);
    return nullptr;
  }
  if (result == -2) {
    *error = "no device descriptor could be made for it";
    return nullptr;
  }
  return Device(device);
}

}  // namespace

bool read_input(const std::string& path, std::string* bytes, std::string* error) {
  bytes->clear();
  // stdin is not wrapped in a File, so it stays open after the read.
  if (path == "-")
    return read_all(stdin, bytes, error);
  // Binary mode, because the first byte and the exact length decide how the input is treated.
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = std::strerror(errno);
    return false;
  }
  return read_all(file.get(), bytes, error);
}

TRK_STRUCT* load_design_image(const std::string& bytes, DesignSource* source, std::string* error) {
  // Without a first byte the kind can't be told, so *source is left as it was.
  if (bytes.empty()) {
    *error = "empty: neither a stream file nor a JEDEC file";
    return nullptr;
  }
  *source = static_cast<std::uint8_t>(bytes[0]) == TRK_DEVICE_ID ? DesignSource::stream_file
                                                                 : DesignSource::jedec_file;
  // release() passes ownership to the caller; a loader's null stays null.
  return (*source == DesignSource::jedec_file ? load_jedec_design(bytes, error)
                                              : load_stream_design(bytes, error))
      .release();
}

bool describe_image(const TRK_STRUCT* device, DesignSource source, std::size_t bytes,
                    Design* design, std::string* error) {
  design->source = source;
  // Must be set before check_stream, which reads design->bytes for its length test.
  design->bytes = bytes;
  // Each fuse where the fuse map puts it.
  for (int link = 0; link <= TRK_LAST_LINK; ++link) {
    const std::int16_t bit = LINK2BIT(static_cast<std::int16_t>(link));
    design->fuse[static_cast<std::size_t>(link)] =
        TRK_stream_bit(device->stream, static_cast<unsigned>(bit));
  }
  // Drops the lines of an earlier image. jedec_doubts is left alone, because decode_design has
  // filled it by now.
  design->stream_problems.clear();
  if (source == DesignSource::stream_file)
    check_stream(device->stream, design);
  design->unlinked_ones = count_unlinked_ones(device->stream);
  char* ues = TRK_UES_TO_STRING(device);
  if (ues == nullptr) {
    *error = "out of memory";
    return false;
  }
  // Copied into the string before the library's buffer is freed.
  design->ues_text = ues;
  std::free(ues);
  return true;
}

bool decode_design(const std::string& bytes, Design* design, std::string* error) {
  DesignSource source = DesignSource::stream_file;
  const Device device(load_design_image(bytes, &source, error));
  if (!device)
    return false;
  // Doubts are gathered only for a text that loaded, and they don't make the decoding fail.
  if (source == DesignSource::jedec_file) {
    for (const TRK_JEDEC_DOUBT& doubt : TRK_JEDEC_DOUBTS(bytes))
      design->jedec_doubts.push_back(doubt.text);
  }
  return describe_image(device.get(), source, bytes.size(), design, error);
}

// Compares linked fuses only: an empty result says nothing about unlinked_ones or stream_problems.
std::vector<int> differing_links(const Design& a, const Design& b) {
  std::vector<int> links;
  for (int link = 0; link <= TRK_LAST_LINK; ++link) {
    if (a.fuse[static_cast<std::size_t>(link)] != b.fuse[static_cast<std::size_t>(link)])
      links.push_back(link);
  }
  return links;
}

// Link 5807 is 43 * 132 + 131, so it gives row 43, column 131. UES bit 10 gives character 10 / 8 =
// 1 and bit 7 - 2 = 5.
std::string link_position(int link) {
  const TRK_FUSE_PLACE place = TRK_fuse_place(link);
  if (place.kind == TRK_FUSE_KIND::ARRAY)
    return "row " + std::to_string(place.row) + ", column " + std::to_string(place.column);
  if (place.kind == TRK_FUSE_KIND::ARCH)
    return "architecture bit " + std::to_string(place.bit);
  // A UES character lies most significant bit first.
  return "UES bit " + std::to_string(place.bit) + " (character " + std::to_string(place.bit / 8) +
         ", bit " + std::to_string(7 - place.bit % 8) + ")";
}

std::string printable(const std::string& text) {
  return escaped_text(text);
}
