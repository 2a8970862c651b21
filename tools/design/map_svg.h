// trk_map's picture: the map of one design, or the comparison of two, as
// an SVG document that any browser shows.
//
// One cell per fuse: the array as 44 rows of 132 columns, then a band of
// the 20 architecture fuses and a band of the 64 UES fuses with the UES
// text, a legend and, for a comparison, the differing links listed beside.
// Each cell is a rect with the id "f<link>" and a title that names the
// fuse, so a browser shows what a cell is when the pointer rests on it.
#ifndef TARNIK_TRK_MAP_MAP_SVG_H
#define TARNIK_TRK_MAP_MAP_SVG_H

#include <string>
#include <vector>

#include "design.h"

// Cell colours. A comparison marks a differing fuse by which design has
// the 1, in an orange and a blue that readers with any common colour
// vision deficiency tell apart, and outlines it.
constexpr const char* kSvgOne = "#333333";         // map: fuse at 1
constexpr const char* kSvgZero = "#e8e8e8";        // map and comparison: 0 in both
constexpr const char* kSvgSameOne = "#999999";     // comparison: 1 in both
constexpr const char* kSvgFirstOnly = "#e69f00";   // comparison: 1 in the first, 0 in the second
constexpr const char* kSvgSecondOnly = "#0072b2";  // comparison: 0 in the first, 1 in the second

std::string map_svg(const Design& design);
std::string comparison_svg(const std::vector<int>& differing, const Design& a, const Design& b);

#endif
