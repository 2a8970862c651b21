// The walk of a path, one component at a time, from descriptors.
#include "path_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

#include "standard_streams.h"

namespace {

constexpr int kMostLinks = 40;  // as the kernel's own limit on a path's links
// Walks again after a link took the last name's place: a name swapped back
// and forth for ever must not hold the program.
constexpr int kMostWalks = 20;

void close_keeping_errno(int fd) {
  if (fd >= 0) {
    const int error = errno;
    close(fd);
    errno = error;
  }
}

// The components of `text`, empty ones and "." left out; a trailing slash
// becomes "." so that the last name must be a directory.
void push_components(const std::string& text, std::deque<std::string>& rest) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos)
      slash = text.size();
    const std::string part = text.substr(start, slash - start);
    if (!part.empty() && part != ".")
      parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty() || text.back() == '/' ||
      (text.size() >= 2 && text.compare(text.size() - 2, 2, "/.") == 0) || text == ".")
    parts.push_back(".");
  rest.insert(rest.begin(), parts.begin(), parts.end());
}

std::string joined(const std::string& directory, const std::string& name) {
  if (directory == ".")
    return name;
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Whether the link whose status is `link`, found in the directory `directory`,
// may be followed: the sticky-directory rule the kernel keeps for the links
// it follows (fs.protected_symlinks), kept here for every link we follow,
// whatever that setting is.
bool may_follow(int directory, const struct stat& link) {
  struct stat status {};
  if (fstat(directory, &status) != 0)
    return false;
  const bool planted_anywhere = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
  return !planted_anywhere || link.st_uid == geteuid() || link.st_uid == status.st_uid;
}

// Whether `directory` is the directory of our own descriptors.
bool is_own_descriptor_directory(int directory) {
  struct stat status {};
  if (fstat(directory, &status) != 0)
    return false;
  for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    struct stat listed {};
    if (stat(own, &listed) == 0 && listed.st_dev == status.st_dev && listed.st_ino == status.st_ino)
      return true;
  }
  return false;
}

// The descriptor a name in our own descriptors' directory stands for; -1
// when `name` is no descriptor's number or `directory` no such directory.
int own_descriptor(int directory, const std::string& name) {
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return is_own_descriptor_directory(directory) ? std::stoi(name) : -1;
}

// The text of the link open as `link`.
bool read_link(int link, std::string& target) {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t length = readlinkat(link, "", buffer.data(), buffer.size() - 1);
  if (length < 0)
    return false;
  if (length == 0) {
    errno = ENOENT;
    return false;
  }
  target.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

int open_root() {
  return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

WalkedPath::~WalkedPath() {
  close_keeping_errno(directory_);
}

WalkedPath::WalkedPath(WalkedPath&& other) noexcept
    : directory_(other.directory_),
      name_(std::move(other.name_)),
      directory_text_(std::move(other.directory_text_)),
      stream_(other.stream_) {
  other.directory_ = -1;
}

WalkedPath& WalkedPath::operator=(WalkedPath&& other) noexcept {
  if (this != &other) {
    close_keeping_errno(directory_);
    directory_ = other.directory_;
    name_ = std::move(other.name_);
    directory_text_ = std::move(other.directory_text_);
    stream_ = other.stream_;
    other.directory_ = -1;
  }
  return *this;
}

std::string WalkedPath::text() const {
  return joined(directory_text_, name_);
}

int WalkedPath::release_directory() {
  const int fd = directory_;
  directory_ = -1;
  return fd;
}

bool walk_path(const std::string& path, WalkedPath& walked, LastLink last) {
  walked = WalkedPath();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (path.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  const bool absolute = path[0] == '/';
  int directory = absolute ? open_root() : open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0)
    return false;
  std::string directory_text = absolute ? "/" : ".";
  std::deque<std::string> rest;
  push_components(path, rest);
  int links = 0;

  // Each pass takes one component; a link puts its own components first.
  while (true) {
    const std::string name = rest.front();
    rest.pop_front();
    const bool is_last = rest.empty();
    if (is_last) {
      const int stream = own_descriptor(directory, name);
      if (stream >= 0) {
        walked.directory_ = directory;
        walked.directory_text_ = directory_text;
        walked.name_ = name;
        walked.stream_ = stream;
        return true;
      }
    }
    if (is_last && (name == "." || name == "..")) {
      walked.directory_ = directory;
      walked.directory_text_ = directory_text;
      walked.name_ = name;
      return true;
    }
    const int component = openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (component < 0 && errno == ENOENT && is_last) {
      walked.directory_ = directory;  // a file still to be made
      walked.directory_text_ = directory_text;
      walked.name_ = name;
      return true;
    }
    if (component < 0) {
      close_keeping_errno(directory);
      return false;
    }
    struct stat status {};
    if (fstat(component, &status) != 0) {
      close_keeping_errno(component);
      close_keeping_errno(directory);
      return false;
    }
    if (S_ISLNK(status.st_mode)) {
      std::string target;
      int error = 0;
      if (is_last && last == LastLink::refused)
        error = ELOOP;
      else if (++links > kMostLinks)
        error = ELOOP;
      else if (!may_follow(directory, status))
        error = EACCES;
      else if (!read_link(component, target))
        error = errno;
      close_keeping_errno(component);
      if (error != 0) {
        close_keeping_errno(directory);
        errno = error;
        return false;
      }
      if (target[0] == '/') {
        close_keeping_errno(directory);
        directory = open_root();
        if (directory < 0)
          return false;
        directory_text = "/";
      }
      push_components(target, rest);
      continue;
    }
    if (is_last) {
      close_keeping_errno(component);
      walked.directory_ = directory;
      walked.directory_text_ = directory_text;
      walked.name_ = name;
      return true;
    }
    if (!S_ISDIR(status.st_mode)) {
      close_keeping_errno(component);
      close_keeping_errno(directory);
      errno = ENOTDIR;
      return false;
    }
    close_keeping_errno(directory);
    directory = component;
    directory_text = joined(directory_text, name);
  }
}

int open_walked(const std::string& path, int flags, mode_t mode, LastLink last,
                WalkedPath* walked) {
  for (int walk = 0; walk < kMostWalks; ++walk) {
    WalkedPath here;
    if (!walk_path(path, here, last))
      return -1;
    int fd = -1;
    if (here.stream() >= 0) {
      if (standard_stream_was_closed(here.stream())) {
        errno = EBADF;
        return -1;
      }
      fd = fcntl(here.stream(), F_DUPFD_CLOEXEC, 3);
    } else {
      fd = openat(here.directory(), here.name().c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                  mode);
      if (fd < 0 && errno == ELOOP && last == LastLink::followed)
        continue;  // a link took the name's place since the walk
    }
    if (fd >= 0 && walked != nullptr)
      *walked = std::move(here);
    return fd;
  }
  errno = ELOOP;
  return -1;
}

FileIdentity identity_of_descriptor(int fd) {
  FileIdentity id;
  struct stat status {};
  if (fstat(fd, &status) == 0)
    id = FileIdentity{status.st_dev, status.st_ino, "", true};
  return id;
}

FileIdentity identity_of_missing(const WalkedPath& walked) {
  FileIdentity id = identity_of_descriptor(walked.directory());
  id.name = walked.name();
  return id;
}

FileIdentity identity_of_path(const std::string& path) {
  WalkedPath walked;
  if (!walk_path(path, walked))
    return FileIdentity{};
  if (walked.stream() >= 0)
    return identity_of_descriptor(walked.stream());
  struct stat status {};
  if (fstatat(walked.directory(), walked.name().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
    return FileIdentity{status.st_dev, status.st_ino, "", true};
  return errno == ENOENT ? identity_of_missing(walked) : FileIdentity{};
}
