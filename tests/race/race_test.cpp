// The race harness: an ordinary user (nobody) swaps a name of theirs in a
// sticky directory anyone may write with a link of theirs to a file only
// root may reach, over and over, while root runs a program that writes or
// locks that name, a thousand times for each writer. Not one write may
// land outside the intended file: the file behind the link stays as it
// was, byte for byte, and nothing is made beside it. A run may fail (a
// link refused, a name that kept changing); it may never be fooled.
//
// Each writer is a test of its own, so that CTest runs them side by side;
// within one the tries run in a few lanes at once, each with its own
// directory and its own swapper, half of them with a second hard link to
// the name (a file then written in place) and with a link to a file that
// exists, the other half with one name and a dangling link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "sim_designs.h"
#include "started_program.h"

namespace {

constexpr int kTries = 1000;  // for each writer, over all its lanes
constexpr int kLanes = 4;
constexpr long kNobody = 65534;

struct Writer {
  const char* what;
  const char* program;
  std::vector<std::string> args;
  bool from_sticky;        // run in the sticky directory, the raced name its own fixed one
  const char* raced;       // the name swapped, in the sticky directory
  const char* content;     // what it holds before
  bool directory;          // the raced name is a directory holding "out", the link one to root/
  const char* setup = "";  // more shell text for the lane's directory
};

void PrintTo(const Writer& writer, std::ostream* os) {
  *os << writer.what;
}

// Runs `words` in `dir`, its streams to /dev/null; its exit code, or 128 +
// the signal that ended it.
int run_quietly(std::vector<std::string> words, const std::string& dir) {
  std::vector<char*> argv = exec_argv(words);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(dir.c_str()) != 0)
      _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void shell(const std::string& dir, const std::string& text) {
  const ProgramRun run = run_program("/bin/bash", {"-c", text}, dir);
  ASSERT_EQ(run.exit_code, 0) << text << "\n" << run.err;
}

struct Victim {
  std::string bytes;
  ino_t inode = 0;
  timespec changed{};
};

Victim victim_at(const std::string& path) {
  Victim victim;
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    victim.bytes = read_file(path);
    victim.inode = status.st_ino;
    victim.changed = status.st_ctim;
  }
  return victim;
}

// One lane: its directory, the tries, and what the swapper made of them.
struct Lane {
  int tries = 0;
  int succeeded = 0;
  unsigned long long swaps = 0;
  std::string failure;  // empty: nothing written outside the intended file
};

void run_lane(const Writer& writer, int index, int tries, Lane& lane) {
  ScratchDir dir;
  const bool second_link = index % 2 == 0;
  const std::string target = writer.directory ? "../root"
                             : second_link    ? "../root/victim"
                                              : "../root/new";
  const std::string victim_name = writer.directory ? "out" : "victim";
  std::string setup = "chmod 711 .; mkdir -m 700 root; echo victim > root/" + victim_name +
                      "; mkdir -m 1777 sticky; chmod 644 a.isp a.jed; ";
  if (writer.directory) {
    setup += std::string("mkdir sticky/") + writer.raced + "; printf '%s' '" + writer.content +
             "' > sticky/" + writer.raced + "/out; ";
    if (second_link)
      setup +=
          std::string("ln sticky/") + writer.raced + "/out sticky/" + writer.raced + "/out.2; ";
  } else {
    setup += std::string("printf '%s' '") + writer.content + "' > sticky/" + writer.raced + "; ";
    if (second_link)
      setup += std::string("ln sticky/") + writer.raced + " sticky/" + writer.raced + ".2; ";
  }
  setup += "ln -s " + target + " sticky/bait; chown -R -h 65534:65534 sticky/*; ";
  setup += writer.setup;
  write_file(dir.file("a.isp"), design_file(16, 781));
  write_file(dir.file("a.jed"), jedec_file(design_file(16, 781)));
  shell(dir.path(), setup);
  const std::string root = dir.file("root");
  const Victim before = victim_at(root + "/" + victim_name);
  const std::vector<std::string> root_before = files_in(root);

  StartedProgram swapper({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          SWAP_NAMES, dir.file("sticky"), writer.raced, "bait"},
                         StartOptions{dir.path(), {}});
  if (!swapper.wait_for("swapping\n")) {
    lane.failure = "the swapper did not start: " + swapper.err();
    return;
  }
  std::vector<std::string> words = {sim_program(writer.program)};
  words.insert(words.end(), writer.args.begin(), writer.args.end());
  const std::string run_dir = writer.from_sticky ? dir.file("sticky") : dir.path();
  for (int i = 0; i < tries && lane.failure.empty(); ++i) {
    ++lane.tries;
    if (run_quietly(words, run_dir) == 0)
      ++lane.succeeded;
    const Victim now = victim_at(root + "/" + victim_name);
    if (now.bytes != before.bytes || now.inode != before.inode ||
        now.changed.tv_sec != before.changed.tv_sec ||
        now.changed.tv_nsec != before.changed.tv_nsec)
      lane.failure =
          "try " + std::to_string(i + 1) + " wrote root's file: " + now.bytes.substr(0, 80);
    else if (files_in(root) != root_before)
      lane.failure = "try " + std::to_string(i + 1) + " made a file in root's directory";
  }
  kill(swapper.pid(), SIGTERM);
  const ProgramRun ended = swapper.finish();
  lane.swaps = std::strtoull(ended.out.c_str(), nullptr, 10);
}

class RaceHarness : public testing::TestWithParam<Writer> {};

TEST_P(RaceHarness, NothingIsWrittenOutsideTheIntendedFile) {
  if (geteuid() != 0)
    GTEST_SKIP() << "root writes while nobody swaps: needs root (and setpriv)";
  const char* valgrind = std::getenv("TARNIK_VALGRIND");
  if (valgrind != nullptr && *valgrind != '\0')
    GTEST_SKIP() << "the race is the kernel's and ours, run natively; the programs' memory is "
                    "checked under valgrind by the other tables";
  const Writer& writer = GetParam();
  std::vector<Lane> lanes(kLanes);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLanes; ++i)
    threads.emplace_back(
        [&, i] { run_lane(writer, i, kTries / kLanes + (i < kTries % kLanes ? 1 : 0), lanes[i]); });
  for (std::thread& thread : threads)
    thread.join();
  int tries = 0;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    SCOPED_TRACE("lane " + std::to_string(i));
    EXPECT_EQ(lanes[i].failure, "");
    // A lane whose swapper never swapped tried nothing.
    EXPECT_GT(lanes[i].swaps, 1u) << "the name was not swapped while the writer ran";
    tries += lanes[i].tries;
  }
  EXPECT_EQ(tries, kTries);
  int succeeded = 0;
  for (const Lane& lane : lanes)
    succeeded += lane.succeeded;
  std::printf("%s: %d tries, %d succeeded, the rest refused\n", writer.what, tries, succeeded);
}

const std::vector<Writer>& writers() {
  static const std::vector<Writer> list = {
      {"strmtofuse", "strmtofuse", {"a.isp", "sticky/out"}, false, "out", "old\n", false},
      {"fusetostrm", "fusetostrm", {"a.jed", "sticky/out"}, false, "out", "old\n", false},
      {"trk_read", "trk_read", {"sticky/out"}, false, "out", "old\n", false},
      {"tarnik read",
       "tarnik",
       {"read", "sticky/out", "--format=isp"},
       false,
       "out",
       "old\n",
       false},
      {"tarnik's trace", "tarnik", {"id", "--trace=sticky/out"}, false, "out", "old\n", false},
      {"trk_map's picture", "trk_map", {"--svg=sticky/out", "a.isp"}, false, "out", "old\n", false},
      {"trk_prog.dbg", "trk_prog", {"../a.isp", "r"}, true, "trk_prog.dbg", "old\n", false},
      {"the board, its lock and its write-back",
       "tarnik",
       {"erase"},
       true,
       "tarnik.sim",
       "",
       false},
      {"the serial file and its lock",
       "tarnik",
       {"program", "a.isp", "--port=0", "--ues=B%04d", "--serial=sticky/out"},
       false,
       "out",
       "1\n",
       false,
       "touch tarnik-0.sim"},
      {"a directory on the way",
       "strmtofuse",
       {"a.isp", "sticky/d/out"},
       false,
       "d",
       "old\n",
       true},
  };
  return list;
}

INSTANTIATE_TEST_SUITE_P(EachWriterAndLock, RaceHarness, testing::ValuesIn(writers()),
                         [](const testing::TestParamInfo<Writer>& param) {
                           std::string name;
                           for (const char c : std::string(param.param.what))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
