// trk_map's text: the map of one design and the comparison of two.
#ifndef TARNIK_TRK_MAP_MAP_TEXT_H
#define TARNIK_TRK_MAP_MAP_TEXT_H

#include <string>
#include <vector>

#include "design.h"

// The map: what the input is, the stream check, the 44 array rows with
// their fuses and column labels, then the architecture and the UES fuses.
std::string map_text(const Design& design);

// One line per differing link ("link 5807: row 43, column 131: 1 0", the
// first design's fuse first), then the count.
std::string comparison_text(const std::vector<int>& differing, const Design& a, const Design& b);

// "0 fuses differ", "1 fuse differs", "3 fuses differ".
std::string difference_count(std::size_t count);

#endif
