/*
 * Parses JSON pointers into unescaped tokens and formats tokens back into pointers. Parsing undoes
 * ~0 and ~1, escapePointerToken applies them, and formatJsonPointer joins escaped tokens with
 * leading slashes. isJsonPointer reports whether parseJsonPointer accepts the text.
 */
#include "orbel/schema/pointer.h"

namespace orbel::schema {

std::vector<std::string> parseJsonPointer(std::string_view pointer) {
  std::vector<std::string> tokens;
  // The empty pointer names the whole document and has no tokens.
  if (pointer.empty()) return tokens;
  if (pointer.front() != '/')
    throw PointerError("JSON pointer must be empty or start with '/'");
  std::string token;
  // The loop runs one step past the end to flush the last token; "/" gives [""] and "/a/" gives
  // ["a", ""].
  for (std::size_t i = 1; i <= pointer.size(); ++i) {
    if (i == pointer.size() || pointer[i] == '/') {
      tokens.push_back(std::move(token));
      token.clear();
      continue;
    }
    const char c = pointer[i];
    if (c != '~') {
      token.push_back(c);
      continue;
    }
    if (i + 1 >= pointer.size())
      throw PointerError("invalid escape after '~': expected '0' or '1', got end of pointer");
    const char next = pointer[++i];
    if (next == '0') {
      token.push_back('~');
    } else if (next == '1') {
      token.push_back('/');
    } else {
      // Name the whole UTF-8 character, not just its first byte.
      std::size_t len = 1;
      const auto lead = static_cast<unsigned char>(next);
      // The lead byte sets how many bytes the message quotes; substr clamps when fewer remain.
      if (lead >= 0xF0) len = 4;
      else if (lead >= 0xE0) len = 3;
      else if (lead >= 0xC0) len = 2;
      throw PointerError("invalid escape after '~': expected '0' or '1', got " +
                         std::string(pointer.substr(i, len)));
    }
  }
  return tokens;
}

std::string escapePointerToken(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (char c : token) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out.push_back(c);
  }
  return out;
}

// No tokens gives the empty pointer; [""] gives "/".
std::string formatJsonPointer(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    out.push_back('/');
    out += escapePointerToken(t);
  }
  return out;
}

bool isJsonPointer(std::string_view pointer) noexcept {
  try {
    (void)parseJsonPointer(pointer);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace orbel::schema
