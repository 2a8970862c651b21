// trk_map: shows the fuses of a TARNIK design, from a stream file or a
// JEDEC file, or compares the fuses of two designs; as text or as an SVG
// picture. Exit codes as cmp and diff have them.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "design.h"
#include "map_svg.h"
#include "map_text.h"
#include "output_file.h"
#include "standard_streams.h"
#include "tarnik_version.h"

namespace {

constexpr int kSameOrShown = 0;
constexpr int kDifferent = 1;
constexpr int kTrouble = 2;

const char* const kHelp =
    "Usage: trk_map [OPTION]... FILE [FILE2]\n"
    "Show the fuses of a TARNIK design, or compare the fuses of two designs.\n"
    "\n"
    "FILE and FILE2 are stream files (as trk_read and fusetostrm write them) or\n"
    "JEDEC files, told apart by their content: a file whose first byte is the\n"
    "device id 8 is a stream file. - reads standard input.\n"
    "\n"
    "With one FILE, print its fuse map: the 44 array rows with their 132 fuses\n"
    "each, the 20 architecture fuses and the 64 UES fuses with the UES text, and\n"
    "whether a stream file carries every row address and its spare bits as the\n"
    "device needs them. With FILE2, print each fuse that differs (its link, where\n"
    "it is, its value in FILE and in FILE2), then how many differ.\n"
    "\n"
    "      --svg=OUT   write the map or the comparison as an SVG picture to OUT\n"
    "                  (- for standard output) instead of the text\n"
    "  -q, --quiet     print nothing on standard output; the exit status tells\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Exit status: 0 if the map was shown or the fuses are the same, 1 if they\n"
    "differ, 2 if there was trouble.\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "trk_map: %s\nTry 'trk_map --help' for more information.\n",
               message.c_str());
  return kTrouble;
}

// A name from the command line is shown with anything unprintable escaped,
// so a message can't carry control characters to the terminal.
int trouble(const std::string& name, const std::string& message) {
  std::fprintf(stderr, "trk_map: %s: %s\n", printable(name).c_str(), message.c_str());
  return kTrouble;
}

bool load(const std::string& path, Design* design) {
  design->name = path == "-" ? "standard input" : printable(path);
  std::string bytes;
  std::string error;
  if (!read_input(path, &bytes, &error) || !decode_design(bytes, design, &error)) {
    trouble(path == "-" ? "standard input" : path, error);
    return false;
  }
  return true;
}

void warn_line(const Design& design, const std::string& text) {
  std::fprintf(stderr, "trk_map: %s: %s\n", design.name.c_str(), text.c_str());
}

// The stream check's findings, where the output shown does not carry them.
void warn_about(const Design& design) {
  for (const std::string& problem : design.stream_problems)
    warn_line(design, problem);
}

// A JEDEC file's doubtful marks, which no output shows: always said.
void warn_about_jedec(const Design& design) {
  for (const std::string& doubt : design.jedec_doubts)
    warn_line(design, doubt);
}

// The picture goes through the output writer: a failure leaves no half
// picture and keeps a file that was there.
bool write_picture(const std::string& path, const std::string& svg) {
  OutputFile out;
  if (!open_output_file(out, path.c_str(), "wb")) {
    trouble(path, output_open_error(errno));
    return false;
  }
  std::fwrite(svg.data(), 1, svg.size(), out.file);
  if (std::fflush(out.file) != 0 || std::ferror(out.file) != 0) {
    const int write_errno = errno;
    discard_output_file(out);
    trouble(path, std::strerror(write_errno));
    return false;
  }
  if (commit_output_file(out) != 0) {
    trouble(path, std::strerror(errno));
    return false;
  }
  return true;
}

struct Options {
  std::string svg;  // empty: text
  bool quiet = false;
  std::vector<std::string> files;
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: no file or port may become a standard stream.
  hold_standard_streams();
  // --svg takes its file name only as --svg=OUT: as a separate word, a
  // design named after it was once taken for the picture and overwritten.
  static const option kLongOptions[] = {{"svg", optional_argument, nullptr, 's'},
                                        {"quiet", no_argument, nullptr, 'q'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;  // the messages below name the program the same way every time
  int option_char;
  while ((option_char = getopt_long(argc, argv, ":qhV", kLongOptions, nullptr)) != -1) {
    switch (option_char) {
      case 's':
        if (optarg == nullptr)
          return usage_error("--svg takes its file name as --svg=OUT");
        options.svg = optarg;
        if (options.svg.empty())
          return usage_error("--svg needs a file name");
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'h':
        std::fputs(kHelp, stdout);
        return std::fflush(stdout) == 0 ? kSameOrShown : kTrouble;
      case 'V':
        std::printf("trk_map (TARNIK tools) %s\n", TARNIK_VERSION);
        return std::fflush(stdout) == 0 ? kSameOrShown : kTrouble;
      case ':':
        return usage_error("option '" + printable(argv[optind - 1]) + "' needs an argument");
      default:
        if (optopt != 0)
          return usage_error(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
        return usage_error("unrecognized option '" + printable(argv[optind - 1]) + "'");
    }
  }
  for (int i = optind; i < argc; ++i)
    options.files.emplace_back(argv[i]);
  if (options.files.empty())
    return usage_error("a file to show, or two to compare, is missing");
  if (options.files.size() > 2)
    return usage_error("extra operand '" + printable(options.files[2]) + "'");
  if (options.files.size() == 2 && options.files[0] == "-" && options.files[1] == "-")
    return usage_error("standard input can be read only once");

  std::vector<Design> designs(options.files.size());
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    if (!load(options.files[i], &designs[i]))
      return kTrouble;
    warn_about_jedec(designs[i]);
  }

  std::string output;
  int status = kSameOrShown;
  if (designs.size() == 1) {
    if (!options.svg.empty() || options.quiet)
      warn_about(designs[0]);
    output = options.svg.empty() ? map_text(designs[0]) : map_svg(designs[0]);
  } else {
    warn_about(designs[0]);
    warn_about(designs[1]);
    const std::vector<int> differing = differing_links(designs[0], designs[1]);
    status = differing.empty() ? kSameOrShown : kDifferent;
    output = options.svg.empty() ? comparison_text(differing, designs[0], designs[1])
                                 : comparison_svg(differing, designs[0], designs[1]);
  }

  if (!options.svg.empty() && options.svg != "-") {
    // The picture never takes the place of a design it shows.
    for (const std::string& file : options.files) {
      if (file != "-")
        guard_input_path(file);
    }
    return write_picture(options.svg, output) ? status : kTrouble;
  }
  if (options.svg.empty() && options.quiet)
    return status;
  std::fwrite(output.data(), 1, output.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    return trouble("standard output", std::strerror(errno));
  return status;
}
