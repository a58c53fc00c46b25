// The standalone expression module the editor's formula fields load: the same
// four operations the runtime core uses, as JSON text (see expr_text.h).
#include <emscripten/bind.h>

#include <exception>
#include <string>

#include "expr_text.h"

namespace {

// Only allocation failure can get here; it still answers in the module's form.
std::string internal(const char* what) {
  return std::string(R"({"error":{"kind":"internal","message":")") + what + "\"}}";
}

std::string parse(const std::string& source) {
  try {
    return orbel::expr::text::parse(source);
  } catch (const std::exception&) {
    return internal("the expression could not be parsed");
  }
}
std::string evaluate(const std::string& ast, const std::string& context) {
  try {
    return orbel::expr::text::evaluate(ast, context);
  } catch (const std::exception&) {
    return internal("the expression could not be evaluated");
  }
}
std::string evaluateSource(const std::string& source, const std::string& context) {
  try {
    return orbel::expr::text::evaluateSource(source, context);
  } catch (const std::exception&) {
    return internal("the expression could not be evaluated");
  }
}
std::string lint(const std::string& source, const std::string& scope) {
  try {
    return orbel::expr::text::lint(source, scope);
  } catch (const std::exception&) {
    return internal("the expression could not be linted");
  }
}

}  // namespace

EMSCRIPTEN_BINDINGS(orbel_expr) {
  emscripten::function("parse", &parse);
  emscripten::function("evaluate", &evaluate);
  emscripten::function("evaluateSource", &evaluateSource);
  emscripten::function("lint", &lint);
}
