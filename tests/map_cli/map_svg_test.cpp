// trk_map's picture: well-formed for a real XML parser, drawn by a real SVG
// renderer (rsvg-convert), and in the rendered pixels every chosen fuse's
// cell has the colour that says what it is. The difference colours stay
// apart for readers with each common colour vision deficiency.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "map_files.h"
#include "run_program.h"
#include "stream_image.h"

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The picture as rsvg-convert renders it.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<png_byte> rgba;
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) *
                          4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

int run_command(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Raster render(const std::string& svg, const std::string& png) {
  Raster raster;
  EXPECT_EQ(run_command("rsvg-convert -o '" + png + "' '" + svg + "'"), 0);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, png.c_str()) == 0) {
    ADD_FAILURE() << "not a PNG: " << image.message;
    return raster;
  }
  image.format = PNG_FORMAT_RGBA;
  raster.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, raster.rgba.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "PNG unreadable: " << image.message;
    return raster;
  }
  raster.width = static_cast<int>(image.width);
  raster.height = static_cast<int>(image.height);
  return raster;
}

struct Box {
  int x = -1, y = -1, width = 0, height = 0;
};

// Every fuse's cell as the document places it, by link; x -1 where a
// link has none.
std::vector<Box> cells_of(const std::string& svg) {
  std::vector<Box> cells(5892);
  const std::string marker = "<rect id=\"f";
  for (std::size_t at = svg.find(marker); at != std::string::npos; at = svg.find(marker, at + 1)) {
    int link = -1;
    Box box;
    if (std::sscanf(svg.c_str() + at,
                    "<rect id=\"f%d\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"", &link, &box.x,
                    &box.y, &box.width, &box.height) == 5 &&
        link >= 0 && link < 5892)
      cells[static_cast<std::size_t>(link)] = box;
  }
  return cells;
}

Rgb centre_colour(const Raster& raster, const Box& box) {
  return raster.at(box.x + box.width / 2, box.y + box.height / 2);
}

// How a colour looks to a reader with protanopia, deuteranopia or
// tritanopia: the full-severity simulation matrices of Machado, Oliveira
// and Fernandes (2009), on linear RGB.
using Matrix = std::array<std::array<double, 3>, 3>;
const Matrix kProtanopia = {{{0.152286, 1.052583, -0.204868},
                             {0.114503, 0.786281, 0.099216},
                             {-0.003882, -0.048116, 1.051998}}};
const Matrix kDeuteranopia = {{{0.367322, 0.860646, -0.227968},
                               {0.280085, 0.672501, 0.047413},
                               {-0.011820, 0.042940, 0.968881}}};
const Matrix kTritanopia = {{{1.255528, -0.076749, -0.178779},
                             {-0.078411, 0.930809, 0.147602},
                             {0.004733, 0.691367, 0.303900}}};

double to_linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double to_srgb(double linear) {
  linear = std::fmin(1.0, std::fmax(0.0, linear));
  return 255.0 * (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055);
}

std::array<double, 3> seen_with(const Matrix& m, const Rgb& c) {
  const double in[3] = {to_linear(c.r), to_linear(c.g), to_linear(c.b)};
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i)
    out[i] = to_srgb(m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2]);
  return out;
}

double distance_seen(const Matrix& m, const Rgb& a, const Rgb& b) {
  const auto x = seen_with(m, a);
  const auto y = seen_with(m, b);
  return std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) +
                   (x[2] - y[2]) * (x[2] - y[2]));
}

class TrkMapSvg : public testing::Test {
 protected:
  ProgramRun trk_map(const std::vector<std::string>& args) {
    return run_program(sim_program("trk_map"), args, dir_.path(), "trk_map");
  }
  ScratchDir dir_;
};

void set_fuse(std::vector<std::uint8_t>& image, int link, bool one) {
  if (image_fuse(image, link) != one)
    flip_fuse(image, link);
}

TEST_F(TrkMapSvg, ComparisonColoursEachCellByWhichDesignHasTheOne) {
  std::vector<std::uint8_t> first = design_image(31);
  std::vector<std::uint8_t> second = first;
  // 1 only in the first, 1 only in the second, 1 in both, 0 in both.
  const int first_only[] = {0, 5808, 5890};
  const int second_only[] = {5807, 5827, 5828, 5891};
  for (const int link : first_only) {
    set_fuse(first, link, true);
    set_fuse(second, link, false);
  }
  for (const int link : second_only) {
    set_fuse(first, link, false);
    set_fuse(second, link, true);
  }
  set_fuse(first, 1, true);
  set_fuse(second, 1, true);
  set_fuse(first, 2, false);
  set_fuse(second, 2, false);
  write_file(dir_.file("a.isp"), as_file(first));
  write_file(dir_.file("b.jed"), jedec_of(dir_, second));

  const ProgramRun run = trk_map({"--svg=cmp.svg", "a.isp", "b.jed"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const std::string svg = read_file(dir_.file("cmp.svg"));
  const std::vector<Box> cells = cells_of(svg);
  EXPECT_EQ(run_command("xmllint --noout '" + dir_.file("cmp.svg") + "'"), 0) << "not well-formed";

  const Raster raster = render(dir_.file("cmp.svg"), dir_.file("cmp.png"));
  ASSERT_GT(raster.width, 0);
  EXPECT_NE(svg.find("width=\"" + std::to_string(raster.width) + "\" height=\"" +
                     std::to_string(raster.height) + "\""),
            std::string::npos);

  const Rgb orange{0xe6, 0x9f, 0x00};
  const Rgb blue{0x00, 0x72, 0xb2};
  for (const int link : first_only)
    EXPECT_EQ(centre_colour(raster, cells[static_cast<std::size_t>(link)]), orange)
        << "link " << link;
  for (const int link : second_only)
    EXPECT_EQ(centre_colour(raster, cells[static_cast<std::size_t>(link)]), blue)
        << "link " << link;
  const Rgb same_one = centre_colour(raster, cells[1]);
  const Rgb same_zero = centre_colour(raster, cells[2]);
  EXPECT_EQ(same_one, (Rgb{0x99, 0x99, 0x99}));
  EXPECT_EQ(same_zero, (Rgb{0xe8, 0xe8, 0xe8}));

  // Every fuse has its cell, each inside the picture and none on another.
  std::vector<bool> taken(static_cast<std::size_t>(raster.width * raster.height));
  for (int link = 0; link <= 5891; ++link) {
    const Box box = cells[static_cast<std::size_t>(link)];
    ASSERT_GE(box.x, 0) << "no cell for link " << link;
    ASSERT_LE(box.x + box.width, raster.width);
    ASSERT_LE(box.y + box.height, raster.height);
    const auto centre =
        static_cast<std::size_t>((box.y + box.height / 2) * raster.width + box.x + box.width / 2);
    ASSERT_FALSE(taken[centre]) << "link " << link << " shares its cell";
    taken[centre] = true;
  }

  // The differing links are listed beside the map, with both values.
  for (const char* line :
       {"link 0: row 0, column 0: 1 0", "link 5807: row 43, column 131: 0 1",
        "link 5808: architecture bit 0: 1 0", "link 5891: UES bit 63 (character 7, bit 0): 0 1"})
    EXPECT_NE(svg.find(std::string(">") + line + "</text>"), std::string::npos) << line;
  EXPECT_NE(svg.find("7 fuses differ"), std::string::npos);

  // Each pair that must be told apart stays apart for every common colour
  // vision deficiency.
  for (const Matrix* deficiency : {&kProtanopia, &kDeuteranopia, &kTritanopia}) {
    EXPECT_GT(distance_seen(*deficiency, orange, blue), 100.0);
    for (const Rgb& same : {same_one, same_zero}) {
      EXPECT_GT(distance_seen(*deficiency, orange, same), 40.0) << same;
      EXPECT_GT(distance_seen(*deficiency, blue, same), 40.0) << same;
    }
  }
}

TEST_F(TrkMapSvg, MapShowsOnesDarkZerosLightAndTheUesText) {
  std::vector<std::uint8_t> image = design_image(37);
  const char ues[8] = {'S', 'V', 'G', '&', '<', 0, 0, 0};
  for (int bit = 0; bit < 64; ++bit)
    put_stream_bit(image.data(), 6092 + bit, ((ues[bit / 8] >> (7 - bit % 8)) & 1) != 0);
  write_file(dir_.file("d.isp"), as_file(image));

  const ProgramRun run = trk_map({"--svg=map.svg", "d.isp"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  const std::string svg = read_file(dir_.file("map.svg"));
  const std::vector<Box> cells = cells_of(svg);
  EXPECT_EQ(run_command("xmllint --noout '" + dir_.file("map.svg") + "'"), 0) << "not well-formed";
  EXPECT_NE(svg.find("text &quot;SVG&amp;&lt;&quot;"), std::string::npos);
  // A UES character that doesn't print is shown by its code, escaped once.
  EXPECT_NE(svg.find(">\\x00</text>"), std::string::npos);
  EXPECT_EQ(svg.find("\\\\"), std::string::npos);
  // The legend says what a cell's 1 and 0 mean.
  EXPECT_NE(svg.find(">1: as an erased cell reads</text>"), std::string::npos);
  EXPECT_NE(svg.find(">0: a programmed cell</text>"), std::string::npos);

  const Raster raster = render(dir_.file("map.svg"), dir_.file("map.png"));
  ASSERT_GT(raster.width, 0);
  for (const int link : {0, 43, 44, 5807, 5808, 5827, 5828, 5891}) {
    const Rgb expected = image_fuse(image, link) ? Rgb{0x33, 0x33, 0x33} : Rgb{0xe8, 0xe8, 0xe8};
    EXPECT_EQ(centre_colour(raster, cells[static_cast<std::size_t>(link)]), expected)
        << "link " << link;
  }

  // To standard output with "-", the same document.
  const ProgramRun to_stdout = trk_map({"--svg=-", "d.isp"});
  EXPECT_EQ(to_stdout.exit_code, 0);
  EXPECT_EQ(to_stdout.out, svg);
}

TEST_F(TrkMapSvg, PictureIsWrittenWholeOrNotAtAll) {
  write_file(dir_.file("d.isp"), as_file(design_image(41)));
  write_file(dir_.file("old.svg"), "old");
  chmod(dir_.file("old.svg").c_str(), 0640);

  ProgramRun run = trk_map({"--svg=old.svg", "d.isp"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(dir_.file("old.svg")).rfind("<?xml", 0), 0U);
  struct stat status {};
  ASSERT_EQ(stat(dir_.file("old.svg").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640U);  // a replaced file keeps its mode

  run = trk_map({"--svg=nowhere/x.svg", "d.isp"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "trk_map: nowhere/x.svg: No such file or directory\n");

  // Not a regular file: written directly, and a full device is trouble.
  run = trk_map({"--svg=/dev/full", "d.isp"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "trk_map: /dev/full: No space left on device\n");

  // Nothing but the input and the one picture is left behind.
  EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"d.isp", "old.svg"}));
}

}  // namespace
