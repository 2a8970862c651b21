// tarnik's report of a design compared with a device, for a person: a
// secured or a blank device in one line, a UES that differs as its two
// texts, every other difference grouped by row with the row's count, the
// file's value and the device's under their labels, and at most a few
// links a group unless every link is asked for.
#ifndef TARNIK_TARNIK_VERIFY_REPORT_H
#define TARNIK_TARNIK_VERIFY_REPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "design.h"

// The most links a group shows unless every link is asked for.
constexpr std::size_t kLinksShownPerGroup = 20;

// The lines for `differing` (rising links, not empty) between `file` and
// `device`. `secured`: the device read as a secured one does. `every_link`
// (-v): each group lists all of its links, the UES bits among them.
std::vector<std::string> difference_report(const std::vector<int>& differing, const Design& file,
                                           const Design& device, bool secured, bool every_link);

// A device read back, as a blank check sees it: the cells that read 0.
// A cell is one of the 45 rows' 132 or one of the 20 architecture bits
// (5960); a fuse is a cell the JEDEC map names (5892: every cell but the
// 68 of row 44 behind the UES).
struct BlankReport {
  int cells_at_0 = 0;
  int fuses_at_0 = 0;  // of those cells, the ones the JEDEC map names
  // "N of 5960 cells read 0 (F fuses, and C cells no fuse names)".
  std::string count;
  // The cells grouped by row, then the architecture bits: at most
  // kLinksShownPerGroup a group unless `every_cell`.
  std::vector<std::string> lines;
};

// `stream`: a device's image as TRK_READ leaves it.
BlankReport blank_report(const std::uint8_t* stream, bool every_cell);

// " (F fuses, and C cells no fuse names)" for the cells at 0 that the JEDEC
// map names and those it doesn't: the counts of blank-check and verify,
// each with its unit.
std::string cells_in_fuses(int fuses, int unnamed_cells);

#endif
