// Lexer and recursive-descent parser. Binary levels loop instead of recursing,
// so only parenthesised groups, call arguments and prefix operators nest, and
// those are limited to kMaxDepth levels.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <set>
#include <sstream>
#include <stdexcept>

#include "orbel/expr/ast.h"
#include "text.h"

namespace orbel::expr {

// Every value other than Negate is shown as "!".
std::string_view symbol(UnaryOp op) { return op == UnaryOp::Negate ? "-" : "!"; }

// These texts are the same ones the lexer produces and astFromJson matches against when reading
// trees.
std::string_view symbol(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or: return "||";
    case BinaryOp::And: return "&&";
    case BinaryOp::Equal: return "==";
    case BinaryOp::NotEqual: return "!=";
    case BinaryOp::Less: return "<";
    case BinaryOp::LessEqual: return "<=";
    case BinaryOp::Greater: return ">";
    case BinaryOp::GreaterEqual: return ">=";
    case BinaryOp::Add: return "+";
    case BinaryOp::Subtract: return "-";
    case BinaryOp::Multiply: return "*";
    case BinaryOp::Divide: return "/";
  }
  // Reached only for a value outside the listed operators.
  return "?";
}

// Ids are append positions. Every child must already exist, so trees are stored in post-order. For
// 1+2: literal 1 gets id 0, literal 2 gets id 1, and the binary node gets id 2 with kids {0,1}.
// Its slice of the shared children array begins at firstChild, which is the array's size before
// the insert.
NodeId Ast::Builder::add(Node node, std::span<const NodeId> kids) {
  auto id = static_cast<NodeId>(data_->nodes.size());
  for (NodeId kid : kids)
    if (kid >= id) throw std::logic_error("Ast::Builder: a child must be added before its parent");
  node.firstChild = static_cast<std::uint32_t>(data_->children.size());
  node.childCount = static_cast<std::uint32_t>(kids.size());
  data_->children.insert(data_->children.end(), kids.begin(), kids.end());
  data_->nodes.push_back(std::move(node));
  return id;
}

void Ast::Builder::reserve(std::size_t nodes) {
  data_->nodes.reserve(nodes);
  // In a tree every node except the root is exactly one child, so the node count also bounds the
  // children array.
  data_->children.reserve(nodes);
}

// Rvalue-qualified: this consumes the builder. The root must be an id that was already added.
Ast Ast::Builder::finish(NodeId root) && {
  if (root >= data_->nodes.size()) throw std::logic_error("Ast::Builder: root out of range");
  return Ast(std::move(data_), root);
}

std::vector<std::string> freeIdentifiers(const Ast& ast) {
  // Child ids are below their parent's, so a walk down from the root visits
  // nodes in source order when each node's children are pushed in reverse.
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  std::vector<NodeId> stack{ast.root()};
  while (!stack.empty()) {
    NodeId id = stack.back();
    stack.pop_back();
    const Node& n = ast.node(id);
    // The set keeps only the first occurrence of each name. Call names are stored on Call nodes,
    // not Identifier nodes, so function names never appear.
    if (n.kind == NodeKind::Identifier && seen.insert(n.text).second) out.push_back(n.text);
    auto kids = ast.children(id);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

namespace {

enum class Tok : std::uint8_t {
  Number, String, Identifier, True, False,
  LParen, RParen, Comma, LBracket, RBracket,
  Plus, Minus, Star, Slash, Bang,
  EqEq, NotEq, Less, LessEq, Greater, GreaterEq, AndAnd, OrOr,
  End,
};

// Offset and length index into the source. tokenize caps the source length, so both always fit in
// 32 bits.
struct Token {
  Tok kind;
  std::uint32_t offset;
  std::uint32_t length;
  double number = 0;
};

// Thrown by fail() and caught only in parse(), which turns the payload into the error of the
// Result.
struct Failure {
  ExprErrorPayload payload;
};

[[noreturn]] void fail(std::string_view kindCode, std::string message, std::size_t offset) {
  // The two optional fields, suggestion and name, are left empty for parse errors.
  throw Failure{ExprErrorPayload{std::string(kindCode), std::move(message), offset, {}, {}}};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Vertical tab is not whitespace here, so it is reported as an unexpected character, U+000B.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The character at `i` as a message shows it: itself when printable, the
// whole UTF-8 sequence for non-ASCII, U+XXXX for controls, "byte 0xNN" for bad bytes.
std::string describeChar(std::string_view src, std::size_t i) {
  auto b = static_cast<unsigned char>(src[i]);
  char buf[32];
  // Printable ASCII is shown as itself; other bytes below 0x80 are shown in the form U+00XX, so
  // DEL shows as U+007F.
  if (b >= 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
  if (b < 0x80) {
    std::snprintf(buf, sizeof buf, "U+%04X", b);
    return buf;
  }
  // The sequence length comes from the lead byte's high bits: 110xxxxx gives 2, 1110xxxx gives 3,
  // 11110xxx gives 4. A stray continuation byte gives 0 and falls through to the byte form.
  std::size_t len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // The sequence must fit in the source, and each trailing byte must have the form 10xxxxxx.
  bool valid = len != 0 && i + len <= src.size();
  for (std::size_t k = 1; valid && k < len; ++k)
    if ((static_cast<unsigned char>(src[i + k]) & 0xC0) != 0x80) valid = false;
  if (valid) {
    auto cps = detail::codePoints(src.substr(i, len));
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    std::uint32_t cp = cps.size() == 1 ? cps[0] : 0;
    // Below the minimum for its length, a code point was encoded longer than needed. For example,
    // C3 A9 decodes to U+00E9, which is at least 0x80 and is shown as é.
    std::uint32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF))
      return std::string(src.substr(i, len));
  }
  std::snprintf(buf, sizeof buf, "byte 0x%02X", b);
  return buf;
}

// Reads a number literal whose grammar the lexer has already checked.
bool readDouble(std::string_view text, double& out) {
  std::string s(text);
  errno = 0;
  char* end = nullptr;
  // strtod follows the current C locale. If it stops before the end, as it does at '.' in a locale
  // using a comma, the classic-locale stream reads the text instead.
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) {
    // A locale with another decimal point: read it the portable way.
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    in >> v;
    if (in.fail()) return false;
  }
  // Overflow, such as 1e400, gives infinity and is reported as an invalid number literal.
  // Underflow to zero is accepted.
  if (std::isinf(v)) return false;
  out = v;
  return true;
}

std::vector<Token> tokenize(std::string_view src) {
  std::vector<Token> toks;
  // The reservation is only a size estimate; the vector still grows as needed.
  toks.reserve(src.size() / 2 + 2);
  // The cap keeps every offset, and the End token's offset at src.size(), within 32 bits.
  if (src.size() > 0xFFFFFFF0u) fail(kind::kParseUnexpectedChar, "expression is too long", 0);
  std::size_t i = 0;
  auto push = [&](Tok k, std::size_t start, std::size_t len, double v = 0) {
    toks.push_back(Token{k, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(len), v});
  };
  while (i < src.size()) {
    char c = src[i];
    std::size_t start = i;
    if (isSpace(c)) {
      ++i;
    } else if (isDigit(c)) {
      while (i < src.size() && isDigit(src[i])) ++i;
      bool ok = true;
      if (i < src.size() && src[i] == '.') {
        ++i;
        if (i >= src.size() || !isDigit(src[i])) ok = false;
        while (i < src.size() && isDigit(src[i])) ++i;
      }
      // After a bad fraction such as "1.e5", the exponent is not scanned, so the reported literal
      // is "1.".
      if (ok && i < src.size() && (src[i] == 'e' || src[i] == 'E')) {
        ++i;
        if (i < src.size() && (src[i] == '+' || src[i] == '-')) ++i;
        if (i >= src.size() || !isDigit(src[i])) ok = false;
        while (i < src.size() && isDigit(src[i])) ++i;
      }
      std::string_view text = src.substr(start, i - start);
      double v = 0;
      if (!ok || !readDouble(text, v))
        fail(kind::kParseInvalidNumber,
             "invalid number literal " + std::string(text) + " at offset " + detail::num(start), start);
      push(Tok::Number, start, i - start, v);
    } else if (isLetter(c) || c == '_') {
      ++i;
      while (i < src.size() && (isLetter(src[i]) || isDigit(src[i]) || src[i] == '_' || src[i] == '.')) ++i;
      std::string_view word = src.substr(start, i - start);
      push(word == "true" ? Tok::True : word == "false" ? Tok::False : Tok::Identifier, start, i - start);
    } else if (c == '\'') {
      std::size_t close = src.find('\'', i + 1);
      if (close == std::string_view::npos)
        fail(kind::kParseUnterminatedString, "unterminated string literal at offset " + detail::num(start),
             start);
      i = close + 1;
      push(Tok::String, start, i - start);
    } else {
      // '\0' stands for end of input in the two-character lookahead.
      char n = i + 1 < src.size() ? src[i + 1] : '\0';
      Tok k = Tok::End;
      std::size_t len = 1;
      switch (c) {
        case '(': k = Tok::LParen; break;
        case ')': k = Tok::RParen; break;
        case ',': k = Tok::Comma; break;
        case '[': k = Tok::LBracket; break;
        case ']': k = Tok::RBracket; break;
        case '+': k = Tok::Plus; break;
        case '-': k = Tok::Minus; break;
        case '*': k = Tok::Star; break;
        case '/': k = Tok::Slash; break;
        case '!': k = n == '=' ? (len = 2, Tok::NotEq) : Tok::Bang; break;
        case '<': k = n == '=' ? (len = 2, Tok::LessEq) : Tok::Less; break;
        case '>': k = n == '=' ? (len = 2, Tok::GreaterEq) : Tok::Greater; break;
        // A lone '=', '&' or '|' leaves k as End and is reported as an unexpected character.
        case '=': if (n == '=') { k = Tok::EqEq; len = 2; } break;
        case '&': if (n == '&') { k = Tok::AndAnd; len = 2; } break;
        case '|': if (n == '|') { k = Tok::OrOr; len = 2; } break;
        default: break;
      }
      // Tok::End is used here as the "no match" marker; the real End token is added only after the
      // loop.
      if (k == Tok::End)
        fail(kind::kParseUnexpectedChar,
             "unexpected character " + describeChar(src, i) + " at offset " + detail::num(i), i);
      push(k, start, len);
      i += len;
    }
  }
  // The token list always ends with End at offset src.size() and length 0, so end-of-input errors
  // point just past the last character, and peek() never runs off the vector.
  push(Tok::End, src.size(), 0);
  return toks;
}

class Parser {
 public:
  Parser(std::string_view src, std::vector<Token> toks) : src_(src), toks_(std::move(toks)) {
    builder_.reserve(toks_.size());
  }

  Ast run() {
    // Only the End token is present, meaning the source is empty or only whitespace.
    if (toks_.size() == 1) fail(kind::kParseEmpty, "expression is empty", 0);
    Parsed top = expression();
    const Token& t = peek();
    // For example, "1 2" fails with trailing input at offset 2: number 2.
    if (t.kind != Tok::End)
      fail(kind::kParseTrailingInput,
           "trailing input after expression at offset " + detail::num(t.offset) + ": " + show(t), t.offset);
    return std::move(builder_).finish(top.id);
  }

 private:
  struct Parsed {
    NodeId id;
    // Binary nodes take their offset from this, so (a)+b has offset 0, the position of the
    // parenthesis.
    std::uint32_t start;  // where the sub-expression begins, its parentheses included
  };

  const Token& peek() const { return toks_[pos_]; }
  const Token& next() { return toks_[pos_++]; }

  std::string show(const Token& t) const {
    std::string_view text = src_.substr(t.offset, t.length);
    switch (t.kind) {
      case Tok::Number: return "number " + std::string(text);
      case Tok::String: return "string " + std::string(text);
      case Tok::Identifier: return "identifier " + std::string(text);
      case Tok::True: return "bool true";
      case Tok::False: return "bool false";
      default: return std::string(text);
    }
  }

  [[noreturn]] void unexpected(const Token& t, std::string_view expected) const {
    // At End, the kind becomes unexpected-EOF instead of unexpected-token, and no token text is
    // shown.
    if (t.kind == Tok::End)
      fail(kind::kParseUnexpectedEof, "unexpected end of input, expected " + std::string(expected), t.offset);
    fail(kind::kParseUnexpectedToken,
         "unexpected token " + show(t) + " at offset " + detail::num(t.offset) + ", expected " +
             std::string(expected),
         t.offset);
  }

  void enterLevel(std::uint32_t offset) {
    // depth_ starts at 1 for the whole expression. Each parenthesised group, prefix operator and
    // call argument adds a level, and the check fails once kMaxDepth levels are open.
    if (depth_ >= kMaxDepth)
      fail(kind::kParseTooDeep,
           "expression is nested too deeply (more than " + detail::num(kMaxDepth) + " levels) at offset " +
               detail::num(offset),
           offset);
    ++depth_;
  }
  void leaveLevel() { --depth_; }

  Parsed expression() { return binary(0); }

  // Operators of each binary level, lowest precedence first.
  static bool atLevel(Tok k, int level, BinaryOp& op) {
    switch (level) {
      case 0: if (k == Tok::OrOr) { op = BinaryOp::Or; return true; } return false;
      case 1: if (k == Tok::AndAnd) { op = BinaryOp::And; return true; } return false;
      case 2:
        if (k == Tok::EqEq) { op = BinaryOp::Equal; return true; }
        if (k == Tok::NotEq) { op = BinaryOp::NotEqual; return true; }
        return false;
      case 3:
        if (k == Tok::Less) { op = BinaryOp::Less; return true; }
        if (k == Tok::LessEq) { op = BinaryOp::LessEqual; return true; }
        if (k == Tok::Greater) { op = BinaryOp::Greater; return true; }
        if (k == Tok::GreaterEq) { op = BinaryOp::GreaterEqual; return true; }
        return false;
      case 4:
        if (k == Tok::Plus) { op = BinaryOp::Add; return true; }
        if (k == Tok::Minus) { op = BinaryOp::Subtract; return true; }
        return false;
      case 5:
        if (k == Tok::Star) { op = BinaryOp::Multiply; return true; }
        if (k == Tok::Slash) { op = BinaryOp::Divide; return true; }
        return false;
      default: return false;
    }
  }

  // Levels 0 to 5 are binary precedences from || up to * and /; level 6 hands off to prefix
  // operators. The loop makes every level left-associative, so a-b-c becomes (a-b)-c. Call depth
  // per nesting level stays at seven frames.
  Parsed binary(int level) {
    if (level == 6) return unary();
    Parsed lhs = binary(level + 1);
    BinaryOp op{};
    while (atLevel(peek().kind, level, op)) {
      next();
      Parsed rhs = binary(level + 1);
      Node n;
      n.kind = NodeKind::Binary;
      n.op = static_cast<std::uint8_t>(op);
      // The node starts where its left operand starts, parentheses included.
      n.offset = lhs.start;
      NodeId kids[2] = {lhs.id, rhs.id};
      lhs.id = builder_.add(std::move(n), kids);
    }
    return lhs;
  }

  Parsed unary() {
    const Token& t = peek();
    // Prefix operators bind tighter than every binary level, so -a*b is (-a)*b.
    if (t.kind != Tok::Minus && t.kind != Tok::Bang) return primary();
    std::uint32_t at = t.offset;
    UnaryOp op = t.kind == Tok::Minus ? UnaryOp::Negate : UnaryOp::Not;
    // Each prefix operator counts as one level, so a long run such as ----x can hit the depth
    // limit.
    enterLevel(at);
    next();
    Parsed operand = unary();
    leaveLevel();
    Node n;
    n.kind = NodeKind::Unary;
    n.op = static_cast<std::uint8_t>(op);
    n.offset = at;
    NodeId kids[1] = {operand.id};
    // The sub-expression starts at the operator itself.
    return {builder_.add(std::move(n), kids), at};
  }

  Parsed primary() {
    // The token is consumed before the switch, so the cases see the token after it through peek().
    const Token& t = next();
    Node n;
    n.offset = t.offset;
    switch (t.kind) {
      case Tok::Number:
        n.kind = NodeKind::Number;
        n.number = t.number;
        return {builder_.add(std::move(n)), t.offset};
      case Tok::String:
        n.kind = NodeKind::String;
        // The token includes both quotes, so its length is at least 2, and stripping one from each
        // end gives the literal's contents.
        n.text = std::string(src_.substr(t.offset + 1, t.length - 2));
        return {builder_.add(std::move(n)), t.offset};
      case Tok::True:
      case Tok::False:
        n.kind = NodeKind::Bool;
        n.boolean = t.kind == Tok::True;
        return {builder_.add(std::move(n)), t.offset};
      case Tok::Identifier:
        n.text = std::string(src_.substr(t.offset, t.length));
        // An identifier directly followed by '(' is a call, and the name keeps any dots it
        // contains.
        if (peek().kind == Tok::LParen) {
          n.kind = NodeKind::Call;
          return {call(std::move(n)), t.offset};
        }
        n.kind = NodeKind::Identifier;
        return {builder_.add(std::move(n)), t.offset};
      case Tok::LParen: {
        enterLevel(t.offset);
        Parsed inner = expression();
        const Token& close = peek();
        if (close.kind != Tok::RParen) unexpected(close, ")");
        next();
        leaveLevel();
        // Parentheses add no node; they only move the reported start back to the '('.
        return {inner.id, t.offset};
      }
      default:
        --pos_;
        unexpected(t, "expression");
    }
  }

  NodeId call(Node n) {
    next();  // (
    std::vector<NodeId> args;
    // f() is accepted with no arguments.
    if (peek().kind == Tok::RParen) {
      next();
      return builder_.add(std::move(n), args);
    }
    for (;;) {
      // Each argument is its own depth level. A trailing comma, as in f(1,), fails on ')' with
      // "expected expression".
      enterLevel(peek().offset);
      args.push_back(expression().id);
      leaveLevel();
      const Token& sep = peek();
      if (sep.kind == Tok::RParen) {
        next();
        return builder_.add(std::move(n), args);
      }
      // After an argument, only ',' or ')' may follow.
      if (sep.kind != Tok::Comma) unexpected(sep, ", or )");
      next();
    }
  }

  std::string_view src_;
  std::vector<Token> toks_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 1;  // the whole expression is the first level
  Ast::Builder builder_;
};

}  // namespace

// Only Failure is turned into an error result. The logic_error thrown by Builder and allocation
// failures propagate to the caller.
Result<Ast> parse(std::string_view source) {
  try {
    auto toks = tokenize(source);
    return Parser(source, std::move(toks)).run();
  } catch (Failure& f) {
    return std::move(f.payload);
  }
}

}  // namespace orbel::expr
