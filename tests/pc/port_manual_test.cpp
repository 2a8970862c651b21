// tarnik-ports(7) as the build makes it holds every back end's items and
// sections from its table entry, with no marker left unfilled. (How man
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

}  // namespace
