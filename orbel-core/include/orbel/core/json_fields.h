#pragma once

// Lenient reads of manifest records whose shape the manifest reader already
// checked: a member that is missing, or a record that is no object, reads as
// null (or an empty text) instead of throwing.

#include <string>

#include <nlohmann/json.hpp>

namespace orbel::core {

inline const nlohmann::ordered_json& fieldOf(const nlohmann::ordered_json& record, const char* key) {
  static const nlohmann::ordered_json null;
  if (!record.is_object()) return null;
  auto it = record.find(key);
  return it == record.end() ? null : *it;
}

inline std::string textOf(const nlohmann::ordered_json& record, const char* key) {
  const nlohmann::ordered_json& v = fieldOf(record, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A list member, or an empty list when it is missing or no list.
inline const nlohmann::ordered_json& listOf(const nlohmann::ordered_json& record, const char* key) {
  static const nlohmann::ordered_json empty = nlohmann::ordered_json::array();
  const nlohmann::ordered_json& v = fieldOf(record, key);
  return v.is_array() ? v : empty;
}

}  // namespace orbel::core
