#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "output_file.h"
#include "quoted_text.h"
#include "sim/sim_pc.h"

// Every TRK_NEW calibrates the timer: some 700 000 port accesses of
// busy waiting, 35 ms of instrumented host time, which these targets are
// not about. The virtual PC's test hooks let it pass in a few dozen reads:
// the rollover check sees a low count at once, the mode check an odd one
// (mode 2, 1193 ticks a millisecond), each of the 600 ms wait's 22 pieces
// (21 of 0x8000 ticks and the rest) sees the whole counter go by, and the
// BIOS clock moves on 11 ticks (0.6 s) between readings. Should the
// calibration read the timer differently one day, the script runs out and
// the channel's own count shows: slower, but just as right.
void fuzz_begin_input(int calibrations) {
  sim::reset();
  fuzz_quick_calibrations(calibrations);
}

void fuzz_quick_calibrations(int calibrations) {
  constexpr int kWaitPieces = 22;
  std::vector<std::uint16_t> counts;
  for (int c = 0; c < calibrations; ++c) {
    counts.push_back(0x0000);
    counts.push_back(0x0001);
    for (int piece = 0; piece < kWaitPieces; ++piece) {
      counts.push_back(0xFFFF);
      counts.push_back(0x0000);
    }
  }
  sim::script_timer_counts(std::move(counts));
  auto readings = std::make_shared<long>(0);
  sim::set_bios_clock([readings](std::uint64_t) { return 11 * (*readings)++; });
}

void fuzz_fail(const char* what, long detail) {
  if (detail >= 0)
    std::fprintf(stderr, "fuzz check failed: %s (%ld)\n", what, detail);
  else
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void check_printable_line(const std::string& line, const char* what) {
  for (std::size_t at = 0; at < line.size();) {
    const auto u = static_cast<unsigned char>(line[at]);
    if (u >= 0x20 && u < 0x7F) {
      ++at;
      continue;
    }
    const std::size_t length = printable_utf8_length(line, at);
    if (length == 0)
      fuzz_fail(what, u);
    at += length;
  }
}

void check_reader_image(const TRK_STRUCT* dev) {
  if (dev == nullptr || dev->stream == nullptr)
    fuzz_fail("success without a stream image");
  if (dev->stream[0] != TRK_DEVICE_ID)
    fuzz_fail("byte 0 is not the device id", dev->stream[0]);
  for (int row = 0; row <= TRK_ROWS; ++row) {
    // Row 44 begins after the architecture bits.
    const int address_bit = row * TRK_ROW_LEN + 132 + (row == TRK_ROWS ? TRK_ARCH_LEN : 0);
    for (int i = 0; i < 6; ++i) {
      if (stream_bit(dev->stream, address_bit + i) != (((row >> i) & 1) != 0))
        fuzz_fail("row address wrong in row", row);
    }
  }
  // Row 44 after the UES up to its row address; then the spare bits and the
  // padding of the last byte.
  for (int bit = TRK_FIRST_UES + TRK_UES_LEN; bit < 44 * TRK_ROW_LEN + TRK_ARCH_LEN + 132; ++bit) {
    if (stream_bit(dev->stream, bit))
      fuzz_fail("bit of row 44 without a fuse is set", bit);
  }
  for (int bit = TRK_LAST_STREAM_BIT + 1; bit < (TRK_STREAM_BYTES - 1) * 8; ++bit) {
    if (stream_bit(dev->stream, bit))
      fuzz_fail("spare or padding bit is set", bit);
  }
}

namespace {

std::string fuzz_dir;
std::vector<std::string> fuzz_files;  // removed at exit

void remove_fuzz_dir() {
  for (const std::string& path : fuzz_files)
    std::remove(path.c_str());
  rmdir(fuzz_dir.c_str());
}

const std::string& fuzz_temp_dir() {
  if (fuzz_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarnik-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      fuzz_fail("can't make a temporary directory");
    fuzz_dir = pattern;
    std::atexit(remove_fuzz_dir);
  }
  return fuzz_dir;
}

}  // namespace

std::string fuzz_write_temp_file(const char* name, const std::uint8_t* bytes, std::size_t size) {
  const std::string path = fuzz_temp_dir() + "/" + name;
  if (std::find(fuzz_files.begin(), fuzz_files.end(), path) == fuzz_files.end())
    fuzz_files.push_back(path);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    fuzz_fail("can't create the temporary file");
  if (size != 0 && std::fwrite(bytes, 1, size, file) != size)
    fuzz_fail("can't write the temporary file");
  if (std::fclose(file) != 0)
    fuzz_fail("can't close the temporary file");
  return path;
}

FuzzInTempDir::FuzzInTempDir() : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (previous_ < 0 || chdir(fuzz_temp_dir().c_str()) != 0)
    fuzz_fail("can't change into the temporary directory");
}

FuzzInTempDir::~FuzzInTempDir() {
  if (fchdir(previous_) != 0)
    fuzz_fail("can't change back from the temporary directory");
  close(previous_);
}

std::string fuzz_read_file(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return text;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    text.append(chunk, got);
  std::fclose(file);
  return text;
}

bool fuzz_file_exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

bool fuzz_temporary_left(const std::string& path) {
  const std::string prefix = output_temporary_prefix(path);
  const std::size_t slash = prefix.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash);
  const std::string name = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr)
    return false;
  bool left = false;
  while (const dirent* entry = readdir(listing))
    left = left || std::strncmp(entry->d_name, name.c_str(), name.size()) == 0;
  closedir(listing);
  return left;
}
