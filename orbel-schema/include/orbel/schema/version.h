#pragma once

#include <string_view>

namespace orbel::schema {

// The manifest format this build writes, and the structural version of its layout.
inline constexpr std::string_view FORMAT_VERSION = "0.72.0";
inline constexpr int STRUCTURAL_VERSION = 7;

}  // namespace orbel::schema
