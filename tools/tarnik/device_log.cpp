#include "device_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "design.h"
#include "error_line.h"
#include "file_lock.h"
#include "json_object.h"
#include "output_file.h"
#include "path_walk.h"
#include "quoted_text.h"
#include "tarnik_version.h"

namespace {

using nlohmann::ordered_json;

struct OpenLog {
  int fd = -1;
  std::string name;  // as the messages show it
  bool regular = false;
};

OpenLog the_log;

// `text` as the field `field`, or null when empty. Outside words (a file's
// name, a UES, a --port value) need not be UTF-8, which no JSON string can
// hold: such a text is shown as the messages show it, and where
// `with_bytes` its bytes in hex beside it, in `field`_hex.
void put_text(ordered_json& line, const std::string& field, const std::string& text,
              bool with_bytes) {
  if (text.empty()) {
    line[field] = nullptr;
  } else if (printable_utf8(text)) {
    line[field] = text;
  } else {
    line[field] = escaped_text(text);
    if (with_bytes)
      line[field + "_hex"] = hex_bytes(text);
  }
}

std::string utc_text(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - whole).count();
  const std::time_t seconds = static_cast<std::time_t>(whole.count());
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

// Opening the log: its name walked as every output's is (links under the
// sticky-directory rule), and the guards of every output hold (the design,
// the pin trace and the board's file are never the log). It is appended
// to, never replaced, so the old lines stay whatever happens to this run.
// A name for one of our own descriptors (a tray's worker is handed
// /dev/fd/N) is opened anew through the descriptor: the same file, but a
// description of its own, so that its lock is its own too and not shared
// with every process that inherited the descriptor. The open does not
// wait: a FIFO that nobody reads is refused rather than waited on.
int open_for_append(const std::string& path, std::string& error) {
  const std::string refusal = output_refusal(path);
  if (!refusal.empty()) {
    error = refusal;
    return -1;
  }
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK;
  WalkedPath walked;
  int fd = open_walked(path, kFlags | O_CREAT, 0666, LastLink::followed, &walked);
  if (fd >= 0 && walked.stream() >= 0) {
    const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), kFlags | O_CLOEXEC);
    if (own >= 0) {
      close(fd);
      fd = own;
    }
  }
  if (fd < 0) {
    error = errno == ENXIO ? "a FIFO that nobody reads" : output_open_error(errno);
    return -1;
  }
  // Its lines, once open, are written as a blocking write writes them.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A regular file already at the file-size limit takes no line: found now,
// before any line is driven, rather than after the device.
bool room_for_a_line(const struct stat& status) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return true;
  return static_cast<rlim_t>(status.st_size) < limit.rlim_cur;
}

// Writes `text`, in one write unless the file takes less (then the rest
// after it, under the same lock); false with the reason. A part of it
// left in a regular file is cut off again, down to `size_before`: a
// reader never finds half a line.
bool write_whole(const OpenLog& log, const std::string& text, off_t size_before,
                 std::string& error) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(log.fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0) {
      error = wrote < 0 ? std::strerror(errno) : "the file takes no more";
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (done == text.size())
    return true;
  if (log.regular && done != 0 && ftruncate(log.fd, size_before) != 0)
    error += "; half a line is left at its end: " + std::string(std::strerror(errno));
  return false;
}

// The log as the messages name it: a descriptor a tray's worker was
// handed (/dev/fd/N) by the file it leads to.
std::string shown_name(const std::string& path) {
  if (path.rfind("/dev/fd/", 0) == 0) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + path.substr(std::strlen("/dev/fd/"));
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target)
      return printable(std::string(target, static_cast<std::size_t>(length)));
  }
  return printable(path);
}

}  // namespace

std::string device_record_line(const DeviceRecord& record) {
  ordered_json line;
  line["time"] = utc_text(record.time);
  line["command"] = record.command;
  put_text(line, "port", record.port, true);
  put_text(line, "adapter_serial", record.identity.adapter_serial, true);
  put_text(line, "usb_path", record.identity.usb_path, false);
  put_text(line, "chip", record.identity.chip, true);
  put_text(line, "parport", record.identity.parport, true);
  put_text(line, "file", record.file, true);
  if (record.fuse_checksum >= 0) {
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%04lX", record.fuse_checksum & 0xFFFF);
    line["fuse_checksum"] = checksum;
  } else {
    line["fuse_checksum"] = nullptr;
  }
  put_text(line, "ues", record.ues, true);
  line["result"] = record.result;
  line["exit_code"] = record.exit_code;
  line["seconds"] = static_cast<double>(static_cast<long long>(record.seconds * 1000 + 0.5)) / 1000;
  put_text(line, "error", record.error, false);
  line["version"] = TARNIK_VERSION;
  // Every outside text was made UTF-8 above; replace is only the last
  // word, so that no byte could make dump() throw.
  return line.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

bool open_device_log(const std::string& path, std::string& error) {
  const std::string name = shown_name(path);
  std::string why;
  const int fd = open_for_append(path, why);
  if (fd < 0) {
    error = name + ": " + why;
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    error = name + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  const bool regular = S_ISREG(status.st_mode);
  if (regular && !room_for_a_line(status)) {
    error = name + ": " + std::strerror(EFBIG);
    close(fd);
    return false;
  }
  the_log = {fd, name, regular};
  // Nor is any other output of the run the log.
  guard_output_path(path, "the same file as the log " + name);
  return true;
}

bool device_log_open() {
  return the_log.fd >= 0;
}

std::string device_log_for_workers() {
  if (the_log.fd < 0 || fcntl(the_log.fd, F_SETFD, 0) != 0)
    return "";
  return "/dev/fd/" + std::to_string(the_log.fd);
}

bool append_device_record(const DeviceRecord& record, std::string& error) {
  if (the_log.fd < 0)
    return true;
  const std::string text = device_record_line(record) + "\n";
  if (!lock_file(the_log.fd, [] {
        write_error_line("tarnik: waiting for the lock on " + the_log.name +
                         ", held by another run");
      })) {
    error = the_log.name + ": cannot lock it: " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  bool whole = fstat(the_log.fd, &status) == 0;
  if (!whole)
    error = std::strerror(errno);
  else
    whole = write_whole(the_log, text, status.st_size, error);
  // On the disk before the device is reported done; a pipe or a terminal
  // has nothing to sync.
  if (whole && fsync(the_log.fd) != 0 && (the_log.regular || (errno != EINVAL && errno != EROFS))) {
    error = std::string("cannot sync it: ") + std::strerror(errno);
    whole = false;
  }
  flock(the_log.fd, LOCK_UN);
  if (!whole)
    error = the_log.name + ": " + error;
  return whole;
}
