/*
 * Starts a program in a forked child, catches its two output streams in temporary files and
 * returns them with its exit code. The argument list is built before the fork; the child then sets
 * its directory, environment, streams and size limit, in that order, and becomes the program. The
 * parent reads the files only after the child has ended. Around this, path helpers choose which
 * build is started, and scratch directories and file helpers prepare a run and examine what it
 * left behind.
 */
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "output_file.h"

namespace {

// The child's descriptors share their file offset with the parent's, so after the run it stands at
// the end of the output and must go back to 0.
std::string slurp_fd(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<size_t>(got));
  return text;
}

int temp_fd() {
  char name[] = "/tmp/tarnik-run-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0)
    throw std::runtime_error("mkstemp failed");
  // Without a name the file lasts only as long as its descriptors, so even an aborted test leaves
  // nothing in /tmp.
  unlink(name);
  return fd;
}

}  // namespace

// Files take the output instead of pipes, so a program that prints a lot can't block on a full
// pipe while the parent waits for it.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir, const std::string& argv0, long file_size_limit,
                       const std::vector<std::string>& env, const std::string& input) {
  const int out_fd = temp_fd();
  const int err_fd = temp_fd();
  std::vector<std::string> words;
  std::string executable = program;
  // With TARNIK_VALGRIND set, every program runs under memcheck, which
  // turns any error or definite leak into exit code 99 and logs aside so
  // that the program's own streams stay byte for byte.
  const char* valgrind = std::getenv("TARNIK_VALGRIND");
  if (valgrind != nullptr && *valgrind != '\0') {
    executable = "/usr/bin/valgrind";
    words = {"valgrind",
             "--quiet",
             "--error-exitcode=99",
             "--leak-check=full",
             "--errors-for-leak-kinds=definite",
             "--show-leak-kinds=definite",
             "--log-file=/tmp/tarnik-valgrind-%p.log",
             program};
  } else {
    words.push_back(argv0.empty() ? program : argv0);
  }
  words.insert(words.end(), args.begin(), args.end());
  // The pointers lead into `words`, so it must be complete by now: adding a word later could move
  // the strings.
  std::vector<char*> argv = exec_argv(words);

  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The directory changes before the input is opened and the program started, so relative paths
    // for either are resolved in `dir`. Failed set-up here ends in 126.
    if (chdir(dir.c_str()) != 0)
      _exit(126);
    for (const std::string& setting : env) {
      // Only the first '=' splits: "A=b=c" sets A to "b=c", and "A=" sets it to an empty value.
      const std::size_t equals = setting.find('=');
      if (equals == std::string::npos)
        unsetenv(setting.c_str());
      else
        setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1);
    }
    const int input_fd = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    if (input_fd < 0)
      _exit(126);
    dup2(input_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // The limit also covers the captured output and error streams, since they are regular files.
    if (file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);  // stays ignored across the exec
      const rlimit limit{static_cast<rlim_t>(file_size_limit),
                         static_cast<rlim_t>(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(executable.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
    // from the test process, which would otherwise be written twice.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProgramRun run;
  // A program ended by signal 11 gives 139.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = slurp_fd(out_fd);
  run.err = slurp_fd(err_fd);
  close(out_fd);
  close(err_fd);
  return run;
}

ScratchDir::ScratchDir() {
  char name[] = "/tmp/tarnik-test-XXXXXX";
  if (mkdtemp(name) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that couldn't be opened ends up here too, as its stream is already in a failed state.
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string sim_program(const std::string& name) {
  return std::string(TARNIK_BUILD_DIR) + "/sim/bin/" + name;
}
std::string pc_program(const std::string& name) {
  // An empty variable counts as unset.
  const char* installed = std::getenv("TARNIK_PC_PROGRAMS");
  if (installed != nullptr && *installed != '\0')
    return std::string(installed) + "/" + name;
  return std::string(TARNIK_BUILD_DIR) + "/bin/" + name;
}

ProgramRun run_real_pc_program(const std::string& program, const std::vector<std::string>& args,
                               const std::string& dir, const std::vector<std::string>& env) {
  return run_program(pc_program(program), args, dir, program, -1, env);
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the sort is what lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

bool temporary_left_beside(const std::string& path) {
  const std::string prefix = output_temporary_prefix(path);
  const std::size_t slash = prefix.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash);
  // Without a slash, npos + 1 wraps to 0 and the whole prefix is the name; "/tmp/d/x" splits into
  // "/tmp/d" and "x".
  const std::string name = prefix.substr(slash + 1);
  for (const std::string& entry : files_in(dir)) {
    if (entry.compare(0, name.size(), name) == 0)
      return true;
  }
  return false;
}

// The words are taken by non-const reference because execv wants writable char pointers.
std::vector<char*> exec_argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}
