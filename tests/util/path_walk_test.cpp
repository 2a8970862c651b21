// The walk of a path from descriptors: where it ends, which links it
// follows and which it refuses, and the descriptors it hands back.
#include "path_walk.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "file_lock.h"
#include "run_program.h"
#include "standard_streams.h"

namespace {

// Runs the shell text `setup` in `dir`.
void shell(const ScratchDir& dir, const std::string& setup) {
  const ProgramRun run = run_program("/bin/bash", {"-c", setup}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << setup << "\n" << run.err;
}

struct WalkCase {
  const char* what;
  const char* setup;  // shell text in a new directory
  const char* path;   // walked from there
  int error;          // 0: the walk ends, at `ends_at`
  const char* ends_at = "";
  LastLink last = LastLink::followed;
};

// Walks from the case's directory; the process's own directory is put back.
struct InDirectory {
  explicit InDirectory(const std::string& dir) : old(open(".", O_PATH | O_CLOEXEC)) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() {
    EXPECT_EQ(fchdir(old), 0);
    close(old);
  }
  int old;
};

// `links` links one to the next, l1 to lN, and lN to the file "end".
std::string chain_of_links(int links) {
  std::string text = "touch end; ln -s end l" + std::to_string(links);
  for (int i = links - 1; i >= 1; --i)
    text += "; ln -s l" + std::to_string(i + 1) + " l" + std::to_string(i);
  return text;
}

TEST(PathWalk, EndsWhereTheLinksLeadOrSaysWhyNot) {
  const std::string forty = chain_of_links(40);
  const std::string forty_one = chain_of_links(41);
  const std::vector<WalkCase> cases = {
      {"a plain name", "", "out.jed", 0, "out.jed"},
      {"a directory on the way", "mkdir d", "d/out.jed", 0, "d/out.jed"},
      {"a directory's link on the way, followed", "mkdir d; ln -s d e", "e/out.jed", 0,
       "d/out.jed"},
      {"a link to a link to a directory", "mkdir -p a/b; ln -s a/b c; ln -s c e", "e/x", 0,
       "a/b/x"},
      {"a dangling last link: where it would make the file", "mkdir d; ln -s d/new.jed l", "l", 0,
       "d/new.jed"},
      {"a last link refused where links are not followed", "touch t; ln -s t l", "l", ELOOP, "",
       LastLink::refused},
      {"a directory's link on the way where the last is not followed", "mkdir d; ln -s d e", "e/x",
       0, "d/x", LastLink::refused},
      {"dot-dot after a link goes up from where the link led", "mkdir -p a/b; ln -s a/b c",
       "c/../x", 0, "a/b/../x"},
      {"a missing directory", "", "no/out.jed", ENOENT},
      {"a file as a directory", "touch f", "f/out.jed", ENOTDIR},
      {"a trailing slash on a file", "touch f", "f/", ENOTDIR},
      {"a loop of links", "ln -s b a; ln -s a b", "a", ELOOP},
      {"forty links on the way: the kernel's limit", forty.c_str(), "l1", 0, "end"},
      {"forty-one links", forty_one.c_str(), "l1", ELOOP},
      {"an empty path", "", "", ENOENT},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    shell(dir, c.setup);
    InDirectory here(dir.path());
    WalkedPath walked;
    errno = 0;
    const bool ended = walk_path(c.path, walked, c.last);
    if (c.error != 0) {
      EXPECT_FALSE(ended);
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
      continue;
    }
    ASSERT_TRUE(ended) << std::strerror(errno);
    EXPECT_EQ(walked.text(), c.ends_at);
    EXPECT_EQ(walked.stream(), -1);
    // The descriptor is the directory the text names.
    struct stat held {};
    struct stat named {};
    ASSERT_EQ(fstat(walked.directory(), &held), 0);
    ASSERT_EQ(stat(walked.directory_text().c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
  }
}

TEST(PathWalk, NamesOfOurOwnDescriptorsEndAtTheDescriptor) {
  ScratchDir dir;
  const int fd = open(dir.file("x").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 3);
  ASSERT_EQ(symlink("/dev/stdout", dir.file("out").c_str()), 0);
  const std::string number = std::to_string(fd);
  const std::vector<std::pair<std::string, int>> cases = {
      {"/dev/stdout", 1},
      {"/dev/stderr", 2},
      {"/dev/fd/" + number, fd},
      {"/proc/self/fd/" + number, fd},
      {"/proc/" + std::to_string(getpid()) + "/fd/" + number, fd},
      {dir.file("out"), 1},
  };
  for (const auto& [path, stream] : cases) {
    SCOPED_TRACE(path);
    WalkedPath walked;
    ASSERT_TRUE(walk_path(path, walked)) << std::strerror(errno);
    EXPECT_EQ(walked.stream(), stream);
  }
  // Not followed into what it names: the file behind it is not walked to.
  WalkedPath walked;
  ASSERT_TRUE(walk_path("/dev/fd/" + number, walked));
  EXPECT_EQ(walked.name(), number);
  close(fd);
}

// A link swapped into the name between the walk and the open is never
// followed by the kernel: the open from the directory fails with ELOOP,
// and open_walked walks again, so the new link meets the rule too.
TEST(PathWalk, OpensTheLastNameWithoutFollowingALinkThere) {
  ScratchDir dir;
  write_file(dir.file("target"), "target\n");
  ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
  WalkedPath walked;
  ASSERT_TRUE(walk_path(dir.file("plain"), walked));
  write_file(dir.file("plain"), "plain\n");
  // The name turns into a link after the walk.
  ASSERT_EQ(rename(dir.file("link").c_str(), dir.file("plain").c_str()), 0);
  errno = 0;
  EXPECT_LT(openat(walked.directory(), walked.name().c_str(), O_RDONLY | O_NOFOLLOW), 0);
  EXPECT_EQ(errno, ELOOP);
  // open_walked follows it, as a link the walk itself reads.
  WalkedPath opened;
  const int fd = open_walked(dir.file("plain"), O_RDONLY, 0, LastLink::followed, &opened);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(opened.name(), "target");
  close(fd);
  errno = 0;
  EXPECT_LT(open_walked(dir.file("plain"), O_RDONLY, 0, LastLink::refused), 0);
  EXPECT_EQ(errno, ELOOP);
}

TEST(PathWalk, IdentitiesMeetUnderEveryName) {
  ScratchDir dir;
  write_file(dir.file("a"), "a\n");
  ASSERT_EQ(link(dir.file("a").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(symlink("a", dir.file("soft").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir.file("dangling").c_str()), 0);
  const FileIdentity a = identity_of_path(dir.file("a"));
  EXPECT_TRUE(a.known);
  EXPECT_EQ(identity_of_path(dir.file("hard")), a);
  EXPECT_EQ(identity_of_path(dir.file("soft")), a);
  const int fd = open(dir.file("a").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(identity_of_descriptor(fd), a);
  close(fd);
  // A file still to be made: its directory and name, whichever link leads there.
  EXPECT_EQ(identity_of_path(dir.file("dangling")), identity_of_path(dir.file("missing")));
  EXPECT_FALSE(identity_of_path(dir.file("dangling")) == a);
  EXPECT_FALSE(identity_of_path(dir.file("no/such")).known);
}

// The sticky-directory rule at every link the walk follows, a directory's
// link on the way as well as the last one, whatever the kernel's setting.
TEST(PathWalk, ALinkPlantedInAStickyDirectoryIsRefusedAtEveryComponent) {
  if (geteuid() != 0)
    GTEST_SKIP() << "makes links of another user: needs root";
  struct RuleCase {
    const char* what;
    const char* setup;
    const char* path;
    int error;
  };
  const char* plant = "plant() { ln -s \"$2\" \"$3\" && chown -h \"$1:$1\" \"$3\"; }; ";
  const std::vector<RuleCase> cases = {
      {"another's link to a directory, on the way",
       "mkdir -m 1777 s; mkdir r; plant 65534 ../r s/sub", "s/sub/victim", EACCES},
      {"another's link to a directory, last", "mkdir -m 1777 s; mkdir r; plant 65534 ../r s/sub",
       "s/sub", EACCES},
      {"another's link at the end of one's own",
       "mkdir -m 1777 s; mkdir r; plant 65534 ../r s/sub; "
       "ln -s s/sub mine",
       "mine/victim", EACCES},
      {"one's own link to a directory there", "mkdir -m 1777 s; mkdir r; plant 0 ../r s/sub",
       "s/sub/victim", 0},
      {"the directory owner's link there",
       "mkdir -m 1777 s; chown 65534 s; mkdir r; "
       "plant 65534 ../r s/sub",
       "s/sub/victim", 0},
      {"another's link in a directory only its group may write",
       "mkdir -m 1770 s; mkdir r; "
       "plant 65534 ../r s/sub",
       "s/sub/victim", 0},
      {"another's link in a directory anyone may write, not sticky",
       "mkdir -m 777 s; mkdir r; "
       "plant 65534 ../r s/sub",
       "s/sub/victim", 0},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    shell(dir, std::string(plant) + c.setup);
    WalkedPath walked;
    errno = 0;
    const bool ended = walk_path(dir.file(c.path), walked);
    EXPECT_EQ(ended, c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
  }
}

TEST(FileLock, OneLockForEveryNameOfTheFile) {
  ScratchDir dir;
  shell(dir, "mkdir a b; echo 1 > a/serial; ln a/serial b/serial; ln -s ../a/serial b/soft");
  const int first = open_walked(dir.file("a/serial"), O_RDWR);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(try_lock_file(first));
  for (const char* other : {"a/serial", "b/serial", "b/soft"}) {
    SCOPED_TRACE(other);
    const int fd = open_walked(dir.file(other), O_RDWR);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_FALSE(try_lock_file(fd));
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(fd);
  }
  close(first);  // the lock goes with the descriptor
  const int again = open_walked(dir.file("b/serial"), O_RDWR);
  EXPECT_TRUE(try_lock_file(again));
  close(again);
}

// A wait for a lock another holds: said once after about a second, then
// kept up until the lock is let go; a termination signal pending while
// the caller blocks it ends the wait instead.
TEST(FileLock, AWaitIsSaidAndEndsWithTheLockOrASignal) {
  ScratchDir dir;
  write_file(dir.file("serial"), "1\n");
  const int holder = open(dir.file("serial").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(try_lock_file(holder));
  for (const bool signalled : {true, false}) {
    SCOPED_TRACE(signalled ? "a signal pending" : "the lock let go");
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(said[0]);
      close(holder);  // the parent's copy alone holds the lock now
      if (signalled) {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        raise(SIGINT);
      }
      const int fd = open_walked(dir.file("serial"), O_RDWR);
      const bool locked = lock_file(fd, [&] { (void)!write(said[1], "w", 1); });
      _exit(locked ? 0 : errno == EINTR ? 1 : 2);
    }
    close(said[1]);
    char byte = 0;
    if (!signalled) {
      ASSERT_EQ(read(said[0], &byte, 1), 1) << "the wait was not said";
      close(holder);  // let go: the child takes the lock
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), signalled ? 1 : 0) << "1: ended by the signal; 2: failed";
    if (signalled) {
      EXPECT_EQ(read(said[0], &byte, 1), 0) << "said while no wait was kept up";
    }
    close(said[0]);
  }
}

// Descriptors 0 to 2 closed when a program begins are held, so the next
// file opened is not one of them, and each still fails as a closed one
// (EBADF), here in a child whose streams are closed before it holds them.
TEST(StandardStreams, ClosedOnesAreHeldAndStillFailAsClosed) {
  for (int closed = 0; closed < 3; ++closed) {
    SCOPED_TRACE("descriptor " + std::to_string(closed));
    const pid_t pid = fork();
    if (pid == 0) {
      close(closed);
      hold_standard_streams();
      const int next = open("/dev/null", O_RDONLY);
      char byte = 'x';
      const bool write_fails = write(closed, &byte, 1) < 0 && errno == EBADF;
      const bool read_fails = read(closed, &byte, 1) < 0 && errno == EBADF;
      if (next < 3)
        _exit(10);  // a file opened later became a standard stream
      if (!write_fails || !read_fails)
        _exit(11);  // the stream does not fail as a closed one
      if (!standard_stream_was_closed(closed) || standard_stream_was_closed((closed + 1) % 3))
        _exit(12);  // which were closed is not remembered
      errno = 0;
      if (open_walked("/dev/fd/" + std::to_string(closed), O_WRONLY) >= 0 || errno != EBADF)
        _exit(13);  // its name opens what stands in for it
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: a later file became the stream; 11: it does not fail as closed; "
           "12: not remembered; 13: its name opens";
  }
}

}  // namespace
