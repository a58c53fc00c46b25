/*
 * Converts between the expression library's in-memory forms and JSON: syntax trees in both
 * directions, values, error payloads, lint results, evaluation contexts and lint scopes. Trees are
 * written as hand-built text and read back with explicit stacks, not recursion, so nesting depth
 * costs heap rather than call stack. Each stack frame remembers how many children it has already
 * handled. The readers reject malformed input by throwing JsonFormError with a message that names
 * the field; the tree reader also prefixes the slash path from the root to the failing node. The
 * value writers emit null wherever a number is not finite.
 */
#include "orbel/expr/json.h"

#include <cmath>
#include <limits>

namespace orbel::expr {

using nlohmann::json;
using nlohmann::ordered_json;

// Writes compact output (indent -1) without escaping non-ASCII. The replace handler turns invalid
// UTF-8 into U+FFFD instead of throwing, so any text taken from source can always be written.
std::string dumpJson(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// Wrapping the string in a JSON value gives it JSON quoting and escaping. For example, a literal
// holding a double quote comes out with that quote escaped.
std::string quoted(const std::string& s) { return dumpJson(ordered_json(s)); }

}  // namespace

// ---- Ast -----------------------------------------------------------------

std::string astToJsonText(const Ast& ast) {
  // Output is built as text, node by node, in the same key order that astFromJson accepts back.
  std::string out;
  // stage 0 means the node has not been opened yet; stage k > 0 means k children have already been
  // written.
  struct Frame {
    NodeId id;
    std::uint32_t stage;
  };
  // Trace for a+b: the binary frame writes its head ending in "left": and pushes a. It comes back
  // at stage 1, writes ,"right": and pushes b. At stage 2 it writes the closing brace.
  std::vector<Frame> stack{{ast.root(), 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    // f is a reference into the stack vector, so it is used only until the next push_back.
    const Node& n = ast.node(f.id);
    auto kids = ast.children(f.id);
    if (f.stage == 0) {
      // The byte offset is written as a plain decimal, which the reader requires to fit in 32
      // bits.
      std::string offset = ",\"offset\":" + std::to_string(n.offset);
      switch (n.kind) {
        case NodeKind::Number:
          // A non-finite double has no JSON form and dumps as null, which astFromJson rejects as a
          // number value.
          out += "{\"kind\":\"number\",\"value\":" + dumpJson(ordered_json(n.number)) + offset + "}";
          break;
        case NodeKind::String:
          out += "{\"kind\":\"string\",\"value\":" + quoted(n.text) + offset + "}";
          break;
        case NodeKind::Bool:
          out += std::string("{\"kind\":\"bool\",\"value\":") + (n.boolean ? "true" : "false") + offset + "}";
          break;
        case NodeKind::Identifier:
          out += "{\"kind\":\"identifier\",\"name\":" + quoted(n.text) + offset + "}";
          break;
        case NodeKind::Unary:
          out += "{\"kind\":\"unary\",\"op\":\"" + std::string(symbol(n.unaryOp())) + "\"" + offset + ",\"operand\":";
          break;
        case NodeKind::Binary:
          out += "{\"kind\":\"binary\",\"op\":\"" + std::string(symbol(n.binaryOp())) + "\"" + offset + ",\"left\":";
          break;
        case NodeKind::Call:
          out += "{\"kind\":\"call\",\"name\":" + quoted(n.text) + offset + ",\"args\":[";
          break;
      }
      // Leaf nodes are complete after the single write above and are popped at once. Only Unary,
      // Binary and Call reach the child handling below.
      if (n.kind != NodeKind::Unary && n.kind != NodeKind::Binary && n.kind != NodeKind::Call) {
        stack.pop_back();
        continue;
      }
    }
    // Between and after children.
    std::uint32_t done = f.stage;
    // Separators go between children only. A binary node gets ,"right": after its first child; a
    // call gets a comma before every argument except the first. A unary node needs none.
    if (done > 0) {
      if (n.kind == NodeKind::Binary && done == 1) out += ",\"right\":";
      // For a call with zero arguments, stage 0 writes "args":[ and done equals the size (0), so
      // "]}" follows at once.
      if (n.kind == NodeKind::Call && done < kids.size()) out += ",";
    }
    if (done < kids.size()) {
      NodeId child = kids[done];
      // The stage is updated before push_back, because push_back may reallocate and leave f
      // dangling.
      f.stage = done + 1;
      stack.push_back({child, 0});
      continue;
    }
    // Only calls opened an array, so only they need the extra bracket.
    out += n.kind == NodeKind::Call ? "]}" : "}";
    stack.pop_back();
  }
  return out;
}

namespace {

// j points into the caller's document, which must outlive the walk. key is this node's step from
// its parent, used for error paths. stage counts the children already pushed. kids collects the
// ids of finished children in order. node is filled at stage 0 and moved into the builder once all
// children are done.
struct AstFrame {
  const json* j;
  std::string key;  // where the node sits in its parent, for messages
  std::uint32_t stage = 0;
  std::vector<NodeId> kids;
  Node node;
};

// The path skips the root frame, whose key is empty. A bad second argument of a call on a binary's
// left side reports at /left/args/1; a bad root reports at /.
[[noreturn]] void astFail(const std::vector<AstFrame>& stack, const std::string& what) {
  std::string path;
  for (std::size_t i = 1; i < stack.size(); ++i) path += "/" + stack[i].key;
  throw JsonFormError("ast: node at " + (path.empty() ? std::string("/") : path) + ": " + what);
}

}  // namespace

Ast astFromJson(const json& root) {
  Ast::Builder builder;
  std::vector<AstFrame> stack;
  // The root frame starts at stage 0 with no key.
  stack.push_back(AstFrame{&root, "", 0, {}, {}});
  // This ends up as the root's id, because the root frame is the last one popped.
  NodeId last = 0;
  while (!stack.empty()) {
    AstFrame& f = stack.back();
    const json& j = *f.j;
    // Validation and filling of f.node happen only on the first visit; later visits go straight to
    // the child dispatch.
    if (f.stage == 0) {
      if (!j.is_object()) astFail(stack, "a node is an object");
      auto kindIt = j.find("kind");
      if (kindIt == j.end() || !kindIt->is_string()) astFail(stack, "missing field `kind`");
      const std::string k = kindIt->get<std::string>();
      Node& n = f.node;
      // offset is optional, but when present it must be a JSON unsigned integer that fits in 32
      // bits. So -1, 2.0 and 4294967296 are all rejected.
      if (auto off = j.find("offset"); off != j.end()) {
        if (!off->is_number_unsigned() || off->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
          astFail(stack, "`offset` is a byte offset (an unsigned integer)");
        n.offset = static_cast<std::uint32_t>(off->get<std::uint64_t>());
      }
      // Throws when the key is absent, and otherwise returns a reference into j, so callers can
      // check its type.
      auto field = [&](const char* name) -> const json& {
        auto it = j.find(name);
        if (it == j.end()) astFail(stack, std::string("missing field `") + name + "`");
        return *it;
      };
      auto text = [&](const char* name) {
        const json& v = field(name);
        if (!v.is_string()) astFail(stack, std::string("`") + name + "` is a string");
        return v.get<std::string>();
      };
      if (k == "number") {
        const json& v = field("value");
        // Integer and floating JSON numbers are both accepted and stored as double.
        if (!v.is_number()) astFail(stack, "`value` of a number node is a number");
        n.kind = NodeKind::Number;
        n.number = v.get<double>();
      } else if (k == "string") {
        n.kind = NodeKind::String;
        n.text = text("value");
      } else if (k == "bool") {
        const json& v = field("value");
        if (!v.is_boolean()) astFail(stack, "`value` of a bool node is true or false");
        n.kind = NodeKind::Bool;
        n.boolean = v.get<bool>();
      } else if (k == "identifier") {
        n.kind = NodeKind::Identifier;
        n.text = text("name");
        // An empty name is rejected here, matching the lexer, which never produces an empty
        // identifier.
        if (n.text.empty()) astFail(stack, "`name` is empty");
      } else if (k == "unary") {
        std::string op = text("op");
        if (op != "-" && op != "!") astFail(stack, "unknown unary operator `" + op + "`");
        n.kind = NodeKind::Unary;
        // The operator is stored as the raw byte of the enum value.
        n.op = static_cast<std::uint8_t>(op == "-" ? UnaryOp::Negate : UnaryOp::Not);
        // Only presence is checked here; the operand's own shape is validated when its frame is
        // visited.
        field("operand");
      } else if (k == "binary") {
        std::string op = text("op");
        bool found = false;
        // Tries every BinaryOp from 0 through Divide and compares its symbol() text with op. For
        // example, "<=" selects LessEqual, and "=" matches nothing.
        for (int b = 0; b <= static_cast<int>(BinaryOp::Divide); ++b)
          if (symbol(static_cast<BinaryOp>(b)) == op) {
            n.op = static_cast<std::uint8_t>(b);
            found = true;
          }
        if (!found) astFail(stack, "unknown binary operator `" + op + "`");
        n.kind = NodeKind::Binary;
        field("left");
        field("right");
      } else if (k == "call") {
        n.kind = NodeKind::Call;
        n.text = text("name");
        if (n.text.empty()) astFail(stack, "`name` is empty");
        // Each element is checked as a node only when its frame is visited, so an error in args[2]
        // is reported with the path args/2.
        if (!field("args").is_array()) astFail(stack, "`args` is an array");
      } else {
        astFail(stack, "unknown kind `" + k + "`, expected one of number, string, bool, identifier, unary, "
                       "binary, call");
      }
    }
    // Children first, then the node itself.
    const json* child = nullptr;
    std::string key;
    // The stage selects the next child: operand at stage 0 for unary, left then right for binary,
    // and args[stage] for a call. Leaf kinds never get a child.
    switch (f.node.kind) {
      case NodeKind::Unary:
        // at() cannot throw here, because stage 0 already confirmed the key is present.
        if (f.stage == 0) child = &j.at("operand"), key = "operand";
        break;
      case NodeKind::Binary:
        if (f.stage == 0) child = &j.at("left"), key = "left";
        if (f.stage == 1) child = &j.at("right"), key = "right";
        break;
      case NodeKind::Call: {
        const json& args = j.at("args");
        if (f.stage < args.size()) {
          child = &args[f.stage];
          key = "args/" + std::to_string(f.stage);
        }
        break;
      }
      default:
        break;
    }
    if (child) {
      // The stage is bumped before push_back, since a reallocation would invalidate f.
      ++f.stage;
      stack.push_back(AstFrame{child, std::move(key), 0, {}, {}});
      continue;
    }
    // Every child was added before this node, so all child ids are lower, as Builder::add
    // requires. The kids vector keeps operand, left/right or argument order.
    last = builder.add(std::move(f.node), f.kids);
    stack.pop_back();
    // The parent receives this id and appends it after its earlier children.
    if (!stack.empty()) stack.back().kids.push_back(last);
  }
  return std::move(builder).finish(last);
}

// ---- values and records --------------------------------------------------

ordered_json toJson(const Value& value) {
  switch (value.type()) {
    case ValueType::Number:
      // JSON has no NaN or infinity, so these become null.
      if (!std::isfinite(value.asNumber())) return nullptr;
      return value.asNumber();
    case ValueType::Bool: return value.asBool();
    case ValueType::String: return value.asString();
    case ValueType::Array: {
      ordered_json a = ordered_json::array();
      // Each non-finite element becomes null on its own, and the array keeps its length.
      for (double d : value.asArray()) a.push_back(std::isfinite(d) ? ordered_json(d) : ordered_json(nullptr));
      return a;
    }
  }
  // Reached only for a type value outside the cases listed above.
  return nullptr;
}

Value valueFromJson(const json& j) {
  // JSON integers are also read as doubles, so 3 and 3.0 give the same value.
  if (j.is_number()) return Value::number(j.get<double>());
  if (j.is_boolean()) return Value::boolean(j.get<bool>());
  if (j.is_string()) return Value::string(j.get<std::string>());
  // An empty array gives an empty array value. Any element that is not a number, including null,
  // throws.
  if (j.is_array()) {
    std::vector<double> a;
    a.reserve(j.size());
    for (const auto& e : j) {
      // The message names the element's JSON type, for example "got string".
      if (!e.is_number()) throw JsonFormError("an array value holds numbers only, got " + std::string(e.type_name()));
      a.push_back(e.get<double>());
    }
    return Value::array(std::move(a));
  }
  throw JsonFormError("a value is a number, a bool, a string or an array of numbers, got " +
                      std::string(j.type_name()));
}

ordered_json toJson(const ExprErrorPayload& e) {
  ordered_json j;
  // ordered_json keeps insertion order, so the keys always come out as kind, message, then
  // whichever optional fields are set.
  j["kind"] = e.kind;
  j["message"] = e.message;
  if (e.offset) j["offset"] = *e.offset;
  if (e.suggestion) j["suggestion"] = *e.suggestion;
  if (e.name) j["name"] = *e.name;
  return j;
}

ordered_json toJson(const LintIssueDto& issue) {
  ordered_json j;
  j["kind"] = issue.kind;
  j["message"] = issue.message;
  if (issue.offset) j["offset"] = *issue.offset;
  if (issue.suggestion) j["suggestion"] = *issue.suggestion;
  return j;
}

ordered_json toJson(const LintResultDto& result) {
  // The issues key is always present, so a clean result is {"issues":[]}.
  ordered_json issues = ordered_json::array();
  for (const auto& i : result.issues) issues.push_back(toJson(i));
  ordered_json j;
  j["issues"] = std::move(issues);
  return j;
}

Context contextFromJson(const json& j) {
  if (!j.is_object()) throw JsonFormError("context: expected an object of names and values, got " +
                                          std::string(j.type_name()));
  Context ctx;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // $seed is the only reserved key. It must be a JSON unsigned integer, so -1 and 1.5 are
    // rejected, and no variable can be named $seed.
    if (it.key() == "$seed") {
      if (!it->is_number_unsigned())
        throw JsonFormError("context: `$seed` is a non-negative integer, got " + dumpJson(*it));
      ctx.setSeed(it->get<std::uint64_t>());
      continue;
    }
    try {
      // Each other key becomes a variable holding the converted value.
      ctx.set(it.key(), valueFromJson(*it));
    } catch (const JsonFormError& e) {
      // The value error is re-thrown with the variable name as a prefix. For example,
      // {"x":[1,"a"]} gives "context: `x`: an array value holds numbers only, got string".
      throw JsonFormError("context: `" + it.key() + "`: " + e.what());
    }
  }
  return ctx;
}

LintScopeDto scopeFromJson(const json& j) {
  // All three fields are optional, but any other key is rejected. Fields that are left out keep
  // their default values.
  if (!j.is_object()) throw JsonFormError("scope: expected an object, got " + std::string(j.type_name()));
  LintScopeDto scope;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    if (key == "identifiers") {
      if (!it->is_array()) throw JsonFormError("scope: `identifiers` is an array of names");
      for (const auto& e : *it) {
        if (!e.is_string()) throw JsonFormError("scope: `identifiers` holds strings only");
        scope.identifiers.push_back(e.get<std::string>());
      }
    } else if (key == "enums") {
      // Each enum maps an identifier to a list of variant strings; an empty list is accepted.
      if (!it->is_object()) throw JsonFormError("scope: `enums` maps identifiers to lists of variants");
      for (auto e = it->begin(); e != it->end(); ++e) {
        if (!e->is_array()) throw JsonFormError("scope: `enums`: `" + e.key() + "` is a list of variants");
        std::vector<std::string> variants;
        for (const auto& v : *e) {
          if (!v.is_string()) throw JsonFormError("scope: `enums`: `" + e.key() + "` holds strings only");
          variants.push_back(v.get<std::string>());
        }
        scope.enums.emplace(e.key(), std::move(variants));
      }
    } else if (key == "seeded") {
      if (!it->is_boolean()) throw JsonFormError("scope: `seeded` is true or false");
      scope.seeded = it->get<bool>();
    } else {
      throw JsonFormError("scope: unknown field `" + key + "`, expected one of identifiers, enums, seeded");
    }
  }
  return scope;
}

}  // namespace orbel::expr
