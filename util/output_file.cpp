// The one writer of output files: a temporary, a sync and a rename for
// regular files, the stream itself for a name of one of our streams, the
// plain file for anything else.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "path_walk.h"
#include "quoted_text.h"
#include "standard_streams.h"
#include "termination_signals.h"

namespace {

constexpr char kTemporaryMark[] = ".tmp.";
constexpr std::size_t kUniqueLength = 6;
// Opens again after a link took the name's place between the walk and the
// open: a name swapped back and forth for ever must not hold the program.
constexpr int kMostOpens = 20;

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Guard {
  std::string path;
  std::string reason;
};

std::vector<Guard>& guards() {
  static std::vector<Guard> list;
  return list;
}

std::string last_refusal;

const Guard* guard_for(const FileIdentity& wanted) {
  for (const Guard& guard : guards()) {
    if (identity_of_path(guard.path) == wanted)
      return &guard;
  }
  return nullptr;
}

// Refuses a file a guard holds: EBUSY, with the guard's reason kept.
bool refused_by_guard(const FileIdentity& identity) {
  const Guard* guard = guard_for(identity);
  if (guard == nullptr)
    return false;
  last_refusal = guard->reason;
  errno = EBUSY;
  return true;
}

// The longest name a directory takes.
std::size_t longest_name(int directory) {
  const long longest = fpathconf(directory, _PC_NAME_MAX);
  return longest > 0 && longest <= NAME_MAX ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// The name of the temporaries for `name`, without the unique part: the
// name itself, or as much of it as leaves room, cut where a UTF-8
// character begins.
std::string temporary_stem(const std::string& name, std::size_t longest) {
  const std::size_t room = longest - (sizeof kTemporaryMark - 1) - kUniqueLength;
  std::size_t keep = name.size() < room ? name.size() : room;
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  return name.substr(0, keep) + kTemporaryMark;
}

// --- What runs in a signal handler too: system calls only. ---

// The six unique characters, from the clock and the process id.
void make_unique(char* unique) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long long state = 0;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  state ^= static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull +
           static_cast<unsigned long long>(getpid()) + 0x632BE59BD9B4E019ull;
  for (std::size_t i = 0; i < kUniqueLength; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    unique[i] = kLetters[state % (sizeof kLetters - 1)];
  }
}

// How creating a temporary went.
enum class Temporary { made, write_in_place, failed };

// Creates the temporary `temporary` (its last six characters made here)
// in `directory`, with the old file's bits, owner and group when `old` is
// given. write_in_place when the owner or group can't be carried over.
Temporary create_temporary(int directory, char* temporary, const struct stat* old, int& fd) {
  const std::size_t length = std::strlen(temporary);
  const mode_t mode = old != nullptr ? (old->st_mode & 0777) : 0666;
  for (int attempt = 0;; ++attempt) {
    make_unique(temporary + length - kUniqueLength);
    fd = openat(directory, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0)
      break;
    if (errno != EEXIST || attempt == 100)
      return Temporary::failed;
  }
  if (old == nullptr)
    return Temporary::made;  // the bits the umask leaves, as for any new file
  struct stat made {};
  if (fstat(fd, &made) == 0 && (made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
      fchown(fd, old->st_uid, old->st_gid) != 0) {
    close(fd);
    unlinkat(directory, temporary, 0);
    return Temporary::write_in_place;
  }
  // After the owner: a change of owner clears bits. A file system that
  // keeps no bits (vfat) refuses; the file then has the ones it gives.
  if (fstat(fd, &made) == 0 && (made.st_mode & 0777) != mode && fchmod(fd, mode) != 0 &&
      errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
    const int error = errno;
    close(fd);
    unlinkat(directory, temporary, 0);
    errno = error;
    return Temporary::failed;
  }
  return Temporary::made;
}

// The temporaries being written, for the termination signals' action,
// which removes them all.
struct TemporarySlot {
  volatile int directory = -1;
  char name[NAME_MAX + 1] = {};
};
constexpr int kTemporarySlots = 8;
TemporarySlot temporary_slots[kTemporarySlots];

void remove_temporaries(int, void*) {
  const int error = errno;
  for (TemporarySlot& slot : temporary_slots) {
    if (slot.directory >= 0)
      unlinkat(slot.directory, slot.name, 0);
  }
  errno = error;
}

// Takes a slot for the temporary; -1 when none is free.
int note_temporary(int directory, const char* name) {
  static bool action_added = false;
  TerminationSignalsHeld held;
  if (!action_added && add_end_of_run_action(remove_temporaries, nullptr) >= 0)
    action_added = true;
  for (int i = 0; i < kTemporarySlots; ++i) {
    if (temporary_slots[i].directory < 0) {
      std::strcpy(temporary_slots[i].name, name);
      temporary_slots[i].directory = directory;
      return i;
    }
  }
  return -1;
}

void forget_temporary(int slot) {
  if (slot >= 0)
    temporary_slots[slot].directory = -1;
}

// Keeps errno across the clean-up of a failure.
void remove_keeping_errno(int directory, const std::string& name) {
  const int error = errno;
  unlinkat(directory, name.c_str(), 0);
  errno = error;
}

void close_directory(int& directory) {
  if (directory >= 0) {
    const int error = errno;
    close(directory);
    errno = error;
  }
  directory = -1;
}

// Past a file-size limit a write fails with EFBIG, as on a full disk;
// SIGXFSZ would kill the program with its temporary left behind.
void let_size_limits_fail_writes() {
  std::signal(SIGXFSZ, SIG_IGN);
}

void close_keeping_errno(int fd) {
  if (fd >= 0) {
    const int error = errno;
    close(fd);
    errno = error;
  }
}

std::string joined_text(const std::string& directory, const std::string& name) {
  if (directory == ".")
    return name;
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// The caller's stream on `fd`, which it then owns.
bool open_descriptor(OutputFile& out, int fd, const char* mode) {
  out.file = fdopen(fd, mode);
  if (out.file == nullptr) {
    close_keeping_errno(fd);
    return false;
  }
  return true;
}

// The file itself, emptied only now that its descriptor passed the checks.
bool open_in_place(OutputFile& out, int fd, const char* mode) {
  if (ftruncate(fd, 0) != 0) {
    close_keeping_errno(fd);
    return false;
  }
  return open_descriptor(out, fd, mode);
}

bool open_stream(OutputFile& out, int fd, const char* mode) {
  // A standard stream closed when the program began is closed still.
  if (standard_stream_was_closed(fd)) {
    errno = EBADF;
    return false;
  }
  // What the program printed before comes first, as on the stream itself.
  std::fflush(fd == STDERR_FILENO ? stderr : stdout);
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0)
    return false;
  return open_descriptor(out, copy, mode);
}

// Where the file stands after the walk: open for writing (`fd`, checked
// already), or still to be made.
bool open_checked(OutputFile& out, WalkedPath& walked, int fd, const char* mode) {
  struct stat status {};
  const bool exists = fd >= 0;
  if (exists && fstat(fd, &status) != 0) {
    close_keeping_errno(fd);
    return false;
  }
  out.path = walked.text();
  // A terminal, a pipe, a device: written directly, as opened.
  if (exists && !S_ISREG(status.st_mode))
    return open_descriptor(out, fd, mode);
  // More names than this one: replacing it would cut the others off.
  if (exists && status.st_nlink > 1)
    return open_in_place(out, fd, mode);

  const int directory = walked.directory();
  std::string temporary = temporary_stem(walked.name(), longest_name(directory)) + "XXXXXX";
  int temporary_fd = -1;
  Temporary made;
  {
    // The temporary exists only with its slot, so a signal finds it.
    TerminationSignalsHeld held;
    made = create_temporary(directory, temporary.data(), exists ? &status : nullptr, temporary_fd);
    if (made == Temporary::made &&
        (out.signal_slot = note_temporary(directory, temporary.c_str())) < 0) {
      close(temporary_fd);
      unlinkat(directory, temporary.c_str(), 0);
      made = Temporary::failed;
      errno = EMFILE;
    }
  }
  // A file we may write in a directory we may not add to was written in
  // place before; it still is, without the temporary. So is one whose
  // owner the new file could not be given.
  if (made == Temporary::write_in_place ||
      (made == Temporary::failed && exists && (errno == EACCES || errno == EPERM)))
    return open_in_place(out, fd, mode);
  close_keeping_errno(fd);
  if (made == Temporary::failed)
    return false;
  if (!open_descriptor(out, temporary_fd, mode)) {
    remove_keeping_errno(directory, temporary);
    forget_temporary(out.signal_slot);
    return false;
  }
  out.temporary = joined_text(walked.directory_text(), temporary);
  out.directory = walked.release_directory();
  return true;
}

}  // namespace

bool output_location(const std::string& path, std::string& directory, std::string& name) {
  WalkedPath walked;
  if (!walk_path(path, walked))
    return false;
  directory = walked.directory_text();
  name = walked.name();
  return true;
}

std::string output_temporary_prefix(const std::string& path) {
  WalkedPath walked;
  if (!walk_path(path, walked)) {
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash == std::string::npos ? 0 : slash + 1) +
           temporary_stem(name_of(path), NAME_MAX);
  }
  const std::string stem = temporary_stem(walked.name(), longest_name(walked.directory()));
  return path.find('/') == std::string::npos && walked.directory_text() == "."
             ? stem
             : joined_text(walked.directory_text(), stem);
}

void guard_output_path(const std::string& path, const std::string& reason) {
  for (const Guard& guard : guards()) {
    if (guard.path == path && guard.reason == reason)
      return;
  }
  guards().push_back(Guard{path, reason});
}

void guard_input_path(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
    guard_output_path(path, "the same file as the input " + escaped_text(path, 200));
}

void release_output_path(const std::string& path) {
  auto& list = guards();
  for (auto guard = list.begin(); guard != list.end();) {
    guard = guard->path == path ? list.erase(guard) : guard + 1;
  }
}

std::string output_refusal(const std::string& path) {
  const Guard* guard = guard_for(identity_of_path(path));
  return guard != nullptr ? guard->reason : std::string();
}

std::string output_refusal_of_descriptor(int fd) {
  const Guard* guard = guard_for(identity_of_descriptor(fd));
  return guard != nullptr ? guard->reason : std::string();
}

std::string output_open_error(int error) {
  if (error == EBUSY && !last_refusal.empty())
    return last_refusal;
  return std::strerror(error);
}

bool open_output_file(OutputFile& out, const char* path, const char* mode, LastLink last) {
  out = OutputFile{};
  last_refusal.clear();
  let_size_limits_fail_writes();
  for (int attempt = 0; attempt < kMostOpens; ++attempt) {
    WalkedPath walked;
    if (!walk_path(path, walked, last))
      return false;
    if (walked.stream() >= 0) {
      out.path = path;
      return !refused_by_guard(identity_of_descriptor(walked.stream())) &&
             open_stream(out, walked.stream(), mode);
    }
    // Opened for writing without following a link and without emptying
    // it: what it is, and whether it may be written, is decided on this
    // descriptor. A file we may not write is refused here (EACCES), even
    // where its directory would let it be replaced.
    const int fd = openat(walked.directory(), walked.name().c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP && last == LastLink::followed)
      continue;  // a link took the name's place since the walk: walk it too
    if (fd < 0 && errno != ENOENT)
      return false;
    if (refused_by_guard(fd >= 0 ? identity_of_descriptor(fd) : identity_of_missing(walked))) {
      close_keeping_errno(fd);
      return false;
    }
    return open_checked(out, walked, fd, mode);
  }
  errno = ELOOP;
  return false;
}

int commit_output_file(OutputFile& out) {
  std::FILE* file = out.file;
  out.file = nullptr;
  if (file == nullptr) {
    errno = EBADF;
    return EOF;
  }
  if (out.temporary.empty())
    return std::fclose(file);

  const std::string temporary = name_of(out.temporary);
  const std::string name = name_of(out.path);
  bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
  int error = errno;
  if (!failed && fsync(fileno(file)) != 0) {
    failed = true;
    error = errno;
  }
  if (std::fclose(file) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  {
    TerminationSignalsHeld held;
    if (!failed && renameat(out.directory, temporary.c_str(), out.directory, name.c_str()) != 0) {
      failed = true;
      error = errno;
    }
    if (failed)
      unlinkat(out.directory, temporary.c_str(), 0);
    forget_temporary(out.signal_slot);
  }
  close_directory(out.directory);
  if (failed) {
    errno = error;
    return EOF;
  }
  return 0;
}

void discard_output_file(OutputFile& out) {
  std::FILE* file = out.file;
  out.file = nullptr;
  if (file == nullptr)
    return;
  const int error = errno;
  std::fclose(file);
  if (!out.temporary.empty()) {
    TerminationSignalsHeld held;
    unlinkat(out.directory, name_of(out.temporary).c_str(), 0);
    forget_temporary(out.signal_slot);
  }
  close_directory(out.directory);
  errno = error;
}
