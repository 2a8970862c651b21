#include "serial_numbers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "bounded_read.h"
#include "output_file.h"
#include "quoted_text.h"

namespace {

constexpr std::size_t kUesCharacters = 8;                   // bytes, as the device holds them
constexpr long long kLargestNumber = 999999999999999999LL;  // 18 digits: no overflow below

// The lock's name: FILE.lock beside the file the path leads to, so that
// runs that name one file by different paths (a link, "..", relative or
// not) take one lock; the file's writer follows links as well.
std::string lock_path(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr)
    return std::string(real) + ".lock";
  return path + ".lock";  // no such file: the read says so
}

// The file's lock, held while it lives: made when missing.
class SerialLock {
 public:
  explicit SerialLock(const std::string& path) : path_(lock_path(path)) {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
      return;
    int locked;
    while ((locked = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      const int error = errno;
      close(fd_);
      fd_ = -1;
      errno = error;
    }
  }
  ~SerialLock() {
    if (fd_ >= 0)
      close(fd_);
  }
  SerialLock(const SerialLock&) = delete;
  SerialLock& operator=(const SerialLock&) = delete;
  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

std::string named(const std::string& path) {
  return "--serial " + quoted_text(path);
}

// The number the file holds: decimal digits, a line end after them or not.
bool read_next_number(const std::string& path, long long& number, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    error =
        named(path) + ": " + std::strerror(errno) +
        (errno == ENOENT ? "; make it with the first number, as in: echo 1 > " + quoted_text(path)
                         : std::string());
    return false;
  }
  std::string text;
  const bool read = read_at_most(file, 32, text);
  const int read_error = errno;
  std::fclose(file);
  if (!read) {
    error = named(path) + ": " + std::strerror(read_error);
    return false;
  }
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

bool write_next_number(const std::string& path, long long number, std::string& error) {
  OutputFile out;
  if (!open_output_file(out, path.c_str(), "w")) {
    error = named(path) + ": " + output_open_error(errno);
    return false;
  }
  std::fprintf(out.file, "%lld\n", number);
  if (std::fflush(out.file) != 0 || std::ferror(out.file) != 0) {
    const int write_error = errno;
    discard_output_file(out);
    error = named(path) + ": " + std::strerror(write_error);
    return false;
  }
  if (commit_output_file(out) != 0) {
    error = named(path) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Under the file's lock: the number it holds goes to `decide`, which sets
// the number it is to hold from then on (false: refused, `error` set).
// The file is written only when that number differs.
bool update_next_number(const std::string& path, std::string& error,
                        const std::function<bool(long long, long long&)>& decide) {
  SerialLock lock(path);
  if (!lock.held()) {
    error = named(path) + ": cannot lock " + quoted_text(lock.path()) + ": " + std::strerror(errno);
    return false;
  }
  long long next = 0;
  if (!read_next_number(path, next, error))
    return false;
  long long after = next;
  if (!decide(next, after))
    return false;
  return after == next || write_next_number(path, after, error);
}

}  // namespace

bool check_ues_pattern(const std::string& pattern, std::string& error) {
  int conversions = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%')
      continue;
    std::size_t j = i + 1;
    if (j < pattern.size() && pattern[j] == '%') {
      i = j;
      continue;
    }
    if (j < pattern.size() && pattern[j] == '0') {
      ++j;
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
