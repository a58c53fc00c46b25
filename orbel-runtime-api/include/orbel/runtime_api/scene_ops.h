#pragma once

// The stateless operations on a scene's content (lights, cameras, render
// settings, materials, tags) as hosts call them: an operation by name with its
// positional arguments as a JSON array, the answer as JSON text. A refusal is a
// BoundaryError: "argument.invalid" for arguments of the wrong count or shape,
// else the core's own kind ("scene.unknown", "scene.range", "scene.input").

#include <string>
#include <string_view>
#include <vector>

namespace orbel::runtime_api {

std::string sceneCall(std::string_view op, std::string_view argsJson);

// The operations' names, in table order.
std::vector<std::string_view> sceneOperationNames();

}  // namespace orbel::runtime_api
