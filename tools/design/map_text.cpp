/*
 * Writes the map of one design, or the comparison of two, as plain text. map_text joins finished
 * sections that bring their own line breaks; the array, architecture and UES sections print fuses
 * through fuse_groups under a ruler, and the two must be given the same group size to stay
 * aligned. comparison_text lists the links it is given and closes with a count, whose wording the
 * picture's title shares.
 */
#include "map_text.h"

#include <cstdio>
#include <functional>

namespace {

constexpr int kLabelWidth = 10;  // "column    ", "row 43    "
constexpr int kArrayGroup = 10;  // fuses between blanks in a row line
constexpr int kUesGroup = 8;     // one UES character

std::string label(const std::string& text) {
  // The text may be at most 10 characters: a longer one would wrap the unsigned subtraction into a
  // huge length and std::string would throw.
  return text + std::string(static_cast<std::size_t>(kLabelWidth) - text.size(), ' ');
}

// "0          10         20 ...": the first position of each group.
std::string ruler(int count, int group) {
  std::string line;
  for (int first = 0; first < count; first += group) {
    std::string number = std::to_string(first);
    // One wider than the group, for the blank fuse_groups puts between groups: with groups of 10
    // the numbers start in places 0, 11, 22 and so on.
    number.resize(static_cast<std::size_t>(group) + 1, ' ');
    line += number;
  }
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  return line;
}

std::string fuse_groups(int count, int group, const std::function<bool(int)>& fuse_at) {
  std::string line;
  for (int i = 0; i < count; ++i) {
    // 132 fuses in tens make 14 groups, the last of 2, with no blank at either end.
    if (i > 0 && i % group == 0)
      line += ' ';
    line += fuse_at(i) ? '1' : '0';
  }
  return line;
}

std::string source_line(const Design& design) {
  return design.name + ": " +
         (design.source == DesignSource::stream_file ? "stream file" : "JEDEC file") + ", " +
         std::to_string(design.bytes) + (design.bytes == 1 ? " byte\n" : " bytes\n");
}

std::string stream_check(const Design& design) {
  // A JEDEC file has no stream problems listed either, so without this test it would be reported
  // as having passed the check.
  if (design.source != DesignSource::stream_file)
    return "";
  if (design.stream_problems.empty())
    return "stream check: every row address and the spare bits as they must be\n";
  std::string text = "stream check: NOT as the device would program it\n";
  for (const std::string& problem : design.stream_problems)
    text += "  " + problem + "\n";
  return text;
}

std::string array_text(const Design& design) {
  std::string text = "array fuses: links 0 to " + std::to_string(TRK_FIRST_ARCH_LINK - 1) +
                     "; link = 44 * column + row, row = link % 44, column = link / 44\n";
  const std::string columns = label("column") + ruler(TRK_ARRAY_COLUMNS, kArrayGroup) + "\n";
  text += columns;
  for (int row = 0; row < TRK_ARRAY_ROWS; ++row) {
    char name[16];
    std::snprintf(name, sizeof name, "row %2d", row);
    text += label(name) +
            fuse_groups(TRK_ARRAY_COLUMNS, kArrayGroup,
                        [&](int column) {
                          // Neighbours in a row are 44 links apart: row 5 shows links 5, 49, 93
                          // and onward.
                          return design.fuse[static_cast<std::size_t>(TRK_array_link(row, column))];
                        }) +
            "\n";
  }
  return text + columns;
}

std::string arch_text(const Design& design) {
  std::string text = "architecture fuses: links " + std::to_string(TRK_FIRST_ARCH_LINK) + " to " +
                     std::to_string(TRK_FIRST_UES_LINK - 1) +
                     "; link = " + std::to_string(TRK_FIRST_ARCH_LINK) + " + bit\n";
  text += label("bit") + ruler(TRK_ARCH_LEN, kArrayGroup) + "\n";
  // The empty label is ten blanks that bring the first bit under the ruler's 0.
  text += label("") +
          fuse_groups(TRK_ARCH_LEN, kArrayGroup,
                      [&](int bit) {
                        return design.fuse[static_cast<std::size_t>(TRK_FIRST_ARCH_LINK + bit)];
                      }) +
          "\n";
  return text;
}

std::string ues_text(const Design& design) {
  auto ues_bit = [&](int bit) {
    return design.fuse[static_cast<std::size_t>(TRK_FIRST_UES_LINK + bit)];
  };
  std::string text = "UES fuses: links " + std::to_string(TRK_FIRST_UES_LINK) + " to " +
                     std::to_string(TRK_LAST_LINK) +
                     "; link = " + std::to_string(TRK_FIRST_UES_LINK) +
                     " + bit; character = bit / 8, its top bit first\n";
  text += label("bit") + ruler(TRK_UES_LEN, kUesGroup) + "\n";
  text += label("") + fuse_groups(TRK_UES_LEN, kUesGroup, ues_bit) + "\n";
  std::string hex = label("hex");
  for (int character = 0; character < TRK_UES_LEN / 8; ++character) {
    unsigned value = 0;
    for (int k = 0; k < 8; ++k)
      value = (value << 1) | (ues_bit(8 * character + k) ? 1U : 0U);
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x", value);
    // Two digits and 7 blanks fill the 9 places of eight bits and their blank, so each byte stands
    // under its first bit.
    hex += std::string(digits) + std::string(kUesGroup - 1, ' ');
  }
  // Needs no test for an empty string, as the label's letters stop it.
  while (hex.back() == ' ')
    hex.pop_back();
  text += hex + "\n";
  text += label("text") + "\"" + printable(design.ues_text) + "\"\n";
  if (design.unlinked_ones > 0) {
    // The number of bits leaves out both the last UES bit and the first address bit, matching the
    // range count_unlinked_ones walks.
    text += "row 44 behind the UES: " + std::to_string(design.unlinked_ones) + " of its " +
            std::to_string(TRK_row_address_start(TRK_ROWS) - TRK_LAST_UES_BIT - 1) +
            " bits without a link are 1; the device programs them as they are\n";
  }
  return text;
}

}  // namespace

std::string map_text(const Design& design) {
  return source_line(design) + stream_check(design) + kFuseOneMeans + ", " + kFuseZeroMeans +
         "\n\n" + array_text(design) + "\n" + arch_text(design) + "\n" + ues_text(design);
}

std::string difference_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " fuse differs" : " fuses differ");
}

// Each line gives the first design's value, then the second's. With no differing links the text is
// just the closing count of 0.
std::string comparison_text(const std::vector<int>& differing, const Design& a, const Design& b) {
  std::string text;
  for (const int link : differing) {
    const auto index = static_cast<std::size_t>(link);
    text += "link " + std::to_string(link) + ": " + link_position(link) + ": " +
            (a.fuse[index] ? "1" : "0") + " " + (b.fuse[index] ? "1" : "0") + "\n";
  }
  return text + difference_count(differing.size()) + "\n";
}
