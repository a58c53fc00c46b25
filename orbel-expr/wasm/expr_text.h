#pragma once

// The expression engine's text surface, shared by the standalone `orbel-expr`
// module and the runtime module: JSON text in, JSON text out, never a throw.
//
// Every answer is one JSON object:
//   parse          {"ast": {...}}        or {"failure": <error payload>}
//   evaluate       {"value": v}          or {"failure": <error payload>}
//   evaluateSource {"value": v}          or {"failure": <error payload>}
//   lint           {"issues": [...]}
// A parse or evaluation that fails is an answer, not an error. Only an
// argument of the wrong shape (an Ast, context or scope that is not valid JSON
// or not of its form) gives {"error": {"kind": "argument.invalid", "message"}},
// which hosts raise as an error. A number that is not finite is written null.

#include <string>
#include <string_view>

namespace orbel::expr::text {

inline constexpr std::string_view kInvalidArgument = "argument.invalid";

std::string parse(std::string_view source);
std::string evaluate(std::string_view astJson, std::string_view contextJson);
std::string evaluateSource(std::string_view source, std::string_view contextJson);
std::string lint(std::string_view source, std::string_view scopeJson);

}  // namespace orbel::expr::text
