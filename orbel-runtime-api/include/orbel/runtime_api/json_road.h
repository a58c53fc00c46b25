#pragma once

// The road by name as JSON hosts take it: an operation's arguments as JSON
// text in, its result as compact JSON text out. The command line's session
// and the WebAssembly module answer through it, so both print the same bytes;
// it is also their hot path (a host calls `tickWithDiagnostics` this way every
// frame), hence a writer and an argument reader of its own.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orbel::runtime_api {

class RuntimeHandle;

// Byte for byte `value.dump(-1, ' ', false, error_handler_t::replace)`,
// appended to `out`: invalid UTF-8 in strings becomes U+FFFD, non-finite
// numbers null.
void appendCompactJson(std::string& out, const nlohmann::ordered_json& value);
std::string compactJson(const nlohmann::ordered_json& value);

// Parses the JSON text of an operation's arguments as nlohmann's parser
// would (the same values, the same refusals); the few shapes hosts send most
// ("[]", "[<whole number>]", "[true]") are read without the general parser.
// Throws nlohmann::json::exception for text that is not JSON.
nlohmann::ordered_json parseArgumentsText(std::string_view text);

// `handle.call(op, args)` with the arguments as JSON text, answered as
// compact JSON text. Arguments that are not JSON text are refused with
// RuntimeError `argument.invalid` ("the arguments of <op> are not JSON text").
std::string callJsonText(RuntimeHandle& handle, std::string_view op, std::string_view argsJson);

}  // namespace orbel::runtime_api
