/*
 * Turns the text of port options into numbers and line assignments, and line assignments back into
 * text. split_options is the strict reader; its pairs are what take_line accepts one at a time,
 * checking the number through parse_number before it writes to the LineMap. lines_distinct looks
 * at a whole map, because a clash shows only once every key has had its say over the defaults.
 * Nothing is kept between calls.
 */
#include "pc/ports/port_choice_keys.h"

#include <cstdlib>
#include <set>
#include <sstream>

#include "quoted_text.h"

namespace pc {

std::vector<KeyValue> keys_after_colon(const std::string& value) {
  std::vector<KeyValue> keys;
  const std::size_t colon = value.find(':');
  if (colon == std::string::npos)
    return keys;
  // Only the first colon cuts, so later ones stay in the values: "a:k=b:c" gives k with "b:c".
  std::stringstream words(value.substr(colon + 1));
  for (std::string word; std::getline(words, word, ',');) {
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos)
      keys.push_back({word.substr(0, equals), word.substr(equals + 1)});
  }
  return keys;
}

std::string describe_lines(const LineMap& lines) {
  return std::to_string(lines.sdi) + "," + std::to_string(lines.sclk) + "," +
         std::to_string(lines.mode) + "," + std::to_string(lines.sdo);
}

std::string line_keys(const LineMap& lines) {
  return "sdi=" + std::to_string(lines.sdi) + ",sclk=" + std::to_string(lines.sclk) +
         ",mode=" + std::to_string(lines.mode) + ",sdo=" + std::to_string(lines.sdo);
}

bool starts_with(const std::string& text, const char* stem) {
  return text.compare(0, std::char_traits<char>::length(stem), stem) == 0;
}

bool all_digits(const std::string& text) {
  if (text.empty())
    return false;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

bool parse_number(const std::string& text, int base, std::size_t max_digits, unsigned long max,
                  unsigned long& value) {
  if (text.empty() || text.size() > max_digits)
    return false;
  // strtoul by itself would also take leading spaces, a sign or "0x"; " 7" and "-1" are turned
  // away here.
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(base == 16 && hex))
      return false;
  }
  value = std::strtoul(text.c_str(), nullptr, base);
  // `value` is already overwritten when the number is too large, so it counts only after true.
  return value <= max;
}

bool split_options(const std::string& text, std::vector<KeyValue>& options, std::string& why) {
  std::set<std::string> seen;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t equals = item.find('=');
    // Empty text ends here too, and so does a trailing comma: "a=1," leaves `start` at the end of
    // the text.
    if (item.empty()) {
      why = "an empty option";
      return false;
    }
    if (equals == std::string::npos || equals == 0 || equals + 1 == item.size()) {
      why = "option " + quoted_text(item) + " is not KEY=VALUE";
      return false;
    }
    KeyValue option{item.substr(0, equals), item.substr(equals + 1)};
    if (!seen.insert(option.key).second) {
      why = "key " + quoted_text(option.key) + " given twice";
      return false;
    }
    // Pairs ahead of a bad item stay in `options` when a later one fails.
    options.push_back(option);
    if (comma == std::string::npos)
      return true;
    start = comma + 1;
  }
}

bool take_line(const KeyValue& option, unsigned long max, const char* what, LineMap& lines,
               std::string& why) {
  unsigned* line = nullptr;
  if (option.key == "sdi")
    line = &lines.sdi;
  else if (option.key == "sclk")
    line = &lines.sclk;
  else if (option.key == "mode")
    line = &lines.mode;
  else if (option.key == "sdo")
    line = &lines.sdo;
  else
    return false;
  unsigned long value = 0;
  // A bad number still returns true, since the key was a line key; the caller has to look at `why`
  // as well. The line then keeps its earlier value.
  if (!parse_number(option.value, 10, 5, max, value))
    why = option.key + "=" + escaped_text(option.value, 40) + " is not a " + what;
  else
    *line = static_cast<unsigned>(value);
  return true;
}

bool lines_distinct(const LineMap& lines, std::string& why) {
  // Equal numbers collapse in the set: 0, 1, 1, 3 leaves three.
  const std::set<unsigned> used = {lines.sdi, lines.sclk, lines.mode, lines.sdo};
  if (used.size() == 4)
    return true;
  why = "sdi, sclk, mode and sdo must be four different lines";
  return false;
}

}  // namespace pc
