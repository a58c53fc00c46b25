/*
 * Decodes UTF-8 into code points, and tests whether two code-point sequences are one edit or one
 * neighbour swap apart. The two comparisons work on codePoints output, so a multibyte character
 * counts as one unit.
 */
#include "text.h"

#include <cstddef>

namespace orbel::expr::detail {

std::vector<std::uint32_t> codePoints(std::string_view text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte's high bits. A continuation byte or 0xF8 to 0xFF gives
    // 0, and a sequence that runs past the end is invalid too.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool valid = len != 0 && i + len <= text.size();
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; valid && k < len; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {
      // Keep bad bytes distinct from every real code point.
      out.push_back(0x110000u + b);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool oneEditApart(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  const auto& s = a.size() <= b.size() ? a : b;  // shorter
  const auto& l = a.size() <= b.size() ? b : a;  // longer
  // A length gap over one needs two or more edits.
  if (l.size() - s.size() > 1) return false;
  std::size_t i = 0;
  while (i < s.size() && s[i] == l[i]) ++i;
  if (s.size() == l.size()) {
    if (i == s.size()) return false;  // equal
    for (std::size_t k = i + 1; k < s.size(); ++k)
      if (s[k] != l[k]) return false;
    return true;
  }
  // When the lengths differ by one, s past the shared prefix must match l with one element
  // skipped. For example, e against ee passes.
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] != l[k + 1]) return false;
  return true;
}

bool oneSwapApart(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return false;
  std::size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (i + 1 >= a.size()) return false;
  // Swapping two equal neighbours changes nothing, so that case is refused.
  if (a[i] != b[i + 1] || a[i + 1] != b[i] || a[i] == a[i + 1]) return false;
  for (std::size_t k = i + 2; k < a.size(); ++k)
    if (a[k] != b[k]) return false;
  return true;
}

}  // namespace orbel::expr::detail
