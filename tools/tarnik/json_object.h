// One JSON object, written field by field in the order given, for
// tarnik's --json: what production scripts read instead of the text. The
// fields keep their order (an ordered object), and every text that goes in
// is made UTF-8 first, so that writing it out never fails on a name from
// the command line that is not.
#ifndef TARNIK_TARNIK_JSON_OBJECT_H
#define TARNIK_TARNIK_JSON_OBJECT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using OrderedJson = nlohmann::ordered_json;

class JsonObject {
 public:
  JsonObject() : value_(OrderedJson::object()) {}
  void add(const std::string& name, const std::string& value);
  void add(const std::string& name, const char* value) { add(name, std::string(value)); }
  void add(const std::string& name, long value);
  void add(const std::string& name, int value) { add(name, static_cast<long>(value)); }
  void add(const std::string& name, double value);
  void add(const std::string& name, bool value);
  void add_null(const std::string& name);
  void add(const std::string& name, const std::vector<int>& values);
  void add(const std::string& name, const std::vector<JsonObject>& objects);
  void add(const std::string& name, const std::vector<std::string>& values);
  // A value built elsewhere (another object, an array of them); its texts
  // must be UTF-8 already, as every JsonObject's and every parsed value's are.
  void add(const std::string& name, const OrderedJson& value);

  const OrderedJson& value() const { return value_; }

  // The object on one line, without a line end.
  std::string text() const { return value_.dump(); }

 private:
  OrderedJson value_;
};

// `text` as UTF-8 for a JSON string: printable UTF-8 as it is, and any
// other byte from 0x80 up as the character of its byte value, U+0080 to
// U+00FF (a name from the command line need not be UTF-8).
std::string json_text(const std::string& text);

// A file's name as the field `field`: as it is when it is ASCII and
// printable UTF-8; else, since no JSON string holds its bytes, the name as
// messages show it (\xHH escapes) and its bytes in hex beside it, in
// `field`_hex.
void add_file_name(JsonObject& json, const std::string& field, const std::string& name);

// Whether `text` is ASCII and printable UTF-8: what a JSON string holds as
// it is.
bool printable_utf8(const std::string& text);

// `text`'s bytes as hex digits, two a byte.
std::string hex_bytes(const std::string& text);

#endif
