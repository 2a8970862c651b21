#include "json_object.h"

#include <cstdio>

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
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
