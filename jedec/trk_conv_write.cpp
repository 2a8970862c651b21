// The JEDEC writer: a stream image as a JEDEC fuse-map file with the
// standard fuse checksum.
#include <cstdio>

#include "trk_contract.h"
#include "trk_conv.h"
#include "trk_conv_date.h"
#include "trk_bits.h"
#include "trk_fuse_layout.h"

namespace {

constexpr std::uint16_t TRK_fuses_per_line = TRK_ARRAY_ROWS;  // one JEDEC column a line
constexpr char TRK_stx = 0x02;
constexpr char TRK_etx = 0x03;

}  // namespace

char TRK_FIND_JEDEC_VALUE(std::uint16_t fusenum) {
  // fusenum is unsigned, so the lower half of the check always holds.
  TRK_CONTRACT(fusenum <= TRK_LAST_LINK, "(fusenum >= 0) && (fusenum <=5891)");
  const auto bit = static_cast<unsigned>(LINK2BIT(static_cast<std::int16_t>(fusenum)));
  return TRK_stream_bit(TRK_BUFFER, static_cast<unsigned>(bit)) ? '1' : '0';
}

std::uint16_t TRK_FUSE_CHECKSUM(std::uint16_t fuses) {
  // 8-fuse words, the lowest-numbered fuse of each in its least significant
  // bit; the last word completed with zero bits.
  std::uint16_t sum = 0;
  std::uint16_t word = 0;
  for (std::uint16_t fusenum = 0; fusenum < fuses; ++fusenum) {
    if (TRK_FIND_JEDEC_VALUE(fusenum) == '1')
      word = static_cast<std::uint16_t>(word | (1U << (fusenum % 8)));
    if (fusenum % 8 == 7 || fusenum + 1 == fuses) {
      sum = static_cast<std::uint16_t>(sum + word);
      word = 0;
    }
  }
  return sum;
}

std::int16_t TRK_STRMTOFUSE(std::FILE* jed_file, TRK_STRUCT* dev) {
  if (dev == nullptr || dev->stream == nullptr)
    return -1;
  TRK_BUFFER = dev->stream;
  if (dev->id != TRK_DEVICE_ID)
    return -1;

  const char* devstr = "tarnik";
  const std::uint16_t qf = dev->jedec_fuses;
  const std::int16_t qp = 28;
  char datestr[64];
  TRK_JEDEC_DATE_TEXT(datestr, sizeof datestr);

  std::fprintf(jed_file, "%c\nJEDEC file for %s, created on %s \n", TRK_stx, devstr, datestr);
  std::fprintf(jed_file, "*F0 *G0 \n");
  std::fprintf(jed_file, "*QP%d *QF%u\n", qp, static_cast<unsigned>(qf));

  for (std::uint16_t fusenum = 0; fusenum <= TRK_LAST_LINK; ++fusenum) {
    if (fusenum % TRK_fuses_per_line == 0 && fusenum < TRK_FIRST_ARCH_LINK) {
      std::fprintf(jed_file, "\n*L%05u ", static_cast<unsigned>(fusenum));
    }
    if (fusenum == TRK_FIRST_ARCH_LINK) {
      std::fprintf(jed_file, "\n*N Architechure Shift Register\n");
      std::fprintf(jed_file, "*L%05u ", static_cast<unsigned>(fusenum));
    }
    if (fusenum == TRK_FIRST_UES_LINK) {
      std::fprintf(jed_file, "\n*N UES\n");
      std::fprintf(jed_file, "*L%05u ", static_cast<unsigned>(fusenum));
    }
    std::fputc(TRK_FIND_JEDEC_VALUE(fusenum), jed_file);
  }
  CHECKSUM = TRK_FUSE_CHECKSUM(TRK_LAST_LINK + 1);

  std::fprintf(jed_file, "\n*C%04X\n", static_cast<unsigned>(CHECKSUM));
  std::fprintf(jed_file, "*%c0000\n", TRK_etx);
  return dev->id;
}
