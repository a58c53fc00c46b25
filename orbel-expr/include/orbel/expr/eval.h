#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbel/expr/ast.h"
#include "orbel/expr/error.h"
#include "orbel/expr/value.h"

namespace orbel::expr {

// The names an expression may read, each with its value, kept in numbered
// slots. A host builds it once, binds its expressions to it, then refreshes
// the values in place every tick (setNumber on a slot never allocates).
class Context {
 public:
  // Adds the name, or replaces its value; returns its slot.
  std::size_t set(std::string_view name, Value value);
  std::optional<std::size_t> slot(std::string_view name) const;
  const Value* find(std::string_view name) const;

  std::size_t size() const { return values_.size(); }
  const std::string& name(std::size_t slot) const { return names_[slot]; }
  const std::vector<std::string>& names() const { return names_; }
  Value& at(std::size_t slot) { return values_[slot]; }
  const Value& at(std::size_t slot) const { return values_[slot]; }

  // A generator's seed: with one, `rand` is allowed.
  const std::optional<std::uint64_t>& seed() const { return seed_; }
  void setSeed(std::optional<std::uint64_t> seed) { seed_ = seed; }

 private:
  std::vector<std::string> names_;
  std::vector<Value> values_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::optional<std::uint64_t> seed_;
};

namespace detail {
// One step of a compiled expression (see eval.cpp).
struct Instr {
  std::uint8_t op = 0;
  std::uint8_t aux = 0;
  std::uint32_t arg = 0;
  double num = 0;
};
}  // namespace detail

// An expression compiled against the slots of a context: every identifier is
// resolved once, so evaluating it again only reads slots. Evaluation runs
// without recursion and, for numbers and bools, without allocation. When the
// layout's slots make every type check pass, a second form on plain numbers
// is kept too: it runs while the slots it reads keep those types and checks
// only what can still fail (sqrt, pow, mod).
class BoundExpression {
 public:
  // `layout` fixes which name sits in which slot; later contexts passed to
  // evaluate must keep those slots (they may add more).
  static BoundExpression bind(const Ast& ast, const Context& layout);

  // Throws std::invalid_argument if `values` has fewer slots than the layout had.
  Result<Value> evaluate(const Context& values) const;

  // Whether the layout's slot types gave it the typed form.
  bool hasTypedForm() const { return !typed_.empty(); }

 private:
  void compileTyped(const Context& layout);
  struct TypedOutcome;
  TypedOutcome runTyped(const Context& values) const;

  std::vector<detail::Instr> code_;
  std::vector<detail::Instr> typed_;  // empty when no type-checked form exists
  bool typedBool_ = false;            // the typed form's result is a bool (0 or 1)
  std::vector<std::string> strings_;
  std::vector<ExprErrorPayload> failures_;
  std::size_t maxStack_ = 0;
  std::size_t slotCount_ = 0;
};

// `context` maps full identifier names to values; its seed enables `rand`.
Result<Value> evaluate(const Ast& ast, const Context& context);
Result<Value> evaluateSource(std::string_view source, const Context& context);

// Consumers treat a non-finite number as a failed evaluation: this turns such
// a result into the error "eval.non-finite" and passes everything else through.
Result<Value> requireFinite(Result<Value> result);

// `rand(key)` under `seed`: a number in [0, 1), the same for equal keys.
double randomForKey(std::uint64_t seed, double key);

// The constants every expression knows: pi, tau, e, phi.
std::optional<double> builtinConstant(std::string_view name);

// The close known name offered for an unknown identifier: the constants
// first, then `known` in order; none when two candidates are equally close.
std::optional<std::string> suggestIdentifier(std::string_view identifier,
                                             const std::vector<std::string>& known);

}  // namespace orbel::expr
