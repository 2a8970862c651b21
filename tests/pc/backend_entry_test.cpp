// The table's entries are checked field by field where they are defined:
// each required field left out is named, the optional ones may be.
#include <gtest/gtest.h>

#include <string>

#include "pc/ports/port_backend.h"

namespace {

std::unique_ptr<pc::PortOpener> parse_nothing(const std::string&, const std::string&,
                                              std::string&) {
  return nullptr;
}
pc::PortListing list_nothing() {
  return {};
}
std::unique_ptr<pc::PortOpener> open_nothing() {
  return nullptr;
}
std::vector<std::string> no_names(const std::string&) {
  return {};
}

// Every field filled, as a back end that answers an unset variable has it.
constexpr pc::BackendEntry kWhole = {
    .name = "Stub",
    .prefix = "stub:",
    .forms = "stub:N",
    .completion_words = "stub:",
    .help_form = "stub:N",
    .help_meaning = "a stub",
    .short_form = "stub:...",
    .carries = "a stub",
    .finds = "stubs",
    .unset_meaning = "the stub",
    .not_by_itself = "a stub",
    .manual = "stub",
    .parse = parse_nothing,
    .list = list_nothing,
    .unset = open_nothing,
    .adapter_names = no_names,
};
static_assert(*pc::entry_missing(kWhole) == '\0');

TEST(BackendEntry, EachRequiredFieldLeftOutIsNamed) {
  struct Case {
    const char* field;
    void (*leave_out)(pc::BackendEntry&);
  };
  const Case cases[] = {
      {"name", [](pc::BackendEntry& e) { e.name = nullptr; }},
      {"name", [](pc::BackendEntry& e) { e.name = ""; }},
      {"prefix", [](pc::BackendEntry& e) { e.prefix = nullptr; }},
      {"prefix", [](pc::BackendEntry& e) { e.prefix = ""; }},
      {"forms", [](pc::BackendEntry& e) { e.forms = nullptr; }},
      {"completion_words", [](pc::BackendEntry& e) { e.completion_words = nullptr; }},
      {"help_form", [](pc::BackendEntry& e) { e.help_form = nullptr; }},
      {"help_meaning", [](pc::BackendEntry& e) { e.help_meaning = nullptr; }},
      {"short_form", [](pc::BackendEntry& e) { e.short_form = nullptr; }},
      {"carries", [](pc::BackendEntry& e) { e.carries = nullptr; }},
      {"finds", [](pc::BackendEntry& e) { e.finds = nullptr; }},
      {"manual", [](pc::BackendEntry& e) { e.manual = nullptr; }},
      {"parse", [](pc::BackendEntry& e) { e.parse = nullptr; }},
      {"list", [](pc::BackendEntry& e) { e.list = nullptr; }},
      {"adapter_names", [](pc::BackendEntry& e) { e.adapter_names = nullptr; }},
      {"unset and unset_meaning together", [](pc::BackendEntry& e) { e.unset = nullptr; }},
      {"unset and unset_meaning together", [](pc::BackendEntry& e) { e.unset_meaning = nullptr; }},
  };
  for (const Case& c : cases) {
    pc::BackendEntry entry = kWhole;
    c.leave_out(entry);
    EXPECT_STREQ(pc::entry_missing(entry), c.field);
  }
}

TEST(BackendEntry, TheOptionalFieldsMayBeLeftOut) {
  // A back end that never answers an unset variable and that tarnik may
  // take by itself, with no words to complete: both texts, the call and
  // the words left out.
  pc::BackendEntry entry = kWhole;
  entry.unset_meaning = nullptr;
  entry.unset = nullptr;
  entry.not_by_itself = nullptr;
  entry.completion_words = "";
  EXPECT_STREQ(pc::entry_missing(entry), "");
}

TEST(BackendEntry, EveryEntryOfTheTableIsWhole) {
  for (const pc::BackendEntry* entry : pc::backend_table())
    EXPECT_STREQ(pc::entry_missing(*entry), "") << entry->name;
}

}  // namespace
