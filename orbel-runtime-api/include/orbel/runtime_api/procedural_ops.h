#pragma once

// The stateless procedural-geometry operations as hosts call them: an
// operation by name with its positional arguments as a JSON array. Answers
// are JSON plus, for a built datablock, its blob. Refusals are BoundaryError
// with kind "procedural.failed" / "text.failed" (the recipe) or
// "argument.invalid" (the arguments' count or shape).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/runtime_api/schema_ops.h"

namespace orbel::runtime_api {

// For the WebAssembly module: argsJson is the JSON text of the argument list.
JsonWithFiles proceduralCall(std::string_view op, std::string_view argsJson);

// For JSON-only hosts (the command line's session): the blobs travel inside
// the answer as {"files": [{"name", "base64"}]}. nullopt when `op` is not a
// procedural operation.
std::optional<nlohmann::ordered_json> proceduralCallJson(std::string_view op, const nlohmann::ordered_json& args);

// The operations' names, in table order.
std::vector<std::string_view> proceduralOperationNames();

// Standard base64 with padding.
std::string base64Of(const std::uint8_t* data, std::size_t size);

}  // namespace orbel::runtime_api
