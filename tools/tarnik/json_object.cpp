#include "json_object.h"

#include <cmath>

#include "quoted_text.h"

std::string json_text(const std::string& text) {
  std::string utf8;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      utf8 += text[i];
      continue;
    }
    const std::size_t length = printable_utf8_length(text, i);
    if (length > 0) {
      utf8.append(text, i, length);
      i += length - 1;
      continue;
    }
    utf8 += static_cast<char>(0xC0 | byte >> 6);
    utf8 += static_cast<char>(0x80 | (byte & 0x3F));
  }
  return utf8;
}

void JsonObject::add(const std::string& name, const std::string& value) {
  value_[json_text(name)] = json_text(value);
}

void JsonObject::add(const std::string& name, long value) {
  value_[json_text(name)] = value;
}

void JsonObject::add(const std::string& name, double value) {
  // Milliseconds are as far as a time here means anything.
  value_[json_text(name)] = std::round(value * 1000) / 1000;
}

void JsonObject::add(const std::string& name, bool value) {
  value_[json_text(name)] = value;
}

void JsonObject::add_null(const std::string& name) {
  value_[json_text(name)] = nullptr;
}

void JsonObject::add(const std::string& name, const std::vector<int>& values) {
  value_[json_text(name)] = values;
}

void JsonObject::add(const std::string& name, const std::vector<JsonObject>& objects) {
  OrderedJson array = OrderedJson::array();
  for (const JsonObject& object : objects)
    array.push_back(object.value());
  value_[json_text(name)] = std::move(array);
}

void JsonObject::add(const std::string& name, const std::vector<std::string>& values) {
  OrderedJson array = OrderedJson::array();
  for (const std::string& value : values)
    array.push_back(json_text(value));
  value_[json_text(name)] = std::move(array);
}

void JsonObject::add(const std::string& name, const OrderedJson& value) {
  value_[json_text(name)] = value;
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

// The hex field keeps the exact bytes where the escaped name can't: bytes 61 e9 give "61e9".
void add_file_name(JsonObject& json, const std::string& field, const std::string& name) {
  if (printable_utf8(name)) {
    json.add(field, name);
    return;
  }
  json.add(field, escaped_text(name));
  json.add(field + "_hex", hex_bytes(name));
}
