/*
 * Turns the text of a port variable into a PortChoice, or into one error line that names the
 * variable, the reason and the accepted forms. parse_port_choice picks the back end by the text's
 * beginning and hands what follows "ftdi:" or "gpiod:" to that back end's parser. Both parsers
 * split the text into pairs with split_options, let take_line claim the four line keys, handle
 * their own keys themselves and finish by checking that the lines differ. The reason travels in
 * `why`, which starts empty and is filled by whichever step refuses.
 */
#include "pc/port_choice.h"

#include <cstdlib>
#include <set>
#include <vector>

namespace pc {

const char kAcceptedPortForms[] =
    "use /dev/parportN, ftdi, ftdi:KEY=VALUE,... (keys vid, pid, serial, interface, sdi, sclk, "
    "mode, sdo) or gpiod:chip=NAME,sdi=N,sclk=N,mode=N,sdo=N";

namespace {

constexpr char kPpdevStem[] = "/dev/parport";
constexpr char kFtdiWord[] = "ftdi";
constexpr char kGpiodStem[] = "gpiod:";

// Highest GPIO line offset taken: far above any chip's line count, low
// enough that the number can't wrap.
constexpr unsigned long kMaxGpioOffset = 65535;

bool starts_with(const std::string& text, const char* stem) {
  // compare() clamps the length to the text's end, so a text shorter than the stem just compares
  // unequal.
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

// A number of 1 to `max_digits` digits in `base` (10 or 16), at most `max`.
bool parse_number(const std::string& text, int base, std::size_t max_digits, unsigned long max,
                  unsigned long& value) {
  // The digit limit also keeps strtoul from overflowing: the callers allow at most 5 decimal or 4
  // hex digits.
  if (text.empty() || text.size() > max_digits)
    return false;
  // Checked by hand because strtoul would also take leading spaces, a sign or a 0x prefix, and
  // would stop silently at trailing text.
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(base == 16 && hex))
      return false;
  }
  value = std::strtoul(text.c_str(), nullptr, base);
  return value <= max;
}

struct KeyValue {
  std::string key;
  std::string value;
};

// "k=v,k=v" into pairs; false with the reason for an empty item, a key
// without a value or a key given twice.
bool split_options(const std::string& text, std::vector<KeyValue>& options, std::string& why) {
  // Keys met so far; insert() reports a repeated one, so a later value never silently replaces an
  // earlier one.
  std::set<std::string> seen;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The first '=' divides the item, so a value may hold further '=' signs but never a comma:
    // "serial=a=b" gives the value "a=b".
    const std::size_t equals = item.find('=');
    // An empty text, a doubled comma and a trailing comma all end up here: after "sdi=1," the next
    // item starts at the text's end and is empty.
    if (item.empty()) {
      why = "an empty option";
      return false;
    }
    if (equals == std::string::npos || equals == 0 || equals + 1 == item.size()) {
      why = "option '" + item + "' is not KEY=VALUE";
      return false;
    }
    KeyValue option{item.substr(0, equals), item.substr(equals + 1)};
    if (!seen.insert(option.key).second) {
      why = "key '" + option.key + "' given twice";
      return false;
    }
    options.push_back(option);
    if (comma == std::string::npos)
      return true;
    start = comma + 1;
  }
}

// Sets the line of `key` in `lines` when it is one of the four line keys;
// false when it is not one of them. `why` is set for a bad value.
bool take_line(const KeyValue& option, unsigned long max, LineMap& lines, std::string& why) {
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
  // Five digits can still exceed the limit: 70000 passes the digit count but is refused against
  // 65535.
  if (!parse_number(option.value, 10, 5, max, value)) {
    // The limit also selects the wording: 7 is what parse_ftdi passes for the adapter's bits.
    why = option.key + "=" + option.value + " is not a " +
          (max == 7 ? std::string("bit number 0 to 7") : std::string("line offset"));
  } else {
    *line = static_cast<unsigned>(value);
  }
  return true;
}

bool lines_distinct(const LineMap& lines, std::string& why) {
  const std::set<unsigned> used = {lines.sdi, lines.sclk, lines.mode, lines.sdo};
  if (used.size() == 4)
    return true;
  why = "sdi, sclk, mode and sdo must be four different lines";
  return false;
}

bool parse_ftdi(const std::string& text, FtdiChoice& ftdi, std::string& why) {
  std::vector<KeyValue> options;
  if (!split_options(text, options, why))
    return false;
  // Whether each id was given is tracked apart from its value, since 0 is also the value of an id
  // left out.
  bool vid_given = false;
  bool pid_given = false;
  for (const KeyValue& option : options) {
    unsigned long number = 0;
    if (take_line(option, 7, ftdi.lines, why)) {
      if (!why.empty())
        return false;
    } else if (option.key == "vid" || option.key == "pid") {
      const bool prefixed = starts_with(option.value, "0x") || starts_with(option.value, "0X");
      // The optional 0x is cut off first and doesn't count towards the four digits: "0x6001" and
      // "6001" both give 0x6001.
      if (!parse_number(option.value.substr(prefixed ? 2 : 0), 16, 4, 0xFFFF, number)) {
        why = option.key + "=" + option.value + " is not a USB id of 1 to 4 hex digits";
        return false;
      }
      (option.key == "vid" ? ftdi.vid : ftdi.pid) = static_cast<std::uint16_t>(number);
      (option.key == "vid" ? vid_given : pid_given) = true;
    } else if (option.key == "serial") {
      ftdi.serial = option.value;
    } else if (option.key == "interface") {
      const std::string& v = option.value;
      // Upper case only; "a" is refused.
      if (v.size() != 1 || v[0] < 'A' || v[0] > 'D') {
        why = "interface=" + v + " is not one of A, B, C, D";
        return false;
      }
      ftdi.interface = v[0];
    } else {
      why = "unknown key '" + option.key + "' for ftdi";
      return false;
    }
  }
  if (vid_given && !pid_given) {
    why = "vid needs a pid beside it";
    return false;
  }
  // A pid alone is completed with a vendor id, while a vid alone was refused above. With neither
  // given, both stay 0.
  if (pid_given && !vid_given)
    ftdi.vid = 0x0403;  // the FTDI vendor id
  // Checked with the defaults filled in, so "ftdi:sdi=3" alone is refused: sdo is still 3.
  return lines_distinct(ftdi.lines, why);
}

bool parse_gpiod(const std::string& text, GpiodChoice& gpiod, std::string& why) {
  std::vector<KeyValue> options;
  if (!split_options(text, options, why))
    return false;
  std::set<std::string> given;
  for (const KeyValue& option : options) {
    if (take_line(option, kMaxGpioOffset, gpiod.lines, why)) {
      if (!why.empty())
        return false;
    } else if (option.key == "chip") {
      gpiod.chip = option.value;
    } else {
      why = "unknown key '" + option.key + "' for gpiod";
      return false;
    }
    given.insert(option.key);
  }
  // All five keys are required, and the first one missing in this order is the one reported.
  for (const char* key : {"chip", "sdi", "sclk", "mode", "sdo"}) {
    if (given.count(key) == 0) {
      why = std::string("gpiod needs ") + key + "=";
      return false;
    }
  }
  return lines_distinct(gpiod.lines, why);
}

}  // namespace

std::string port_variable(int port_number) {
  return "TARNIK_PORT" + std::to_string(port_number);
}

bool parse_port_choice(int port_number, const char* value, PortChoice& choice, std::string& error) {
  // Starts from the defaults, so nothing from an earlier parse remains; an unset variable returns
  // them as they are, with the kind legacy_ppdev. After a refusal the choice may be partly filled
  // and must not be used.
  choice = PortChoice();
  if (value == nullptr)
    return true;
  const std::string text = value;
  std::string why;
  bool okay = false;
  if (text.empty()) {
    why = "the value is empty";
  } else if (starts_with(text, kPpdevStem)) {
    const std::string number = text.substr(sizeof kPpdevStem - 1);
    // One to three digits and nothing after them: /dev/parport0 is taken, "/dev/parport" and
    // "/dev/parport0/x" are not.
    okay = all_digits(number) && number.size() <= 3;
    if (okay) {
      choice.kind = BackendKind::ppdev_path;
      choice.device_path = text;
    } else {
      why = "'" + text + "' is not a ppdev device /dev/parportN";
    }
  } else if (text == kFtdiWord || starts_with(text, "ftdi:")) {
    choice.kind = BackendKind::ftdi;
    // sizeof counts the terminating null, which here stands in for the colon: 5 skips all of
    // "ftdi:". The other two stems already hold their full prefix and subtract 1. A bare "ftdi"
    // skips the parser and keeps every default, whereas "ftdi:" with nothing behind it is refused
    // as an empty option.
    okay = text == kFtdiWord || parse_ftdi(text.substr(sizeof kFtdiWord), choice.ftdi, why);
  } else if (starts_with(text, kGpiodStem)) {
    choice.kind = BackendKind::gpiod;
    okay = parse_gpiod(text.substr(sizeof kGpiodStem - 1), choice.gpiod, why);
  } else {
    why = "'" + text + "' is not a port";
  }
  // `error` is written only on a refusal; on success it keeps whatever the caller had in it.
  if (!okay)
    error = port_variable(port_number) + ": " + why + "; " + kAcceptedPortForms;
  return okay;
}

}  // namespace pc
