// Reaching a file by its name without ever trusting the name twice: every
// output, pin trace, picture, lock and the virtual board's file is opened
// through here.
//
// The walk opens each component of the path from the descriptor of the
// directory it reached so far (openat with O_PATH | O_NOFOLLOW), so the
// kernel never follows a link on our behalf. A link on the way, a
// directory's as well as the last one, is read from its own descriptor and
// followed by the walk itself, at most 40 of them (ELOOP past that, as the
// kernel's own limit). Each link is followed only when the sticky-directory
// rule allows it: a link in a sticky directory that anyone may write (/tmp)
// is followed only when it is the caller's (the effective user's) or the
// directory owner's, as the kernel's fs.protected_symlinks would, whatever
// that setting is; another's is refused with EACCES.
//
// What the walk hands back is the directory reached, held open, and the
// last name in it. The file is then opened from that descriptor without
// following a link (O_NOFOLLOW): a link swapped into the name after the
// walk makes that open fail with ELOOP, and open_walked walks again, so the
// new link too meets the rule. Every check (kind, owner, identity) is then
// made on the descriptor that will be used.
//
// A name for one of the program's own descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, or a link to one) is not followed into what it names:
// the walk stops at it and says which descriptor it is.
//
// An output that is appended to and locked (a log of JSON lines, say):
//
//   const int fd = open_walked(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
//   if (fd < 0) { ... output_open_error(errno) or strerror(errno) ... }
//   struct stat held; fstat(fd, &held);   // refuse what is not S_ISREG
//   if (!lock_file(fd, [] { ...say whose lock is awaited... })) { ... }
//   ... write whole lines with write(fd, ...) ...
//   close(fd);   // lets the lock go
//
// (lock_file is util/file_lock.h: one lock for every name of the file.)
#ifndef TARNIK_PATH_WALK_H
#define TARNIK_PATH_WALK_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// Whether a link as the path's last component is followed. A fixed name a
// program always writes (trk_prog.dbg) follows none: another user's link
// must not make it write into a file of theirs.
enum class LastLink { followed, refused };

// Where a path led: the directory reached, held open (O_PATH), and the
// last name in it.
class WalkedPath {
 public:
  WalkedPath() = default;
  ~WalkedPath();
  WalkedPath(WalkedPath&& other) noexcept;
  WalkedPath& operator=(WalkedPath&& other) noexcept;
  WalkedPath(const WalkedPath&) = delete;
  WalkedPath& operator=(const WalkedPath&) = delete;

  // The directory's descriptor, for the *at calls; -1 before a walk.
  int directory() const { return directory_; }
  // The last name: no slash in it; "." or ".." where the path ends so.
  const std::string& name() const { return name_; }
  // The directory as a path (the links followed spelt out), "." for the
  // current one: for messages and the names of temporaries beside the file.
  const std::string& directory_text() const { return directory_text_; }
  // The whole path the walk took, the directory's text and the name.
  std::string text() const;
  // The descriptor the path names when it is one of ours (/dev/stdout is 1);
  // -1 for any other file.
  int stream() const { return stream_; }

  // Gives the directory's descriptor up to the caller, who closes it.
  int release_directory();

 private:
  friend bool walk_path(const std::string&, WalkedPath&, LastLink);
  int directory_ = -1;
  std::string name_;
  std::string directory_text_ = ".";
  int stream_ = -1;
};

// Walks `path` to its last name. False with errno set: ENOENT for an empty
// path or a missing directory on the way, ENOTDIR, EACCES (a directory we
// may not search, a link the sticky-directory rule refuses), ELOOP (too
// many links, or a last link refused), ENAMETOOLONG. A missing last name
// is no failure: the walk ends at the directory where it would be.
bool walk_path(const std::string& path, WalkedPath& walked, LastLink last = LastLink::followed);

// Opens the file `path` leads to with the open(2) `flags` and `mode`,
// never following a link itself (O_NOFOLLOW, O_NOCTTY and O_CLOEXEC are
// added): a link that took the last name's place after the walk is walked
// again, a few times at most (then ELOOP). O_CREAT makes the file where a
// dangling link leads. A name of one of our own descriptors gives a copy of
// it (EBADF for a standard stream that was closed when the program began).
// Returns the descriptor, or -1 with errno set; `walked`, when given, gets
// where the file lies.
int open_walked(const std::string& path, int flags, mode_t mode = 0,
                LastLink last = LastLink::followed, WalkedPath* walked = nullptr);

// A file's identity as the walk finds it: device and inode of the file, or
// of its directory with its name while it does not exist (a link that
// dangles names the file it would make).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // empty for a file that exists
  bool known = false;

  bool operator==(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode &&
           name == other.name;
  }
};

// The identity of what `path` names, its links followed under the rule;
// unknown where the walk fails.
FileIdentity identity_of_path(const std::string& path);

// The identity of an open file.
FileIdentity identity_of_descriptor(int fd);

// The identity of a file not yet made: `name` in the walked directory.
FileIdentity identity_of_missing(const WalkedPath& walked);

#endif
