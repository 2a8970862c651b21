// Reading and writing the board file.
#include "sim/board_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "bounded_read.h"
#include "platform.h"
#include "output_file.h"
#include "path_walk.h"
#include "quoted_text.h"

namespace sim {
namespace {

// Four cells to a hex digit: 132 columns make 33 digits and 20 arch bits make 5.
constexpr int kRowDigits = kBoardColumns / 4;
constexpr int kArchDigits = kBoardArchBits / 4;

// Runs of blanks give no empty words. A carriage return counts as a blank, so lines ending in CR
// LF read like any others.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      if (!word.empty())
        words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty())
    words.push_back(word);
  return words;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// A decimal number, or hexadecimal after 0x, of at most `max`.
bool parse_number(const std::string& token, std::uint64_t max, std::uint64_t& value) {
  // A bare "0x" is too short to count as hexadecimal; it is read as decimal and fails at the x.
  const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
  const std::size_t start = hex ? 2 : 0;
  if (token.size() == start)
    return false;
  const std::uint64_t base = hex ? 16 : 10;
  value = 0;
  for (std::size_t i = start; i < token.size(); ++i) {
    const int digit =
        hex ? hex_value(token[i]) : (token[i] >= '0' && token[i] <= '9' ? token[i] - '0' : -1);
    if (digit < 0)
      return false;
    // The limit is checked after each digit, so value is at most `max` before the next one. With
    // `max` no more than UINT64_MAX / 16, as both callers keep it, value * 16 + 15 still fits in
    // 64 bits.
    value = value * base + static_cast<std::uint64_t>(digit);
    if (value > max)
      return false;
  }
  return true;
}

// One line's words after the keyword, and how to complain about them.
class Line {
 public:
  // The error is held by reference and must outlive the Line; it is written only by fail().
  Line(int number, std::vector<std::string> words, BoardFileError& error)
      : number_(number), words_(std::move(words)), error_(error) {}

  // Needs at least one word: parse_board_file builds no Line for a blank line.
  const std::string& keyword() const { return words_[0]; }
  const std::string& word(std::size_t i) const { return words_[i]; }

  // Returns false in every case, so that a parser can report and give up in one return statement.
  bool fail(const std::string& message) {
    error_.line = number_;
    error_.message = message;
    return false;
  }

  // Has to come before word, number and cells, which index the words without a check of their own.
  // The keyword is not counted as a value.
  bool expect_values(std::size_t count) {
    const std::size_t found = words_.size() - 1;
    if (found == count)
      return true;
    return fail("'" + keyword() + "' needs " + std::to_string(count) +
                (count == 1 ? " value" : " values") + ", found " + std::to_string(found));
  }

  // Word i as a number from 0 to `max`; `what` names it in a message.
  bool number(std::size_t i, std::uint64_t max, const std::string& what, std::uint64_t& value) {
    std::uint64_t parsed = 0;
    const std::string& token = words_[i];
    // Parsed first under a far wider limit than the caller's, so that a well-formed number that is
    // too large gets the message with the range: "id 300" is out of range (0 to 255), while "id
    // 3x" is a bad number.
    if (!parse_number(token, UINT64_MAX / 16, parsed))
      return fail("bad number " + quoted_text(token) + " for " + what);
    if (parsed > max)
      return fail(what + " " + quoted_text(token) + " out of range (0 to " + std::to_string(max) +
                  ")");
    // Set only on success; a failed call leaves the caller's value as it was.
    value = parsed;
    return true;
  }

  // Word i as hexadecimal digits into `cells`, the first cell being the
  // top bit of the first digit.
  template <std::size_t N>
  bool cells(std::size_t i, const std::string& what, std::bitset<N>& cells_out) {
    const std::string& digits = words_[i];
    constexpr std::size_t kDigits = N / 4;
    if (digits.size() != kDigits)
      return fail(what + " needs " + std::to_string(kDigits) + " hex digits, found " +
                  std::to_string(digits.size()));
    for (std::size_t d = 0; d < kDigits; ++d) {
      const int nibble = hex_value(digits[d]);
      if (nibble < 0)
        return fail("bad hex digit " + quoted_text(std::string(1, digits[d])) + " in " + what);
      // Digit d fills cells 4d to 4d + 3, its top bit first: an A (1010) as the first digit sets
      // cells 0 and 2 and clears 1 and 3. A bad digit further on leaves the cells before it
      // changed, but the whole parse then fails.
      for (int b = 0; b < 4; ++b)
        cells_out[4 * d + b] = ((nibble >> (3 - b)) & 1) != 0;
    }
    return true;
  }

 private:
  int number_;
  std::vector<std::string> words_;
  BoardFileError& error_;
};

bool parse_port(Line& line, BoardState& state) {
  std::uint64_t value = 0;
  if (!line.expect_values(1))
    return false;
  // The limit of 0xFFFF comes before the cast: without it 0x10378 would be cut down to 0x378 and
  // pass as a known port.
  const bool known = parse_number(line.word(1), 0xFFFF, value) &&
                     parallel_port_number(static_cast<std::uint16_t>(value)) >= 0;
  if (!known)
    return line.fail("bad port " + quoted_text(line.word(1)) + " (0x3BC, 0x378 or 0x278)");
  state.port = static_cast<std::uint16_t>(value);
  return true;
}

bool parse_sdo(Line& line, BoardState& state) {
  if (!line.expect_values(1))
    return false;
  const std::string& word = line.word(1);
  if (word == "normal")
    state.sdo = SdoLine::normal;
  else if (word == "stuck-high")
    state.sdo = SdoLine::stuck_high;
  else if (word == "stuck-low")
    state.sdo = SdoLine::stuck_low;
  else
    return line.fail("bad sdo " + quoted_text(word) + " (normal, stuck-high or stuck-low)");
  return true;
}

// Takes "stuck ROW COLUMN LEVEL" or "stuck arch BIT LEVEL". Both have three values, so one count
// check serves the two forms.
bool parse_stuck(Line& line, BoardState& state) {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t level = 0;
  if (!line.expect_values(3))
    return false;
  if (line.word(1) == "arch") {
    if (!line.number(2, kBoardArchBits - 1, "arch bit", a) || !line.number(3, 1, "level", level))
      return false;
    // Only noted here: the arch cell itself changes when TarnikBoard applies the stuck lists. It
    // goes through them in order, so of two entries for one cell the later wins.
    state.stuck_arch.push_back(StuckArchBit{static_cast<int>(a), static_cast<int>(level)});
    return true;
  }
  if (!line.number(1, kBoardRows - 1, "row", a) ||
      !line.number(2, kBoardColumns - 1, "column", b) || !line.number(3, 1, "level", level))
    return false;
  state.stuck.push_back(
      StuckCell{static_cast<int>(a), static_cast<int>(b), static_cast<int>(level)});
  return true;
}

// Applies one line to the state. Lines may come in any order; a repeated keyword replaces the
// earlier value, except that stuck lines add up.
bool parse_line(Line& line, BoardState& state) {
  const std::string& keyword = line.keyword();
  std::uint64_t value = 0;
  if (keyword == "port")
    return parse_port(line, state);
  if (keyword == "sdo")
    return parse_sdo(line, state);
  if (keyword == "stuck")
    return parse_stuck(line, state);
  if (keyword == "id") {
    if (!line.expect_values(1) || !line.number(1, 255, "id", value))
      return false;
    state.id = static_cast<std::uint8_t>(value);
    return true;
  }
  if (keyword == "secured") {
    if (!line.expect_values(1) || !line.number(1, 1, "secured", value))
      return false;
    state.secured = value != 0;
    return true;
  }
  if (keyword == "row") {
    // The row number is checked before it indexes state.rows below.
    if (!line.expect_values(2) || !line.number(1, kBoardRows - 1, "row", value))
      return false;
    return line.cells(2, "row " + std::to_string(value), state.rows[value]);
  }
  if (keyword == "arch")
    return line.expect_values(1) && line.cells(1, "arch", state.arch);
  if (keyword == "busy-us") {
    static const char* const kWork[3] = {"erase time", "program time", "load time"};
    if (!line.expect_values(3))
      return false;
    // The values stand in the order of the Work enum, which indexes busy_us: erase, program, load.
    for (int w = 0; w < 3; ++w) {
      if (!line.number(1 + w, UINT32_MAX, kWork[w], value))
        return false;
      state.busy_us[w] = static_cast<std::uint32_t>(value);
    }
    return true;
  }
  if (keyword == "sdo-noise") {
    std::uint64_t seed = 0;
    if (!line.expect_values(2) || !line.number(1, 100, "sdo-noise share", value) ||
        !line.number(2, UINT32_MAX, "sdo-noise seed", seed))
      return false;
    state.sdo_noise_percent = static_cast<std::uint32_t>(value);
    state.sdo_noise_seed = seed;
    return true;
  }
  if (keyword == "sdi-setup-us") {
    if (!line.expect_values(1) || !line.number(1, UINT32_MAX, "SDI setup time", value))
      return false;
    state.sdi_setup_us = static_cast<std::uint32_t>(value);
    return true;
  }
  if (keyword == "violations") {
    if (!line.expect_values(1) || !line.number(1, UINT32_MAX, "violations", value))
      return false;
    state.violations = static_cast<std::uint32_t>(value);
    return true;
  }
  return line.fail("unknown keyword " + quoted_text(keyword));
}

// Text put into a buffer given beforehand, with no allocation, so that a
// signal handler may write the board too; `full` once it did not fit.
class BoardText {
 public:
  // The buffer stays the caller's. No terminating null is written, so the text's length comes from
  // end().
  BoardText(char* buffer, std::size_t size) : next_(buffer), end_(buffer + size) {}

  void put(const char* text) {
    while (*text != '\0')
      put_char(*text++);
  }
  // Digits are found lowest first, so they are collected in reverse and put out backwards. The do
  // loop runs once even for 0, which gives "0". A 64-bit value has at most 20 decimal digits, so
  // 24 places are enough for base 10 and base 16.
  void put_number(unsigned long value, unsigned base = 10) {
    static const char kDigits[] = "0123456789ABCDEF";
    char reversed[24];
    int count = 0;
    do {
      reversed[count++] = kDigits[value % base];
      value /= base;
    } while (value != 0);
    while (count > 0)
      put_char(reversed[--count]);
  }
  template <std::size_t N>
  void put_cells(const std::bitset<N>& cells) {
    // The reverse of Line::cells: the first cell of each four becomes the top bit, so 1, 0, 1, 0
    // gives A. Each digit is put as a number of its own, which keeps leading zeros and so the
    // fixed digit count that reading demands.
    for (std::size_t d = 0; d < N / 4; ++d) {
      unsigned nibble = 0;
      for (int b = 0; b < 4; ++b)
        nibble = (nibble << 1) | (cells[4 * d + b] ? 1u : 0u);
      put_number(nibble, 16);
    }
  }
  bool full() const { return full_; }
  char* end() const { return next_; }

 private:
  void put_char(char c) {
    // Characters that do not fit are dropped and the flag stays set, so callers can put everything
    // and ask once at the end.
    if (next_ == end_)
      full_ = true;
    else
      *next_++ = c;
  }

  char* next_;
  char* end_;
  bool full_ = false;
};

// The words must stay the ones parse_sdo accepts, or a saved board would not load again.
const char* sdo_word(SdoLine sdo) {
  switch (sdo) {
    case SdoLine::stuck_high:
      return "stuck-high";
    case SdoLine::stuck_low:
      return "stuck-low";
    case SdoLine::normal:
      break;
  }
  return "normal";
}

}  // namespace

// Returns false at the first bad line, with its number and message in error; state then holds what
// the lines before it set.
bool parse_board_file(const std::string& text, BoardState& state, BoardFileError& error) {
  static_assert(kRowDigits * 4 == kBoardColumns && kArchDigits * 4 == kBoardArchBits,
                "cells are written four to a hex digit");
  // Starts from a blank device, so whatever the text leaves out has its default and an empty text
  // is a valid board.
  state = BoardState();
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line needs no newline.
    if (end == std::string::npos)
      end = text.size();
    // Blank and comment lines count too, so that an error names the line as an editor shows it.
    ++number;
    std::string content = text.substr(start, end - start);
    // A comment may also follow values on the same line.
    const std::size_t comment = content.find('#');
    if (comment != std::string::npos)
      content.erase(comment);
    std::vector<std::string> words = split_words(content);
    if (!words.empty()) {
      Line line(number, std::move(words), error);
      if (!parse_line(line, state))
        return false;
    }
    start = end + 1;
  }
  return true;
}

// An upper bound on the text's length, for sizing the buffer before format_board_file_into is
// called. It grows with the stuck lists, so a bound taken earlier does not cover entries added
// since.
std::size_t board_file_text_bound(const BoardState& state) {
  constexpr std::size_t kFixedLines =
      512;  // the comment, port, id, sdo, secured, busy-us, sdi-setup-us, violations
  constexpr std::size_t kRowLine = 48;  // "row 44 " and 33 digits
  constexpr std::size_t kStuckLine = 32;
  // The one line more than the rows is the arch line, which is shorter than a row's.
  return kFixedLines + kRowLine * (kBoardRows + 1) +
         kStuckLine * (state.stuck.size() + state.stuck_arch.size());
}

// Returns the number of characters written, or 0 if the buffer was too small; a cut-off text is
// never reported as a length.
std::size_t format_board_file_into(const BoardState& state, char* buffer, std::size_t size) {
  BoardText text(buffer, size);
  text.put("# virtual TARNIK board: rows and arch as hex, column 0 = top bit of the first digit\n");
  text.put("port 0x");
  text.put_number(state.port, 16);
  text.put("\nid ");
  text.put_number(state.id);
  text.put("\nsdo ");
  text.put(sdo_word(state.sdo));
  text.put(state.secured ? "\nsecured 1\n" : "\nsecured 0\n");
  for (int r = 0; r < kBoardRows; ++r) {
    text.put("row ");
    text.put_number(static_cast<unsigned long>(r));
    text.put(" ");
    text.put_cells(state.rows[static_cast<std::size_t>(r)]);
    text.put("\n");
  }
  text.put("arch ");
  text.put_cells(state.arch);
  text.put("\n");
  // Written in list order, so that the lists compare equal after loading and the same entry wins
  // for a cell named twice.
  for (const StuckCell& cell : state.stuck) {
    text.put("stuck ");
    text.put_number(static_cast<unsigned long>(cell.row));
    text.put(" ");
    text.put_number(static_cast<unsigned long>(cell.column));
    text.put(cell.level != 0 ? " 1\n" : " 0\n");
  }
  for (const StuckArchBit& cell : state.stuck_arch) {
    text.put("stuck arch ");
    text.put_number(static_cast<unsigned long>(cell.bit));
    text.put(cell.level != 0 ? " 1\n" : " 0\n");
  }
  // This line is left open: each line after it, some of them optional, begins with the newline
  // that ends the one before.
  text.put("busy-us");
  for (const std::uint32_t us : state.busy_us) {
    text.put(" ");
    text.put_number(us);
  }
  // A seed given with no noise is kept too, so the board reads back as it
  // was loaded; a board without the line writes none.
  if (state.sdo_noise_percent != 0 || state.sdo_noise_seed != 0) {
    text.put("\nsdo-noise ");
    text.put_number(state.sdo_noise_percent);
    text.put(" ");
    text.put_number(state.sdo_noise_seed);
  }
  // Left out at 0, which is what a board has when the line is missing.
  if (state.sdi_setup_us != 0) {
    text.put("\nsdi-setup-us ");
    text.put_number(state.sdi_setup_us);
  }
  text.put("\nviolations ");
  text.put_number(state.violations);
  text.put("\n");
  return text.full() ? 0 : static_cast<std::size_t>(text.end() - buffer);
}

std::string format_board_file(const BoardState& state) {
  // Sized to the bound first, then cut to the length really written.
  std::string text(board_file_text_bound(state), '\0');
  text.resize(format_board_file_into(state, text.data(), text.size()));
  return text;
}

BoardFileLoad load_board_file(const std::string& path, BoardState& state, BoardFileError& error) {
  state = BoardState();
  const std::string too_large =
      "too large for a board file (more than " + std::to_string(kBoardFileLimit) + " bytes)";
  // Opened without blocking and checked before reading: a FIFO or a device
  // in the board file's place would otherwise hang the program or never end.
  const int fd = open_walked(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT)
      return BoardFileLoad::missing;
    error = BoardFileError{0, std::string("cannot open: ") + std::strerror(errno)};
    return BoardFileLoad::bad;
  }
  struct stat status {};
  // Asked of the open descriptor, not the path, so the answer holds for the very file that is read
  // below.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    error = BoardFileError{0, "not a regular file"};
    return BoardFileLoad::bad;
  }
  if (static_cast<std::uint64_t>(status.st_size) > kBoardFileLimit) {
    close(fd);
    error = BoardFileError{0, too_large};
    return BoardFileLoad::bad;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    // The message is built before close, which may change errno.
    error = BoardFileError{0, std::string("cannot open: ") + std::strerror(errno)};
    close(fd);
    return BoardFileLoad::bad;
  }
  // Bounded also while reading: the file may grow after its status was taken.
  std::string text;
  const bool failed = !read_at_most(file, kBoardFileLimit, text);
  // Kept at once, because fclose may change errno. From fdopen on, the stream owns the descriptor,
  // and fclose closes both.
  const int read_errno = errno;
  std::fclose(file);
  if (failed) {
    error = BoardFileError{0, std::string("cannot read: ") + std::strerror(read_errno)};
    return BoardFileLoad::bad;
  }
  if (text.size() > kBoardFileLimit) {
    error = BoardFileError{0, too_large};
    return BoardFileLoad::bad;
  }
  return parse_board_file(text, state, error) ? BoardFileLoad::loaded : BoardFileLoad::bad;
}

// On failure returns false with the reason in `why`; on success `why` is left alone.
bool save_board_file(const std::string& path, const BoardState& state, std::string& why) {
  const std::string text = format_board_file(state);
  OutputFile out;
  if (!open_output_file(out, path.c_str(), "w")) {
    why = "cannot create a file beside " + path + ": " + output_open_error(errno);
    return false;
  }
  std::fwrite(text.data(), 1, text.size(), out.file);
  // A short fwrite leaves the stream's error flag set, so ferror catches it here; fflush brings
  // out errors in what was still buffered.
  if (std::fflush(out.file) != 0 || std::ferror(out.file) != 0) {
    // Put together before the discard, whose own calls may change errno.
    why = "cannot write " + path + ": " + std::strerror(errno);
    discard_output_file(out);
    return false;
  }
  if (commit_output_file(out) != 0) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace sim
