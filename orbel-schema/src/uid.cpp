/*
 * Syntax checks for minted identifiers: hyphenated UUID text in either letter case, its
 * lowercase-only form, and 26-character upper-case ULIDs. mintedUidProblem turns a failure of both
 * minted forms into a message.
 */
#include "orbel/schema/uid.h"

namespace orbel::schema {
namespace {
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Hyphens separate the 8-4-4-4-12 hex groups.
bool isHyphenAt(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }
}  // namespace

bool isHyphenatedUuid(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHyphenAt(i) ? text[i] != '-' : !isHex(text[i])) return false;
  }
  return true;
}

bool isLowercaseUuid(std::string_view text) noexcept {
  if (!isHyphenatedUuid(text)) return false;
  for (char c : text)
    if (c >= 'A' && c <= 'F') return false;
  return true;
}

bool isCanonicalUlid(std::string_view text) noexcept {
  if (text.size() != 26) return false;
  // The first character carries only 3 bits of a 128-bit value.
  if (text[0] < '0' || text[0] > '7') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    // Crockford base32 leaves out I, L, O and U, and lowercase letters are rejected here.
    const bool letter = c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U';
    if (!digit && !letter) return false;
  }
  return true;
}

// The UUID form is accepted here in either case.
bool isMintedUid(std::string_view text) noexcept { return isHyphenatedUuid(text) || isCanonicalUlid(text); }

std::optional<std::string> mintedUidProblem(std::string_view text) {
  if (isMintedUid(text)) return std::nullopt;
  return std::string(kMintedUidMessage);
}

}  // namespace orbel::schema
