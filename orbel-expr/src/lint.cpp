// The linter: one walk over the tree (iterative, as trees can be deep along
// operator chains), each finding one issue.
#include "orbel/expr/lint.h"

#include <set>

#include "orbel/expr/eval.h"
#include "text.h"

namespace orbel::expr {

namespace {

// Equality operators are excluded because enums and strings are handled separately through
// enumComparison.
bool isOrdering(BinaryOp op) {
  return op == BinaryOp::Less || op == BinaryOp::LessEqual || op == BinaryOp::Greater ||
         op == BinaryOp::GreaterEqual;
}

class Linter {
 public:
  // known_ copies the scope identifiers into a set for lookup. ast_ and scope_ are references, so
  // a Linter must not outlive its arguments; lint() uses it only as a temporary.
  Linter(const Ast& ast, const LintScopeDto& scope)
      : ast_(ast), scope_(scope), known_(scope.identifiers.begin(), scope.identifiers.end()) {}

  // Pre-order walk that visits each node once. Children are pushed in reverse so the leftmost is
  // popped first, which makes issues come out in source order.
  LintResultDto run() {
    std::vector<NodeId> stack{ast_.root()};
    while (!stack.empty()) {
      NodeId id = stack.back();
      stack.pop_back();
      visit(id);
      auto kids = ast_.children(id);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    // result_ is moved out, so run gives a meaningful result only on its first call.
    return std::move(result_);
  }

 private:
  void issue(std::string kindCode, std::string message, std::size_t offset,
             std::optional<std::string> suggestion = std::nullopt) {
    result_.issues.push_back(LintIssueDto{std::move(kindCode), std::move(message), offset, std::move(suggestion)});
  }

  // Returns variants only for a bare identifier that the scope lists as an enum. The pointer
  // refers into scope_.
  const std::vector<std::string>* enumVariants(NodeId id) const {
    const Node& n = ast_.node(id);
    if (n.kind != NodeKind::Identifier) return nullptr;
    auto it = scope_.enums.find(n.text);
    return it == scope_.enums.end() ? nullptr : &it->second;
  }

  void visit(NodeId id) {
    const Node& n = ast_.node(id);
    switch (n.kind) {
      case NodeKind::Identifier:
        // A name passes if the scope lists it or builtinConstant accepts it. Suggestions are drawn
        // only from the scope identifiers.
        if (!known_.count(n.text) && !builtinConstant(n.text))
          issue("unknown-identifier", "unknown identifier " + n.text, n.offset,
                suggestIdentifier(n.text, scope_.identifiers));
        break;
      case NodeKind::Call: {
        static const std::set<std::string, std::less<>> kFunctions = {
            "sin", "cos", "abs", "floor", "sqrt", "min", "max", "pow", "mod",
            "clamp", "lerp", "step", "smoothstep", "remap", "if", "rand"};
        // rand is a known function, but it is still reported, with the same kind code, when the
        // scope is not seeded.
        if (!kFunctions.count(n.text))
          issue("unknown-function", "unknown function " + n.text, n.offset);
        else if (n.text == "rand" && !scope_.seeded)
          issue("unknown-function", "function rand needs a generator seed — it works only in generator formulas",
                n.offset);
        break;
      }
      case NodeKind::Binary: {
        BinaryOp op = n.binaryOp();
        auto kids = ast_.children(id);
        // Both orders are checked, so mode == 'a' and 'a' == mode are linted alike. If both sides
        // are enum identifiers, each side reports its own mismatch.
        if (op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
          enumComparison(kids[0], kids[1]);
          enumComparison(kids[1], kids[0]);
        } else if (isOrdering(op)) {
          // Only the first offending side is reported because of the break below. In 'a' < 'b',
          // only 'a' gets an issue.
          for (NodeId side : kids) {
            const Node& s = ast_.node(side);
            std::string shown;
            if (s.kind == NodeKind::String)
              shown = "'" + s.text + "'";
            else if (enumVariants(side))
              shown = s.text;
            else
              continue;
            issue("type-mismatch",
                  std::string(symbol(op)) + " cannot take " + shown + " — strings compare with == / != only",
                  s.offset);
            break;
          }
        }
        break;
      }
      default:
        break;
    }
  }

  void enumComparison(NodeId enumSide, NodeId other) {
    const auto* variants = enumVariants(enumSide);
    if (!variants) return;
    const Node& e = ast_.node(enumSide);
    const Node& o = ast_.node(other);
    // The enum is compared with anything other than a string literal, such as a number or another
    // identifier. The issue points at the enum side.
    if (o.kind != NodeKind::String) {
      issue("type-mismatch",
            e.text + " is an enum — compare it with a quoted variant, e.g. " + e.text + " == 'variant'", e.offset);
      return;
    }
    // An exact match with a declared variant means the comparison is fine and nothing is reported.
    for (const auto& v : *variants)
      if (v == o.text) return;
    std::string list;
    // Variants are joined as "a, b, c" in declared order.
    for (const auto& v : *variants) list += (list.empty() ? "" : ", ") + v;
    std::optional<std::string> suggestion;
    // The suggestion is the first variant, in declared order, that is one edit or one swap of code
    // points away from the literal.
    auto lit = detail::codePoints(o.text);
    for (const auto& v : *variants) {
      auto cps = detail::codePoints(v);
      if (detail::oneEditApart(lit, cps) || detail::oneSwapApart(lit, cps)) {
        suggestion = v;
        break;
      }
    }
    issue("unknown-variant", "unknown variant " + o.text + " of " + e.text + " (variants: " + list + ")", o.offset,
          std::move(suggestion));
  }

  const Ast& ast_;
  const LintScopeDto& scope_;
  std::set<std::string, std::less<>> known_;
  LintResultDto result_;
};

}  // namespace

LintResultDto lint(const Ast& ast, const LintScopeDto& scope) { return Linter(ast, scope).run(); }

LintResultDto lint(std::string_view source, const LintScopeDto& scope) {
  auto ast = parse(source);
  if (!ast) {
    const auto& e = ast.error();
    // A parse failure becomes a single issue of kind "parse", and no linting is done.
    return LintResultDto{{LintIssueDto{"parse", e.message, e.offset, std::nullopt}}};
  }
  return lint(ast.value(), scope);
}

}  // namespace orbel::expr
