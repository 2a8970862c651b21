// What the back ends' KEY=VALUE options share: splitting them, numbers,
// and the keys that name which line carries each of the device's four.
#ifndef TARNIK_PC_PORT_CHOICE_KEYS_H
#define TARNIK_PC_PORT_CHOICE_KEYS_H

#include <cstddef>
#include <string>
#include <vector>

namespace pc {

// Which bit of the adapter, or which line of the GPIO chip, carries each
// of the device's four lines.
struct LineMap {
  unsigned sdi = 0;
  unsigned sclk = 1;
  unsigned mode = 2;
  unsigned sdo = 3;
};

// "sdi,sclk,mode,sdo" as numbers: "0,1,2,3".
std::string describe_lines(const LineMap& lines);

// The lines as their keys name them: "sdi=0,sclk=1,mode=2,sdo=3".
std::string line_keys(const LineMap& lines);

struct KeyValue {
  std::string key;
  std::string value;
};

// "k=v,k=v" into pairs; false with the reason for an empty item, a key
// without a value or a key given twice.
bool split_options(const std::string& text, std::vector<KeyValue>& options, std::string& why);

// The KEY=VALUE items after a value's first ':', leniently: an item
// without '=' is left out (for a value's names, not its checks).
std::vector<KeyValue> keys_after_colon(const std::string& value);

bool starts_with(const std::string& text, const char* stem);
bool all_digits(const std::string& text);

// A number of 1 to `max_digits` digits in `base` (10 or 16), at most `max`.
bool parse_number(const std::string& text, int base, std::size_t max_digits, unsigned long max,
                  unsigned long& value);

// Sets the line of `option` in `lines` when its key is one of the four
// line keys (sdi, sclk, mode, sdo); false when it is not one of them.
// `why` is set for a bad value: `what` names the kind of number ("bit
// number 0 to 7"), `max` its largest.
bool take_line(const KeyValue& option, unsigned long max, const char* what, LineMap& lines,
               std::string& why);

// True when the four lines are four different ones; else false with `why`.
bool lines_distinct(const LineMap& lines, std::string& why);

}  // namespace pc

#endif
