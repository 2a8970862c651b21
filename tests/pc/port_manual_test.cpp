// Every back end's words, from its table entry and its man-page source,
// wherever they must appear: tarnik-ports(7), the programs' pages, the
// bash completion and the programs' --help as the build makes them, no
// marker left unfilled; and nowhere else, so that a new back end touches
// nothing that repeats them. (How man shows a page is checked with the
// other pages, in tests/docs.)
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pc/ports/port_backend.h"
#include "pc/ports/port_words.h"
#include "run_program.h"

namespace {

pc::ManualParts parts_of(const pc::BackendEntry& entry) {
  pc::ManualParts parts;
  std::string why;
  EXPECT_TRUE(pc::read_manual_parts(entry, TARNIK_MANUAL_PORTS_DIR, parts, why)) << why;
  return parts;
}

std::string page(const std::string& name) {
  const std::string text = read_file(std::string(TARNIK_MAN_DIR) + "/" + name);
  EXPECT_FALSE(text.empty()) << name;
  EXPECT_EQ(text.find("%PORT_"), std::string::npos) << name;
  return text;
}

// Runs of blanks and line ends as one blank: a wrapped help text as one line.
std::string one_line(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  return line;
}

bool holds(const std::string& text, const char* words) {
  return words == nullptr || text.find(words) != std::string::npos;
}

TEST(PortManual, EveryBackEndHasItsItemsAndSections) {
  const std::string ports = page("tarnik-ports.7");
  int unset_parts = 0;
  for (const pc::BackendEntry* entry : pc::backend_table()) {
    const pc::ManualParts parts = parts_of(*entry);
    EXPECT_FALSE(parts.values.empty()) << entry->name;
    EXPECT_NE(ports.find(parts.unset + parts.values), std::string::npos) << entry->name;
    EXPECT_NE(ports.find(parts.sections), std::string::npos) << entry->name;
    unset_parts += !parts.unset.empty();
    // The one that answers an unset variable says what that chooses.
    EXPECT_EQ(entry->unset != nullptr, entry->unset_meaning != nullptr) << entry->name;
  }
  EXPECT_EQ(unset_parts, 1);
}

// trk_prog(1) and trk_read(1) list what the variables may say; tarnik(1)
// lists what --port may say and names each back end where it names them.
TEST(PortManual, TheProgramsPagesNameEveryBackEnd) {
  const std::string trk_prog = page("trk_prog.1");
  const std::string trk_read = page("trk_read.1");
  const std::string tarnik = page("tarnik.1");
  for (const pc::BackendEntry* entry : pc::backend_table()) {
    const pc::ManualParts parts = parts_of(*entry);
    EXPECT_NE(trk_prog.find(parts.unset + parts.values), std::string::npos) << entry->name;
    EXPECT_NE(trk_read.find(parts.unset + parts.values), std::string::npos) << entry->name;
    EXPECT_NE(tarnik.find(parts.values), std::string::npos) << entry->name;
    if (!parts.unset.empty()) {
      EXPECT_EQ(tarnik.find(parts.unset), std::string::npos) << "--port has no unset value";
    }
    EXPECT_TRUE(holds(tarnik, entry->carries)) << entry->name;
    EXPECT_TRUE(holds(tarnik, entry->finds)) << entry->name;
    EXPECT_TRUE(holds(tarnik, entry->not_by_itself)) << entry->name;
  }
}

// The completion of a --port value offers the values of the ports there
// are, then every back end's own words.
TEST(PortManual, TheCompletionOffersEveryBackEndsWords) {
  const std::string script = read_file(TARNIK_COMPLETION_SCRIPT);
  ASSERT_FALSE(script.empty()) << TARNIK_COMPLETION_SCRIPT;
  std::string words;
  for (const pc::BackendEntry* entry : pc::backend_table())
    words += (words.empty() ? "" : " ") + std::string(entry->completion_words);
  EXPECT_NE(script.find("ports --values"), std::string::npos);
  EXPECT_NE(script.find("compgen -W \"$present " + words + "\""), std::string::npos) << words;
  EXPECT_EQ(script.find("%PORT_"), std::string::npos);
}

// Both builds of the programs say the same of the back ends in --help.
TEST(PortManual, TheHelpNamesEveryBackEnd) {
  ScratchDir dir;
  for (const std::string& build : {std::string("pc"), std::string("sim")}) {
    const auto program = [&](const std::string& name) {
      return build == "pc" ? pc_program(name) : sim_program(name);
    };
    const auto help = [&](const std::string& name, const std::vector<std::string>& args) {
      const ProgramRun run = run_program(program(name), args, dir.path());
      EXPECT_EQ(run.exit_code, 0) << build << " " << name << " " << run.err;
      return run.out;
    };
    const std::string trk_prog = help("trk_prog", {"--help"});
    const std::string trk_read = help("trk_read", {"--help"});
    const std::string tarnik = one_line(help("tarnik", {"--help"}));
    const std::string program_help = one_line(help("tarnik", {"program", "--help"}));
    const std::string ports_help = one_line(help("tarnik", {"ports", "--help"}));
    const ProgramRun empty_port = run_program(program("tarnik"), {"id", "--port="}, dir.path());
    EXPECT_EQ(empty_port.exit_code, 2) << build;
    for (const pc::BackendEntry* entry : pc::backend_table()) {
      const std::string line = one_line(std::string(entry->help_form) + " " + entry->help_meaning);
      EXPECT_TRUE(holds(one_line(trk_prog), line.c_str())) << build << " " << entry->name;
      EXPECT_TRUE(holds(one_line(trk_read), line.c_str())) << build << " " << entry->name;
      if (entry->unset_meaning != nullptr) {
        EXPECT_TRUE(
            holds(one_line(trk_prog), ("unset " + std::string(entry->unset_meaning)).c_str()))
            << build;
      }
      EXPECT_TRUE(holds(tarnik, entry->carries)) << build << " " << entry->name;
      EXPECT_TRUE(holds(program_help, entry->help_form)) << build << " " << entry->name;
      EXPECT_TRUE(holds(program_help, entry->not_by_itself)) << build << " " << entry->name;
      EXPECT_TRUE(holds(ports_help, entry->finds)) << build << " " << entry->name;
      EXPECT_TRUE(holds(empty_port.err, entry->short_form)) << build << " " << entry->name;
    }
  }
}

void source_files(const std::string& dir, bool into_subdirectories,
                  std::vector<std::string>& files) {
  for (const std::string& name : files_in(dir)) {
    const std::string path = dir + "/" + name;
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
      continue;
    if (S_ISDIR(status.st_mode)) {
      if (into_subdirectories)
        source_files(path, true, files);
    } else {
      files.push_back(path);
    }
  }
}

// The programs' sources, the pages' sources outside the back ends' own
// (docs/man/ports) and the tests' shared expected texts hold no back end's
// own words: they take them from the table.
TEST(PortManual, NoOtherSourceRepeatsABackEndsWords) {
  const std::string top = TARNIK_SOURCE_DIR;
  std::vector<std::string> files;
  source_files(top + "/tools", true, files);
  source_files(top + "/docs/man", false, files);
  source_files(top + "/tests/support", true, files);
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    const std::string text = read_file(file);
    for (const pc::BackendEntry* entry : pc::backend_table()) {
      for (const char* words : {entry->help_form, entry->help_meaning, entry->forms, entry->finds,
                                entry->unset_meaning}) {
        if (words != nullptr) {
          EXPECT_EQ(text.find(words), std::string::npos) << file << " repeats '" << words << "'";
        }
      }
    }
  }
}

}  // namespace
