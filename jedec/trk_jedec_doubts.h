// Doubtful JEDEC input: what the reader converts without complaint but a
// user should hear of, one finding each. fusetostrm and trk_map print them
// as warnings; a program may also refuse a file for them.
#ifndef TARNIK_TRK_JEDEC_DOUBTS_H
#define TARNIK_TRK_JEDEC_DOUBTS_H

#include <string>
#include <vector>

#include "tarnik.h"

enum class TRK_JEDEC_DOUBT_KIND {
  FUSE_CHECKSUM,          // the C field disagrees with the fuses read
  NO_ETX,                 // no end mark: the file may have been cut off
  TRANSMISSION_CHECKSUM,  // the sum after the ETX disagrees with the text
  UNLISTED_FUSES,         // fuses no L field gives, and no F0 saying they are 0
};

struct TRK_JEDEC_DOUBT {
  TRK_JEDEC_DOUBT_KIND kind;
  std::string text;  // one line's worth, without a prefix or a line end
};

// The doubts about the JEDEC file `text`, which the reader has accepted,
// in the order above. `as_read` is the descriptor TRK_FUSETOSTRM_TEXT made
// of `text` with no UES text, or null: the text is then read once more for
// its fuse checksum. TRK_BUFFER is left as it was.
std::vector<TRK_JEDEC_DOUBT> TRK_JEDEC_DOUBTS(const std::string& text, const TRK_STRUCT* as_read);

// A UES text that replaces a file's UES keeps its first eight characters:
// for a longer one, the line that says so; else "".
std::string TRK_UES_TEXT_CUT(const char* ues_string);

#endif
