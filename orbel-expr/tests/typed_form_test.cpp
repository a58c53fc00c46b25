// The typed form of a bound expression gives exactly what the general machine
// gives: the same numbers and bools, the same errors, the same short cuts.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "orbel/expr/eval.h"

using namespace orbel::expr;

namespace {

// One row of slot values: x, y and z are numbers and b is a bool, matching what contextOf writes.
struct Inputs {
  double x, y, z;
  bool b;
};

// Slots in a fixed order, so an expression bound to one layout reads the same
// names in another.
Context contextOf(const Inputs& in) {
  Context c;
  c.set("x", Value::number(in.x));
  c.set("y", Value::number(in.y));
  c.set("z", Value::number(in.z));
  c.set("b", Value::boolean(in.b));
  return c;
}

// The same names holding strings: nothing bound to it can be typed.
Context untypedLayout() {
  Context c;
  for (const char* name : {"x", "y", "z", "b"}) c.set(name, Value::string("?"));
  return c;
}

// Binding records the layout's value types; whether a typed form exists depends on them, not on
// the values later evaluated.
BoundExpression bound(const std::string& source, const Context& layout) {
  auto ast = parse(source);
  EXPECT_TRUE(ast.ok()) << source;
  return BoundExpression::bind(ast.value(), layout);
}

}  // namespace

TEST(TypedForm, AgreesWithTheGeneralMachineOnValuesErrorsAndShortCuts) {
  // Each formula runs against every input row. For example, "!b || sqrt(-1) > 0" short-cuts to
  // true when b is false but reaches a sqrt domain error when b is true, so both paths must agree.
  const std::vector<std::string> formulas = {
      "x * y + 1.5", "2 * (1 - x) * x * 0.8 + x * x", "x / z", "1 / x - y / 2", "-x + -(y * 3)",
      "x > y", "x <= 0.5", "x == y", "x != 3", "b == true", "b != (x > 0)", "!b",
      "b && x > 1", "b || sqrt(x) > 1", "!b || sqrt(-1) > 0", "b && (x > 0 || y < 0) && !(z == 0)",
      "if(b, x, y) * 2", "if(x > y, (x - y) / 10, 0)", "if(b, if(x > 0, 1, 2), 3) + 1",
      "sin(x * tau) * y", "cos(x) + abs(y) + floor(x)", "sqrt(x)", "sqrt(x * x + y * y)", "pow(x, 2.2)",
      "pow(10, x * 400)", "mod(x, z)", "mod(x, 2.5) / 2.5", "min(x, y) + max(x, y)", "clamp(x * 2 - 1, -1, 1)",
      "lerp(10, 20, x)", "step(0.5, x) * y", "smoothstep(0.2, 0.8, x)", "smoothstep(y, y, x)",
      "remap(x, -1, 1, 0, 360)", "remap(x, y, y, 0, 1)", "x * 1e308 * 10", "3 * x", "2 - x", "x - y * z",
      "1 + 2 * 3", "true", "x", "b",
  };
  // The rows reach the edge cases: z = 0 for x / z and mod(x, z), x = -2.5 for sqrt(x), x = 1e308
  // for the overflow in "x * 1e308 * 10", and x == y in the third row.
  const std::vector<Inputs> inputs = {
      {0.62, 0.25, 0, true}, {-2.5, 3, 2, false}, {3, 3, -1, true}, {0, -0.5, 0, false}, {1e308, 2, 0.5, true},
  };
  const Context layout = untypedLayout();
  for (const auto& source : formulas) {
    for (const Inputs& in : inputs) {
      const Context values = contextOf(in);
      // Both forms are evaluated on the same values. typed is bound to number and bool slots,
      // while general is bound to string slots and so must take the general path.
      const BoundExpression typed = bound(source, values);
      const BoundExpression general = bound(source, layout);
      ASSERT_TRUE(typed.hasTypedForm()) << source;
      const auto a = typed.evaluate(values);
      const auto b = general.evaluate(values);
      ASSERT_EQ(a.ok(), b.ok()) << source << " at x=" << in.x;
      if (a.ok()) {
        EXPECT_EQ(a.value().type(), b.value().type()) << source;
        if (a.value().isNumber()) {
          const double p = a.value().asNumber(), q = b.value().asNumber();
          // NaN never equals itself, so two NaNs count as agreement; any other result must match
          // bit for bit.
          EXPECT_TRUE((std::isnan(p) && std::isnan(q)) || p == q) << source << " at x=" << in.x << ": " << p << " vs " << q;
        }
        else
          EXPECT_EQ(a.value().asBool(), b.value().asBool()) << source << " at x=" << in.x;
      } else {
        // The whole error is compared, so any difference in kind, message or name fails.
        EXPECT_EQ(a.error(), b.error()) << source << " at x=" << in.x;
      }
    }
  }
}

TEST(TypedForm, DomainErrorsKeepTheirKindMessageAndName) {
  struct Case {
    const char* source;
    const char* message;
    const char* name;
  };
  const Case cases[] = {
      {"sqrt(x - 10)", "sqrt: the argument is negative", "sqrt"},
      {"pow(10, x * 1000)", "pow: the result is not finite", "pow"},
      {"mod(x, z)", "mod: the divisor is zero", "mod"},
  };
  // With x = 1 and z = 0: sqrt(1 - 10) takes -9, pow(10, 1000) overflows, and mod(1, 0) has a zero
  // divisor.
  const Context values = contextOf({1, 0, 0, true});
  for (const Case& c : cases) {
    const BoundExpression e = bound(c.source, values);
    ASSERT_TRUE(e.hasTypedForm()) << c.source;
    const auto r = e.evaluate(values);
    ASSERT_FALSE(r.ok()) << c.source;
    EXPECT_EQ(r.error().kind, kind::kEvalDomainError);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().name, std::string(c.name));
  }
}

TEST(TypedForm, SlotsThatChangeTypeAfterBindingGetTheGeneralChecks) {
  Context values = contextOf({1, 2, 3, true});
  const BoundExpression sum = bound("x + y", values);
  const BoundExpression test = bound("if(b, 1, 2)", values);
  ASSERT_TRUE(sum.hasTypedForm());
  ASSERT_TRUE(test.hasTypedForm());
  EXPECT_EQ(sum.evaluate(values).value().asNumber(), 3);

  // y now holds a bool in the same slot. The typed form must not read it as a number, and must
  // give the general machine's type error.
  values.at(*values.slot("y")).setBool(true);
  const auto r = sum.evaluate(values);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "type error: + expected number, got bool");

  values.at(*values.slot("b")).setNumber(1);
  const auto t = test.evaluate(values);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message, "type error: if expected bool, got number");

  // Back to the bound types, back to the typed answers.
  values.at(*values.slot("y")).setNumber(5);
  // x = 1 plus y = 5 gives 6 once y is a number again.
  EXPECT_EQ(sum.evaluate(values).value().asNumber(), 6);
}

TEST(TypedForm, OnlyFormulasEveryCheckOfWhichPassesGetOne) {
  Context values = contextOf({1, 2, 3, true});
  values.set("s", Value::string("text"));
  // Each formula has at least one part a typed form cannot settle when bound: a bool in
  // arithmetic, a number as a condition, if branches of different types, a string slot, an unbound
  // name, or a call such as rand(x).
  for (const char* source : {"x + true", "b + 1", "x && b", "if(x, 1, 2)", "if(b, 1, true)", "x == b", "s == 'a'",
                             "unknown + 1", "rand(x)", "-b", "!x"})
    EXPECT_FALSE(bound(source, values).hasTypedForm()) << source;
}
