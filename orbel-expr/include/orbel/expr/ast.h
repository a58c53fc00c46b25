#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orbel/expr/error.h"

namespace orbel::expr {

enum class NodeKind : std::uint8_t { Number, String, Bool, Identifier, Unary, Binary, Call };

enum class UnaryOp : std::uint8_t { Negate, Not };

enum class BinaryOp : std::uint8_t {
  Or,
  And,
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  Add,
  Subtract,
  Multiply,
  Divide,
};

// The operator as written: "-", "!", "||", "<=", …
std::string_view symbol(UnaryOp op);
std::string_view symbol(BinaryOp op);

using NodeId = std::uint32_t;

// One node of a parsed expression. Children are listed by the Ast and always
// have smaller ids than their parent.
struct Node {
  NodeKind kind = NodeKind::Number;
  std::uint8_t op = 0;       // UnaryOp or BinaryOp for those kinds
  std::uint32_t offset = 0;  // byte offset of the node's first character in the source
  double number = 0;         // Number
  bool boolean = false;      // Bool
  std::string text;          // String contents, Identifier (full dotted name), Call (function name)
  std::uint32_t firstChild = 0;
  std::uint32_t childCount = 0;

  UnaryOp unaryOp() const { return static_cast<UnaryOp>(op); }
  BinaryOp binaryOp() const { return static_cast<BinaryOp>(op); }
};

// An immutable parsed expression. Copies share the same nodes.
class Ast {
 public:
  class Builder;

  NodeId root() const { return root_; }
  std::size_t size() const { return data_->nodes.size(); }
  const Node& node(NodeId id) const { return data_->nodes[id]; }
  // Unary: the operand. Binary: left, right. Call: the arguments in order.
  std::span<const NodeId> children(NodeId id) const {
    const Node& n = data_->nodes[id];
    return {data_->children.data() + n.firstChild, n.childCount};
  }

 private:
  struct Data {
    std::vector<Node> nodes;
    std::vector<NodeId> children;
  };
  Ast(std::shared_ptr<const Data> data, NodeId root) : data_(std::move(data)), root_(root) {}
  std::shared_ptr<const Data> data_;
  NodeId root_ = 0;
};

// Grows an Ast bottom-up: children are added before their parent.
class Ast::Builder {
 public:
  NodeId add(Node node, std::span<const NodeId> kids = {});
  void reserve(std::size_t nodes);
  std::size_t size() const { return data_->nodes.size(); }
  Ast finish(NodeId root) &&;

 private:
  std::shared_ptr<Data> data_ = std::make_shared<Data>();
};

// Deepest nesting the parser accepts: the whole expression is the first level,
// and each parenthesised group, call argument and prefix operator adds one.
inline constexpr std::size_t kMaxDepth = 128;

// Parses a UTF-8 source into an Ast, or a `parse.*` error.
Result<Ast> parse(std::string_view source);

// The distinct identifiers an expression reads, in order of first appearance.
std::vector<std::string> freeIdentifiers(const Ast& ast);

}  // namespace orbel::expr
