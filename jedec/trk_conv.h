// The JEDEC conversion: a stream image to a JEDEC fuse-map file and back.
#ifndef TARNIK_TRK_CONV_H
#define TARNIK_TRK_CONV_H

#include <bitset>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <string>

#include "tarnik.h"

// The stream image the converters work on, and the fuse checksum being
// summed (after a write: the checksum of the file just written).
extern std::uint8_t* TRK_BUFFER;
extern std::uint16_t CHECKSUM;

// ---------------------------------------------------------------------------
// Writer

// Writes `dev`'s stream image to the open text stream as a JEDEC file.
// Returns the descriptor's id (8), or -1 with nothing written when `dev`
// is null, has no stream image or has another id.
std::int16_t TRK_STRMTOFUSE(std::FILE* jed_file, TRK_STRUCT* dev);

// '1' when link `fusenum`'s stream bit is set in TRK_BUFFER, else '0'.
char TRK_FIND_JEDEC_VALUE(std::uint16_t fusenum);

// The JEDEC fuse checksum of links 0 to fuses - 1 (at most 5892) in
// TRK_BUFFER: the 16-bit sum of their 8-fuse words.
std::uint16_t TRK_FUSE_CHECKSUM(std::uint16_t fuses);

// ---------------------------------------------------------------------------
// Reader

enum class FIELDTYPE : std::int16_t {
  START = 0,
  IGNORE = 1,
  QF = 2,
  UES = 3,
  LINK = 4,
  FILE_END = 5
};

// Reads a JEDEC file into a new descriptor stored at *dev_p: 8 on success,
// -2 when no descriptor could be created, -3 when the file is not an
// acceptable TARNIK JEDEC file (then *dev_p is unchanged and nothing is
// left allocated). A non-null `ues_string` replaces the file's UES.
std::int16_t TRK_FUSETOSTRM(TRK_STRUCT** dev_p, std::FILE* jed_file, const char* ues_string);

// TRK_FUSETOSTRM of a JEDEC file's whole text, already read into memory
// (a tool reads its source bounded first). -2 also when the text can't be
// made a stream.
std::int16_t TRK_FUSETOSTRM_TEXT(TRK_STRUCT** dev_p, const std::string& text,
                                 const char* ues_string);

FIELDTYPE TRK_JED_FIELDTYPE(std::FILE* jed_file, std::uint16_t* data);
std::int16_t TRK_NEXT_FIELD(std::FILE* jed_file);
std::uint16_t TRK_FIELD_DATA(std::FILE* jed_file);
std::uint16_t TRK_GET_BITS(std::FILE* jed_file, std::uint16_t first_link);
std::int16_t TRK_SETBIT(std::uint16_t link, std::uint8_t value);

// ---------------------------------------------------------------------------
// What the reader passes over, noted field by field as it reads (the same
// walk, so the notes agree with what it made of the file): the fuse
// checksum, the ETX and the transmission checksum, and the ways its
// numbers and fields are read that a tool wants to tell.

struct TRK_JEDEC_MARKS {
  bool has_fuse_checksum = false;  // the first C field after the STX: four hex digits
  std::uint16_t fuse_checksum = 0;
  std::string unread_fuse_checksum;        // that C field's text when it holds no such number
  std::uint16_t fuse_count = 0;            // the QF count the reader took; 0 if none
  bool has_default_state = false;          // an F field with a 0 or 1
  char default_state = 0;                  // that '0' or '1'
  std::uint16_t fuses_listed = 0;          // links below the QF count that some L field gives
  std::uint16_t fuses_beyond_count = 0;    // fuse characters applied at links past the QF count
  bool asks_security_fuse = false;         // a G field after the STX says 1
  std::uint16_t fuses_read_checksum = 0;   // the checksum of those QF fuses as read
  bool has_etx = false;                    // an ETX after the STX
  bool has_transmission_checksum = false;  // four hex digits right after the ETX
  std::uint16_t transmission_checksum = 0;
  std::uint16_t text_sum = 0;         // the bytes from the STX to the ETX, both counted
  std::uint16_t fuses_after_etx = 0;  // fuse characters applied after the ETX
  long run_on_link = -1;              // the first L field whose fuses are another field's text
  bool run_on_empty = false;          // that field had no number of its own either
  std::string wrapped_field;          // "QF" or "L": the first number past 65535
  std::string wrapped_number;         // its digits from the first not 0 (cut after 20)
  std::uint16_t wrapped_value = 0;    // what the reader took it for
  bool read_cut = false;              // the reader ended the file at a bound, not at its end

  // The walk's own state.
  bool started = false;
  bool tail_open = false;
  std::string tail;  // after the ETX, up to the line end
  unsigned sum = 0;
  char capturing = 0;
  std::string captured;
  std::bitset<TRK_JEDEC_FUSES> listed;
};

// TRK_FUSETOSTRM, noting the marks in *marks (if not null) as it reads.
std::int16_t TRK_FUSETOSTRM_WALK(TRK_STRUCT** dev_p, std::FILE* jed_file, const char* ues_string,
                                 TRK_JEDEC_MARKS* marks);

// The marks of a JEDEC file's whole text, read by the reader once more
// (into a descriptor of its own, released again; TRK_BUFFER as it was).
TRK_JEDEC_MARKS TRK_JEDEC_FIND_MARKS(const char* text, std::size_t size);

// Internal to the JEDEC conversion: what the reader tells the notes.
namespace trk_walk {
void character(TRK_JEDEC_MARKS& marks, int c);
void start(TRK_JEDEC_MARKS& marks);
void field_begins(TRK_JEDEC_MARKS& marks, int letter);
void field_ends(TRK_JEDEC_MARKS& marks);
void number(TRK_JEDEC_MARKS& marks, const char* field, const std::string& digits,
            std::uint16_t value);
void fuse_set(TRK_JEDEC_MARKS& marks, std::uint16_t link);
void fuse_list(TRK_JEDEC_MARKS& marks, std::uint16_t link, bool star_before_number,
               bool star_after_number);
void finish(TRK_JEDEC_MARKS& marks);
}  // namespace trk_walk

#endif
