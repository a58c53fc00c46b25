// Evaluation. An Ast is compiled once into a flat list of steps for a stack
// machine (identifiers resolved to context slots, `&&`, `||` and `if` as
// jumps), so evaluating it never recurses, however deep the tree, and never
// allocates until a string or array result has to be copied out.
#include "orbel/expr/eval.h"

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "text.h"

namespace orbel::expr {

// The final "?" is reached only for a byte outside the four enumerators.
std::string_view typeName(ValueType type) {
  switch (type) {
    case ValueType::Number: return "number";
    case ValueType::Bool: return "bool";
    case ValueType::String: return "string";
    case ValueType::Array: return "array";
  }
  return "?";
}

// ---- context -------------------------------------------------------------

std::size_t Context::set(std::string_view name, Value value) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    values_[it->second] = std::move(value);
    return it->second;
  }
  std::size_t slot = values_.size();
  names_.emplace_back(name);
  values_.push_back(std::move(value));
  // The index uses std::less<>, so lookups by string_view need no temporary std::string.
  index_.emplace(std::string(name), slot);
  return slot;
}

std::optional<std::size_t> Context::slot(std::string_view name) const {
  auto it = index_.find(name);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// The returned pointer points into values_, so a later set that adds a name can move the storage
// and invalidate it.
const Value* Context::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &values_[it->second];
}

// ---- names ---------------------------------------------------------------

namespace {

struct Constant {
  std::string_view name;
  double value;
};
// The builtin constants, searched linearly and also offered first as suggestions.
constexpr std::array<Constant, 4> kConstants = {{
    {"pi", 3.141592653589793},
    {"tau", 6.283185307179586},
    {"e", 2.718281828459045},
    {"phi", 1.618033988749895},
}};

}  // namespace

std::optional<double> builtinConstant(std::string_view name) {
  for (const auto& c : kConstants)
    if (c.name == name) return c.value;
  return std::nullopt;
}

// Constants are compared in ASCII lowercase and known names exactly as written, and only
// candidates at most one edit away count. An exact constant match (distance 0, as "PI" for "pi")
// always wins. A tie at one edit between a known name and anything already found gives no
// suggestion.
std::optional<std::string> suggestIdentifier(std::string_view identifier,
                                             const std::vector<std::string>& known) {
  // Only ASCII letters are lowered; other bytes, including UTF-8 sequences, are left as they are.
  std::string lower(identifier);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The words are compared as sequences of code points, so one edit stands for one character
  // rather than one byte.
  auto lowerCps = detail::codePoints(lower);
  auto cps = detail::codePoints(identifier);

  // best points either at bestName, a copy because constants are string_views, or into known,
  // which outlives this call.
  const std::string* best = nullptr;
  std::string bestName;
  // Starting at 2 means anything farther than one edit is never suggested.
  int bestDist = 2;
  bool ambiguous = false;
  for (const auto& c : kConstants) {
    int d = lower == c.name ? 0 : detail::oneEditApart(lowerCps, detail::codePoints(c.name)) ? 1 : 2;
    if (d < bestDist) {  // of two equally near constants the earlier stays
      bestName = std::string(c.name);
      best = &bestName;
      bestDist = d;
    }
  }
  for (const auto& name : known) {
    if (!detail::oneEditApart(cps, detail::codePoints(name))) continue;
    // A known name takes over only when no candidate at distance 0 or 1 has been found yet, and it
    // clears ambiguity for the new best.
    if (1 < bestDist) {
      best = &name;
      bestDist = 1;
      ambiguous = false;
    } else if (bestDist == 1) {
      ambiguous = true;
    }
  }
  if (!best || ambiguous) return std::nullopt;
  return *best;
}

// The result is always in [0, 1) and depends only on the seed and the key's bits.
double randomForKey(std::uint64_t seed, double key) {
  // Equal keys give equal numbers: -0 reads as 0 and every NaN as one NaN.
  std::uint64_t bits = 0;
  // A key of -0 fails key != 0, so its bits stay 0, the same as for +0.
  if (std::isnan(key)) {
    bits = 0x7FF8000000000000ull;
  } else if (key != 0) {
    std::memcpy(&bits, &key, sizeof bits);
  }
  // A fixed bit mixer: changing any of its constants changes every rand result for every seed.
  auto mix = [](std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  // The key's bits are mixed before the seed is folded in and mixed again, so nearby keys and
  // nearby seeds both scatter.
  std::uint64_t h = mix(seed ^ mix(bits));
  // h >> 11 keeps 53 bits and multiplying by 2^-53 maps them exactly onto a double; the largest is
  // (2^53 − 1)/2^53, which is below 1.
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

// ---- compiling -----------------------------------------------------------

namespace {

// Steps of the general machine; their stack effects are counted in bind's emit calls.
enum class Op : std::uint8_t {
  PushNumber,
  PushBool,
  PushString,  // arg: index into strings_
  Load,        // arg: context slot
  Fail,        // arg: index into failures_
  RandGate,    // arg: index into failures_ (used when the context has no seed)
  Unary,       // aux: UnaryOp
  Binary,      // aux: BinaryOp (not && or ||)
  AndTest,     // left of &&: type check; false stays as the result and jumps to arg
  OrTest,      // left of ||: true stays as the result and jumps to arg
  CheckBool,   // right of && / ||: type check; aux: BinaryOp
  IfTest,      // condition of if: pops; jumps to arg when false
  Jump,        // arg: target
  Call,        // aux: Fn
};

// The order must match kFunctions (checked by inFnOrder) and TOp's function block (checked by the
// static_assert after TOp).
enum class Fn : std::uint8_t {
  Sin, Cos, Abs, Floor, Sqrt, Min, Max, Pow, Mod, Clamp, Lerp, Step, Smoothstep, Remap, If, Rand,
};

struct FnInfo {
  std::string_view name;
  Fn fn;
  std::uint8_t arity;
};
// Arity is fixed per function, and the machine's Call step takes it from this table.
constexpr std::array<FnInfo, 16> kFunctions = {{
    {"sin", Fn::Sin, 1},     {"cos", Fn::Cos, 1},        {"abs", Fn::Abs, 1},
    {"floor", Fn::Floor, 1}, {"sqrt", Fn::Sqrt, 1},      {"min", Fn::Min, 2},
    {"max", Fn::Max, 2},     {"pow", Fn::Pow, 2},        {"mod", Fn::Mod, 2},
    {"clamp", Fn::Clamp, 3}, {"lerp", Fn::Lerp, 3},      {"step", Fn::Step, 2},
    {"smoothstep", Fn::Smoothstep, 3}, {"remap", Fn::Remap, 5}, {"if", Fn::If, 3},
    {"rand", Fn::Rand, 1},
}};

// The machine indexes this table by Fn.
constexpr bool inFnOrder() {
  for (std::size_t i = 0; i < kFunctions.size(); ++i)
    if (static_cast<std::size_t>(kFunctions[i].fn) != i) return false;
  return true;
}
static_assert(inFnOrder());

const FnInfo* findFunction(std::string_view name) {
  for (const auto& f : kFunctions)
    if (f.name == name) return &f;
  return nullptr;
}

// This indexes by Fn, which is valid only because of the ordering assertion above.
std::string_view fnName(Fn fn) { return kFunctions[static_cast<std::size_t>(fn)].name; }

// The offset stays empty: evaluation errors carry no source position.
ExprErrorPayload makeError(std::string_view kindCode, std::string message,
                           std::optional<std::string> name = std::nullopt,
                           std::optional<std::string> suggestion = std::nullopt) {
  return ExprErrorPayload{std::string(kindCode), std::move(message), std::nullopt, std::move(suggestion),
                          std::move(name)};
}

}  // namespace

// Walks the tree in post-order with an explicit frame stack, so deep trees cannot overflow the
// call stack. A frame's stage counts the children already compiled, and patch holds the index of a
// jump step whose target is filled in once that target is known. depth tracks the stack height
// after each step, and its peak sizes the run-time buffer.
BoundExpression BoundExpression::bind(const Ast& ast, const Context& layout) {
  BoundExpression out;
  out.slotCount_ = layout.size();
  auto& code = out.code_;
  std::size_t depth = 0;  // values on the machine's stack after the steps so far
  // Returns the new step's index so callers can patch its jump target later.
  auto emit = [&](Op op, std::int64_t stackChange, std::uint32_t arg = 0, std::uint8_t aux = 0,
                  double num = 0) {
    code.push_back(detail::Instr{static_cast<std::uint8_t>(op), aux, arg, num});
    depth = static_cast<std::size_t>(static_cast<std::int64_t>(depth) + stackChange);
    if (depth > out.maxStack_) out.maxStack_ = depth;
    return static_cast<std::uint32_t>(code.size() - 1);
  };
  // A Fail step counts as one push so that the depth accounting of the steps around it stays as if
  // the missing value were there; at run time it ends evaluation only if it is reached.
  auto failWith = [&](ExprErrorPayload e) {
    out.failures_.push_back(std::move(e));
    emit(Op::Fail, 1, static_cast<std::uint32_t>(out.failures_.size() - 1));
  };
  // The index the next emitted step will get, used as a jump target.
  auto here = [&] { return static_cast<std::uint32_t>(code.size()); };

  struct Frame {
    NodeId id;
    std::uint32_t stage;
    std::uint32_t patch;
  };
  std::vector<Frame> stack{{ast.root(), 0, 0}};
  while (!stack.empty()) {
    std::size_t top = stack.size() - 1;
    // The frame is copied because descend's push_back can reallocate the stack and invalidate a
    // reference; the parent is updated through its index instead.
    Frame f = stack[top];
    const Node& n = ast.node(f.id);
    auto kids = ast.children(f.id);
    auto descend = [&](NodeId child, std::uint32_t nextStage, std::uint32_t patch) {
      stack[top].stage = nextStage;
      stack[top].patch = patch;
      stack.push_back({child, 0, 0});
    };
    switch (n.kind) {
      case NodeKind::Number:
        emit(Op::PushNumber, 1, 0, 0, n.number);
        stack.pop_back();
        break;
      case NodeKind::Bool:
        emit(Op::PushBool, 1, n.boolean ? 1 : 0);
        stack.pop_back();
        break;
      case NodeKind::String:
        out.strings_.push_back(n.text);
        emit(Op::PushString, 1, static_cast<std::uint32_t>(out.strings_.size() - 1));
        stack.pop_back();
        break;
      case NodeKind::Identifier:
        // A context name is tried before a builtin constant, so a slot named "pi" shadows the
        // constant.
        if (auto slot = layout.slot(n.text)) {
          emit(Op::Load, 1, static_cast<std::uint32_t>(*slot));
        } else if (auto c = builtinConstant(n.text)) {
          emit(Op::PushNumber, 1, 0, 0, *c);
        } else {
          // An unknown name compiles to a Fail step, so it fails only if reached: "false &&
          // missing" evaluates to false, because AndTest jumps over the Fail.
          failWith(makeError(kind::kEvalUnknownIdentifier, "unknown identifier " + n.text, n.text,
                             suggestIdentifier(n.text, layout.names())));
        }
        stack.pop_back();
        break;
      case NodeKind::Unary:
        if (f.stage == 0) {
          descend(kids[0], 1, 0);
        } else {
          emit(Op::Unary, 0, 0, n.op);
          stack.pop_back();
        }
        break;
      case NodeKind::Binary: {
        BinaryOp op = n.binaryOp();
        bool logical = op == BinaryOp::And || op == BinaryOp::Or;
        if (f.stage == 0) {
          descend(kids[0], 1, 0);
        } else if (f.stage == 1) {
          if (logical) {
            // The −1 counts the pop made when the right side must run; on the jump path the left
            // value stays, and both paths meet with one value on the stack.
            std::uint32_t at = emit(op == BinaryOp::And ? Op::AndTest : Op::OrTest, -1);
            descend(kids[1], 2, at);
          } else {
            descend(kids[1], 2, 0);
          }
        } else {
          if (logical) {
            emit(Op::CheckBool, 0, 0, n.op);
            // The short-circuit jump lands after CheckBool, because AndTest and OrTest have
            // already checked the left value they leave as the result.
            code[f.patch].arg = here();
          } else {
            emit(Op::Binary, -1, 0, n.op);
          }
          stack.pop_back();
        }
        break;
      }
      case NodeKind::Call: {
        const FnInfo* fn = findFunction(n.text);
        if (f.stage == 0) {
          // An unknown function becomes one Fail step, and its arguments are never compiled.
          if (!fn) {
            failWith(makeError(kind::kEvalUnknownFunction, "unknown function " + n.text, n.text));
            stack.pop_back();
            break;
          }
          // The gate comes before the arity check and the arguments, so a context without a seed
          // reports the rand error first; with a seed, a wrong arity still fails.
          if (fn->fn == Fn::Rand) {
            out.failures_.push_back(makeError(
                kind::kEvalUnknownFunction,
                "function rand needs a generator seed — it works only in generator formulas", "rand"));
            emit(Op::RandGate, 0, static_cast<std::uint32_t>(out.failures_.size() - 1));
          }
          // A wrong argument count also replaces the whole call with a Fail step, which keeps the
          // missing arguments out of the code.
          if (kids.size() != fn->arity) {
            failWith(makeError(kind::kEvalArityMismatch,
                               "function " + n.text + " expects " + detail::num(fn->arity) +
                                   " arguments, got " + detail::num(kids.size()),
                               n.text));
            stack.pop_back();
            break;
          }
        }
        // if is compiled as jumps rather than a Call, so only the chosen branch runs and the other
        // branch's errors are never met.
        if (fn->fn == Fn::If) {
          // cond, IfTest -> else, a, Jump -> end, else: b, end:
          if (f.stage == 0) {
            descend(kids[0], 1, 0);
          } else if (f.stage == 1) {
            std::uint32_t test = emit(Op::IfTest, -1);
            descend(kids[1], 2, test);
          } else if (f.stage == 2) {
            // Like AndTest, the Jump's −1 accounts for the else path starting one value lower;
            // both branches end with depth one above the start.
            std::uint32_t jump = emit(Op::Jump, -1);
            code[f.patch].arg = here();
            descend(kids[2], 3, jump);
          } else {
            code[f.patch].arg = here();
            stack.pop_back();
          }
          break;
        }
        if (f.stage < kids.size()) {
          descend(kids[f.stage], f.stage + 1, 0);
        } else {
          // Arguments are on the stack in order, and Call replaces them with one result: for
          // clamp, 3 are popped and 1 pushed, a change of −2.
          emit(Op::Call, 1 - static_cast<std::int64_t>(kids.size()), 0, static_cast<std::uint8_t>(fn->fn));
          stack.pop_back();
        }
        break;
      }
    }
  }
  out.compileTyped(layout);
  return out;
}

// ---- the typed form --------------------------------------------------------
//
// The steps again, for the slot types the layout has: the type checks every
// step of the general machine makes are made here once, and the steps become
// operations on plain numbers (bools as 0 and 1). Loads, and a right operand
// read straight from a slot or a constant, are folded into the operation that
// uses them. Any check that would fail for these types, a string or array
// anywhere, an unknown name or `rand` leaves the expression without a typed form.

namespace {

// Each binary operation in six forms, by where its operands come from: both
// on the stack; the right one from a number slot (arg) or a constant (num);
// or both pushed by the operation itself: two slots (arg: left | right << 16),
// a slot and a constant (arg, num), a constant and a slot (num, arg).
#define ORBEL_TYPED_BINARY(X) X(Add) X(Subtract) X(Multiply) X(Divide) X(Less) X(LessEqual) X(Greater) X(GreaterEqual) X(Equal) X(NotEqual)
#define ORBEL_TYPED_FORMS(name) name, name##Slot, name##Const, name##SlotSlot, name##SlotConst, name##ConstSlot,
constexpr std::size_t kTypedStack = 32;
enum Form : std::uint8_t { kStack, kSlot, kConst, kSlotSlot, kSlotConst, kConstSlot };

enum class TOp : std::uint8_t {
  Const,
  LoadNumber,  // arg: slot; leaves the typed form when the slot holds no number
  LoadBool,    // arg: slot; likewise for a bool
  Negate,
  Not,
  ORBEL_TYPED_BINARY(ORBEL_TYPED_FORMS)
  AndTest,  // arg: target
  OrTest,   // arg: target
  IfTest,   // arg: target
  Jump,     // arg: target
  // One per function, in Fn order (If and Rand never get here).
  Sin, Cos, Abs, Floor, Sqrt, Min, Max, Pow, Mod, Clamp, Lerp, Step, Smoothstep, Remap,
};
static_assert(static_cast<int>(TOp::Remap) - static_cast<int>(TOp::Sin) == static_cast<int>(Fn::Remap));
#undef ORBEL_TYPED_FORMS

TOp stackForm(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return TOp::Add;
    case BinaryOp::Subtract: return TOp::Subtract;
    case BinaryOp::Multiply: return TOp::Multiply;
    case BinaryOp::Divide: return TOp::Divide;
    case BinaryOp::Less: return TOp::Less;
    case BinaryOp::LessEqual: return TOp::LessEqual;
    case BinaryOp::Greater: return TOp::Greater;
    case BinaryOp::GreaterEqual: return TOp::GreaterEqual;
    case BinaryOp::Equal: return TOp::Equal;
    case BinaryOp::NotEqual: return TOp::NotEqual;
    case BinaryOp::And:
    case BinaryOp::Or: break;
  }
  return TOp::Add;  // never: && and || are tests, not operations
}

}  // namespace

// Runs through the steps once, in order, tracking the Number and Bool types on the stack. Every
// jump goes forward, so each target's incoming stack is known before the scan reaches it. Any step
// that could fail its type check, or whose paths meet with different types, returns early and
// leaves typed_ empty.
void BoundExpression::compileTyped(const Context& layout) {
  enum class T : std::uint8_t { Number, Bool };
  const std::size_t n = code_.size();
  std::vector<T> types;
  // The stack types each jump brings to its target, which every other way in must match.
  std::vector<std::optional<std::vector<T>>> promised(n + 1);
  // A step that a jump lands on can be reached with a different stack, so operands are never
  // folded across it.
  std::vector<bool> isTarget(n + 1, false);
  for (const auto& in : code_) {
    const auto op = static_cast<Op>(in.op);
    if (op == Op::AndTest || op == Op::OrTest || op == Op::IfTest || op == Op::Jump) isTarget[in.arg] = true;
  }
  std::vector<detail::Instr> out;
  // Folding changes step positions, so this maps each old step to its typed index for rewriting
  // jump targets at the end.
  std::vector<std::uint32_t> newIndex(n + 1, 0);
  // The first jump to a target records the stack, and every later way in must bring an equal one.
  auto promise = [&](std::uint32_t to) {
    if (promised[to]) return *promised[to] == types;
    promised[to] = types;
    return true;
  };
  auto pop = [&](T want) {
    if (types.empty() || types.back() != want) return false;
    types.pop_back();
    return true;
  };
  auto put = [&](TOp op, std::uint32_t arg = 0, std::uint8_t aux = 0, double num = 0) {
    out.push_back(detail::Instr{static_cast<std::uint8_t>(op), aux, arg, num});
  };
  bool reachable = true;
  for (std::size_t pc = 0; pc <= n; ++pc) {
    if (promised[pc]) {
      // An example is if(c, 1, true): the Jump after 1 promises [Number] at the end, but falling
      // through the else branch arrives with [Bool], so there is no typed form.
      if (reachable && *promised[pc] != types) return;
      types = *promised[pc];
      reachable = true;
    }
    if (!reachable) return;
    // This is set before the pc == n break so that jumps to the end also get a typed index.
    newIndex[pc] = static_cast<std::uint32_t>(out.size());
    if (pc == n) break;
    const detail::Instr& in = code_[pc];
    switch (static_cast<Op>(in.op)) {
      case Op::PushNumber:
        types.push_back(T::Number);
        put(TOp::Const, 0, 0, in.num);
        break;
      case Op::PushBool:
        types.push_back(T::Bool);
        put(TOp::Const, 0, 0, in.arg != 0 ? 1.0 : 0.0);
        break;
      case Op::Load: {
        // The type is taken from the layout's current value; at run time LoadNumber and LoadBool
        // check it again and fall back to the general machine if it has changed.
        const Value& v = layout.at(in.arg);
        if (v.isNumber()) {
          types.push_back(T::Number);
          put(TOp::LoadNumber, in.arg);
        } else if (v.isBool()) {
          types.push_back(T::Bool);
          put(TOp::LoadBool, in.arg);
        } else {
          return;
        }
        break;
      }
      case Op::PushString:
      case Op::Fail:
      case Op::RandGate:
        return;
      case Op::Unary:
        if (static_cast<UnaryOp>(in.aux) == UnaryOp::Negate) {
          if (!pop(T::Number)) return;
          types.push_back(T::Number);
          put(TOp::Negate);
        } else {
          if (!pop(T::Bool)) return;
          types.push_back(T::Bool);
          put(TOp::Not);
        }
        break;
      case Op::Binary: {
        const auto op = static_cast<BinaryOp>(in.aux);
        if (types.size() < 2) return;
        const T rightType = types.back();
        const T leftType = types[types.size() - 2];
        const bool equality = op == BinaryOp::Equal || op == BinaryOp::NotEqual;
        // These are the same rules the general machine checks: == and != need equal types, and
        // every other operator needs two numbers.
        if (equality ? leftType != rightType : (leftType != T::Number || rightType != T::Number)) return;
        types.pop_back();
        types.back() = op == BinaryOp::Add || op == BinaryOp::Subtract || op == BinaryOp::Multiply ||
                               op == BinaryOp::Divide
                           ? T::Number
                           : T::Bool;
        // Adding a Form to this base relies on ORBEL_TYPED_FORMS listing the six variants in
        // Form's order.
        const auto stack = static_cast<std::uint8_t>(stackForm(op));
        // An operand is folded in when it is one push made by the step just
        // before it, and nothing jumps between it and this operation.
        auto simple = [&](std::size_t step, std::size_t at) {
          if (newIndex[step] != at) return TOp::Not;
          const auto k = static_cast<TOp>(out[at].op);
          return k == TOp::LoadNumber || k == TOp::Const ? k : TOp::Not;
        };
        // The right operand is folded only when no jump lands on this operation, since a path
        // arriving by jump would have a different value on top.
        const TOp right = !isTarget[pc] && pc >= 1 && !out.empty() ? simple(pc - 1, out.size() - 1) : TOp::Not;
        // The left operand is tried only when the right one folds and no jump lands between the
        // two pushes.
        const TOp left = right != TOp::Not && !isTarget[pc - 1] && pc >= 2 && out.size() >= 2
                             ? simple(pc - 2, out.size() - 2)
                             : TOp::Not;
        // Two constants are not folded together; the right one then becomes an xConst step below,
        // and the left one stays a push.
        if (left != TOp::Not && !(left == TOp::Const && right == TOp::Const)) {
          const detail::Instr l = out[out.size() - 2];
          const detail::Instr r = out.back();
          out.pop_back();
          detail::Instr& fused = out.back();
          // Two slots are packed only when each index fits in 16 bits. For example, x * y with x
          // in slot 3 and y in slot 5 becomes MultiplySlotSlot with arg 3 | 5 << 16.
          if (left == TOp::LoadNumber && right == TOp::LoadNumber && l.arg <= 0xFFFF && r.arg <= 0xFFFF) {
            fused = detail::Instr{static_cast<std::uint8_t>(stack + kSlotSlot), 0, l.arg | (r.arg << 16), 0};
          } else if (left == TOp::LoadNumber && right == TOp::Const) {
            fused = detail::Instr{static_cast<std::uint8_t>(stack + kSlotConst), 0, l.arg, r.num};
          } else if (left == TOp::Const && right == TOp::LoadNumber) {
            fused = detail::Instr{static_cast<std::uint8_t>(stack + kConstSlot), 0, r.arg, l.num};
          } else {
            out.back() = l;
            out.push_back(detail::Instr{static_cast<std::uint8_t>(stack + kSlot), 0, r.arg, 0});
          }
        } else if (right == TOp::LoadNumber) {
          // The load is rewritten in place: x * y becomes a push of x followed by MultiplySlot
          // reading y, one step instead of two.
          out.back().op = static_cast<std::uint8_t>(stack + kSlot);
        } else if (right == TOp::Const) {
          out.back().op = static_cast<std::uint8_t>(stack + kConst);
        } else {
          put(static_cast<TOp>(stack));
        }
        break;
      }
      case Op::AndTest:
      case Op::OrTest:
        // The target is promised before the pop, because on the jump path the bool remains as the
        // result.
        if (types.empty() || types.back() != T::Bool || !promise(in.arg)) return;
        types.pop_back();
        put(static_cast<Op>(in.op) == Op::AndTest ? TOp::AndTest : TOp::OrTest, in.arg);
        break;
      case Op::CheckBool:
        // Decided here; nothing is left to run.
        if (types.empty() || types.back() != T::Bool) return;
        break;
      case Op::IfTest:
        // The condition is popped before promising, because both paths continue without it.
        if (!pop(T::Bool) || !promise(in.arg)) return;
        put(TOp::IfTest, in.arg);
        break;
      case Op::Jump:
        if (!promise(in.arg)) return;
        put(TOp::Jump, in.arg);
        reachable = false;
        break;
      case Op::Call: {
        const auto fn = static_cast<Fn>(in.aux);
        if (fn == Fn::Rand || fn == Fn::If) return;
        // Every remaining function takes only numbers and returns a number; its TOp is Sin offset
        // by the Fn value.
        for (std::size_t i = 0; i < kFunctions[in.aux].arity; ++i)
          if (!pop(T::Number)) return;
        types.push_back(T::Number);
        put(static_cast<TOp>(static_cast<std::uint8_t>(TOp::Sin) + in.aux));
        break;
      }
    }
  }
  // Deeper formulas than the typed machine's fixed stack stay with the general one.
  if (types.size() != 1 || maxStack_ > kTypedStack) return;
  for (auto& in : out) {
    const auto op = static_cast<TOp>(in.op);
    // Jump targets are rewritten only now, once every typed index is final.
    if (op == TOp::AndTest || op == TOp::OrTest || op == TOp::IfTest || op == TOp::Jump) in.arg = newIndex[in.arg];
  }
  typed_ = std::move(out);
  typedBool_ = types.back() == T::Bool;
}

// ---- running -------------------------------------------------------------

namespace {

// An unboxed stack entry whose pointer borrows from strings_ or from the context's values; nothing
// is copied until toValue.
struct Slot {
  double n;
  const void* p;  // const std::string* or const std::vector<double>*
  ValueType t;
  bool b;
};

Slot numberSlot(double n) { return Slot{n, nullptr, ValueType::Number, false}; }
Slot boolSlot(bool b) { return Slot{0, nullptr, ValueType::Bool, b}; }

const std::string& str(const Slot& s) { return *static_cast<const std::string*>(s.p); }
const std::vector<double>& arr(const Slot& s) { return *static_cast<const std::vector<double>*>(s.p); }

ExprErrorPayload typeError(std::string_view what, std::string_view expected, ValueType found,
                           std::optional<std::string> name = std::nullopt) {
  return makeError(kind::kEvalTypeMismatch,
                   "type error: " + std::string(what) + " expected " + std::string(expected) + ", got " +
                       std::string(typeName(found)),
                   std::move(name));
}

ExprErrorPayload domainError(Fn fn, std::string_view reason) {
  return makeError(kind::kEvalDomainError, std::string(fnName(fn)) + ": " + std::string(reason),
                   std::string(fnName(fn)));
}

// Callers have already checked that both types match. Numbers and array elements compare with ==,
// so a NaN anywhere makes them unequal.
bool equalSlots(const Slot& a, const Slot& b) {
  switch (a.t) {
    case ValueType::Number: return a.n == b.n;
    case ValueType::Bool: return a.b == b.b;
    case ValueType::String: return str(a) == str(b);
    case ValueType::Array: {
      const auto& x = arr(a);
      const auto& y = arr(b);
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!(x[i] == y[i])) return false;
      return true;
    }
  }
  return false;
}

double clamp01(double t) {
  double y = t < 0 ? 0 : t;
  return y > 1 ? 1 : y;
}

// Fails with the error, or writes the function's result into `out`.
std::optional<ExprErrorPayload> callFunction(Fn fn, const Slot* args, std::size_t count,
                                             const std::optional<std::uint64_t>& seed, Slot& out) {
  if (fn == Fn::Rand) {
    // A key that is not a number is reported as a domain error, not a type error. The seed is
    // known to be present because RandGate ran first.
    if (args[0].t != ValueType::Number) return domainError(fn, "the key is not a number");
    out = numberSlot(randomForKey(*seed, args[0].n));
    return std::nullopt;
  }
  for (std::size_t i = 0; i < count; ++i)
    if (args[i].t != ValueType::Number)
      return typeError(fnName(fn), "number", args[i].t, std::string(fnName(fn)));
  double a = args[0].n;
  // Unused operands default to 0; Remap reads its fourth and fifth arguments directly.
  double b = count > 1 ? args[1].n : 0;
  double c = count > 2 ? args[2].n : 0;
  double r = 0;
  switch (fn) {
    case Fn::Sin: r = std::sin(a); break;
    case Fn::Cos: r = std::cos(a); break;
    case Fn::Abs: r = std::fabs(a); break;
    case Fn::Floor: r = std::floor(a); break;
    case Fn::Sqrt:
      if (a < 0) return domainError(fn, "the argument is negative");
      r = std::sqrt(a);
      break;
    case Fn::Min: r = a < b ? a : b; break;
    case Fn::Max: r = a > b ? a : b; break;
    case Fn::Pow:
      r = std::pow(a, b);
      if (!std::isfinite(r)) return domainError(fn, "the result is not finite");
      break;
    case Fn::Mod:
      if (b == 0) return domainError(fn, "the divisor is zero");
      // A floored modulo takes the divisor's sign: mod(-1, 3) = -1 - 3 * floor(-1/3) = -1 + 3 = 2.
      r = a - b * std::floor(a / b);
      break;
    case Fn::Clamp: {
      // The lower bound is applied first, so when bounds cross the upper wins: clamp(1, 4, 2)
      // gives y = 4, then 2.
      double y = a < b ? b : a;
      r = y > c ? c : y;
      break;
    }
    case Fn::Lerp: r = a + (b - a) * c; break;
    // step(edge, x): step(0.5, 0.3) is 0 and step(0.5, 0.5) is 1.
    case Fn::Step: r = b < a ? 0 : 1; break;
    case Fn::Smoothstep: {
      // smoothstep(0, 1, 0.5): t = 0.5 and r = 0.25 × 2 = 0.5. With equal edges it is a hard step:
      // 0 below the edge, 1 at or above it.
      double t = b == a ? (a > c ? 0 : 1) : clamp01((c - a) / (b - a));
      r = t * t * (3 - 2 * t);
      break;
    }
    case Fn::Remap: {
      // remap(x, a, b, c, d): here x = a, a = b, b = c, c = args[3], d = args[4].
      double lo = args[3].n, hi = args[4].n;
      // remap(5, 0, 10, 100, 200): t = 0.5, giving 150. A value outside the range is clamped, so
      // 20 gives 200.
      double t = c == b ? (a < b ? 0 : 1) : clamp01((a - b) / (c - b));
      r = lo + (hi - lo) * t;
      break;
    }
    case Fn::If:
    case Fn::Rand: break;  // handled by the machine
  }
  out = numberSlot(r);
  return std::nullopt;
}

// For strings and arrays, the only copy is made here, when the result leaves the machine.
Value toValue(const Slot& s) {
  switch (s.t) {
    case ValueType::Number: return Value::number(s.n);
    case ValueType::Bool: return Value::boolean(s.b);
    case ValueType::String: return Value::string(str(s));
    case ValueType::Array: return Value::array(arr(s));
  }
  return Value();
}

}  // namespace

// Untyped means a slot no longer holds the type it had at bind time, so the general machine runs
// instead.
struct BoundExpression::TypedOutcome {
  enum Kind : std::uint8_t { Done, Failed, Untyped } kind;
  std::uint8_t fn;         // Failed: the function
  const char* reason;      // Failed: why
  double value;            // Done: the result (a bool as 0 or 1)
};

BoundExpression::TypedOutcome BoundExpression::runTyped(const Context& values) const {
  constexpr TypedOutcome kUntyped{TypedOutcome::Untyped, 0, nullptr, 0};
  // A fixed-size array suffices because compileTyped refuses any expression whose maxStack_
  // exceeds kTypedStack.
  std::array<double, kTypedStack> local;
  auto failed = [](Fn fn, const char* reason) {
    return TypedOutcome{TypedOutcome::Failed, static_cast<std::uint8_t>(fn), reason, 0};
  };
  double* st = local.data();
  std::size_t sp = 0;
  const detail::Instr* code = typed_.data();
  const std::size_t end = typed_.size();
  std::size_t pc = 0;
  while (pc < end) {
    const detail::Instr& in = code[pc++];
    switch (static_cast<TOp>(in.op)) {
      case TOp::Const: st[sp++] = in.num; break;
      case TOp::LoadNumber: {
        const Value& v = values.at(in.arg);
        if (!v.isNumber()) return kUntyped;
        st[sp++] = v.asNumber();
        break;
      }
      case TOp::LoadBool: {
        const Value& v = values.at(in.arg);
        if (!v.isBool()) return kUntyped;
        st[sp++] = v.asBool() ? 1.0 : 0.0;
        break;
      }
      case TOp::Negate: st[sp - 1] = -st[sp - 1]; break;
      // Bools are 0 or 1 here, so Not maps 0 to 1 and everything else to 0.
      case TOp::Not: st[sp - 1] = st[sp - 1] == 0 ? 1.0 : 0.0; break;
#define ORBEL_TYPED_SLOT(var, slot)                    \
  const Value& var##Value = values.at(slot);           \
  if (!var##Value.isNumber()) return kUntyped;         \
  const double var = var##Value.asNumber();
// In the stack, Slot and Const forms the left operand is on top of the stack and is replaced; the
// three paired forms push, since neither operand was pushed.
#define ORBEL_TYPED_CASES(name, expr)                  \
  case TOp::name: {                                    \
    const double b = st[--sp];                         \
    const double a = st[sp - 1];                       \
    st[sp - 1] = (expr);                               \
    break;                                             \
  }                                                    \
  case TOp::name##Slot: {                              \
    const Value& v = values.at(in.arg);                \
    if (!v.isNumber()) return kUntyped;                \
    const double b = v.asNumber();                     \
    const double a = st[sp - 1];                       \
    st[sp - 1] = (expr);                               \
    break;                                             \
  }                                                    \
  case TOp::name##Const: {                             \
    const double b = in.num;                           \
    const double a = st[sp - 1];                       \
    st[sp - 1] = (expr);                               \
    break;                                             \
  }                                                    \
  case TOp::name##SlotSlot: {                          \
    ORBEL_TYPED_SLOT(a, in.arg & 0xFFFFU)              \
    ORBEL_TYPED_SLOT(b, in.arg >> 16)                  \
    st[sp++] = (expr);                                 \
    break;                                             \
  }                                                    \
  case TOp::name##SlotConst: {                         \
    ORBEL_TYPED_SLOT(a, in.arg)                        \
    const double b = in.num;                           \
    st[sp++] = (expr);                                 \
    break;                                             \
  }                                                    \
  case TOp::name##ConstSlot: {                         \
    const double a = in.num;                           \
    ORBEL_TYPED_SLOT(b, in.arg)                        \
    st[sp++] = (expr);                                 \
    break;                                             \
  }
      ORBEL_TYPED_CASES(Add, a + b)
      ORBEL_TYPED_CASES(Subtract, a - b)
      ORBEL_TYPED_CASES(Multiply, a * b)
      ORBEL_TYPED_CASES(Divide, b == 0 ? 0 : a / b)
      ORBEL_TYPED_CASES(Less, a < b ? 1.0 : 0.0)
      ORBEL_TYPED_CASES(LessEqual, a <= b ? 1.0 : 0.0)
      ORBEL_TYPED_CASES(Greater, a > b ? 1.0 : 0.0)
      ORBEL_TYPED_CASES(GreaterEqual, a >= b ? 1.0 : 0.0)
      ORBEL_TYPED_CASES(Equal, a == b ? 1.0 : 0.0)
      ORBEL_TYPED_CASES(NotEqual, a == b ? 0.0 : 1.0)
#undef ORBEL_TYPED_CASES
#undef ORBEL_TYPED_SLOT
      case TOp::AndTest:
      case TOp::OrTest: {
        const bool isAnd = static_cast<TOp>(in.op) == TOp::AndTest;
        // The left value decides when it is false for && or true for ||; it then stays as the
        // result, and otherwise it is popped so that the right side replaces it.
        if ((st[sp - 1] != 0) != isAnd) {
          pc = in.arg;  // decided: the left value is the result
        } else {
          --sp;
        }
        break;
      }
      case TOp::IfTest:
        if (st[--sp] == 0) pc = in.arg;
        break;
      case TOp::Jump: pc = in.arg; break;
      // The same arithmetic as callFunction, on numbers the types guarantee.
      case TOp::Sin: st[sp - 1] = std::sin(st[sp - 1]); break;
      case TOp::Cos: st[sp - 1] = std::cos(st[sp - 1]); break;
      case TOp::Abs: st[sp - 1] = std::fabs(st[sp - 1]); break;
      case TOp::Floor: st[sp - 1] = std::floor(st[sp - 1]); break;
      case TOp::Sqrt:
        if (st[sp - 1] < 0) return failed(Fn::Sqrt, "the argument is negative");
        st[sp - 1] = std::sqrt(st[sp - 1]);
        break;
      case TOp::Min: {
        // Declarators are initialised in order, so a reads the slot below the popped b.
        const double b = st[--sp], a = st[sp - 1];
        st[sp - 1] = a < b ? a : b;
        break;
      }
      case TOp::Max: {
        const double b = st[--sp], a = st[sp - 1];
        st[sp - 1] = a > b ? a : b;
        break;
      }
      case TOp::Pow: {
        const double b = st[--sp], a = st[sp - 1];
        const double r = std::pow(a, b);
        if (!std::isfinite(r)) return failed(Fn::Pow, "the result is not finite");
        st[sp - 1] = r;
        break;
      }
      case TOp::Mod: {
        const double b = st[--sp], a = st[sp - 1];
        if (b == 0) return failed(Fn::Mod, "the divisor is zero");
        st[sp - 1] = a - b * std::floor(a / b);
        break;
      }
      case TOp::Step: {
        const double b = st[--sp], a = st[sp - 1];
        st[sp - 1] = b < a ? 0 : 1;
        break;
      }
      case TOp::Clamp: {
        // The three arguments sit at sp−1, sp and sp+1 after the drop, with the first argument
        // deepest.
        sp -= 2;
        const double a = st[sp - 1], b = st[sp], c = st[sp + 1];
        const double y = a < b ? b : a;
        st[sp - 1] = y > c ? c : y;
        break;
      }
      case TOp::Lerp: {
        sp -= 2;
        const double a = st[sp - 1], b = st[sp], c = st[sp + 1];
        st[sp - 1] = a + (b - a) * c;
        break;
      }
      case TOp::Smoothstep: {
        sp -= 2;
        const double a = st[sp - 1], b = st[sp], c = st[sp + 1];
        const double t = b == a ? (a > c ? 0 : 1) : clamp01((c - a) / (b - a));
        st[sp - 1] = t * t * (3 - 2 * t);
        break;
      }
      case TOp::Remap: {
        // remap(x, a, b, c, d): here x = a, a = b, b = c, c = lo, d = hi.
        sp -= 4;
        const double a = st[sp - 1], b = st[sp], c = st[sp + 1], lo = st[sp + 2], hi = st[sp + 3];
        const double t = c == b ? (a < b ? 0 : 1) : clamp01((a - b) / (c - b));
        st[sp - 1] = lo + (hi - lo) * t;
        break;
      }
    }
  }
  return TypedOutcome{TypedOutcome::Done, 0, nullptr, st[sp - 1]};
}

Result<Value> BoundExpression::evaluate(const Context& values) const {
  // Slots are only appended, so a context at least as large as the layout holds every slot the
  // code reads.
  if (values.size() < slotCount_)
    throw std::invalid_argument("BoundExpression::evaluate: the context lacks slots the expression was bound to");
  if (!typed_.empty()) {
    // The same steps in the same order, so a failure it meets is the one the
    // general machine would meet first; slots of other types fall through to it.
    const TypedOutcome t = runTyped(values);
    if (t.kind == TypedOutcome::Done) return typedBool_ ? Value::boolean(t.value != 0) : Value::number(t.value);
    if (t.kind == TypedOutcome::Failed) return domainError(static_cast<Fn>(t.fn), t.reason);
  }
  // Realistic formulas fit the fixed buffer; only pathological ones touch the heap.
  std::array<Slot, 32> local;
  std::vector<Slot> heap;
  Slot* st = local.data();
  // maxStack_ is the peak depth computed at bind time, so the buffer chosen here never overflows.
  if (maxStack_ > local.size()) {
    heap.resize(maxStack_);
    st = heap.data();
  }
  std::size_t sp = 0;
  const std::size_t end = code_.size();
  std::size_t pc = 0;
  while (pc < end) {
    const detail::Instr& in = code_[pc++];
    switch (static_cast<Op>(in.op)) {
      case Op::PushNumber: st[sp++] = numberSlot(in.num); break;
      case Op::PushBool: st[sp++] = boolSlot(in.arg != 0); break;
      // The pointer into strings_ stays valid for as long as this BoundExpression lives.
      case Op::PushString: st[sp++] = Slot{0, &strings_[in.arg], ValueType::String, false}; break;
      case Op::Load: {
        const Value& v = values.at(in.arg);
        switch (v.type()) {
          case ValueType::Number: st[sp++] = numberSlot(v.asNumber()); break;
          case ValueType::Bool: st[sp++] = boolSlot(v.asBool()); break;
          case ValueType::String: st[sp++] = Slot{0, &v.asString(), ValueType::String, false}; break;
          case ValueType::Array: st[sp++] = Slot{0, &v.asArray(), ValueType::Array, false}; break;
        }
        break;
      }
      case Op::Fail: return failures_[in.arg];
      case Op::RandGate:
        // The gate lets evaluation go on only when the context carries a seed, which callFunction
        // then reads.
        if (!values.seed()) return failures_[in.arg];
        break;
      case Op::Unary: {
        Slot& x = st[sp - 1];
        if (static_cast<UnaryOp>(in.aux) == UnaryOp::Negate) {
          if (x.t != ValueType::Number) return typeError("unary -", "number", x.t);
          x.n = -x.n;
        } else {
          if (x.t != ValueType::Bool) return typeError("unary !", "bool", x.t);
          x.b = !x.b;
        }
        break;
      }
      case Op::Binary: {
        Slot& l = st[sp - 2];
        const Slot& r = st[sp - 1];
        auto op = static_cast<BinaryOp>(in.aux);
        if (op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
          // A mismatch reports the left type as expected and the right type as found.
          if (l.t != r.t) return typeError(symbol(op), typeName(l.t), r.t);
          bool eq = equalSlots(l, r);
          l = boolSlot(op == BinaryOp::Equal ? eq : !eq);
          --sp;
          break;
        }
        // The left operand's type is reported when it is not a number; otherwise the right one's.
        if (l.t != ValueType::Number || r.t != ValueType::Number)
          return typeError(symbol(op), "number", l.t != ValueType::Number ? l.t : r.t);
        double a = l.n, b = r.n;
        switch (op) {
          case BinaryOp::Add: l.n = a + b; break;
          case BinaryOp::Subtract: l.n = a - b; break;
          case BinaryOp::Multiply: l.n = a * b; break;
          case BinaryOp::Divide: l.n = b == 0 ? 0 : a / b; break;
          case BinaryOp::Less: l = boolSlot(a < b); break;
          case BinaryOp::LessEqual: l = boolSlot(a <= b); break;
          case BinaryOp::Greater: l = boolSlot(a > b); break;
          case BinaryOp::GreaterEqual: l = boolSlot(a >= b); break;
          // Equality returned above, and && and || never compile to Binary.
          default: break;
        }
        --sp;
        break;
      }
      case Op::AndTest:
      case Op::OrTest: {
        const Slot& x = st[sp - 1];
        bool isAnd = static_cast<Op>(in.op) == Op::AndTest;
        if (x.t != ValueType::Bool) return typeError(isAnd ? "&&" : "||", "bool", x.t);
        if (x.b != isAnd) {
          pc = in.arg;  // decided: the left value is the result
        } else {
          --sp;
        }
        break;
      }
      case Op::CheckBool: {
        const Slot& x = st[sp - 1];
        // "true && 1" fails here, whereas "false && 1" is false, because the jump skips both the
        // right side and this check.
        if (x.t != ValueType::Bool) return typeError(symbol(static_cast<BinaryOp>(in.aux)), "bool", x.t);
        break;
      }
      case Op::IfTest: {
        const Slot& x = st[--sp];
        if (x.t != ValueType::Bool) return typeError("if", "bool", x.t, std::string("if"));
        if (!x.b) pc = in.arg;
        break;
      }
      case Op::Jump: pc = in.arg; break;
      case Op::Call: {
        auto fn = static_cast<Fn>(in.aux);
        std::size_t count = kFunctions[in.aux].arity;
        Slot* args = st + (sp - count);
        Slot result{};
        // On error the function returns before the stack changes; on success the arguments are
        // replaced by the result.
        if (auto err = callFunction(fn, args, count, values.seed(), result)) return std::move(*err);
        sp -= count;
        st[sp++] = result;
        break;
      }
    }
  }
  return toValue(st[sp - 1]);
}

Result<Value> requireFinite(Result<Value> result) {
  // Errors, non-numbers and finite numbers pass through unchanged; a context number holding
  // infinity makes "x + 1" fail with eval.non-finite.
  if (!result.ok() || !result.value().isNumber() || std::isfinite(result.value().asNumber())) return result;
  return makeError(kind::kEvalNonFinite, "the result is not a finite number");
}

Result<Value> evaluate(const Ast& ast, const Context& context) {
  // Binds against the context itself on every call; hosts that evaluate repeatedly keep one bound
  // expression instead.
  return BoundExpression::bind(ast, context).evaluate(context);
}

Result<Value> evaluateSource(std::string_view source, const Context& context) {
  auto ast = parse(source);
  // A parse error is passed on unchanged, with its source offset.
  if (!ast) return ast.error();
  return evaluate(ast.value(), context);
}

}  // namespace orbel::expr
