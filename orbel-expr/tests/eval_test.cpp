/*
 * Checks evaluation end to end: evaluateSource parses a source and evaluates it against a Context
 * of named values. The cases pin results, the kind, message, name and suggestion of each
 * evaluation error, seeded rand, slot-bound re-evaluation, and very deep or long programs.
 * sampleContext supplies the shared bindings, and number turns a successful numeric result into a
 * double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "orbel/expr/eval.h"

using namespace orbel::expr;

namespace {

// tint and tint2 hold equal arrays, while pos shares their first three numbers but is one longer,
// so array equality is tested on content and on length. nan backs the IEEE comparison cases.
Context sampleContext() {
  Context c;
  c.set("bindings.speed", Value::number(2));
  c.set("bindings.on", Value::boolean(true));
  c.set("bindings.phase", Value::string("work"));
  c.set("bindings.name", Value::string("Ada"));
  c.set("bindings.tint", Value::array({1, 0.5, 0}));
  c.set("bindings.tint2", Value::array({1, 0.5, 0}));
  c.set("bindings.pos", Value::array({1, 0.5, 0, 1}));
  c.set("bindings.nan", Value::number(std::nan("")));
  return c;
}

// Builds a fresh sample context per call unless one is passed. On an error or a non-number it
// returns NaN, which no EXPECT_DOUBLE_EQ accepts, so such a case can never pass.
double number(const std::string& source, const Context& ctx = sampleContext()) {
  auto r = evaluateSource(source, ctx);
  EXPECT_TRUE(r.ok()) << source << ": " << (r.ok() ? "" : r.error().message);
  if (!r.ok() || !r.value().isNumber()) return std::nan("");
  return r.value().asNumber();
}

}  // namespace

TEST(Eval, NumbersFromOperatorsConstantsAndFunctions) {
  // Division by zero yields 0 rather than infinity. mod takes the divisor's sign, so mod(-1, 3) is
  // 2 and mod(1, -3) is -2. step returns 1 once x reaches the edge. smoothstep with equal edges
  // and remap with an empty input range act as steps, and remap clamps, so 5 in 0..1 gives 20. if
  // evaluates only the chosen branch, so sqrt(-1) in the other raises nothing.
  const std::pair<std::string, double> cases[] = {
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"-2 * 3", -6},
      {"--2", 2},
      {"10 - 4 - 3", 3},
      {"12 / 3 / 2", 2},
      {"5 / 0", 0},
      {"-5 / 0", 0},
      {"0 / 0", 0},
      {"bindings.speed * 1.5", 3},
      {"pi", 3.141592653589793},
      {"tau", 6.283185307179586},
      {"e", 2.718281828459045},
      {"phi", 1.618033988749895},
      {"sin(0)", 0},
      {"cos(0)", 1},
      {"abs(-3.5)", 3.5},
      {"floor(-1.5)", -2},
      {"sqrt(9)", 3},
      {"min(2, 1)", 1},
      {"max(2, 1)", 2},
      {"pow(2, 10)", 1024},
      {"mod(5, 3)", 2},
      {"mod(-1, 3)", 2},
      {"mod(1, -3)", -2},
      {"clamp(5, 3, 1)", 1},
      {"clamp(-1, 0, 1)", 0},
      {"clamp(0.5, 0, 1)", 0.5},
      {"lerp(10, 20, 0.25)", 12.5},
      {"lerp(10, 20, 2)", 30},
      {"step(0.5, 0.4)", 0},
      {"step(0.5, 0.5)", 1},
      {"smoothstep(0, 1, 0.5)", 0.5},
      {"smoothstep(0, 1, 2)", 1},
      {"smoothstep(0.5, 0.5, 0.5)", 1},
      {"smoothstep(0.5, 0.5, 0.4)", 0},
      {"remap(0.5, 0, 1, 10, 20)", 15},
      {"remap(5, 0, 1, 10, 20)", 20},
      {"remap(2, 1, 1, 10, 20)", 20},
      {"remap(0, 1, 1, 10, 20)", 10},
      {"if(true, 1, sqrt(-1))", 1},
      {"if(false, sqrt(-1), 2)", 2},
      {"if(bindings.phase == 'work', bindings.speed, 0)", 2},
  };
  // EXPECT_DOUBLE_EQ allows four units in the last place, so constants written to sixteen digits
  // match.
  for (const auto& [source, expected] : cases) EXPECT_DOUBLE_EQ(number(source), expected) << source;
}

TEST(Eval, BoolsStringsAndArrays) {
  struct Case {
    std::string source;
    Value expected;
  };
  // Relational operators bind tighter than ==. NaN is unequal to itself, string equality is
  // case-sensitive so 'work' differs from 'Work', and arrays are equal only with equal length and
  // elements.
  const Case cases[] = {
      {"!true || true", Value::boolean(true)},
      {"1 < 2 == true", Value::boolean(true)},
      {"2 <= 2 && 3 > 2 && 3 >= 4", Value::boolean(false)},
      {"bindings.phase == 'work'", Value::boolean(true)},
      {"bindings.phase != 'Work'", Value::boolean(true)},
      {"bindings.tint == bindings.tint2", Value::boolean(true)},
      {"bindings.tint == bindings.pos", Value::boolean(false)},  // lengths differ
      {"bindings.nan == bindings.nan", Value::boolean(false)},
      {"bindings.nan != bindings.nan", Value::boolean(true)},
      {"bindings.on == true", Value::boolean(true)},
      {"bindings.name", Value::string("Ada")},
      {"if(bindings.on, 'yes', 'no')", Value::string("yes")},
      {"bindings.tint", Value::array({1, 0.5, 0})},
      {"'π and \"quotes\"'", Value::string("π and \"quotes\"")},
      // Short-circuit: the right side would be a type error if evaluated.
      {"false && 1", Value::boolean(false)},
      {"true || 'x'", Value::boolean(true)},
  };
  for (const auto& c : cases) {
    auto r = evaluateSource(c.source, sampleContext());
    // The streamed message is built only when the assertion fails, so error() is read only when r
    // holds one.
    ASSERT_TRUE(r.ok()) << c.source << ": " << r.error().message;
    EXPECT_EQ(r.value(), c.expected) << c.source;
  }
}

TEST(Eval, ErrorsNameKindMessageAndSubject) {
  struct Case {
    std::string source;
    std::string kind;
    std::string message;
    std::optional<std::string> name;
  };
  // An error from a function call names the function, while one from an operator has no name. Type
  // errors report the first operand of the wrong type, left to right, so clamp(1, true, 'x')
  // reports bool. == and != demand the left operand's type on the right, && checks its right side
  // even when the left is true, and pow refuses any non-finite result, overflow included.
  const Case cases[] = {
      {"mod(5, 0)", "eval.domain-error", "mod: the divisor is zero", "mod"},
      {"sqrt(-1)", "eval.domain-error", "sqrt: the argument is negative", "sqrt"},
      {"pow(0, -1)", "eval.domain-error", "pow: the result is not finite", "pow"},
      {"pow(-8, 0.5)", "eval.domain-error", "pow: the result is not finite", "pow"},
      {"pow(10, 400)", "eval.domain-error", "pow: the result is not finite", "pow"},
      {"1 + 'a'", "eval.type-mismatch", "type error: + expected number, got string", std::nullopt},
      {"true * 'a'", "eval.type-mismatch", "type error: * expected number, got bool", std::nullopt},
      {"bindings.tint - 1", "eval.type-mismatch", "type error: - expected number, got array", std::nullopt},
      {"1 / bindings.on", "eval.type-mismatch", "type error: / expected number, got bool", std::nullopt},
      {"-true", "eval.type-mismatch", "type error: unary - expected number, got bool", std::nullopt},
      {"!1", "eval.type-mismatch", "type error: unary ! expected bool, got number", std::nullopt},
      {"'a' < 'b'", "eval.type-mismatch", "type error: < expected number, got string", std::nullopt},
      {"1 >= true", "eval.type-mismatch", "type error: >= expected number, got bool", std::nullopt},
      {"1 == 'a'", "eval.type-mismatch", "type error: == expected number, got string", std::nullopt},
      {"bindings.phase != 3", "eval.type-mismatch", "type error: != expected string, got number", std::nullopt},
      {"1 && true", "eval.type-mismatch", "type error: && expected bool, got number", std::nullopt},
      {"true && 1", "eval.type-mismatch", "type error: && expected bool, got number", std::nullopt},
      {"false || 'x'", "eval.type-mismatch", "type error: || expected bool, got string", std::nullopt},
      {"if(1, 2, 3)", "eval.type-mismatch", "type error: if expected bool, got number", "if"},
      {"sin('x')", "eval.type-mismatch", "type error: sin expected number, got string", "sin"},
      {"clamp(1, true, 'x')", "eval.type-mismatch", "type error: clamp expected number, got bool", "clamp"},
      {"sin(1, 2)", "eval.arity-mismatch", "function sin expects 1 arguments, got 2", "sin"},
      {"remap(1)", "eval.arity-mismatch", "function remap expects 5 arguments, got 1", "remap"},
      {"if()", "eval.arity-mismatch", "function if expects 3 arguments, got 0", "if"},
      {"tan(1)", "eval.unknown-function", "unknown function tan", "tan"},
      {"rand(1)", "eval.unknown-function",
       "function rand needs a generator seed — it works only in generator formulas", "rand"},
      {"rand(1, 2)", "eval.unknown-function",
       "function rand needs a generator seed — it works only in generator formulas", "rand"},
      {"nope + 1", "eval.unknown-identifier", "unknown identifier nope", "nope"},
      // Operands are evaluated before the operator checks them.
      {"'a' + nope", "eval.unknown-identifier", "unknown identifier nope", "nope"},
  };
  for (const auto& c : cases) {
    auto r = evaluateSource(c.source, sampleContext());
    ASSERT_FALSE(r.ok()) << c.source;
    EXPECT_EQ(r.error().kind, c.kind) << c.source;
    EXPECT_EQ(r.error().message, c.message) << c.source;
    EXPECT_EQ(r.error().name, c.name) << c.source;
    // Evaluation errors carry no source offset.
    EXPECT_FALSE(r.error().offset.has_value()) << c.source;
  }
  // A parse failure comes through evaluateSource unchanged.
  auto p = evaluateSource("1 +", sampleContext());
  ASSERT_FALSE(p.ok());
  // The kind keeps its parse. prefix.
  EXPECT_EQ(p.error().kind, "parse.unexpected-eof");
}

TEST(Eval, UnknownIdentifierSuggestions) {
  struct Case {
    std::string identifier;
    std::vector<std::string> known;
    std::optional<std::string> suggestion;
  };
  // Candidates are the built-in constants and the known names. A name that matches ignoring case,
  // or is one edit away, is offered only when no other candidate is equally near.
  const Case cases[] = {
      {"PI", {}, "pi"},                                    // equal in lower case
      {"taw", {}, "tau"},                                  // one edit
      {"ee", {}, "e"},                                     // one edit (removal)
      {"p", {}, "pi"},                                     // pi and phi are 1 and 2 edits away
      {"bindings.sped", {"bindings.speed", "bindings.seed"}, std::nullopt},  // two names tie
      {"bindings.sped", {"bindings.speed", "bindings.phase"}, "bindings.speed"},
      {"bindings.spe", {"bindings.speed"}, std::nullopt},  // two edits: never offered
      {"pi2", {"pi3"}, std::nullopt},                      // a name as near as the constant: ambiguous
      {"PI", {"PJ"}, "pi"},                                // a nearer constant wins over a later name
      {"bindings.Speed", {"bindings.speed"}, "bindings.speed"},
      {"xs", {"x", "y"}, "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suggestIdentifier(c.identifier, c.known), c.suggestion) << c.identifier;
    // Evaluation offers the same name, drawn from the context's names.
    Context ctx;
    // Each case builds its own context from known, so evaluation draws on the same names
    // suggestIdentifier was given.
    for (const auto& k : c.known) ctx.set(k, Value::number(0));
    auto r = evaluateSource(c.identifier, ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().suggestion, c.suggestion) << c.identifier;
  }
}

// A bound name spelled like a built-in constant wins over it.
TEST(Eval, ContextNamesShadowConstants) {
  Context ctx;
  ctx.set("pi", Value::number(3));
  EXPECT_EQ(number("pi", ctx), 3);
}

// For each key, rand gives a number in [0, 1) that repeats under the same seed and changes under
// another. The 200 keys give 200 distinct values, 0 and -0 are one key, and a non-number key is a
// domain error.
TEST(Eval, RandIsStablePerKeyAndSeedAndStaysInRange) {
  Context a;
  a.setSeed(7);
  Context b;
  b.setSeed(8);
  std::set<double> seen;
  for (int k = 0; k < 200; ++k) {
    std::string src = "rand(" + std::to_string(k) + ")";
    double x = number(src, a);
    EXPECT_GE(x, 0);
    EXPECT_LT(x, 1);
    EXPECT_EQ(x, number(src, a));  // same key, same number
    EXPECT_NE(x, number(src, b));  // another seed reshuffles
    seen.insert(x);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(number("rand(0)", a), number("rand(-0)", a));
  auto bad = evaluateSource("rand('k')", a);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, "eval.domain-error");
  EXPECT_EQ(bad.error().message, "rand: the key is not a number");
}

TEST(Eval, BoundExpressionReadsRefreshedSlots) {
  Context ctx;
  // set returns the slot of the name. The loop reaches on as slot 1, the second name set.
  std::size_t t = ctx.set("t", Value::number(0));
  ctx.set("on", Value::boolean(false));
  auto ast = parse("if(on, t * 2, -t)");
  ASSERT_TRUE(ast.ok());
  // bind resolves the names to slots once. Each tick writes the slots in place and evaluates again
  // without rebinding: tick 3 sets on true and t to 3, giving 6, and tick 2 gives -2.
  auto bound = BoundExpression::bind(ast.value(), ctx);
  for (int tick = 0; tick < 5; ++tick) {
    ctx.at(t).setNumber(tick);
    ctx.at(1).setBool(tick % 2 == 1);
    auto r = bound.evaluate(ctx);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().asNumber(), tick % 2 ? tick * 2.0 : -tick);
  }
  // A context that lost the bound slots is a programming error, not a result.
  EXPECT_THROW((void)bound.evaluate(Context{}), std::invalid_argument);
}

TEST(Eval, DeepAndWideProgramsRunWithoutRecursion) {
  // 127 nested groups with pending operands at every level overflow the
  // machine's fixed buffer and must use the heap path.
  std::string deep;
  for (int i = 0; i < 127; ++i) deep += "1 + 2 * (";
  deep += "1";
  for (int i = 0; i < 127; ++i) deep += ")";
  // The expected value follows the same recurrence outward from the innermost 1, giving 2^128 - 1.
  double expected = 1;
  for (int i = 0; i < 127; ++i) expected = 1 + 2 * expected;
  EXPECT_DOUBLE_EQ(number(deep), expected);
  std::string chain = "x";
  for (int i = 0; i < 100000; ++i) chain += " - x";
  Context ctx;
  ctx.set("x", Value::number(1));
  // One x minus 100000 more, grouped from the left: 1 - 100000 = -99999.
  EXPECT_EQ(number(chain, ctx), -99999);
  std::string logic = "b";
  // Alternating && and || over true values stays true.
  for (int i = 0; i < 100000; ++i) logic += i % 2 ? " || b" : " && b";
  Context bc;
  bc.set("b", Value::boolean(true));
  auto r = evaluateSource(logic, bc);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), Value::boolean(true));
}

TEST(Eval, NonFiniteNumbersComeOnlyFromLargeArithmetic) {
  // Overflow in plain arithmetic is returned as infinity, whereas pow reports a non-finite result
  // as a domain error.
  auto r = evaluateSource("1e308 * 10", Context{});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::isinf(r.value().asNumber()));
}
