#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "orbel/expr/ast.h"
#include "orbel/expr/error.h"
#include "orbel/expr/eval.h"
#include "orbel/expr/lint.h"
#include "orbel/expr/value.h"

// JSON forms of the expression records.
//
// Ast nodes (every node carries "offset"):
//   {"kind":"number","value":1.5}      {"kind":"string","value":"abc"}
//   {"kind":"bool","value":true}       {"kind":"identifier","name":"bindings.speed"}
//   {"kind":"unary","op":"-","operand":{…}}
//   {"kind":"binary","op":"+","left":{…},"right":{…}}
//   {"kind":"call","name":"sin","args":[{…}]}
// Values are plain JSON: a number, a bool, a string or an array of numbers.
// A context is an object from names to values; the reserved key "$seed" (a
// non-negative integer) is the generator seed that enables `rand`.
namespace orbel::expr {

// Decoding failures: bad shapes in a JSON argument, with a message naming where.
class JsonFormError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The Ast as compact JSON text. Written without recursion: an Ast may be
// arbitrarily deep along chains of binary operators.
std::string astToJsonText(const Ast& ast);
Ast astFromJson(const nlohmann::json& json);  // throws JsonFormError

// Non-finite numbers have no JSON form; they are written as null.
nlohmann::ordered_json toJson(const Value& value);
Value valueFromJson(const nlohmann::json& json);  // throws JsonFormError

nlohmann::ordered_json toJson(const ExprErrorPayload& error);
nlohmann::ordered_json toJson(const LintIssueDto& issue);
nlohmann::ordered_json toJson(const LintResultDto& result);

Context contextFromJson(const nlohmann::json& json);     // throws JsonFormError
LintScopeDto scopeFromJson(const nlohmann::json& json);  // throws JsonFormError

// Compact text that never throws on invalid UTF-8 (bad bytes become U+FFFD).
std::string dumpJson(const nlohmann::ordered_json& json);

}  // namespace orbel::expr
