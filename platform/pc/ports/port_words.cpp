/*
 * Gathers the wording that each back end's table entry and manual source supply. port_words walks
 * the table once, collecting each kind of word in table order, and joins the lists afterwards,
 * when the last item is known. read_manual_parts splits one manual file and holds it against its
 * entry. In both, a non-null unset_meaning marks the back end that answers for an unset variable.
 */
#include "pc/ports/port_words.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace pc {

namespace {

// "a, b or c"; `last` stands before the last of several.
std::string listed(const std::vector<std::string>& items, const char* last) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // With " or " as `last`, two items give "a or b"; one item stands alone and none give an empty
    // text.
    if (i > 0)
      text += i + 1 == items.size() ? last : ", ";
    text += items[i];
  }
  return text;
}

// A line of the --help list of values: the form in a column of its own
// where it fits, the meaning after it.
std::string help_line(const std::string& form, const std::string& meaning) {
  constexpr std::size_t kFormColumn = 23;
  constexpr std::size_t kLeastGap = 3;
  // A form of 13 characters gets 10 spaces. From 21 on, the least gap is used and the meaning
  // moves right, which also keeps the unsigned subtraction from wrapping.
  const std::size_t gap =
      form.size() + kLeastGap > kFormColumn ? kLeastGap : kFormColumn - form.size();
  return "  " + form + std::string(gap, ' ') + meaning + "\n";
}

}  // namespace

PortWords port_words() {
  PortWords words;
  std::vector<std::string> forms, shorts, carriers, finds, not_by_itself, completion;
  std::string unset_line;
  for (const BackendEntry* entry : backend_table()) {
    if (entry->unset_meaning != nullptr)
      unset_line += help_line("unset", entry->unset_meaning);
    words.help_values += help_line(entry->help_form, entry->help_meaning);
    forms.emplace_back(entry->help_form);
    shorts.emplace_back(entry->short_form);
    carriers.emplace_back(entry->carries);
    finds.emplace_back(entry->finds);
    if (entry->not_by_itself != nullptr)
      not_by_itself.emplace_back(entry->not_by_itself);
    completion.emplace_back(entry->completion_words);
  }
  // Kept apart until now so that the unset line leads wherever its back end stands in the table.
  words.help_values = unset_line + words.help_values;
  words.help_forms = listed(forms, " or ");
  words.short_forms = listed(shorts, " or ");
  words.carriers = listed(carriers, " or ");
  // A plain comma before the last item too, unlike the other lists.
  words.finds = listed(finds, ", ");
  words.not_by_itself = listed(not_by_itself, " or ");
  for (const std::string& word : completion)
    words.completion += (words.completion.empty() ? "" : " ") + word;
  return words;
}

bool read_manual_parts(const BackendEntry& entry, const std::string& dir, ManualParts& parts,
                       std::string& why) {
  const std::string path = dir + "/" + entry.manual + ".man";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return false;
  }
  // Lines are appended below, so whatever the caller's `parts` held must go first.
  parts = ManualParts();
  const std::string kPartLine = ".\\\" part: ";
  std::string* part = nullptr;  // before the first part: the file's head comment
  // These record the part lines themselves: a part that is named but has no text still counts as
  // present.
  bool seen_values = false, seen_sections = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kPartLine, 0) == 0) {
      const std::string name = line.substr(kPartLine.size());
      if (name == "unset") {
        part = &parts.unset;
      } else if (name == "values") {
        part = &parts.values;
        seen_values = true;
      } else if (name == "sections") {
        part = &parts.sections;
        seen_sections = true;
      } else {
        why = path + ": unknown part '" + name + "'";
        return false;
      }
    } else if (part != nullptr) {
      *part += line + "\n";
    }
  }
  // getline stops alike at the end of the file and at a read error; bad() tells the error apart.
  if (in.bad() || !seen_values || !seen_sections) {
    why = path + ": needs a values and a sections part";
    return false;
  }
  // Both must agree: text in the unset part with a null unset_meaning fails, and so does a meaning
  // without text.
  if (parts.unset.empty() != (entry.unset_meaning == nullptr)) {
    why = path + ": an unset part belongs to the back end that answers an unset variable";
    return false;
  }
  return true;
}

}  // namespace pc
