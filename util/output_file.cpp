// The one writer of output files: a temporary, a sync and a rename for
// regular files, the plain file for anything else.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A guarded file: by identity while it exists, else by its directory and
// name, so that another spelling of the same path is caught too.
struct Guard {
  std::string path;
  std::string reason;
};

std::vector<Guard>& guards() {
  static std::vector<Guard> list;
  return list;
}

std::string last_refusal;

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

// Whether `a` and `b` name one file: the same file when both exist, else
// the same name in the same directory.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool a_exists = stat(a.c_str(), &sa) == 0;
  const bool b_exists = stat(b.c_str(), &sb) == 0;
  if (a_exists || b_exists)
    return a_exists && b_exists && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  struct stat da {};
  struct stat db {};
  return name_of(a) == name_of(b) && stat(directory_of(a).c_str(), &da) == 0 &&
         stat(directory_of(b).c_str(), &db) == 0 && da.st_dev == db.st_dev &&
         da.st_ino == db.st_ino;
}

const Guard* guard_for(const std::string& path) {
  for (const Guard& guard : guards()) {
    if (same_file(guard.path, path))
      return &guard;
  }
  return nullptr;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool open_directly(OutputFile& out, const char* path, const char* mode) {
  out.file = std::fopen(path, mode);
  out.path = path;
  out.temporary.clear();
  return out.file != nullptr;
}

// Keeps errno across the clean-up of a failure.
void remove_keeping_errno(const std::string& path) {
  const int error = errno;
  unlink(path.c_str());
  errno = error;
}

}  // namespace

std::string output_temporary_prefix(const std::string& path) {
  return path + ".tmp.";
}

void guard_output_path(const std::string& path, const std::string& reason) {
  for (const Guard& guard : guards()) {
    if (guard.path == path && guard.reason == reason)
      return;
  }
  guards().push_back(Guard{path, reason});
}

void release_output_path(const std::string& path) {
  auto& list = guards();
  for (auto guard = list.begin(); guard != list.end();) {
    guard = guard->path == path ? list.erase(guard) : guard + 1;
  }
}

std::string output_open_error(int error) {
  if (error == EBUSY && !last_refusal.empty())
    return last_refusal;
  return std::strerror(error);
}

bool open_output_file(OutputFile& out, const char* path, const char* mode) {
  out = OutputFile{};
  last_refusal.clear();
  if (*path == '\0') {
    errno = ENOENT;  // as fopen says of an empty name
    return false;
  }
  if (const Guard* guard = guard_for(path)) {
    last_refusal = guard->reason;
    errno = EBUSY;
    return false;
  }

  std::string target = path;
  struct stat status {};
  if (lstat(path, &status) == 0 && S_ISLNK(status.st_mode)) {
    // Replace the file the link names and keep the link. A link to
    // nothing is left to stdio, which creates what it names.
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr)
      return open_directly(out, path, mode);
    target = resolved;
  }
  const bool exists = stat(target.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode))
    return open_directly(out, path, mode);
  if (!exists && errno != ENOENT)
    return false;
  // Renaming over a file we may not write would get round its protection.
  if (exists && access(target.c_str(), W_OK) != 0)
    return false;

  std::string temporary = output_temporary_prefix(target) + "XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  // A file we may write in a directory we may not add to was written in
  // place before; it still is, without the temporary.
  if (fd < 0 && exists && (errno == EACCES || errno == EPERM))
    return open_directly(out, target.c_str(), mode);
  if (fd < 0)
    return false;
  out.file = fdopen(fd, mode);
  if (out.file == nullptr) {
    close(fd);
    remove_keeping_errno(temporary);
    return false;
  }
  out.path = target;
  out.temporary = temporary;
  // The permission bits only: a set-user-id bit is not carried onto new content.
  out.mode = exists ? (status.st_mode & 0777) : new_file_mode();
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

  bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
  int error = errno;
  if (!failed && (fchmod(fileno(file), out.mode) != 0 || fsync(fileno(file)) != 0)) {
    failed = true;
    error = errno;
  }
  if (std::fclose(file) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (!failed && std::rename(out.temporary.c_str(), out.path.c_str()) != 0) {
    failed = true;
    error = errno;
  }
  if (failed) {
    unlink(out.temporary.c_str());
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
  if (!out.temporary.empty())
    unlink(out.temporary.c_str());
  errno = error;
}
