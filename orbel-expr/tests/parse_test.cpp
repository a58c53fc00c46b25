/*
 * Checks the parser: tree shapes and byte offsets compared through JSON text, the operator
 * precedence ladder, and each parse error's kind, message and offset. It also covers the nesting
 * limit, very long binary chains, and free identifiers. nested builds the deeply nested sources
 * for the depth cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "orbel/expr/ast.h"
#include "orbel/expr/json.h"

using namespace orbel::expr;

namespace {

// Builds n copies of open, then inner, then n copies of close. For example, nested("(", 2, "1",
// ")") is ((1)), and close is empty for prefix operators.
std::string nested(const std::string& open, int n, const std::string& inner, const std::string& close) {
  std::string s;
  for (int i = 0; i < n; ++i) s += open;
  s += inner;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

}  // namespace

TEST(Parse, ShapesFollowPrecedenceAndLeftAssociativity) {
  struct Case {
    std::string source;
    std::string json;
  };
  // A binary node takes the offset where its left operand starts, parenthesis included, so the *
  // in (1 + 2) * x sits at 0 and the inner + at 1. Numbers are written with a decimal point, and
  // dotted names are one identifier. The five leading whitespace bytes put 2.5e-1 at offset 5.
  const Case cases[] = {
      {"1 + 2 * 3",
       R"({"kind":"binary","op":"+","offset":0,"left":{"kind":"number","value":1.0,"offset":0},)"
       R"("right":{"kind":"binary","op":"*","offset":4,"left":{"kind":"number","value":2.0,"offset":4},)"
       R"("right":{"kind":"number","value":3.0,"offset":8}}})"},
      {"a - b - c",
       R"({"kind":"binary","op":"-","offset":0,"left":{"kind":"binary","op":"-","offset":0,)"
       R"("left":{"kind":"identifier","name":"a","offset":0},"right":{"kind":"identifier","name":"b","offset":4}},)"
       R"("right":{"kind":"identifier","name":"c","offset":8}})"},
      {"(1 + 2) * x",
       R"({"kind":"binary","op":"*","offset":0,"left":{"kind":"binary","op":"+","offset":1,)"
       R"("left":{"kind":"number","value":1.0,"offset":1},"right":{"kind":"number","value":2.0,"offset":5}},)"
       R"("right":{"kind":"identifier","name":"x","offset":10}})"},
      {"!!b", R"({"kind":"unary","op":"!","offset":0,"operand":{"kind":"unary","op":"!","offset":1,)"
              R"("operand":{"kind":"identifier","name":"b","offset":2}}})"},
      {"f()", R"({"kind":"call","name":"f","offset":0,"args":[]})"},
      {"clamp(audio.music.kick, 'a b', true)",
       R"({"kind":"call","name":"clamp","offset":0,"args":[{"kind":"identifier","name":"audio.music.kick",)"
       R"("offset":6},{"kind":"string","value":"a b","offset":24},{"kind":"bool","value":true,"offset":31}]})"},
      {" \t\n\f\r2.5e-1", R"({"kind":"number","value":0.25,"offset":5})"},
      {"1e3", R"({"kind":"number","value":1000.0,"offset":0})"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.source);
    ASSERT_TRUE(r.ok()) << c.source << ": " << r.error().message;
    EXPECT_EQ(astToJsonText(r.value()), c.json) << c.source;
  }
}

TEST(Parse, OperatorLevelsFromLowestToHighest) {
  // Each source must group as the fully parenthesised form beside it.
  const std::pair<std::string, std::string> cases[] = {
      {"a || b && c", "a || (b && c)"},
      {"a && b == c", "a && (b == c)"},
      {"a == b < c", "a == (b < c)"},
      {"a < b + c", "a < (b + c)"},
      {"a + b / c", "a + (b / c)"},
      {"-a * b", "(-a) * b"},
      {"a == b == c", "(a == b) == c"},
      {"1 < 2 == true", "(1 < 2) == true"},
      {"a != b >= c <= d > e", "a != (((b >= c) <= d) > e)"},
  };
  for (const auto& [source, grouped] : cases) {
    auto a = parse(source);
    auto b = parse(grouped);
    ASSERT_TRUE(a.ok() && b.ok()) << source;
    // Offsets differ between the two spellings; compare the shapes only.
    auto strip = [](std::string s) {
      std::string out;
      for (std::size_t i = 0; i < s.size();) {
        std::size_t at = s.find(",\"offset\":", i);
        if (at == std::string::npos) {
          out += s.substr(i);
          break;
        }
        out += s.substr(i, at - i);
        i = at + 10;
        while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      return out;
    };
    EXPECT_EQ(strip(astToJsonText(a.value())), strip(astToJsonText(b.value()))) << source;
  }
}

TEST(Parse, ErrorsCarryKindMessageAndOffset) {
  struct Case {
    std::string source;
    std::string kind;
    std::string message;
    std::size_t offset;
  };
  // Offsets count bytes, so π starts at 4 in 2 * π. A printable character is quoted as itself, a
  // control character by its code point, and an invalid byte as byte 0xFF; double quotes do not
  // open strings. At end of input the offset is the source length and the message names what was
  // expected, and a trailing token is described with its kind.
  const Case cases[] = {
      {"", "parse.empty", "expression is empty", 0},
      {" \t\n ", "parse.empty", "expression is empty", 0},
      {"a = 1", "parse.unexpected-char", "unexpected character = at offset 2", 2},
      {"x ? 1 : 2", "parse.unexpected-char", "unexpected character ? at offset 2", 2},
      {"5 % 2", "parse.unexpected-char", "unexpected character % at offset 2", 2},
      {"a & b", "parse.unexpected-char", "unexpected character & at offset 2", 2},
      {"a | b", "parse.unexpected-char", "unexpected character | at offset 2", 2},
      {"\"s\"", "parse.unexpected-char", "unexpected character \" at offset 0", 0},
      {"2 * \xCF\x80", "parse.unexpected-char", "unexpected character \xCF\x80 at offset 4", 4},
      {"1 + \x01", "parse.unexpected-char", "unexpected character U+0001 at offset 4", 4},
      {"1 + \xFF", "parse.unexpected-char", "unexpected character byte 0xFF at offset 4", 4},
      {"1e999", "parse.invalid-number", "invalid number literal 1e999 at offset 0", 0},
      {"2 + 1.", "parse.invalid-number", "invalid number literal 1. at offset 4", 4},
      {"1e+", "parse.invalid-number", "invalid number literal 1e+ at offset 0", 0},
      {"'abc", "parse.unterminated-string", "unterminated string literal at offset 0", 0},
      {"1 2", "parse.trailing-input", "trailing input after expression at offset 2: number 2", 2},
      {"a b", "parse.trailing-input", "trailing input after expression at offset 2: identifier b", 2},
      {"1 'rest'", "parse.trailing-input", "trailing input after expression at offset 2: string 'rest'", 2},
      {"1 true", "parse.trailing-input", "trailing input after expression at offset 2: bool true", 2},
      {"(1))", "parse.trailing-input", "trailing input after expression at offset 3: )", 3},
      {"1 +", "parse.unexpected-eof", "unexpected end of input, expected expression", 3},
      {"(1", "parse.unexpected-eof", "unexpected end of input, expected )", 2},
      {"f(1", "parse.unexpected-eof", "unexpected end of input, expected , or )", 3},
      {"* 2", "parse.unexpected-token", "unexpected token * at offset 0, expected expression", 0},
      {"[1]", "parse.unexpected-token", "unexpected token [ at offset 0, expected expression", 0},
      {"(1 2)", "parse.unexpected-token", "unexpected token number 2 at offset 3, expected )", 3},
      {"f(1 x)", "parse.unexpected-token", "unexpected token identifier x at offset 4, expected , or )", 4},
      {"f(1,)", "parse.unexpected-token", "unexpected token ) at offset 4, expected expression", 4},
      {"(1.5 1.5)", "parse.unexpected-token", "unexpected token number 1.5 at offset 5, expected )", 5},
  };
  for (const auto& c : cases) {
    auto r = parse(c.source);
    ASSERT_FALSE(r.ok()) << c.source;
    EXPECT_EQ(r.error().kind, c.kind) << c.source;
    EXPECT_EQ(r.error().message, c.message) << c.source;
    EXPECT_EQ(r.error().offset, c.offset) << c.source;
  }
}

TEST(Parse, DepthLimitCountsGroupsArgumentsAndPrefixOperators) {
  struct Case {
    std::string source;
    bool ok;
    std::size_t offset;  // of the refused level
  };
  // Each group, argument list and prefix operator adds a level. 127 nested groups plus the whole
  // expression make the accepted maximum of 128. The offset is that of the 128th construct: the
  // 128th ( at 127, or for calls the start of the innermost argument, 128 * 4 = 512.
  const Case cases[] = {
      {nested("(", 127, "1", ")"), true, 0},
      {nested("(", 128, "1", ")"), false, 127},
      {nested("-", 127, "1", ""), true, 0},
      {nested("-", 128, "1", ""), false, 127},
      {nested("!", 128, "b", ""), false, 127},
      {nested("abs(", 127, "1", ")"), true, 0},
      {nested("abs(", 128, "1", ")"), false, 128 * 4 - 1 + 1},
      {nested("(-", 63, "1", ")") , true, 0},       // 126 levels + the whole expression
      {nested("(-", 64, "1", ")"), false, 127},      // the 128th level is the last '-'
  };
  for (const auto& c : cases) {
    auto r = parse(c.source);
    // Only the first 12 bytes and the size are printed, so long sources stay out of the output.
    EXPECT_EQ(r.ok(), c.ok) << c.source.substr(0, 12) << " (" << c.source.size() << " bytes)";
    // Error details are checked only when a refusal was both expected and produced, so a mismatch
    // is reported once, by the ok() check.
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error().kind, "parse.too-deep");
      EXPECT_EQ(r.error().offset, c.offset);
      EXPECT_EQ(r.error().message,
                "expression is nested too deeply (more than 128 levels) at offset " + std::to_string(c.offset));
    }
  }
}

TEST(Parse, LongOperatorChainsNeedNoNesting) {
  // Binary chains add no levels, so they may be very long; nothing may recurse over them.
  std::string chain = "x";
  // This builds x*x+x*x+..., where each product sits under a +, and the last + is the root because
  // chains group from the left.
  for (int i = 0; i < 100000; ++i) chain += i % 2 ? "+x" : "*x";
  auto r = parse(chain);
  ASSERT_TRUE(r.ok());
  // 100001 identifiers and 100000 operators make 200001 nodes.
  EXPECT_EQ(r.value().size(), 200001u);
  std::string json = astToJsonText(r.value());
  EXPECT_EQ(json.substr(0, 33), R"({"kind":"binary","op":"+","offset)");
  // Reading the JSON back must not recurse over the chain either.
  auto back = astFromJson(nlohmann::json::parse(json));
  EXPECT_EQ(astToJsonText(back), json);
}

TEST(Parse, FreeIdentifiersInSourceOrderWithoutRepeats) {
  auto r = parse("lerp(bindings.a, pi, bindings.b) * bindings.a + t");
  ASSERT_TRUE(r.ok());
  // Constants such as pi count as free while function names such as lerp do not, and bindings.a
  // appears once, at its first use.
  EXPECT_EQ(freeIdentifiers(r.value()), (std::vector<std::string>{"bindings.a", "pi", "bindings.b", "t"}));
}
