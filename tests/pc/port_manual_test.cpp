// tarnik-ports(7) as the build makes it: every back end's sections from its
// table entry, rendered by groff without a warning and without a roff
// request left showing as text.
#include <gtest/gtest.h>

#include <string>

#include "pc/port_backend.h"
#include "run_program.h"
#include "text_lines.h"

namespace {

TEST(PortManual, EveryBackEndHasItsSectionsAndThePageRendersCleanly) {
  const std::string page = read_file(TARNIK_PORTS_PAGE);
  ASSERT_FALSE(page.empty()) << TARNIK_PORTS_PAGE;
  for (const pc::BackendEntry* entry : pc::backend_table()) {
    EXPECT_NE(page.find(entry->manual_summary), std::string::npos) << entry->name;
    EXPECT_NE(page.find(entry->manual_sections), std::string::npos) << entry->name;
  }
  EXPECT_EQ(page.find("%PORT_"), std::string::npos);

  ScratchDir dir;
  const ProgramRun shown =
      run_program("/usr/bin/env", {"groff", "-man", "-Tutf8", "-ww", "-P-cbou", TARNIK_PORTS_PAGE},
                  dir.path(), "", -1, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  for (const std::string& line : lines_of(shown.out)) {
    const std::size_t text = line.find_first_not_of(' ');
    EXPECT_FALSE(text != std::string::npos && line[text] == '.') << line;
    EXPECT_EQ(line.find("(.B"), std::string::npos) << line;
  }
  EXPECT_NE(shown.out.find("FTDI USB ADAPTER"), std::string::npos);
}

}  // namespace
