// Progress on the error stream: drawn in place and cleared when the error
// stream is a terminal, nothing otherwise, standard output the same.
#include "progress.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_program.h"
#include "stream_image.h"

namespace {

TEST(DrawProgress, DrawsFromTheLineStartAndClearsAtTheEnd) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* terminal = open_memstream(&text, &size);
  ASSERT_NE(terminal, nullptr);
  draw_progress(terminal, "program", 0, 45);
  draw_progress(terminal, "program", 12, 45);
  draw_progress(terminal, "verify", 44, 44);
  draw_progress(terminal, nullptr, 0, 0);
  std::fclose(terminal);
  EXPECT_EQ(std::string(text, size),
            "\rprogram 0/45 rows\033[K\r\rprogram 12/45 rows\033[K\r\rverify 44/44 rows\033[K\r"
            "\r\033[K");
  std::free(text);
  // The longest text stays shorter than any line the programs write while
  // it shows ("Verify Fail: Row 0 " is 19 characters), which covers it.
  EXPECT_LT(std::string("program 45/45 rows").size(), std::string("Verify Fail: Row 0 ").size());
}

struct TerminalRun {
  int exit_code = -1;
  std::string out;       // standard output, a file
  std::string terminal;  // what the error stream's terminal showed
};

// Runs `program` in `dir` with its error stream on a pseudo-terminal.
TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& dir) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    return run;
  const std::string slave_name = ptsname(master);
  const std::string out_path = dir + "/stdout.txt";
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = exec_argv(words);
  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // the bytes as written, no line-end translation
    tcsetattr(slave, TCSANOW, &raw);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (slave < 0 || out < 0 || chdir(dir.c_str()) != 0)
      _exit(126);
    setenv("TERM", "xterm", 1);  // a terminal that knows how to erase a line
    dup2(out, 1);
    dup2(slave, 2);
    close(master);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  char chunk[4096];
  ssize_t got;
  // Ends with EIO once the program has gone and the terminal is closed.
  while ((got = read(master, chunk, sizeof chunk)) > 0)
    run.terminal.append(chunk, static_cast<std::size_t>(got));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out_path);
  std::remove(out_path.c_str());
  return run;
}

std::string frame(const std::string& step, int done, int total) {
  return "\r" + step + " " + std::to_string(done) + "/" + std::to_string(total) + " rows\033[K\r";
}

TEST(ProgressOnATerminal, TrkProgAndTrkReadShowTheirRowsAndClearThem) {
  ScratchDir dir;
  const std::vector<std::uint8_t> image = as_read_back(random_image(5));
  write_file(dir.file("design.isp"), std::string(image.begin(), image.end()));

  const TerminalRun prog = run_on_terminal(sim_program("trk_prog"), {"design.isp"}, dir.path());
  EXPECT_EQ(prog.exit_code, 0) << prog.out;
  std::string expected;
  for (int row = 0; row <= 45; ++row)
    expected += frame("program", row, 45);
  expected += "\r\033[K";
  for (int row = 0; row <= 45; ++row)
    expected += frame("verify", row, 45);
  expected += "\r\033[K";
  EXPECT_EQ(prog.terminal, expected);

  const TerminalRun read = run_on_terminal(sim_program("trk_read"), {"back.isp"}, dir.path());
  EXPECT_EQ(read.exit_code, 0) << read.out;
  EXPECT_EQ(read.terminal.substr(0, frame("read", 0, 45).size()), frame("read", 0, 45));
  EXPECT_NE(read.terminal.find(frame("read", 45, 45) + "\r\033[K"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("back.isp")), std::string(image.begin(), image.end()));

  // Standard output is the same whether the error stream is a terminal or
  // not, and a file gets no progress at all.
  const ProgramRun plain =
      run_program(sim_program("trk_prog"), {"design.isp"}, dir.path(), sim_program("trk_prog"));
  EXPECT_EQ(plain.out, prog.out);
  EXPECT_EQ(plain.err, "");
}

TEST(ProgressOnATerminal, TarnikShowsItAsTrkProgDoesUnlessQuiet) {
  ScratchDir dir;
  const std::vector<std::uint8_t> image = as_read_back(random_image(5));
  write_file(dir.file("design.isp"), std::string(image.begin(), image.end()));

  const TerminalRun program =
      run_on_terminal(sim_program("tarnik"), {"program", "design.isp"}, dir.path());
  EXPECT_EQ(program.exit_code, 0) << program.terminal;
  EXPECT_EQ(program.out, "programmed and verified design.isp\n");
  std::string expected;
  for (const char* step : {"program", "verify"}) {
    for (int row = 0; row <= 45; ++row)
      expected += frame(step, row, 45);
    expected += "\r\033[K";
  }
  EXPECT_EQ(program.terminal, expected);

  const TerminalRun quiet =
      run_on_terminal(sim_program("tarnik"), {"verify", "-q", "design.isp"}, dir.path());
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.terminal, "");
}

}  // namespace
