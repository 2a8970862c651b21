/*
 * Checks and cuts up JSON with one forward cursor, without building a tree. read_json_fields walks
 * the top-level object and copies each value's text from between the cursor's places before and
 * after the value is skipped, so nested values are checked for form but left as text. json_text
 * then decodes such a piece with the same scanner, while json_integer and json_integers work on
 * the piece directly.
 */
#include "json_reading.h"

#include <cstdlib>

namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  void blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool done() const { return at_ == text_.size(); }
  // Blanks before `c` are passed even when `c` is not there, so a failed take still leaves the
  // cursor at the next character that matters.
  bool take(char c) {
    blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  std::size_t at() const { return at_; }

  // Skips one value; false at anything that is not one.
  bool value(int depth = 0) {
    blanks();
    // The depth limit bounds the recursion, and with it the stack that nested input can use: the
    // outermost value has depth 0, so 65 levels pass and the next is refused.
    if (at_ >= text_.size() || depth > 64)
      return false;
    const char c = text_[at_];
    if (c == '"')
      return string(nullptr);
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++at_;
      // An empty container ends here, because the loop below wants a member first; that is also
      // why "[1,]" fails, at the value missing after its comma.
      if (take(close))
        return true;
      do {
        if (c == '{' && !(string_after_blanks(nullptr) && take(':')))
          return false;
        if (!value(depth + 1))
          return false;
      } while (take(','));
      return take(close);
    }
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           std::string("-+.eE0123456789truefalsn").find(text_[at_]) != std::string::npos)
      ++at_;
    const std::string word = text_.substr(start, at_ - start);
    if (word == "true" || word == "false" || word == "null")
      return true;
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    // strtod has to use up the whole word: "1-2" stops at the second sign and is refused. An empty
    // word would pass that test, so it is ruled out by itself.
    return !word.empty() && *end == '\0';
  }

  bool string_after_blanks(std::string* out) {
    blanks();
    return string(out);
  }

  // A string from its opening quote; its text in `out` (escapes \uXXXX
  // below 0x100 as that byte, the rest as UTF-8).
  bool string(std::string* out) {
    if (at_ >= text_.size() || text_[at_] != '"')
      return false;
    ++at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      // Without the cast, a signed char would make bytes from 0x80 up negative, and they would be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20)
        return false;
      if (c == '\\') {
        if (at_ >= text_.size())
          return false;
        const char e = text_[at_++];
        switch (e) {
          case 'n':
            c = '\n';
            break;
          case 't':
            c = '\t';
            break;
          case 'r':
            c = '\r';
            break;
          case 'b':
            c = '\b';
            break;
          case 'f':
            c = '\f';
            break;
          case '"':
          case '\\':
          case '/':
            c = e;
            break;
          case 'u': {
            if (at_ + 4 > text_.size())
              return false;
            char* end = nullptr;
            const std::string hex = text_.substr(at_, 4);
            const long code = std::strtol(hex.c_str(), &end, 16);
            if (*end != '\0')
              return false;
            at_ += 4;
            if (out != nullptr) {
              if (code < 0x100) {
                out->push_back(static_cast<char>(code));
              } else {
                out->push_back(static_cast<char>(0xE0 | (code >> 12)));
                out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
              }
            }
            // The push after the switch must be passed over: `c` still holds the backslash.
            continue;
          }
          default:
            return false;
        }
      }
      if (out != nullptr)
        out->push_back(c);
    }
    if (at_ >= text_.size())
      return false;
    ++at_;
    return true;
  }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

bool read_json_fields(const std::string& text, std::map<std::string, std::string>& fields) {
  fields.clear();
  Reader reader(text);
  if (!reader.take('{'))
    return false;
  if (!reader.take('}')) {
    do {
      std::string name;
      if (!reader.string_after_blanks(&name) || !reader.take(':'))
        return false;
      reader.blanks();
      // Taken after the blanks, so that the copied text starts at the value itself; json_integers
      // relies on this, as it wants '[' as the first character.
      const std::size_t start = reader.at();
      if (!reader.value())
        return false;
      // A name that comes twice keeps its later value.
      fields[name] = text.substr(start, reader.at() - start);
    } while (reader.take(','));
    if (!reader.take('}'))
      return false;
  }
  reader.blanks();
  return reader.done();
}

bool json_text(const std::string& json, std::string& text) {
  text.clear();
  Reader reader(json);
  if (!reader.string_after_blanks(&text))
    return false;
  reader.blanks();
  return reader.done();
}

bool json_integer(const std::string& json, long& value) {
  char* end = nullptr;
  value = std::strtol(json.c_str(), &end, 10);
  return !json.empty() && *end == '\0';
}

bool json_integers(const std::string& json, std::vector<long>& values) {
  values.clear();
  if (json.size() < 2 || json.front() != '[' || json.back() != ']')
    return false;
  std::string inner = json.substr(1, json.size() - 2);
  std::size_t start = 0;
  while (start < inner.size()) {
    std::size_t comma = inner.find(',', start);
    if (comma == std::string::npos)
      comma = inner.size();
    long value = 0;
    if (!json_integer(inner.substr(start, comma - start), value))
      return false;
    values.push_back(value);
    // After the last number this goes past the end of `inner` and stops the loop: for "3,17" the
    // starts are 0, 2 and 5. "[]" never enters it and gives an empty list.
    start = comma + 1;
  }
  return true;
}
