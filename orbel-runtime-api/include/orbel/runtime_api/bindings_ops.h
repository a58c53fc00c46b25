#pragma once

// The stateless operations of the property catalogue, the bindings graph and
// audio input, as hosts call them: an operation by name with its positional
// arguments as a JSON array, the answer as JSON text. Manifests come as JSON
// text or as the record itself. A refusal is a BoundaryError with kind
// "argument.invalid" for arguments of the wrong count or shape, else the
// operation's own kind ("bindings.manifest", "bindings.migrate", "audio.input").

#include <string>
#include <string_view>
#include <vector>

namespace orbel::runtime_api {

std::string bindingsCall(std::string_view op, std::string_view argsJson);

// The operations' names, in table order.
std::vector<std::string_view> bindingsOperationNamesStateless();

}  // namespace orbel::runtime_api
