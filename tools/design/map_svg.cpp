/*
 * Draws the SVG pictures: the map of one design or the comparison of two. Each of the two public
 * functions builds its own Picture, puts titles, the shared frame and one cell per link into it,
 * adds the legend and the stream remarks, and wraps the collected elements with document() last,
 * once the height is known. Positions come from the constants below, which frame() and
 * Picture::cell() both use, so labels stay with their cells only while the two compute places
 * alike. Text content reaches the document through xml(); attribute strings do not.
 */
#include "map_svg.h"

#include <algorithm>
#include <cstdio>

#include "map_text.h"

namespace {

// Geometry, in pixels.
constexpr int kPitch = 10;  // from one cell to the next
constexpr int kCell = 9;    // a cell; the rest of the pitch is the gap
constexpr int kLeft = 64;   // room for the row labels
constexpr int kTop = 100;   // room for the title, the inputs and the column labels
// With 132 columns and 44 rows the array ends at x 64 + 1320 = 1384 and y 100 + 440 = 540; the
// bands, the legend and the list are placed from there, so a change of pitch moves them along.
constexpr int kArrayRight = kLeft + TRK_ARRAY_COLUMNS * kPitch;
constexpr int kArrayBottom = kTop + TRK_ARRAY_ROWS * kPitch;
constexpr int kArchTop = kArrayBottom + 34;
constexpr int kUesTop = kArchTop + 62;
constexpr int kUesCharacterGap = 6;  // between the UES's characters
constexpr int kLegendTop = kUesTop + 64;
constexpr int kListLeft = kArrayRight + 32;
constexpr int kListLine = 13;
constexpr int kListWidth = 340;
constexpr int kMaxListed = 60;

// Text as XML character data or an attribute value: escaped, and any byte
// outside printable ASCII shown as \xHH (no control character may appear).
// Texts that must read back unambiguously come through printable() first.
std::string xml(const std::string& text) {
  // Works byte by byte, so the & of an inserted entity is not escaped again. A backslash counts as
  // printable here and passes unchanged, which keeps text that has been through printable() from
  // having its backslashes doubled twice.
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += printable(std::string(1, c));
    }
  }
  return out;
}

// Collects SVG elements as text in drawing order; later elements are painted over earlier ones.
// Colours and extra attributes go in unescaped, so they must be ready-made attribute text.
class Picture {
 public:
  void text(int x, int y, const std::string& content, const char* extra = "") {
    body_ += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"" + extra + ">" +
             xml(content) + "</text>\n";
  }
  void rect(int x, int y, int size, const char* fill, bool outlined) {
    body_ += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
             std::to_string(size) + "\" height=\"" + std::to_string(size) + "\" fill=\"" + fill +
             "\"" + (outlined ? " stroke=\"#000000\" stroke-width=\"1\"" : "") + "/>\n";
  }
  void cell(int link, const char* fill, bool outlined, const std::string& title) {
    int x = 0;
    int y = 0;
    const TRK_FUSE_PLACE place = TRK_fuse_place(link);
    if (place.kind == TRK_FUSE_KIND::ARRAY) {
      // Link 5807, row 43 and column 131, lands at x 64 + 1310 = 1374 and y 100 + 430 = 530.
      x = kLeft + place.column * kPitch;
      y = kTop + place.row * kPitch;
    } else if (place.kind == TRK_FUSE_KIND::ARCH) {
      x = kLeft + place.bit * kPitch;
      y = kArchTop;
    } else {
      // The division comes first and drops the remainder: bit 9 is in character 1 and lands at x
      // 64 + 90 + 6 = 160.
      x = kLeft + place.bit * kPitch + place.bit / 8 * kUesCharacterGap;
      y = kUesTop;
    }
    body_ += "<rect id=\"f" + std::to_string(link) + "\" x=\"" + std::to_string(x) + "\" y=\"" +
             std::to_string(y) + "\" width=\"" + std::to_string(kCell) + "\" height=\"" +
             std::to_string(kCell) + "\" fill=\"" + fill + "\"" +
             (outlined ? " stroke=\"#000000\" stroke-width=\"1.5\"" : "") + "><title>" +
             xml(title) + "</title></rect>\n";
  }
  // The white background comes before the body, or it would cover the cells.
  std::string document(int width, int height) const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
           std::to_string(width) + " " + std::to_string(height) +
           "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"11\">\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n" +
           body_ + "</svg>\n";
  }

 private:
  std::string body_;
};

constexpr const char* kEnd = " text-anchor=\"end\"";
constexpr const char* kMiddle = " text-anchor=\"middle\"";
constexpr const char* kSmall = " font-size=\"8\"";
constexpr const char* kHeading = " font-size=\"12\" font-weight=\"bold\"";
constexpr const char* kMono = " font-family=\"DejaVu Sans Mono, Courier, monospace\"";

std::string describe(const Design& design) {
  return design.name + ": " +
         (design.source == DesignSource::stream_file ? "stream file, " : "JEDEC file, ") +
         std::to_string(design.bytes) + " bytes";
}

// Bits 01000001 build up to 0x41 and give 'A' in quotes. What printable() lengthens, such as a
// control character or a backslash, is shown escaped and without quotes.
std::string ues_character(const Design& design, int character) {
  unsigned value = 0;
  for (int k = 0; k < 8; ++k) {
    value =
        (value << 1) |
        (design.fuse[static_cast<std::size_t>(TRK_FIRST_UES_LINK + 8 * character + k)] ? 1U : 0U);
  }
  const std::string shown = printable(std::string(1, static_cast<char>(value)));
  return shown.size() == 1 ? "'" + shown + "'" : shown;
}

// Row and column labels, the band headings and the UES characters of `ues`;
// a comparison names the second design's UES text too when it differs.
void frame(Picture& picture, const Design& ues, const Design* other = nullptr) {
  picture.text(kLeft, kTop - 22,
               "array fuses by row and column, links 0 to 5807: link = 44 * column + row",
               kHeading);
  picture.text(kLeft - 6, kTop - 4, "row", kEnd);
  for (int column = 0; column < TRK_ARRAY_COLUMNS; column += 10)
    picture.text(kLeft + column * kPitch, kTop - 4, std::to_string(column));
  for (int row = 0; row < TRK_ARRAY_ROWS; ++row)
    picture.text(kLeft - 6, kTop + row * kPitch + 8, std::to_string(row), kEnd);

  picture.text(kLeft, kArchTop - 6, "architecture fuses, links 5808 to 5827: link = 5808 + bit",
               kHeading);
  for (int bit = 0; bit < TRK_ARCH_LEN; bit += 5)
    picture.text(kLeft + bit * kPitch, kArchTop + kCell + 11, std::to_string(bit), kSmall);

  std::string texts = "text \"" + printable(ues.ues_text) + "\"";
  if (other != nullptr && other->ues_text != ues.ues_text)
    texts += " in the first, \"" + printable(other->ues_text) + "\" in the second";
  picture.text(kLeft, kUesTop - 6, "UES fuses, links 5828 to 5891: link = 5828 + bit; " + texts,
               kHeading);
  for (int character = 0; character < TRK_UES_LEN / 8; ++character) {
    // One character takes 8 * 10 + 6 = 86 pixels, the same step that cell() gives bit 8: 64 + 80 +
    // 6 = 150.
    const int x = kLeft + character * (8 * kPitch + kUesCharacterGap);
    picture.text(x, kUesTop + kCell + 11, std::to_string(8 * character), kSmall);
    // Half of the eight cells' 80 pixels centres the character under them. In a comparison these
    // are the first design's characters.
    picture.text(x + 4 * kPitch, kUesTop + kCell + 24, ues_character(ues, character), kMiddle);
  }
}

// The stream check's findings, below the legend; returns the next free line.
int problems(Picture& picture, const Design& design, int y) {
  for (const std::string& problem : design.stream_problems) {
    picture.text(kLeft, y, design.name + ": " + problem, " fill=\"#a03000\"");
    // The advanced y is returned, so a second design's remarks can follow the first's; without
    // remarks y comes back unchanged.
    y += 15;
  }
  return y;
}

void legend_entry(Picture& picture, int x, int y, const char* fill, bool outlined,
                  const std::string& meaning) {
  picture.rect(x, y - 9, kCell, fill, outlined);
  picture.text(x + 14, y, meaning);
}

}  // namespace

std::string map_svg(const Design& design) {
  Picture picture;
  picture.text(kLeft, 24, "TARNIK fuse map", " font-size=\"16\" font-weight=\"bold\"");
  picture.text(kLeft, 44, describe(design));
  frame(picture, design);
  for (int link = 0; link <= TRK_LAST_LINK; ++link) {
    const bool one = design.fuse[static_cast<std::size_t>(link)];
    picture.cell(
        link, one ? kSvgOne : kSvgZero, false,
        "link " + std::to_string(link) + ": " + link_position(link) + ": " + (one ? "1" : "0"));
  }
  legend_entry(picture, kLeft, kLegendTop, kSvgOne, false, kFuseOneMeans);
  legend_entry(picture, kLeft + 200, kLegendTop, kSvgZero, false, kFuseZeroMeans);
  // The height is known only after the remarks: with none, bottom stays 724 and the picture is 732
  // high.
  const int bottom = problems(picture, design, kLegendTop + 24);
  return picture.document(kArrayRight + 24, bottom + 8);
}

// The list must be what differing_links gives for a and b: the heading and the lines beside the
// map rely on it, while the cells compare the fuses themselves.
std::string comparison_svg(const std::vector<int>& differing, const Design& a, const Design& b) {
  Picture picture;
  picture.text(kLeft, 24, "TARNIK fuses compared: " + difference_count(differing.size()),
               " font-size=\"16\" font-weight=\"bold\"");
  picture.text(kLeft, 44, "first: " + describe(a));
  picture.text(kLeft, 60, "second: " + describe(b));
  frame(picture, a, &b);
  for (int link = 0; link <= TRK_LAST_LINK; ++link) {
    const bool in_a = a.fuse[static_cast<std::size_t>(link)];
    const bool in_b = b.fuse[static_cast<std::size_t>(link)];
    // Equal fuses get one of two greys by their value; unequal ones take the colour of the design
    // that has the 1.
    const char* fill =
        in_a == in_b ? (in_a ? kSvgSameOne : kSvgZero) : (in_a ? kSvgFirstOnly : kSvgSecondOnly);
    picture.cell(link, fill, in_a != in_b,
                 "link " + std::to_string(link) + ": " + link_position(link) + ": " +
                     (in_a ? "1" : "0") + " " + (in_b ? "1" : "0"));
  }

  legend_entry(picture, kLeft, kLegendTop, kSvgSameOne, false, "1 in both");
  legend_entry(picture, kLeft + 100, kLegendTop, kSvgZero, false, "0 in both");
  legend_entry(picture, kLeft + 200, kLegendTop, kSvgFirstOnly, true,
               "1 in the first, 0 in the second");
  legend_entry(picture, kLeft + 440, kLegendTop, kSvgSecondOnly, true,
               "0 in the first, 1 in the second");
  int bottom = problems(picture, a, kLegendTop + 24);
  bottom = problems(picture, b, bottom);

  // The differing links beside the map, as the text comparison lists them.
  picture.text(kListLeft, kTop - 22, "differing fuses (first, second)", kHeading);
  // At most 60 lines: 60 links are listed in full, while 61 give 59 links and a last line for the
  // other 2, so that line never speaks of just one.
  const int shown = static_cast<int>(differing.size()) > kMaxListed
                        ? kMaxListed - 1
                        : static_cast<int>(differing.size());
  int y = kTop - 2;
  for (int i = 0; i < shown; ++i) {
    const int link = differing[static_cast<std::size_t>(i)];
    // The first design's fuse is enough, since at a differing link the second holds the opposite.
    const bool in_a = a.fuse[static_cast<std::size_t>(link)];
    picture.rect(kListLeft, y - 9, kCell, in_a ? kSvgFirstOnly : kSvgSecondOnly, true);
    picture.text(
        kListLeft + 14, y,
        "link " + std::to_string(link) + ": " + link_position(link) + ": " + (in_a ? "1 0" : "0 1"),
        kMono);
    y += kListLine;
  }
  if (shown < static_cast<int>(differing.size())) {
    picture.text(kListLeft + 14, y,
                 "... and " + std::to_string(differing.size() - static_cast<std::size_t>(shown)) +
                     " more (trk_map without --svg lists them all)");
    y += kListLine;
  }
  if (differing.empty()) {
    picture.text(kListLeft + 14, y, "none");
    y += kListLine;
  }
  // Either the remarks or the list may reach lower, so the larger y sets the height.
  return picture.document(kListLeft + kListWidth, std::max(bottom, y) + 8);
}
