#include "json_object.h"

#include <cstdio>

#include "quoted_text.h"

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // Printable UTF-8 as it is; a control or a byte of no valid character
    // as the code point of its byte value.
    const std::size_t utf8 = byte >= 0x80 ? printable_utf8_length(text, i) : 0;
    if (utf8 > 0) {
      quoted.append(text, i, utf8);
      i += utf8 - 1;
    } else if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

void JsonObject::name(const std::string& field_name) {
  if (!fields_.empty())
    fields_ += ",";
  fields_ += json_string(field_name) + ":";
}

void JsonObject::add(const std::string& field_name, const std::string& value) {
  name(field_name);
  fields_ += json_string(value);
}

void JsonObject::add(const std::string& field_name, long value) {
  name(field_name);
  fields_ += std::to_string(value);
}

void JsonObject::add(const std::string& field_name, bool value) {
  name(field_name);
  fields_ += value ? "true" : "false";
}

void JsonObject::add_null(const std::string& field_name) {
  name(field_name);
  fields_ += "null";
}

void JsonObject::add(const std::string& field_name, const std::vector<int>& values) {
  name(field_name);
  fields_ += "[";
  for (std::size_t i = 0; i < values.size(); ++i)
    fields_ += (i == 0 ? "" : ",") + std::to_string(values[i]);
  fields_ += "]";
}

void JsonObject::add(const std::string& field_name, const std::vector<JsonObject>& objects) {
  name(field_name);
  fields_ += "[";
  for (std::size_t i = 0; i < objects.size(); ++i)
    fields_ += (i == 0 ? "" : ",") + objects[i].text();
  fields_ += "]";
}

void JsonObject::add(const std::string& field_name, const std::vector<std::string>& values) {
  name(field_name);
  fields_ += "[";
  for (std::size_t i = 0; i < values.size(); ++i)
    fields_ += (i == 0 ? "" : ",") + json_string(values[i]);
  fields_ += "]";
}

void JsonObject::add_json(const std::string& field_name, const std::string& json_text) {
  name(field_name);
  fields_ += json_text;
}

bool printable_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80)
      continue;
    const std::size_t utf8 = printable_utf8_length(text, i);
    if (utf8 == 0)
      return false;
    i += utf8 - 1;
  }
  return true;
}

std::string hex_bytes(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

void add_file_name(JsonObject& json, const std::string& field, const std::string& name) {
  if (printable_utf8(name)) {
    json.add(field, name);
    return;
  }
  json.add(field, escaped_text(name));
  json.add(field + "_hex", hex_bytes(name));
}
