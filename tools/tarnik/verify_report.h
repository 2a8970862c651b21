// tarnik's report of a design compared with a device, for a person: a
// secured or a blank device in one line, a UES that differs as its two
// texts, every other difference grouped by row with the row's count, the
// file's value and the device's under their labels, and at most a few
// links a group unless every link is asked for.
#ifndef TARNIK_TARNIK_VERIFY_REPORT_H
#define TARNIK_TARNIK_VERIFY_REPORT_H

#include <cstddef>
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

#endif
