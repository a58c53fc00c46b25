#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orbel::schema {

// A malformed JSON pointer (RFC 6901).
class PointerError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Splits a pointer into its unescaped reference tokens. "" is the whole
// document (no tokens). Throws PointerError for a pointer not starting with
// "/" or a "~" not followed by "0" or "1".
std::vector<std::string> parseJsonPointer(std::string_view pointer);

// Escapes tokens ("~" → "~0", "/" → "~1") and joins them into a pointer.
std::string formatJsonPointer(const std::vector<std::string>& tokens);
std::string escapePointerToken(std::string_view token);

// Whether text is a well-formed pointer.
bool isJsonPointer(std::string_view pointer) noexcept;

}  // namespace orbel::schema
