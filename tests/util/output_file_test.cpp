// The output writer: a failure never costs the old file, nothing is left
// behind, and what is no regular file is written directly.
#include "output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "run_program.h"

namespace {

// Opens, fills and then commits or discards an OutputFile on a real file system. After a
// successful open, an empty `temporary` marks an output written in place; otherwise the text goes
// to a second file until the commit. The tests then check the result and errno, the target's text,
// and often the whole directory listing, where a leftover temporary would show as an extra name. A
// dropped user, a fatal signal or a system call filter can't be undone in the test process, so
// those tests fork a child that reports by its exit code.
mode_t mode_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Writes `text` through the writer and commits it; the commit's result.
int write_through(const std::string& path, const std::string& text) {
  // The result of fwrite is not looked at: a failed write has to come out as a failed commit. A
  // failed open gives -2, which differs from both commit results the tests expect, 0 and EOF.
  OutputFile out;
  if (!open_output_file(out, path.c_str(), "wb"))
    return -2;
  std::fwrite(text.data(), 1, text.size(), out.file);
  return commit_output_file(out);
}

class OutputFileTest : public testing::Test {
 protected:
  // Google Test builds a new fixture for each test, so each starts with a directory of its own and
  // can compare the complete listing.
  ScratchDir dir_;
};

TEST_F(OutputFileTest, NewAndReplacedFilesGetTheTextAndTheRightPermissions) {
  const std::string path = dir_.file("out.isp");
  // The umask belongs to the whole process, so it is fixed for the two writes that follow and then
  // put back. With 022 a new file gets 0666 without the masked bits, which is 0644.
  const mode_t mask = umask(022);
  EXPECT_EQ(write_through(path, "first"), 0);
  EXPECT_EQ(read_file(path), "first");
  EXPECT_EQ(mode_of(path), 0644u);

  // 0640 is not what a new file would get under this umask, so finding it afterwards shows that
  // the bits came from the old file.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(write_through(path, "second"), 0);
  umask(mask);
  EXPECT_EQ(read_file(path), "second");
  EXPECT_EQ(mode_of(path), 0640u) << "a replaced file keeps its permission bits";
  // mode_of masks with 07777, not 0777, so a set-user-id bit that survived would show as 04755 and
  // fail the comparison.
  ASSERT_EQ(chmod(path.c_str(), 04755), 0);
  EXPECT_EQ(write_through(path, "third"), 0);
  EXPECT_EQ(mode_of(path), 0755u) << "no set-user-id bit on new content";
  EXPECT_EQ(files_in(dir_.path()), std::vector<std::string>{"out.isp"});
}

TEST_F(OutputFileTest, FailedWritesLeaveTheOldFileAndNoTemporary) {
  const std::string path = dir_.file("out.jed");
  const std::string old_text(3000, 'o');
  struct Case {
    const char* what;
    // The size decides where the failure shows. 200000 bytes overflow the stdio buffer, so fwrite
    // itself meets the limit and sets ferror. 2000 bytes are expected to stay in the buffer, so
    // ferror is still clear and the limit of 1000 is met only when the commit flushes.
    std::size_t bytes;         // written before the commit, under a 1000-byte limit
    bool caller_sees_failure;  // ferror before the commit: the caller discards
  } const cases[] = {
      {"a write fails while writing", 200000, true},
      {"only the commit's flush fails", 2000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, old_text);
    OutputFile out;
    ASSERT_TRUE(open_output_file(out, path.c_str(), "w"));
    {
      // The limit lives only in this inner block. The 3000 bytes of old text are written before it
      // begins, and again in the next round, and would not fit under it.
      const FileSizeLimit limit(1000);
      const std::string text(c.bytes, 'n');
      std::fwrite(text.data(), 1, text.size(), out.file);
      EXPECT_EQ(std::ferror(out.file) != 0, c.caller_sees_failure);
      if (c.caller_sees_failure) {
        discard_output_file(out);
      } else {
        // Cleared so that EFBIG can only come from the commit, which has to keep the write's error
        // through its own cleanup.
        errno = 0;
        EXPECT_EQ(commit_output_file(out), EOF);
        EXPECT_EQ(errno, EFBIG);
      }
    }
    EXPECT_EQ(read_file(path), old_text);
    EXPECT_EQ(files_in(dir_.path()), std::vector<std::string>{"out.jed"});
  }
}

TEST_F(OutputFileTest, WhatIsNoRegularFileIsWrittenDirectly) {
  OutputFile out;
  ASSERT_TRUE(open_output_file(out, "/dev/null", "w"));
  EXPECT_TRUE(out.temporary.empty());
  std::fputs("gone", out.file);
  EXPECT_EQ(commit_output_file(out), 0);

  // A full disk shows when the direct output is closed.
  ASSERT_TRUE(open_output_file(out, "/dev/full", "w"));
  EXPECT_TRUE(out.temporary.empty());
  std::fputs("lost", out.file);
  errno = 0;
  EXPECT_EQ(commit_output_file(out), EOF);
  EXPECT_EQ(errno, ENOSPC);

  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(open_output_file(out, dir_.path().c_str(), "w")) << "a directory";
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(files_in(dir_.path()), std::vector<std::string>{"fifo"});
}

TEST_F(OutputFileTest, ALinkStaysALinkAndItsFileIsReplaced) {
  const std::string target = dir_.file("target.isp");
  const std::string link = dir_.file("link.isp");
  write_file(target, "old");
  // The link's text is relative, so it has to be resolved against the directory of the link and
  // not the working directory of the process.
  ASSERT_EQ(symlink("target.isp", link.c_str()), 0);
  EXPECT_EQ(write_through(link, "new"), 0);
  EXPECT_EQ(read_file(target), "new");
  struct stat status {};
  // lstat looks at the link itself; stat would follow it and report a regular file even if the
  // link were intact.
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));

  // A link to nothing creates what it names, as stdio would.
  const std::string dangling = dir_.file("dangling.isp");
  ASSERT_EQ(symlink("made.isp", dangling.c_str()), 0);
  EXPECT_EQ(write_through(dangling, "made"), 0);
  EXPECT_EQ(read_file(dir_.file("made.isp")), "made");
  EXPECT_EQ(files_in(dir_.path()),
            (std::vector<std::string>{"dangling.isp", "link.isp", "made.isp", "target.isp"}));
}

TEST_F(OutputFileTest, OpenFailuresCreateNothing) {
  struct Case {
    std::string path;
    int error;
  } const cases[] = {
      {dir_.file("nowhere/out.isp"), ENOENT},
      {dir_.file("plain/out.isp"), ENOTDIR},
      {"", ENOENT},
  };
  // A regular file used as a directory in a path is what gives ENOTDIR. The case table holds only
  // path strings, so making the file after the table is early enough.
  write_file(dir_.file("plain"), "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OutputFile out;
    errno = 0;
    EXPECT_FALSE(open_output_file(out, c.path.c_str(), "w"));
    EXPECT_EQ(errno, c.error);
    // A failed open leaves no stream behind, so a caller has nothing to close.
    EXPECT_EQ(out.file, nullptr);
  }
  EXPECT_EQ(files_in(dir_.path()), std::vector<std::string>{"plain"});
}

// What a user who is not root may do: run as "nobody" in a child when the
// test runs as root (as on the build machines), else as the user.
class OutputFileRightsTest : public OutputFileTest {
 protected:
  // Runs `check` as an unprivileged user; its result is the child's exit code.
  int as_unprivileged(int (*check)(const std::string& dir)) {
    // Other users need search permission here, or each path below would fail with EACCES and the
    // locked-file test would pass for the wrong reason. They get no write permission, so as
    // "nobody" the check can't create files here unless a test widens the bits.
    chmod(dir_.path().c_str(), 0755);
    const pid_t pid = fork();
    if (pid == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // it. 100 reports a failed switch and 200, below, a child that did not exit normally; both
      // lie outside the small codes the checks return.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(100);
      // _exit leaves without running the fixture's destructor or flushing stdio buffers copied by
      // the fork; the scratch directory still belongs to the parent.
      _exit(check(dir_.path()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
  }
};

TEST_F(OutputFileRightsTest, AFileWeMayNotWriteIsNotReplaced) {
  const std::string path = dir_.file("locked.isp");
  write_file(path, "keep");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // When the tests run as an ordinary user, that user owns the directory and could rename a new
  // file over this one. The file's own 0444 must therefore be what refuses the open. The lambda
  // captures nothing, since as_unprivileged takes a plain function pointer.
  EXPECT_EQ(as_unprivileged([](const std::string& dir) {
              OutputFile out;
              const bool opened = open_output_file(out, (dir + "/locked.isp").c_str(), "w");
              return opened ? 1 : errno == EACCES ? 0 : 2;
            }),
            0);
  EXPECT_EQ(read_file(path), "keep");
  EXPECT_EQ(files_in(dir_.path()), std::vector<std::string>{"locked.isp"});
}

TEST_F(OutputFileRightsTest, AWritableFileInAClosedDirectoryIsWrittenInPlace) {
  const std::string closed = dir_.file("closed");
  ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
  write_file(closed + "/out.isp", "old");
  ASSERT_EQ(chmod((closed + "/out.isp").c_str(), 0666), 0);
  // Closed only after the file is in it. With 0555 no name can be added or renamed in the
  // directory, which rules out a temporary, while the file's 0666 still lets any user write its
  // content.
  ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
  EXPECT_EQ(as_unprivileged([](const std::string& dir) {
              OutputFile out;
              if (!open_output_file(out, (dir + "/closed/out.isp").c_str(), "w"))
                return 1;
              if (!out.temporary.empty())
                return 2;
              std::fputs("new", out.file);
              return commit_output_file(out) == 0 ? 0 : 3;
            }),
            0);
  EXPECT_EQ(read_file(closed + "/out.isp"), "new");
  EXPECT_EQ(files_in(closed), std::vector<std::string>{"out.isp"});
  // Write permission comes back so that an ordinary user can remove the directory's content again.
  chmod(closed.c_str(), 0755);
}

TEST_F(OutputFileTest, AGuardedFileIsRefusedUnderEveryName) {
  const std::string guarded = dir_.file("board.sim");
  // This file is never created, so its guard has no inode to compare and must work by the path
  // alone.
  const std::string missing = dir_.file("missing.sim");
  write_file(guarded, "board");
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  // A hard link shares the inode but no part of the path that could be resolved to the guarded
  // name, so comparing names would miss it.
  ASSERT_EQ(link(guarded.c_str(), dir_.file("hard.sim").c_str()), 0);
  ASSERT_EQ(symlink("board.sim", dir_.file("soft.sim").c_str()), 0);
  guard_output_path(guarded, "held by the board");
  guard_output_path(missing, "held too");
  for (const std::string& path :
       {guarded, dir_.file("sub/../board.sim"), dir_.file("hard.sim"), dir_.file("soft.sim")}) {
    SCOPED_TRACE(path);
    OutputFile out;
    EXPECT_FALSE(open_output_file(out, path.c_str(), "w"));
    EXPECT_EQ(errno, EBUSY);
    // The function gets only the error number, yet the two guards expect different texts, so the
    // refused open has to leave its reason where this call finds it.
    EXPECT_EQ(output_open_error(errno), "held by the board");
  }
  OutputFile out;
  // The path has to be resolved through "sub/.." before it matches the guarded name, since there
  // is no file to identify it by.
  EXPECT_FALSE(open_output_file(out, dir_.file("sub/../missing.sim").c_str(), "w"));
  EXPECT_EQ(output_open_error(errno), "held too");
  EXPECT_FALSE(file_exists(missing));
  EXPECT_EQ(read_file(guarded), "board");

  // Other files are not held, and other errors keep the system's text.
  EXPECT_EQ(write_through(dir_.file("sub/board.sim"), "free"), 0);
  // Comes after refusals by both guards, so it also shows that a guard's text does not stick to a
  // later, unrelated error.
  EXPECT_FALSE(open_output_file(out, dir_.file("nowhere/x").c_str(), "w"));
  EXPECT_EQ(output_open_error(errno), "No such file or directory");
}

// A name of one of our own streams writes to the stream, in its append
// mode: what a log already held stays.
TEST_F(OutputFileTest, ANameOfOurOwnStreamIsWrittenThroughTheStream) {
  const std::string log = dir_.file("log.txt");
  const std::string link = dir_.file("to-stdout");
  for (const std::string& name : {std::string("/dev/fd/9"), std::string("/proc/self/fd/9"),
                                  std::string("/dev/stdout"), link}) {
    SCOPED_TRACE(name);
    // Each round starts from the same one line, so the text expected at the end is the same for
    // each name.
    write_file(log, "earlier\n");
    // The link is made once, by the first name; later tries find it there.
    ASSERT_TRUE(symlink(name == link ? "/dev/stdout" : name.c_str(), link.c_str()) == 0 ||
                errno == EEXIST);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
      // Both descriptors share one open file with its append mode, so the outcome is the same
      // whichever of them a name or the link leads to. Opening the log afresh with "w" would
      // truncate it and lose "earlier".
      dup2(fd, 9);
      dup2(fd, 1);
      OutputFile out;
      if (!open_output_file(out, name.c_str(), "w") || !out.temporary.empty())
        _exit(1);
      std::fputs("new\n", out.file);
      // _exit flushes no stdio buffers, so "new" reaches the log only if the commit has flushed
      // it.
      _exit(commit_output_file(out) == 0 ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(log), "earlier\nnew\n");
  }
  EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"log.txt", "to-stdout"}));
}

TEST_F(OutputFileTest, AFileWithMoreLinksIsWrittenInPlaceAndKeepsThem) {
  const std::string path = dir_.file("out.isp");
  write_file(path, "old");
  // Renaming a new file over out.isp would leave other.isp on the old inode with the old text.
  // That is why the result is read through the other name and the link count must still be 2.
  ASSERT_EQ(link(path.c_str(), dir_.file("other.isp").c_str()), 0);
  OutputFile out;
  ASSERT_TRUE(open_output_file(out, path.c_str(), "w"));
  EXPECT_TRUE(out.temporary.empty());
  std::fputs("new", out.file);
  EXPECT_EQ(commit_output_file(out), 0);
  EXPECT_EQ(read_file(dir_.file("other.isp")), "new");
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 2u);
}

// Names as long as the file system takes: the temporary still fits.
TEST_F(OutputFileTest, TheLongestNamesGetATemporaryThatFits) {
  const long longest = pathconf(dir_.path().c_str(), _PC_NAME_MAX);
  // The temporary adds ".tmp." and six more bytes, 11 in all. With the common limit of 255, a name
  // of 244 bytes still fits whole and 245 is the first that must be cut.
  for (const std::size_t length : {std::size_t(244), std::size_t(245), std::size_t(longest)}) {
    SCOPED_TRACE(length);
    // Two-byte characters, so that a cut could split one.
    std::string name(length % 2, 'x');
    while (name.size() < length)
      name += "\xc3\xa9";
    const std::string path = dir_.file(name);
    EXPECT_EQ(write_through(path, "first"), 0);
    EXPECT_EQ(write_through(path, "second"), 0);
    EXPECT_EQ(read_file(path), "second");
    const std::string prefix = output_temporary_prefix(path);
    const std::string stem = prefix.substr(prefix.rfind('/') + 1);
    // The six bytes are what follows the prefix in the temporary's name; the whole must stay
    // within the limit for one name.
    EXPECT_LE(stem.size() + 6, static_cast<std::size_t>(longest));
    const std::string kept = stem.substr(0, stem.size() - 5);  // without ".tmp."
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
    if (kept.size() < name.size()) {
      // In UTF-8 a continuation byte has 10 as its top bits. The first byte left out must not be
      // one: 0xC3 & 0xC0 is 0xC0, a proper boundary, while 0xA9 & 0xC0 is 0x80, the middle of a
      // character.
      EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80)
          << "cut where a character begins";
    }
    EXPECT_EQ(files_in(dir_.path()), std::vector<std::string>{name});
    // Removed so that the next length again finds a new file first and a listing of one name.
    unlink(path.c_str());
  }
}

// Under a file-size limit the write fails and the temporary goes, instead
// of SIGXFSZ ending the program.
TEST_F(OutputFileTest, AFileSizeLimitFailsTheWriteAndLeavesNoTemporary) {
  const std::string path = dir_.file("out.jed");
  write_file(path, "old");
  const pid_t pid = fork();
  if (pid == 0) {
    // The default action ends the process, so the child survives the write only if the writer
    // itself deals with the signal. The child is forked because the limit and the signal's action
    // hold for a whole process.
    signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{2048, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    OutputFile out;
    if (!open_output_file(out, path.c_str(), "w"))
      _exit(1);
    const std::string text(10000, 'n');
    std::fwrite(text.data(), 1, text.size(), out.file);
    std::fflush(out.file);
    // errno is read before the discard, whose cleanup could change it.
    const bool failed = std::ferror(out.file) != 0 && errno == EFBIG;
    discard_output_file(out);
    _exit(failed ? 0 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(files_in(dir_.path()), std::vector<std::string>{"out.jed"});
}

// A termination signal while an output is being written removes its
// temporary; the old file stays, and the program ends by the signal.
TEST_F(OutputFileTest, ATerminationSignalRemovesTheTemporaries) {
  const std::string first = dir_.file("a.isp");
  // b.isp does not exist beforehand, so the final listing of a.isp alone shows both that the two
  // temporaries are gone and that the unfinished output never got its name.
  const std::string second = dir_.file("b.isp");
  write_file(first, "old");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = fork();
    if (pid == 0) {
      OutputFile a;
      OutputFile b;
      if (!open_output_file(a, first.c_str(), "w") || !open_output_file(b, second.c_str(), "w"))
        _exit(1);
      std::fputs("half", a.file);
      // Flushed so that the temporary really holds part of the text when the signal comes.
      std::fflush(a.file);
      // The line after this is reached only if the signal does not end the process. The parent
      // wants WIFSIGNALED, so a handler that cleans up and then exits normally would fail too.
      raise(signal);
      _exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(read_file(first), "old");
    EXPECT_EQ(files_in(dir_.path()), std::vector<std::string>{"a.isp"});
  }
}

// Replacing another user's file as root keeps it that user's, with its
// bits; a user who can't give the new file the old owner writes in place.
TEST_F(OutputFileRightsTest, AReplacedFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a file of another user";
  const std::string path = dir_.file("nobody.isp");
  write_file(path, "old");
  // A new file made by root would belong to root, so finding 65534 after the write shows that
  // owner and group were carried over.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(write_through(path, "root's"), 0);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(path), "root's");

  // A root file nobody may write, in a directory nobody may write too.
  const std::string shared = dir_.file("shared.isp");
  write_file(shared, "old");
  ASSERT_EQ(chmod(shared.c_str(), 0666), 0);
  // Here "nobody" could create a temporary and rename it over the file, but could not give it to
  // root. The expected way is therefore to write in place, which the empty `temporary` and the
  // unchanged owner confirm.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  EXPECT_EQ(as_unprivileged([](const std::string& dir) {
              OutputFile out;
              if (!open_output_file(out, (dir + "/shared.isp").c_str(), "w"))
                return 1;
              if (!out.temporary.empty())
                return 2;
              std::fputs("nobody's", out.file);
              return commit_output_file(out) == 0 ? 0 : 3;
            }),
            0);
  ASSERT_EQ(stat(shared.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u) << "still root's";
  EXPECT_EQ(read_file(shared), "nobody's");
  EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"nobody.isp", "shared.isp"}));
}

TEST_F(OutputFileTest, AGuardHoldsTheNameADanglingLinkLeadsTo) {
  const std::string board = dir_.file("board.sim");
  ASSERT_EQ(symlink("board.sim", dir_.file("out.isp").c_str()), 0);
  // Two links in a row, so following only one would stop at out.isp and miss the guard. An
  // ordinary open for writing would create board.sim through either name.
  ASSERT_EQ(symlink("out.isp", dir_.file("twice.isp").c_str()), 0);
  guard_output_path(board, "the board");
  for (const char* name : {"out.isp", "twice.isp"}) {
    OutputFile out;
    EXPECT_FALSE(open_output_file(out, dir_.file(name).c_str(), "w")) << name;
    EXPECT_EQ(output_open_error(errno), "the board");
  }
  release_output_path(board);
  EXPECT_FALSE(file_exists(board));
}

// As on vfat mounted without "quiet": every change of permission bits is
// refused. Makes fchmod and fchmodat fail with `error` in this process.
bool refuse_permission_changes(int error) {
  // Loads the system call number and compares it twice. A match on fchmod skips two instructions
  // and a match on fchmodat skips one, so both land on the last, which returns `error` without
  // running the call. Other numbers fall through to the allow.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmodat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without no_new_privs an unprivileged process may not install a filter. Neither can be taken
  // back, so this must be called only in a child.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(OutputFileTest, WherePermissionBitsCantBeSetTheFileIsWrittenAllTheSame) {
  const std::string replaced = dir_.file("old.jed");
  write_file(replaced, "old");
  ASSERT_EQ(chmod(replaced.c_str(), 0644), 0);
  for (const int error : {EPERM, ENOTSUP}) {
    const pid_t pid = fork();
    if (pid == 0) {
      umask(077);  // the temporary's bits then differ from the old file's
      // The trial fchmod proves that the filter works; otherwise the writes would succeed without
      // testing anything. Exit code 10 keeps a failed setup apart from a failed write, which gives
      // 1.
      if (!refuse_permission_changes(error) || fchmod(0, 0600) == 0)
        _exit(10);
      const bool written = write_through(dir_.file("new.isp"), "new") == 0 &&
                           write_through(replaced, "replaced") == 0;
      _exit(written ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::strerror(error) << status;
    EXPECT_EQ(read_file(dir_.file("new.isp")), "new");
    EXPECT_EQ(read_file(replaced), "replaced");
    EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"new.isp", "old.jed"}));
    // The next error's round then creates new.isp afresh instead of replacing it.
    unlink(dir_.file("new.isp").c_str());
  }
}

}  // namespace
