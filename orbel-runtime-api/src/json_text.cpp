/*
 * Measures the deepest nesting of brackets and braces in JSON text in one pass, ignoring any
 * inside strings and after a backslash; a stray closer never takes the depth below zero, so "]]["
 * gives 1.
 */
#include "orbel/runtime_api/json_text.h"

namespace orbel::runtime_api {

std::size_t jsonTextNesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace orbel::runtime_api
