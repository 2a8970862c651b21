// Progress on the error stream: drawn in place and cleared when the error
// stream is a terminal, nothing otherwise, standard output the same.
#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_program.h"
#include "started_program.h"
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
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  StartedProgram started(words, {dir, {}, true});
  const ProgramRun run = started.finish();
  return {run.exit_code, run.out, run.err};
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
