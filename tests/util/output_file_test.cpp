// The output writer: a failure never costs the old file, nothing is left
// behind, and what is no regular file is written directly.
#include "output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "run_program.h"

namespace {

mode_t mode_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Writes `text` through the writer and commits it; the commit's result.
int write_through(const std::string& path, const std::string& text) {
  OutputFile out;
  if (!open_output_file(out, path.c_str(), "wb"))
    return -2;
  std::fwrite(text.data(), 1, text.size(), out.file);
  return commit_output_file(out);
}

class OutputFileTest : public testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(OutputFileTest, NewAndReplacedFilesGetTheTextAndTheRightPermissions) {
  const std::string path = dir_.file("out.isp");
  const mode_t mask = umask(022);
  EXPECT_EQ(write_through(path, "first"), 0);
  EXPECT_EQ(read_file(path), "first");
  EXPECT_EQ(mode_of(path), 0644u);

  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(write_through(path, "second"), 0);
  umask(mask);
  EXPECT_EQ(read_file(path), "second");
  EXPECT_EQ(mode_of(path), 0640u) << "a replaced file keeps its permission bits";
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
      const FileSizeLimit limit(1000);
      const std::string text(c.bytes, 'n');
      std::fwrite(text.data(), 1, text.size(), out.file);
      EXPECT_EQ(std::ferror(out.file) != 0, c.caller_sees_failure);
      if (c.caller_sees_failure) {
        discard_output_file(out);
      } else {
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
  ASSERT_EQ(symlink("target.isp", link.c_str()), 0);
  EXPECT_EQ(write_through(link, "new"), 0);
  EXPECT_EQ(read_file(target), "new");
  struct stat status {};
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
  write_file(dir_.file("plain"), "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OutputFile out;
    errno = 0;
    EXPECT_FALSE(open_output_file(out, c.path.c_str(), "w"));
    EXPECT_EQ(errno, c.error);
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
    chmod(dir_.path().c_str(), 0755);
    const pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(100);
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
  chmod(closed.c_str(), 0755);
}

TEST_F(OutputFileTest, AGuardedFileIsRefusedUnderEveryName) {
  const std::string guarded = dir_.file("board.sim");
  const std::string missing = dir_.file("missing.sim");
  write_file(guarded, "board");
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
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
    EXPECT_EQ(output_open_error(errno), "held by the board");
  }
  OutputFile out;
  EXPECT_FALSE(open_output_file(out, dir_.file("sub/../missing.sim").c_str(), "w"));
  EXPECT_EQ(output_open_error(errno), "held too");
  EXPECT_FALSE(file_exists(missing));
  EXPECT_EQ(read_file(guarded), "board");

  // Other files are not held, and other errors keep the system's text.
  EXPECT_EQ(write_through(dir_.file("sub/board.sim"), "free"), 0);
  EXPECT_FALSE(open_output_file(out, dir_.file("nowhere/x").c_str(), "w"));
  EXPECT_EQ(output_open_error(errno), "No such file or directory");
}

}  // namespace
