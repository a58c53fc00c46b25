#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orbel::schema {

// The manifest format this build writes, and the structural version of its layout.
inline constexpr std::string_view FORMAT_VERSION = "0.72.0";
inline constexpr int STRUCTURAL_VERSION = 7;

// A format version: three whole numbers, major.minor.patch.
struct FormatVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  friend constexpr bool operator==(const FormatVersion&, const FormatVersion&) = default;
  friend constexpr auto operator<=>(const FormatVersion&, const FormatVersion&) = default;
};

// Parses "M.m.p" (digits only, each fitting 64 bits); anything else is nullopt.
std::optional<FormatVersion> parseFormatVersion(std::string_view text) noexcept;

// Whether `version` is newer than this build's FORMAT_VERSION. A version
// that does not parse is never newer.
bool isNewerFormat(std::string_view version) noexcept;

// Whether `version` is older than `threshold` for the migrations. A version
// that does not parse counts as older than every threshold.
bool isOlderThan(std::string_view version, const FormatVersion& threshold) noexcept;

}  // namespace orbel::schema
