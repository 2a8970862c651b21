// Reading back the one-line JSON objects tarnik writes (a tray's workers'
// results): the top-level fields, each as its JSON text, and the few kinds
// of value the tray looks at.
#ifndef TARNIK_TARNIK_JSON_READING_H
#define TARNIK_TARNIK_JSON_READING_H

#include <map>
#include <string>
#include <vector>

// The fields of the object in `text` (leading and trailing blanks allowed),
// each name with its value's JSON text; false when `text` is not one JSON
// object.
bool read_json_fields(const std::string& text, std::map<std::string, std::string>& fields);

// A JSON string's text; false when `json` is no string.
bool json_text(const std::string& json, std::string& text);

// A JSON number that is an integer; false otherwise.
bool json_integer(const std::string& json, long& value);

// An array of integers; false otherwise.
bool json_integers(const std::string& json, std::vector<long>& values);

#endif
