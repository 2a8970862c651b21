// tarnik-ports(7) and the bash completion as the build makes them hold
// every back end's own texts from its table entry, no marker left unfilled. (How man
// shows it is checked with the other pages, in tests/docs.)
#include <gtest/gtest.h>

#include <string>

#include "pc/port_backend.h"
#include "run_program.h"

namespace {

TEST(PortManual, EveryBackEndHasItsItemsAndSections) {
  const std::string page = read_file(TARNIK_PORTS_PAGE);
  ASSERT_FALSE(page.empty()) << TARNIK_PORTS_PAGE;
  for (const pc::BackendEntry* entry : pc::backend_table()) {
    EXPECT_NE(page.find(entry->manual_summary), std::string::npos) << entry->name;
    EXPECT_NE(page.find(entry->manual_sections), std::string::npos) << entry->name;
  }
  EXPECT_EQ(page.find("%PORT_"), std::string::npos);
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

}  // namespace
