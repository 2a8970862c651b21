// Doubtful JEDEC input: what the reader converts without complaint but a
// user should hear of, one finding each. fusetostrm and trk_map print them
// as warnings; a program may also refuse a file for them.
#ifndef TARNIK_TRK_JEDEC_DOUBTS_H
#define TARNIK_TRK_JEDEC_DOUBTS_H

#include <string>
#include <vector>

#include "tarnik.h"
#include "trk_conv.h"

enum class TRK_JEDEC_DOUBT_KIND {
  WRAPPED_NUMBER,         // a QF or L number past 65535, taken modulo 65536
  FUSE_CHECKSUM,          // the C field disagrees with the fuses read
  UNREAD_FUSE_CHECKSUM,   // a C field that holds no four hex digits: nothing checked
  NO_ETX,                 // no end mark: the file may have been cut off
  TRANSMISSION_CHECKSUM,  // the sum after the ETX disagrees with the text
  FUSES_AFTER_ETX,        // L fields after the end mark, which no checksum covers
  RUN_ON_FIELD,           // an L field whose fuses are the next field's text
  UNLISTED_FUSES,         // fuses no L field gives, and no F0 saying they are 0
  FUSES_BEYOND_COUNT,     // L fields past the QF count (the UES of a QF5828 file)
  SECURITY_FUSE,          // G1: the file asks for the security fuse
};

struct TRK_JEDEC_DOUBT {
  TRK_JEDEC_DOUBT_KIND kind;
  std::string text;  // one line's worth, without a prefix or a line end
};

// The doubts about a JEDEC file the reader has accepted, from the marks
// its walk noted (TRK_FUSETOSTRM_WALK), in the order above.
std::vector<TRK_JEDEC_DOUBT> TRK_JEDEC_DOUBTS(const TRK_JEDEC_MARKS& marks);

// The same for a file's whole text, read once more by the reader
// (TRK_JEDEC_FIND_MARKS). TRK_BUFFER is left as it was.
std::vector<TRK_JEDEC_DOUBT> TRK_JEDEC_DOUBTS(const std::string& text);

// A UES text that replaces a file's UES keeps its first eight characters:
// for a longer one, the line that says so; else "".
std::string TRK_UES_TEXT_CUT(const char* ues_string);

#endif
