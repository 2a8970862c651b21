#include "serial_numbers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "error_line.h"
#include "file_lock.h"
#include "output_file.h"
#include "path_walk.h"
#include "quoted_text.h"

namespace {

constexpr std::size_t kUesCharacters = 8;                   // bytes, as the device holds them
constexpr long long kLargestNumber = 999999999999999999LL;  // 18 digits: no overflow below

std::string named(const std::string& path) {
  return "--serial " + quoted_text(path);
}

// The serial file, open for reading and writing and locked: one lock for
// every name of the file, on its own descriptor.
class HeldSerialFile {
 public:
  HeldSerialFile(const std::string& path, std::string& error) {
    // Without blocking: a FIFO in the file's place is refused, not waited on.
    fd_ = open_walked(path, O_RDWR | O_NONBLOCK);
    if (fd_ < 0) {
      error =
          named(path) + ": " + std::strerror(errno) +
          (errno == ENOENT ? "; make it with the first number, as in: echo 1 > " + quoted_text(path)
                           : std::string());
      return;
    }
    struct stat status {};
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
      error = named(path) + ": not a regular file (the file holds the next number to give out)";
      let_go();
      return;
    }
    const std::string refusal = output_refusal_of_descriptor(fd_);
    if (!refusal.empty()) {
      error = named(path) + ": " + refusal;
      let_go();
      return;
    }
    const std::string shown = escaped_text(path, 200);
    if (!lock_file(fd_, [&shown] {
          write_error_line("tarnik: waiting for the lock on " + shown + ", held by another run");
        })) {
      error = named(path) + ": cannot lock it: " + std::strerror(errno);
      let_go();
    }
  }
  ~HeldSerialFile() { let_go(); }
  HeldSerialFile(const HeldSerialFile&) = delete;
  HeldSerialFile& operator=(const HeldSerialFile&) = delete;
  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  void let_go() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// What the file holds, up to a little more than a number takes.
bool read_serial_text(const std::string& path, int fd, std::string& text, std::string& error) {
  char bytes[33];
  std::size_t size = 0;
  while (size < sizeof bytes) {
    const ssize_t got = pread(fd, bytes + size, sizeof bytes - size, static_cast<off_t>(size));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      error = named(path) + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0)
      break;
    size += static_cast<std::size_t>(got);
  }
  text.assign(bytes, size);
  return true;
}

// The number the file's text holds: decimal digits, a line end after them or not.
bool next_number_in(const std::string& path, const std::string& text, long long& number,
                    std::string& error) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  const bool one_line =
      digits == text.size() || (digits + 1 == text.size() && text[digits] == '\n');
  if (digits == 0 || digits > 18 || !one_line) {
    error = named(path) + ": holds no number on one line (the next number to give out, as 1)";
    return false;
  }
  number = std::stoll(text.substr(0, digits));
  return true;
}

// `text` at the start of the file, the file then as long as it: false with
// errno set when a write fell short (a full disk, a file-size limit).
bool put_in_place(int fd, const std::string& text) {
  // A shorter text: cut first, so that the file holds the old number's
  // leading digits (a larger number still) until the write, never less.
  struct stat status {};
  if (fstat(fd, &status) != 0)
    return false;
  if (static_cast<off_t>(text.size()) < status.st_size &&
      ftruncate(fd, static_cast<off_t>(text.size())) != 0)
    return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put =
        pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Written in place, under the lock, so that the file stays one file under
// all its names and no run reads it half written. A write that fails puts
// the old text back (its bytes fit where they were) and says why.
bool write_next_number(const std::string& path, int fd, const std::string& old_text,
                       long long number, std::string& error) {
  // Past a file-size limit a write fails (EFBIG) instead of ending the run.
  std::signal(SIGXFSZ, SIG_IGN);
  if (put_in_place(fd, std::to_string(number) + "\n") && fsync(fd) == 0)
    return true;
  const int write_error = errno;
  if (put_in_place(fd, old_text))
    fsync(fd);
  error = named(path) + ": " + std::strerror(write_error);
  return false;
}

// Under the file's lock: the number it holds goes to `decide`, which sets
// the number it is to hold from then on (false: refused, `error` set).
// The file is written only when that number differs.
bool update_next_number(const std::string& path, std::string& error,
                        const std::function<bool(long long, long long&)>& decide) {
  HeldSerialFile file(path, error);
  if (!file.held())
    return false;
  std::string text;
  long long next = 0;
  if (!read_serial_text(path, file.fd(), text, error) || !next_number_in(path, text, next, error))
    return false;
  long long after = next;
  if (!decide(next, after))
    return false;
  return after == next || write_next_number(path, file.fd(), text, after, error);
}

}  // namespace

bool check_ues_pattern(const std::string& pattern, std::string& error) {
  int conversions = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%')
      continue;
    std::size_t j = i + 1;
    if (j < pattern.size() && pattern[j] == '%') {
      // Steps over the second percent sign, so that "%%%d" counts as a percent sign and one
      // number.
      i = j;
      continue;
    }
    if (j < pattern.size() && pattern[j] == '0') {
      ++j;
      // A missing or wrong width, as in "%0d" or "%09d", moves `j` to the end, which the next test
      // refuses.
      if (j < pattern.size() && pattern[j] >= '1' && pattern[j] <= '8')
        ++j;
      else
        j = pattern.size();  // %0 must be followed by a width
    }
    if (j >= pattern.size() || pattern[j] != 'd') {
      error = "--ues " + quoted_text(pattern) +
              ": with --serial, the UES holds one number as %d or %0Nd (N 1 to 8), as in "
              "BOARD%04d; %% is a percent sign";
      return false;
    }
    ++conversions;
    i = j;
  }
  // Without a number, each device would get the same text; a second one has no value to show.
  if (conversions != 1) {
    error = "--ues " + quoted_text(pattern) +
            ": with --serial, the UES holds exactly one number, %d or %0Nd, as in BOARD%04d";
    return false;
  }
  return true;
}

std::string ues_kept(const std::string& ues) {
  std::size_t end = 0;
  while (end < ues.size()) {
    const std::size_t length =
        static_cast<unsigned char>(ues[end]) >= 0x80 ? printable_utf8_length(ues, end) : 1;
    const std::size_t next = end + (length == 0 ? 1 : length);
    if (next > kUesCharacters)
      break;
    end = next;
  }
  return ues.substr(0, end);
}

std::string ues_cut_warning(const std::string& ues) {
  const std::string kept = ues_kept(ues);
  if (kept.size() == ues.size())
    return "";
  return "the UES text " + quoted_text(ues) + " is longer than eight bytes; only " +
         quoted_text(kept) + " is kept";
}

// Looks ahead in the pattern without checking its form, so the pattern must have passed
// check_ues_pattern.
std::string ues_of(const std::string& pattern, long long number) {
  std::string text;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      text += pattern[i];
      continue;
    }
    if (pattern[i + 1] == '%') {
      text += '%';
      ++i;
      continue;
    }
    int width = 0;
    std::size_t j = i + 1;
    if (pattern[j] == '0') {
      width = pattern[j + 1] - '0';
      j += 2;
    }
    char digits[32];
    // The width is a minimum: %04d makes 37 into "0037" but leaves 12345 at five digits. A plain
    // %d has width 0 and gets no padding.
    std::snprintf(digits, sizeof digits, "%0*lld", width, number);
    text += digits;
    i = j;  // the 'd'
  }
  return text;
}

bool take_serial_numbers(const std::string& path, const std::string& pattern, int count,
                         SerialRange& taken, std::string& error) {
  return update_next_number(path, error, [&](long long next, long long& after) {
    if (next > kLargestNumber - count) {
      error = named(path) + ": the numbers have run out";
      return false;
    }
    const std::string last = ues_of(pattern, next + count - 1);
    if (last.size() > kUesCharacters) {
      error = "--ues " + quoted_text(pattern) + " with the number " +
              std::to_string(next + count - 1) + " gives " + quoted_text(last) + ", more than " +
              std::to_string(kUesCharacters) + " bytes; nothing was sent to any device";
      return false;
    }
    after = next + count;
    taken.first = next;
    taken.count = count;
    return true;
  });
}

bool give_back_serial_numbers(const std::string& path, const SerialRange& taken,
                              long long first_unused, bool& given_back, std::string& error) {
  given_back = false;
  const long long end = taken.first + taken.count;
  if (first_unused >= end)
    return true;
  return update_next_number(path, error, [&](long long next, long long& after) {
    // Another run took numbers since: ours stay out of use.
    given_back = next == end;
    after = given_back ? first_unused : next;
    return true;
  });
}
