// Runs a program as a user would, for the command-line tests.
#ifndef TARNIK_RUN_PROGRAM_H
#define TARNIK_RUN_PROGRAM_H

#include <string>
#include <vector>

struct ProgramRun {
  int exit_code = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;     // everything written to standard output
  std::string err;     // everything written to the error stream
};

// Runs `program` with `args` (argv[1] on) in directory `dir` and waits for
// it. `argv0` is the invocation name the program sees (empty: the
// program's path). A `file_size_limit` of 0 or more caps every file the
// program writes at that many bytes (a write beyond fails with EFBIG, as
// on a full disk, instead of raising SIGXFSZ). `env` sets "NAME=VALUE" or,
// for a bare "NAME", unsets that variable in the program's environment.
// Standard input reads the file `input` (empty: nothing, from /dev/null).
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir, const std::string& argv0 = "",
                       long file_size_limit = -1, const std::vector<std::string>& env = {},
                       const std::string& input = "");

// The real-PC build's `program` (invoked by its name) run like run_program.
// Its timer calibration waits 600 ms of real time; it holds however loaded
// the host is, so a run is never repeated.
ProgramRun run_real_pc_program(const std::string& program, const std::vector<std::string>& args,
                               const std::string& dir, const std::vector<std::string>& env);

// The argv of `words` for execv: pointers into the words, then null. The
// words must outlive it.
std::vector<char*> exec_argv(std::vector<std::string>& words);

// A fresh empty directory under the test's temporary directory, removed
// with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers; read_file gives "" for a missing file (see file_exists).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// The names in directory `dir`, sorted, without "." and "..".
std::vector<std::string> files_in(const std::string& dir);

// Whether a temporary of the output writer is left beside `path`.
bool temporary_left_beside(const std::string& path);

// Where the two builds of the programs are. TARNIK_PC_PROGRAMS, when set,
// names another directory of real-PC programs (an unpacked package's).
std::string sim_program(const std::string& name);
std::string pc_program(const std::string& name);

#endif
