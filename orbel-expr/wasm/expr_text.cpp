/*
 * The text surface: each entry reads its JSON-text arguments, converts them to an Ast, a Context
 * or a scope, runs the engine and wraps the outcome in one JSON object. Argument text that is not
 * JSON, and any JsonFormError from the converters, become an argument-invalid error object. An
 * engine failure becomes a "failure" answer instead. Only JsonFormError is caught here; any other
 * exception reaches the caller.
 */
#include "expr_text.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "orbel/expr/expr.h"

namespace orbel::expr::text {

namespace {

using nlohmann::ordered_json;

std::string argumentError(const std::string& message) {
  return dumpJson(ordered_json{{"error", ordered_json{{"kind", kInvalidArgument}, {"message", message}}}});
}

// An empty argument stands for an empty object, so callers may leave out the
// context or scope.
std::optional<nlohmann::json> readArgument(std::string_view text, const char* what, std::string& fault) {
  // Text of only spaces, tabs, CR or LF, such as "" or " \n", counts as an empty object rather
  // than a JSON error.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return nlohmann::json::object();
  // Parsing with exceptions off yields a discarded value for malformed text instead of throwing,
  // so the fault can be returned as an answer.
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) {
    fault = argumentError(std::string(what) + " is not valid JSON");
    return std::nullopt;
  }
  return value;
}

std::string answer(const Result<Value>& result) {
  // A failed result goes under "failure" with its error payload, and a successful one under
  // "value".
  if (!result) return dumpJson(ordered_json{{"failure", toJson(result.error())}});
  return dumpJson(ordered_json{{"value", toJson(result.value())}});
}

}  // namespace

std::string parse(std::string_view source) {
  const Result<Ast> ast = expr::parse(source);
  if (!ast) return dumpJson(ordered_json{{"failure", toJson(ast.error())}});
  // The Ast's JSON text is spliced in as it stands rather than rebuilt as a JSON value.
  return "{\"ast\":" + astToJsonText(ast.value()) + "}";
}

std::string evaluate(std::string_view astJson, std::string_view contextJson) {
  std::string fault;
  // The Ast is read before the context, so when both are malformed only the Ast's fault is
  // reported.
  const auto astDoc = readArgument(astJson, "the Ast", fault);
  if (!astDoc) return fault;
  const auto contextDoc = readArgument(contextJson, "the context", fault);
  if (!contextDoc) return fault;
  try {
    const Ast ast = astFromJson(*astDoc);
    const Context context = contextFromJson(*contextDoc);
    // An evaluation that fails still comes back as an answer, not as an argument error.
    return answer(expr::evaluate(ast, context));
  } catch (const JsonFormError& e) {
    return argumentError(e.what());
  }
}

std::string evaluateSource(std::string_view source, std::string_view contextJson) {
  std::string fault;
  const auto contextDoc = readArgument(contextJson, "the context", fault);
  if (!contextDoc) return fault;
  try {
    const Context context = contextFromJson(*contextDoc);
    return answer(expr::evaluateSource(source, context));
  } catch (const JsonFormError& e) {
    return argumentError(e.what());
  }
}

std::string lint(std::string_view source, std::string_view scopeJson) {
  std::string fault;
  const auto scopeDoc = readArgument(scopeJson, "the scope", fault);
  if (!scopeDoc) return fault;
  try {
    // Issues are always an answer; only a scope that is not valid JSON or not of its form gives an
    // error object.
    return dumpJson(toJson(expr::lint(source, scopeFromJson(*scopeDoc))));
  } catch (const JsonFormError& e) {
    return argumentError(e.what());
  }
}

}  // namespace orbel::expr::text
