#pragma once

// Checks on JSON text before it is parsed.

#include <cstddef>
#include <string_view>

namespace orbel::runtime_api {

// How deep arrays and objects nest in JSON text (brackets inside strings not
// counted), so a host's text can be refused before a parser recurses into it.
std::size_t jsonTextNesting(std::string_view text);

}  // namespace orbel::runtime_api
