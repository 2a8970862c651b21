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

#include "quoted_text.h"
#include "termination_signals.h"

namespace {

constexpr int kMostLinks = 40;  // as the kernel's own limit on a path's links
constexpr char kTemporaryMark[] = ".tmp.";
constexpr std::size_t kUniqueLength = 6;

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the link `link` (its lstat) may be followed by us. In a sticky
// directory that anyone may write (/tmp), anyone may plant a link; it is
// followed only when it is the caller's own or the directory owner's, the
// rule the kernel keeps for the links it follows (fs.protected_symlinks).
// We follow ours ourselves, so the kernel's rule never sees them: it is
// kept here, whatever the kernel's setting.
bool may_follow(const std::string& link, const struct stat& status) {
  struct stat directory {};
  if (stat(directory_of(link).c_str(), &directory) != 0)
    return false;
  const bool planted_anywhere =
      (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !planted_anywhere || status.st_uid == geteuid() || status.st_uid == directory.st_uid;
}

// Where the link `path` leads, in `next`. False when `path` is no link
// (or not there); false with errno set when the link can't be read, or
// may not be followed (EACCES, as the kernel refuses it).
bool next_hop(const std::string& path, std::string& next, bool& unreadable) {
  unreadable = false;
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
    return false;
  if (!may_follow(path, status)) {
    unreadable = true;
    errno = EACCES;
    return false;
  }
  std::vector<char> target(PATH_MAX + 1);
  const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
  if (length <= 0) {
    unreadable = true;
    return false;
  }
  const std::string link(target.data(), static_cast<std::size_t>(length));
  next = link[0] == '/' ? link : directory_of(path) + "/" + link;
  return true;
}

// The last link of `path` followed, as many times as it takes, to what is
// not a link (or not there). False with errno when a link can't be read
// or there are too many.
bool follow_links(const std::string& path, std::string& resolved) {
  resolved = path;
  bool unreadable = false;
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    if (!next_hop(resolved, resolved, unreadable))
      return !unreadable;
  }
  errno = ELOOP;
  return false;
}

// A file's identity: device and inode while it exists, else its
// directory's and its name.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // empty for a file that exists
  bool known = false;
};

Identity identity_of(const std::string& path) {
  Identity id;
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    id = Identity{status.st_dev, status.st_ino, "", true};
    return id;
  }
  std::string resolved;
  if (errno != ENOENT || !follow_links(path, resolved) ||
      stat(directory_of(resolved).c_str(), &status) != 0)
    return id;
  id = Identity{status.st_dev, status.st_ino, name_of(resolved), true};
  return id;
}

bool same_identity(const Identity& a, const Identity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode && a.name == b.name;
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

const Guard* guard_for(const std::string& path) {
  const Identity wanted = identity_of(path);
  for (const Guard& guard : guards()) {
    if (same_identity(identity_of(guard.path), wanted))
      return &guard;
  }
  return nullptr;
}

// The descriptor behind a name for one of our own open files: a name in
// /proc/self/fd (also as /dev/fd, /proc/<our pid>/fd, /proc/thread-self/fd)
// or a link that leads there (/dev/stdout). -1 for any other name.
int own_stream_named(const std::string& path) {
  std::string hop = path;
  bool unreadable = false;
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    const std::string name = name_of(hop);
    struct stat directory {};
    if (!name.empty() && name.size() < 10 &&
        name.find_first_not_of("0123456789") == std::string::npos &&
        stat(directory_of(hop).c_str(), &directory) == 0) {
      for (const char* fd_directory : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat own {};
        if (stat(fd_directory, &own) == 0 && own.st_dev == directory.st_dev &&
            own.st_ino == directory.st_ino)
          return std::stoi(name);
      }
    }
    // /proc/self/fd/N names what the descriptor holds ("pipe:[...]", a
    // file's path): the search ends once outside /proc's own links.
    if (!next_hop(hop, hop, unreadable))
      return -1;
  }
  return -1;
}

// The longest name a directory takes.
std::size_t longest_name(const std::string& directory) {
  const long longest = pathconf(directory.c_str(), _PC_NAME_MAX);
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

bool open_stream(OutputFile& out, int fd, const char* mode) {
  // What the program printed before comes first, as on the stream itself.
  std::fflush(fd == STDERR_FILENO ? stderr : stdout);
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0)
    return false;
  out.file = fdopen(copy, mode);
  if (out.file == nullptr) {
    const int error = errno;
    close(copy);
    errno = error;
    return false;
  }
  return true;
}

bool open_in_place(OutputFile& out, const std::string& target, const char* mode) {
  out.file = std::fopen(target.c_str(), mode);
  out.path = target;
  return out.file != nullptr;
}

}  // namespace

bool output_location(const std::string& path, std::string& directory, std::string& name) {
  std::string resolved;
  if (!follow_links(path, resolved))
    return false;
  directory = directory_of(resolved);
  name = name_of(resolved);
  return true;
}

std::string output_temporary_prefix(const std::string& path) {
  std::string directory;
  std::string name;
  if (!output_location(path, directory, name)) {
    directory = directory_of(path);
    name = name_of(path);
  }
  const std::string stem = temporary_stem(name, longest_name(directory));
  return path.find('/') == std::string::npos && directory == "." ? stem : directory + "/" + stem;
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
  const Guard* guard = guard_for(path);
  return guard != nullptr ? guard->reason : std::string();
}

std::string output_open_error(int error) {
  if (error == EBUSY && !last_refusal.empty())
    return last_refusal;
  return std::strerror(error);
}

bool open_output_file(OutputFile& out, const char* path, const char* mode) {
  out = OutputFile{};
  last_refusal.clear();
  let_size_limits_fail_writes();
  if (*path == '\0') {
    errno = ENOENT;  // as fopen says of an empty name
    return false;
  }
  if (const Guard* guard = guard_for(path)) {
    last_refusal = guard->reason;
    errno = EBUSY;
    return false;
  }
  out.path = path;
  const int stream = own_stream_named(path);
  if (stream >= 0)
    return open_stream(out, stream, mode);

  std::string target;
  if (!follow_links(path, target))
    return false;
  struct stat status {};
  const bool exists = stat(target.c_str(), &status) == 0;
  if (!exists && errno != ENOENT)
    return false;
  if (exists && !S_ISREG(status.st_mode)) {
    out.file = std::fopen(path, mode);
    return out.file != nullptr;
  }
  // Renaming over a file we may not write would get round its protection.
  if (exists && access(target.c_str(), W_OK) != 0)
    return false;
  if (exists && status.st_nlink > 1)
    return open_in_place(out, target, mode);

  const std::string directory_path = directory_of(target);
  int directory = open(directory_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0)
    return false;
  std::string temporary = temporary_stem(name_of(target), longest_name(directory_path)) + "XXXXXX";
  int fd = -1;
  Temporary made;
  {
    // The temporary exists only with its slot, so a signal finds it.
    TerminationSignalsHeld held;
    made = create_temporary(directory, temporary.data(), exists ? &status : nullptr, fd);
    if (made == Temporary::made &&
        (out.signal_slot = note_temporary(directory, temporary.c_str())) < 0) {
      close(fd);
      unlinkat(directory, temporary.c_str(), 0);
      made = Temporary::failed;
      errno = EMFILE;
    }
  }
  // A file we may write in a directory we may not add to was written in
  // place before; it still is, without the temporary. So is one whose
  // owner the new file could not be given.
  if (made == Temporary::write_in_place ||
      (made == Temporary::failed && exists && (errno == EACCES || errno == EPERM))) {
    close_directory(directory);
    return open_in_place(out, target, mode);
  }
  if (made == Temporary::failed) {
    close_directory(directory);
    return false;
  }
  out.file = fdopen(fd, mode);
  if (out.file == nullptr) {
    close(fd);
    remove_keeping_errno(directory, temporary);
    forget_temporary(out.signal_slot);
    close_directory(directory);
    return false;
  }
  out.path = target;
  out.temporary = directory_path + "/" + temporary;
  out.directory = directory;
  return true;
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
