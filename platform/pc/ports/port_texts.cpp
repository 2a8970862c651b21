// Fills a document's template with what the table of back ends says of
// itself, so that the man pages, the programs' --help and the shell
// completion name every back end the programs have, in the back ends' own
// words:
//
//   tarnik_port_texts TEMPLATE OUTPUT
//
// Roff, from each back end's docs/man/ports/<manual>.man: %PORT_VALUES%
// becomes the items of the list of values (an unset variable's first),
// %PORT_FORMS_LIST% the same without the unset one (tarnik's --port),
// %PORT_SECTIONS% the back ends' sections of tarnik-ports(7).
// Plain words from the entries: %PORT_WORDS% the words a --port value
// completes with, %PORT_FORMS% the accepted forms of the error line,
// %PORT_CARRIERS% what a device is driven through, %PORT_FINDS% what
// `tarnik ports` finds, %PORT_NOT_BY_ITSELF% what tarnik never takes by
// itself. %C:NAME% is a C string literal (for the programs' sources) of
// HELP_VALUES (the --help list of values), HELP_FORMS, SHORT_FORMS,
// CARRIERS, FINDS or NOT_BY_ITSELF.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/ports/port_backend.h"
#include "pc/ports/port_choice.h"
#include "pc/ports/port_words.h"

namespace {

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

std::string c_literal(const std::string& text) {
  std::string literal = "\"";
  for (const char c : text) {
    if (c == '\n')
      literal += "\\n\"\n    \"";
    else if (c == '"' || c == '\\')
      literal += std::string("\\") + c;
    else
      literal += c;
  }
  return literal + "\"";
}

bool read_whole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  text = read.str();
  return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TEMPLATE OUTPUT\n", argv[0]);
    return 2;
  }
  std::string text;
  if (!read_whole(argv[1], text)) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::string values, forms_list, sections;
  for (const pc::BackendEntry* entry : pc::backend_table()) {
    pc::ManualParts parts;
    std::string why;
    if (!pc::read_manual_parts(*entry, TARNIK_MANUAL_PORTS_DIR, parts, why)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
      return 1;
    }
    values = parts.unset + values + parts.values;
    forms_list += parts.values;
    sections += parts.sections;
  }
  const pc::PortWords words = pc::port_words();
  replace_all(text, "%PORT_VALUES%", without_last_line_end(values));
  replace_all(text, "%PORT_FORMS_LIST%", without_last_line_end(forms_list));
  replace_all(text, "%PORT_SECTIONS%", without_last_line_end(sections));
  replace_all(text, "%PORT_WORDS%", words.completion);
  replace_all(text, "%PORT_FORMS%", pc::accepted_port_forms());
  replace_all(text, "%PORT_CARRIERS%", words.carriers);
  replace_all(text, "%PORT_FINDS%", words.finds);
  replace_all(text, "%PORT_NOT_BY_ITSELF%", words.not_by_itself);
  replace_all(text, "%C:HELP_VALUES%", c_literal(words.help_values));
  replace_all(text, "%C:HELP_FORMS%", c_literal(words.help_forms));
  replace_all(text, "%C:SHORT_FORMS%", c_literal(words.short_forms));
  replace_all(text, "%C:CARRIERS%", c_literal(words.carriers));
  replace_all(text, "%C:FINDS%", c_literal(words.finds));
  replace_all(text, "%C:NOT_BY_ITSELF%", c_literal(words.not_by_itself));
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
