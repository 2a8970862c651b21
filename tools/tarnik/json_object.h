// One JSON object, written field by field in the order given, for
// tarnik's --json: what production scripts read instead of the text.
#ifndef TARNIK_TARNIK_JSON_OBJECT_H
#define TARNIK_TARNIK_JSON_OBJECT_H

#include <string>
#include <vector>

class JsonObject {
 public:
  void add(const std::string& name, const std::string& value);
  void add(const std::string& name, const char* value) { add(name, std::string(value)); }
  void add(const std::string& name, long value);
  void add(const std::string& name, int value) { add(name, static_cast<long>(value)); }
  void add(const std::string& name, bool value);
  void add_null(const std::string& name);
  void add(const std::string& name, const std::vector<int>& values);
  void add(const std::string& name, const std::vector<JsonObject>& objects);
  void add(const std::string& name, const std::vector<std::string>& values);
  // A value that is JSON text already (another program's object, say).
  void add_json(const std::string& name, const std::string& json_text);

  // The object on one line, without a line end.
  std::string text() const { return "{" + fields_ + "}"; }

 private:
  void name(const std::string& field_name);
  std::string fields_;
};

// `text` as a JSON string, quotes included: control characters, quotes and
// backslashes escaped, any byte outside ASCII as \u00XX (a name from the
// command line need not be UTF-8).
std::string json_string(const std::string& text);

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
