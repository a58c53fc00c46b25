/*
 * Tests the text-expression calls, each of which takes and returns JSON text. parse gives an "ast"
 * tree or a "failure" with a kind and an offset. evaluate runs a parsed tree against a JSON
 * context of named values, and evaluateSource parses and evaluates in one step. lint checks source
 * against a scope of known identifiers and enum variants. Answers come in three shapes: "value"
 * for a result, "failure" for a problem in the expression itself, and "error" of kind
 * argument.invalid when an argument is not the JSON shape the call expects.
 */
#include "expr_text.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

using nlohmann::json;
namespace text = orbel::expr::text;

TEST(ExprText, ParseGivesTheTreeOrTheFailureWithItsOffset) {
  const json ok = json::parse(text::parse("1 + 2 * x"));
  ASSERT_TRUE(ok.contains("ast"));
  EXPECT_EQ(ok["ast"]["kind"], "binary");
  EXPECT_EQ(ok["ast"]["op"], "+");
  // The offset is x's index in the source: "1 + 2 * x" puts x at 8. Because * binds tighter than
  // +, x sits at right.right of the + node.
  EXPECT_EQ(ok["ast"]["right"]["right"], (json{{"kind", "identifier"}, {"name", "x"}, {"offset", 8}}));

  // Each case gives the source, the failure kind and the zero-based index where parsing stopped.
  // In "a = 1" parsing stops at index 2, the '=' the grammar does not take. In "1 2" it stops at
  // the second number.
  struct Case {
    const char* source;
    const char* kind;
    std::size_t offset;
  } cases[] = {
      {"a = 1", "parse.unexpected-char", 2},
      {"x ? 1 : 2", "parse.unexpected-char", 2},
      {"'abc", "parse.unterminated-string", 0},
      {"1 2", "parse.trailing-input", 2},
  };
  for (const auto& c : cases) {
    const json failed = json::parse(text::parse(c.source));
    ASSERT_TRUE(failed.contains("failure")) << c.source;
    EXPECT_EQ(failed["failure"]["kind"], c.kind) << c.source;
    EXPECT_EQ(failed["failure"]["offset"], c.offset) << c.source;
  }
  // Whitespace alone counts as an empty expression, not as trailing input, and comes with a fixed
  // message.
  const json blank = json::parse(text::parse("   "));
  EXPECT_EQ(blank["failure"]["kind"], "parse.empty");
  EXPECT_EQ(blank["failure"]["message"], "expression is empty");
}

TEST(ExprText, EvaluateAParsedTreeAgainstAContext) {
  // A dotted name such as bindings.speed is looked up as one whole key of the context, and pi
  // resolves with no context entry.
  const json parsed = json::parse(text::parse("bindings.speed * 2 + pi"));
  const std::string ast = parsed["ast"].dump();
  // 3 * 2 + pi. The second case shows that a negative bound value is used as given, not clamped.
  EXPECT_DOUBLE_EQ(json::parse(text::evaluate(ast, R"({"bindings.speed": 3})"))["value"].get<double>(),
                   6 + 3.141592653589793);
  EXPECT_DOUBLE_EQ(json::parse(text::evaluate(ast, R"({"bindings.speed": -1})"))["value"].get<double>(),
                   -2 + 3.141592653589793);
  // An empty context string gives a failure for the missing name, not an argument error.
  const json missing = json::parse(text::evaluate(ast, ""));
  EXPECT_EQ(missing["failure"]["kind"], "eval.unknown-identifier");
  EXPECT_EQ(missing["failure"]["name"], "bindings.speed");
}

TEST(ExprText, EvaluateSourceValuesAndFailures) {
  // The result of mod takes the divisor's sign, so -1 mod 3 gives 2 rather than -1. Numbers come
  // back as doubles.
  EXPECT_EQ(json::parse(text::evaluateSource("mod(-1, 3)", "{}")), (json{{"value", 2.0}}));
  // Only the chosen branch of if is evaluated, so sqrt(-1) in the branch not taken raises no
  // domain failure.
  EXPECT_EQ(json::parse(text::evaluateSource("if(true, 1, sqrt(-1))", "{}")), (json{{"value", 1.0}}));
  // == on strings gives a boolean, and an array in the context comes back as an array of doubles.
  EXPECT_EQ(json::parse(text::evaluateSource("b.mode == 'fast'", R"({"b.mode": "fast"})")), (json{{"value", true}}));
  EXPECT_EQ(json::parse(text::evaluateSource("tint", R"({"tint": [1, 0.5, 0]})")),
            (json{{"value", {1.0, 0.5, 0.0}}}));
  // A domain failure carries the function's name next to its kind and message.
  EXPECT_EQ(json::parse(text::evaluateSource("mod(5, 0)", "{}"))["failure"],
            (json{{"kind", "eval.domain-error"}, {"message", "mod: the divisor is zero"}, {"name", "mod"}}));
  // Names are case-sensitive: PI is unknown, and the failure suggests the close match pi.
  const json unknown = json::parse(text::evaluateSource("PI * 2", "{}"));
  EXPECT_EQ(unknown["failure"]["kind"], "eval.unknown-identifier");
  EXPECT_EQ(unknown["failure"]["suggestion"], "pi");
  // rand needs a generator seed, which the context carries as "$seed".
  EXPECT_EQ(json::parse(text::evaluateSource("rand(1)", "{}"))["failure"]["kind"], "eval.unknown-function");
  // With a seed in the context, the result lies in [0, 1).
  const json seeded = json::parse(text::evaluateSource("rand(1)", R"({"$seed": 7})"));
  ASSERT_TRUE(seeded.contains("value"));
  EXPECT_GE(seeded["value"].get<double>(), 0.0);
  EXPECT_LT(seeded["value"].get<double>(), 1.0);
}

// The scope lists the known identifiers and, for each enum identifier, its allowed string
// variants. lint answers with an "issues" array that is empty when nothing is wrong.
TEST(ExprText, LintReportsIssuesWithSuggestions) {
  const std::string scope = R"({"identifiers": ["bindings.phase", "bindings.name"],
                                "enums": {"bindings.phase": ["idle", "work", "rest"]}})";
  // 'wrok' is not a variant of bindings.phase. The suggestion is the nearest listed variant, and
  // the message lists every variant in order.
  const json variant = json::parse(text::lint("bindings.phase == 'wrok'", scope));
  ASSERT_EQ(variant["issues"].size(), 1u);
  EXPECT_EQ(variant["issues"][0]["kind"], "unknown-variant");
  EXPECT_EQ(variant["issues"][0]["suggestion"], "work");
  EXPECT_EQ(variant["issues"][0]["message"], "unknown variant wrok of bindings.phase (variants: idle, work, rest)");

  // A parse failure comes back as a single issue of kind parse, not as a failure object.
  const json parseIssue = json::parse(text::lint("1 +", scope));
  ASSERT_EQ(parseIssue["issues"].size(), 1u);
  EXPECT_EQ(parseIssue["issues"][0]["kind"], "parse");

  EXPECT_EQ(json::parse(text::lint("bindings.phase == 'idle'", scope)), (json{{"issues", json::array()}}));
  // An unknown identifier gets the closest declared name as its suggestion.
  const json unknown = json::parse(text::lint("bindings.nme", scope));
  ASSERT_EQ(unknown["issues"].size(), 1u);
  EXPECT_EQ(unknown["issues"][0]["suggestion"], "bindings.name");
}

TEST(ExprText, ArgumentsOfAnotherShapeAreErrorsNotFailures) {
  // Each call has one argument of the wrong shape: malformed tree JSON, an unknown node kind, a
  // context that is an array, a context value that is an object, a negative seed, identifiers
  // given as a string, and a scope that is not JSON.
  const std::string answers[] = {
      text::evaluate("{not json", "{}"),
      text::evaluate(R"({"kind": "nonsense"})", "{}"),
      text::evaluate(json::parse(text::parse("1"))["ast"].dump(), "[1, 2]"),
      text::evaluateSource("x", R"({"x": {"nested": true}})"),
      text::evaluateSource("rand(1)", R"({"$seed": -3})"),
      text::lint("x", R"({"identifiers": "x"})"),
      text::lint("x", "nope"),
  };
  for (const auto& answer : answers) {
    const json j = json::parse(answer);
    ASSERT_TRUE(j.contains("error")) << answer;
    EXPECT_EQ(j["error"]["kind"], "argument.invalid") << answer;
    // Every error here also carries a non-empty message.
    EXPECT_FALSE(j["error"]["message"].get<std::string>().empty());
  }
}
