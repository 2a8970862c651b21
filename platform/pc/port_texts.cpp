// Fills a document's template with what the table of back ends says of
// itself, so that the man page and the shell completion name every back
// end the programs have, in the programs' own words:
//
//   tarnik_port_texts TEMPLATE OUTPUT
//
// %PORT_VALUES% becomes each back end's items of the list of values,
// %PORT_SECTIONS% its sections, %PORT_WORDS% the words a --port value
// completes with and %PORT_FORMS% the accepted forms of the error line.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/port_backend.h"
#include "pc/port_choice.h"

namespace {

std::string joined(const char* pc::BackendEntry::*field, const char* between) {
  std::string text;
  for (const pc::BackendEntry* entry : pc::backend_table()) {
    if (!text.empty())
      text += between;
    text += entry->*field;
  }
  return text;
}

void replace_all(std::string& text, const std::string& marker, const std::string& with) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + with.size()))
    text.replace(at, marker.size(), with);
}

// The roff pieces end in a line end; the marker stands on a line of its own.
std::string without_last_line_end(std::string text) {
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TEMPLATE OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::string text = read.str();
  replace_all(text, "%PORT_VALUES%",
              without_last_line_end(joined(&pc::BackendEntry::manual_summary, "")));
  replace_all(text, "%PORT_SECTIONS%",
              without_last_line_end(joined(&pc::BackendEntry::manual_sections, "")));
  replace_all(text, "%PORT_WORDS%", joined(&pc::BackendEntry::completion_words, " "));
  replace_all(text, "%PORT_FORMS%", pc::accepted_port_forms());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
