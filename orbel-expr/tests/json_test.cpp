/*
 * Checks the JSON layer: AST text and its round trip, refusal of malformed trees with the JSON
 * path of the bad node, the JSON of values, error payloads and lint results, and decoding of
 * contexts and lint scopes. Decoders signal bad input by throwing JsonFormError, and each case
 * compares its exact message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orbel/expr/json.h"

using namespace orbel::expr;
using nlohmann::json;

// Parses, writes the tree as text, reads it back and writes it again. Equal text shows nothing is
// lost, including dotted names, exponents and an empty argument list.
TEST(Json, AstRoundTripsThroughJson) {
  for (const char* source : {"1 + 2 * 3", "-(a.b) || !c && d != 'x y'", "remap(x, 0, 1, -2.5e3, 1e-2)", "f()",
                             "lerp(a, b, 0.5) >= 0.25"}) {
    auto ast = parse(source);
    ASSERT_TRUE(ast.ok()) << source;
    std::string text = astToJsonText(ast.value());
    Ast back = astFromJson(json::parse(text));
    EXPECT_EQ(astToJsonText(back), text) << source;
  }
}

TEST(Json, AstTextEscapesStringsAndReplacesBadBytes) {
  auto ast = parse("'a\"b\\c\n\xFF'");
  ASSERT_TRUE(ast.ok());
  // Quote, backslash and newline are escaped, and the byte 0xFF, not valid UTF-8, is written as
  // U+FFFD.
  EXPECT_EQ(astToJsonText(ast.value()), R"({"kind":"string","value":"a\"b\\c\n)" "\xEF\xBF\xBD" R"(","offset":0})");
}

TEST(Json, MalformedAstIsRefusedWithItsPath) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The path is / for the root and /args/1 for a call's second argument. An unknown operator is
  // reported even though its operands are empty objects, so the operator is checked before the
  // operands.
  const Case cases[] = {
      {R"([])", "ast: node at /: a node is an object"},
      {R"({"value":1})", "ast: node at /: missing field `kind`"},
      {R"({"kind":"frob"})",
       "ast: node at /: unknown kind `frob`, expected one of number, string, bool, identifier, unary, binary, call"},
      {R"({"kind":"number","value":"1"})", "ast: node at /: `value` of a number node is a number"},
      {R"({"kind":"binary","op":"%","left":{},"right":{}})", "ast: node at /: unknown binary operator `%`"},
      {R"({"kind":"binary","op":"+","left":{"kind":"number","value":1}})", "ast: node at /: missing field `right`"},
      {R"({"kind":"call","name":"f","args":[{"kind":"bool","value":true},{"kind":"unary","op":"-"}]})",
       "ast: node at /args/1: missing field `operand`"},
      {R"({"kind":"identifier","name":"x","offset":-1})",
       "ast: node at /: `offset` is a byte offset (an unsigned integer)"},
  };
  for (const auto& c : cases) {
    try {
      (void)astFromJson(json::parse(c.text));
      // Reached only when nothing is thrown. Any exception other than JsonFormError escapes and
      // fails the test.
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const JsonFormError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

TEST(Json, ValuesErrorsAndLintResults) {
  EXPECT_EQ(dumpJson(toJson(Value::number(1.5))), "1.5");
  // JSON has no infinity, so a non-finite number is written as null. Array elements keep a decimal
  // point.
  EXPECT_EQ(dumpJson(toJson(Value::number(INFINITY))), "null");
  EXPECT_EQ(dumpJson(toJson(Value::boolean(false))), "false");
  EXPECT_EQ(dumpJson(toJson(Value::string("hé"))), "\"hé\"");
  EXPECT_EQ(dumpJson(toJson(Value::array({1, 0.5}))), "[1.0,0.5]");

  // The fields are kind, message, offset, suggestion and name, and empty optionals are left out of
  // the JSON.
  ExprErrorPayload full{"eval.unknown-identifier", "unknown identifier PI", std::nullopt, "pi", "PI"};
  EXPECT_EQ(dumpJson(toJson(full)),
            R"({"kind":"eval.unknown-identifier","message":"unknown identifier PI","suggestion":"pi","name":"PI"})");
  ExprErrorPayload parseErr{"parse.empty", "expression is empty", 0, std::nullopt, std::nullopt};
  EXPECT_EQ(dumpJson(toJson(parseErr)), R"({"kind":"parse.empty","message":"expression is empty","offset":0})");

  LintResultDto result{{{"unknown-identifier", "unknown identifier x", 3, std::nullopt}}};
  EXPECT_EQ(dumpJson(toJson(result)),
            R"({"issues":[{"kind":"unknown-identifier","message":"unknown identifier x","offset":3}]})");
  // An empty result still writes an issues array.
  EXPECT_EQ(dumpJson(toJson(LintResultDto{})), R"({"issues":[]})");
}

TEST(Json, ContextAndScopeDecoding) {
  Context ctx = contextFromJson(json::parse(
      R"({"bindings.speed":2,"bindings.on":true,"bindings.mode":"fast","bindings.tint":[1,0,0],"$seed":42})"));
  // $seed sets the seed and is not a binding, so five keys give four names.
  EXPECT_EQ(ctx.size(), 4u);
  EXPECT_EQ(*ctx.find("bindings.speed"), Value::number(2));
  EXPECT_EQ(*ctx.find("bindings.tint"), Value::array({1, 0, 0}));
  EXPECT_EQ(ctx.seed(), 42u);

  LintScopeDto scope =
      scopeFromJson(json::parse(R"({"identifiers":["bindings.a"],"enums":{"bindings.a":["x","y"]},"seeded":true})"));
  EXPECT_EQ(scope.identifiers, std::vector<std::string>{"bindings.a"});
  EXPECT_EQ(scope.enums.at("bindings.a"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(scope.seeded);

  // Null, mixed arrays, and negative or fractional seeds are refused, each message naming the
  // offending key.
  const std::pair<std::string, std::string> badContexts[] = {
      {R"([1])", "context: expected an object of names and values, got array"},
      {R"({"a":null})", "context: `a`: a value is a number, a bool, a string or an array of numbers, got null"},
      {R"({"a":[1,"x"]})", "context: `a`: an array value holds numbers only, got string"},
      {R"({"$seed":-1})", "context: `$seed` is a non-negative integer, got -1"},
      {R"({"$seed":1.5})", "context: `$seed` is a non-negative integer, got 1.5"},
  };
  for (const auto& [text, message] : badContexts) {
    try {
      (void)contextFromJson(json::parse(text));
      ADD_FAILURE() << text;
    } catch (const JsonFormError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // Unknown fields are refused, so a misspelled key is caught rather than ignored.
  const std::pair<std::string, std::string> badScopes[] = {
      {R"({"identifier":[]})", "scope: unknown field `identifier`, expected one of identifiers, enums, seeded"},
      {R"({"identifiers":[1]})", "scope: `identifiers` holds strings only"},
      {R"({"enums":{"a":"x"}})", "scope: `enums`: `a` is a list of variants"},
      {R"({"seeded":1})", "scope: `seeded` is true or false"},
  };
  for (const auto& [text, message] : badScopes) {
    try {
      (void)scopeFromJson(json::parse(text));
      ADD_FAILURE() << text;
    } catch (const JsonFormError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}
