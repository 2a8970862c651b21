#include "verify_report.h"

#include <algorithm>

#include "map_text.h"
#include "quoted_text.h"
#include "tarnik.h"
#include "trk_bits.h"
#include "trk_fuse_layout.h"

namespace {

// Where the labels of the two value columns begin.
constexpr std::size_t kLabelColumn = 32;
constexpr char kLabels[] = "file  device";

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width)
    text.resize(width, ' ');
  else
    text += ' ';
  return text;
}

// A group's first line: its name and count, then the columns' labels.
std::string group_head(const std::string& name, std::size_t count) {
  return padded(name + ": " + difference_count(count), kLabelColumn) + kLabels;
}

// "  link 4403, column 100" with the file's value under "file" and the
// device's under "device".
std::string link_line(int link, const Design& file, const Design& device) {
  const TRK_FUSE_PLACE place = TRK_fuse_place(link);
  std::string where = "  link " + std::to_string(link) + ", ";
  if (place.kind == TRK_FUSE_KIND::ARRAY)
    where += "column " + std::to_string(place.column);
  else
    where += "bit " + std::to_string(place.bit);
  const auto index = static_cast<std::size_t>(link);
  const std::size_t file_column = kLabelColumn + 3;  // the "e" of "file"
  const std::size_t device_column = kLabelColumn + sizeof kLabels - 2;
  std::string line = padded(where, file_column) + (file.fuse[index] ? '1' : '0');
  line.resize(device_column, ' ');
  return line + (device.fuse[index] ? '1' : '0');
}

std::string group_name(int link) {
  const TRK_FUSE_PLACE place = TRK_fuse_place(link);
  if (place.kind == TRK_FUSE_KIND::ARRAY)
    return "row " + std::to_string(place.row);
  return place.kind == TRK_FUSE_KIND::ARCH ? "architecture" : "UES";
}

// The groups in their order on the device: rows 0 to 43, the architecture
// bits, the UES.
int group_order(int link) {
  const TRK_FUSE_PLACE place = TRK_fuse_place(link);
  if (place.kind == TRK_FUSE_KIND::ARRAY)
    return place.row;
  return place.kind == TRK_FUSE_KIND::ARCH ? TRK_ARRAY_ROWS : TRK_ARRAY_ROWS + 1;
}

void add_groups(const std::vector<int>& differing, const Design& file, const Design& device,
                bool every_link, std::vector<std::string>* lines) {
  std::vector<int> ordered = differing;
  // Stable: within a group the links stay rising.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](int a, int b) { return group_order(a) < group_order(b); });
  for (std::size_t first = 0; first < ordered.size();) {
    const int group = group_order(ordered[first]);
    std::size_t end = first;
    while (end < ordered.size() && group_order(ordered[end]) == group)
      ++end;
    const bool ues = group == TRK_ARRAY_ROWS + 1;
    // The UES is told as its text, its bits only when every link is asked for.
    if (!ues || every_link) {
      const std::string name = group_name(ordered[first]);
      lines->push_back(group_head(name, end - first));
      const std::size_t shown =
          every_link ? end - first : std::min(end - first, kLinksShownPerGroup);
      for (std::size_t i = first; i < first + shown; ++i)
        lines->push_back(link_line(ordered[i], file, device));
      if (shown < end - first)
        lines->push_back("  ... and " + std::to_string(end - first - shown) + " more in " + name +
                         " (-v lists every link)");
    }
    first = end;
  }
}

bool every_fuse_is_one(const Design& design) {
  return std::all_of(design.fuse.begin(), design.fuse.end(), [](bool fuse) { return fuse; });
}

std::string counted(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// One group of cells at 0: its head, then a line a cell, cut short
// unless every cell is asked for.
void add_cell_group(const std::string& name, const std::vector<std::string>& cells, bool every_cell,
                    std::vector<std::string>* lines) {
  if (cells.empty())
    return;
  lines->push_back(name + ": " +
                   counted(static_cast<int>(cells.size()), "cell reads 0", "cells read 0"));
  const std::size_t shown = every_cell ? cells.size() : std::min(cells.size(), kLinksShownPerGroup);
  for (std::size_t i = 0; i < shown; ++i)
    lines->push_back("  " + cells[i]);
  if (shown < cells.size())
    lines->push_back("  ... and " + std::to_string(cells.size() - shown) + " more in " + name +
                     " (-v lists every cell)");
}

bool reads_0(const std::uint8_t* stream, int bit) {
  return !TRK_stream_bit(stream, static_cast<unsigned>(bit));
}

}  // namespace

std::string cells_in_fuses(int fuses, int unnamed_cells) {
  std::string words = " (" + counted(fuses, "fuse", "fuses");
  if (unnamed_cells > 0)
    words += ", and " + counted(unnamed_cells, "cell", "cells") + " no fuse names";
  return words + ")";
}

BlankReport blank_report(const std::uint8_t* stream, bool every_cell) {
  BlankReport report;
  for (int row = 0; row <= TRK_ROWS; ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < TRK_ROW_FUSES; ++column) {
      if (!reads_0(stream, TRK_row_start(row) + column))
        continue;
      ++report.cells_at_0;
      // Row 44 begins with the UES; its other cells have no link.
      if (row < TRK_ROWS) {
        cells.push_back("link " + std::to_string(TRK_array_link(row, column)) + ", column " +
                        std::to_string(column));
        ++report.fuses_at_0;
      } else if (column < TRK_UES_LEN) {
        cells.push_back("link " + std::to_string(TRK_FIRST_UES_LINK + column) + ", column " +
                        std::to_string(column) + " (UES bit " + std::to_string(column) + ")");
        ++report.fuses_at_0;
      } else {
        cells.push_back("column " + std::to_string(column) + " (no fuse)");
      }
    }
    add_cell_group("row " + std::to_string(row), cells, every_cell, &report.lines);
  }
  std::vector<std::string> arch;
  for (int bit = 0; bit < TRK_ARCH_LEN; ++bit) {
    if (!reads_0(stream, TRK_FIRST_ARCH + bit))
      continue;
    ++report.cells_at_0;
    ++report.fuses_at_0;
    arch.push_back("link " + std::to_string(TRK_FIRST_ARCH_LINK + bit) + ", bit " +
                   std::to_string(bit));
  }
  add_cell_group("architecture", arch, every_cell, &report.lines);
  report.count = std::to_string(report.cells_at_0) + " of " + std::to_string(TRK_CELLS) +
                 " cells read 0" +
                 cells_in_fuses(report.fuses_at_0, report.cells_at_0 - report.fuses_at_0);
  return report;
}

std::vector<std::string> difference_report(const std::vector<int>& differing, const Design& file,
                                           const Design& device, bool secured, bool every_link) {
  std::vector<std::string> lines;
  // A secured device's fuses are all its zeros, a blank one's all its
  // ones: one line says all there is to say.
  bool said_all = true;
  if (secured) {
    lines.push_back("the device reads as secured: every cell reads 0");
  } else if (every_fuse_is_one(device)) {
    // The cells no fuse names are programmed as the file's image has
    // them: told beside the fuses, so the count meets blank-check's.
    const int unnamed = TRK_ROW_FUSES - TRK_UES_LEN - file.unlinked_ones;
    std::string line = "the device is blank (erased); the file has " +
                       std::to_string(differing.size()) + " fuses at 0";
    if (unnamed > 0)
      line += " (" + std::to_string(static_cast<int>(differing.size()) + unnamed) + " of " +
              std::to_string(TRK_CELLS) + " cells, with " + counted(unnamed, "cell", "cells") +
              " no fuse names)";
    lines.push_back(line);
  } else {
    said_all = false;
    if (differing.back() >= TRK_FIRST_UES_LINK)
      lines.push_back("UES: file \"" + escaped_text(file.ues_text) + "\", device \"" +
                      escaped_text(device.ues_text) + "\"");
  }
  if (!said_all || every_link) {
    add_groups(differing, file, device, every_link, &lines);
    lines.push_back(difference_count(differing.size()));
  }
  return lines;
}
