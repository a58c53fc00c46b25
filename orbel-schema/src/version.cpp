/*
 * Parses dotted version strings of exactly three decimal parts and compares them with the build's
 * FORMAT_VERSION. Only digits and two dots are accepted, and each part needs at least one digit,
 * so "", "1..2" and "0.72.0-beta" all yield nullopt. The two predicates build on the parser.
 */
#include "orbel/schema/version.h"

#include <limits>

namespace orbel::schema {

std::optional<FormatVersion> parseFormatVersion(std::string_view text) noexcept {
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t part = 0;
  bool haveDigit = false;
  for (char c : text) {
    if (c == '.') {
      if (!haveDigit || part == 2) return std::nullopt;
      ++part;
      haveDigit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // The check runs before multiplying: parts*10+d fits in 64 bits only if parts <= (max-d)/10.
    if (parts[part] > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    parts[part] = parts[part] * 10 + d;
    haveDigit = true;
  }
  if (part != 2 || !haveDigit) return std::nullopt;
  return FormatVersion{parts[0], parts[1], parts[2]};
}

bool isNewerFormat(std::string_view version) noexcept {
  const auto v = parseFormatVersion(version);
  const auto current = parseFormatVersion(FORMAT_VERSION);
  // A stamp that fails to parse is never newer.
  return v && current && *v > *current;
}

bool isOlderThan(std::string_view version, const FormatVersion& threshold) noexcept {
  const auto v = parseFormatVersion(version);
  // A stamp that fails to parse counts as older.
  return !v || *v < threshold;
}

}  // namespace orbel::schema
