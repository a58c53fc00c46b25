// The expression engine on arbitrary text: parse, lint, bind and evaluate
// against a small context (with and without a seed), and the Ast's JSON form.
// Text that is itself JSON also goes through the JSON decoders, which may
// refuse only with JsonFormError.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "orbel/expr/expr.h"

using namespace orbel::expr;

namespace {

Context makeContext(bool seeded) {
  Context c;
  c.set("x", Value::number(0.25));
  c.set("y", Value::number(-3));
  c.set("bindings.speed", Value::number(12.5));
  c.set("audio.music.kick", Value::number(0.8));
  c.set("flag", Value::boolean(true));
  c.set("label", Value::string("hello"));
  c.set("mode", Value::string("spin"));
  c.set("points", Value::array({1, 2, 3}));
  if (seeded) c.setSeed(42);
  return c;
}

LintScopeDto makeScope(const Context& c) {
  LintScopeDto scope;
  scope.identifiers = c.names();
  scope.enums["mode"] = {"spin", "wobble"};
  scope.seeded = c.seed().has_value();
  return scope;
}

// Equal values, where a NaN matches a NaN (a formula may well compute one).
bool same(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber() && std::isnan(a.asNumber()) && std::isnan(b.asNumber())) return true;
  return a == b;
}

bool same(const Result<Value>& a, const Result<Value>& b) {
  if (a.ok() != b.ok()) return false;
  return a.ok() ? same(a.value(), b.value()) : a.error() == b.error();
}

std::string describe(const Result<Value>& r) {
  return r.ok() ? dumpJson(toJson(r.value())) : dumpJson(toJson(r.error()));
}

void checkResult(const Result<Value>& r) {
  if (!r.ok()) {
    ORBEL_FUZZ_CHECK(r.error().kind.rfind("eval.", 0) == 0, "evaluation error of kind %s", r.error().kind.c_str());
    ORBEL_FUZZ_CHECK(!r.error().offset.has_value(), "evaluation error carries a source offset");
  }
  const Result<Value> finite = requireFinite(r);
  if (r.ok() && r.value().isNumber() && !std::isfinite(r.value().asNumber()))
    ORBEL_FUZZ_CHECK(!finite.ok() && finite.error().kind == kind::kEvalNonFinite, "non-finite passed through");
  else
    ORBEL_FUZZ_CHECK(same(finite, r), "requireFinite changed %s", describe(r).c_str());
}

// Everything an Ast goes through, whichever way it was made.
void exercise(const Ast& ast, std::size_t sourceSize) {
  for (NodeId id = 0; id < ast.size(); ++id) {
    for (NodeId kid : ast.children(id)) ORBEL_FUZZ_CHECK(kid < id, "child %u of node %u is not older", kid, id);
    if (sourceSize) ORBEL_FUZZ_CHECK(ast.node(id).offset < sourceSize, "offset past the source");
  }
  (void)freeIdentifiers(ast);

  // Its JSON form reads back to the same tree.
  const std::string text = astToJsonText(ast);
  const Ast back = astFromJson(nlohmann::json::parse(text));
  ORBEL_FUZZ_CHECK(astToJsonText(back) == text, "Ast JSON does not round-trip: %s", text.c_str());

  for (bool seeded : {false, true}) {
    Context context = makeContext(seeded);
    const LintScopeDto scope = makeScope(context);
    (void)toJson(lint(ast, scope));

    const Result<Value> direct = evaluate(ast, context);
    checkResult(direct);
    (void)dumpJson(direct.ok() ? toJson(direct.value()) : toJson(direct.error()));

    // The tree read back from JSON means the same.
    const Result<Value> fromJson = evaluate(back, context);
    ORBEL_FUZZ_CHECK(same(direct, fromJson), "%s vs %s", describe(direct).c_str(), describe(fromJson).c_str());

    // A bound expression gives the same answer every time, and still does
    // once the context has grown slots it was not bound to.
    const BoundExpression bound = BoundExpression::bind(ast, context);
    ORBEL_FUZZ_CHECK(same(bound.evaluate(context), direct), "second evaluation differs");
    Context grown = context;
    grown.set("zz.extra", Value::number(7));
    ORBEL_FUZZ_CHECK(same(bound.evaluate(grown), direct), "evaluation in a grown context differs");
  }
}

void exerciseJson(std::string_view text) {
  if (!nlohmann::json::accept(text)) return;
  const nlohmann::json j = nlohmann::json::parse(text);
  try {
    exercise(astFromJson(j), 0);
  } catch (const JsonFormError&) {
  }
  try {
    const Context c = contextFromJson(j);
    for (std::size_t i = 0; i < c.size(); ++i) (void)dumpJson(toJson(c.at(i)));
  } catch (const JsonFormError&) {
  }
  try {
    (void)scopeFromJson(j);
  } catch (const JsonFormError&) {
  }
  try {
    const Value v = valueFromJson(j);
    // A value that came from JSON writes back to an equal value.
    ORBEL_FUZZ_CHECK(same(valueFromJson(nlohmann::json::parse(dumpJson(toJson(v)))), v), "value round trip");
  } catch (const JsonFormError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const Result<Ast> parsed = parse(source);
  if (!parsed.ok()) {
    const ExprErrorPayload& e = parsed.error();
    ORBEL_FUZZ_CHECK(e.kind.rfind("parse.", 0) == 0, "parse error of kind %s", e.kind.c_str());
    ORBEL_FUZZ_CHECK(e.offset.has_value() && *e.offset <= size, "parse error outside the source");
    const LintResultDto linted = lint(source, LintScopeDto{});
    ORBEL_FUZZ_CHECK(linted.issues.size() == 1 && linted.issues[0].kind == "parse", "lint of unparsable text");
    ORBEL_FUZZ_CHECK(!evaluateSource(source, makeContext(true)).ok(), "unparsable text evaluated");
  } else {
    exercise(parsed.value(), size);
    const Context context = makeContext(true);
    ORBEL_FUZZ_CHECK(same(evaluateSource(source, context), evaluate(parsed.value(), context)),
                     "evaluateSource differs from parse + evaluate");
  }
  exerciseJson(source);
  return 0;
}
