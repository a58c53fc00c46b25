/*
 * Parses a manifest text, finds every place that can name a binding input, and either lists the
 * places that read one input or rewrites them for a renamed input or enum variant. walkManifest
 * visits state-machine transitions, states, rules and nested layers, listener actions, each
 * input's own `computed` text and bindings-graph nodes. It hands each place and its Place kind to
 * a callback, so the three public functions share one traversal and differ only in what they do at
 * each place. Expression texts are parsed and patched by source offset, so only the renamed token
 * changes and spacing stays as written. Every refusal throws BoundaryError before any text is
 * returned; results are the whole manifest dumped again with its key order kept.
 */
#include "orbel/runtime_api/binding_edits.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/expr/ast.h"
#include "orbel/runtime_api/schema_ops.h"
#include "orbel/schema/slug.h"

namespace orbel::runtime_api {

namespace {

using Json = nlohmann::ordered_json;

// The scope that input identifiers carry inside expressions: input `speed` is read as
// `bindings.speed`.
constexpr std::string_view kScopePrefix = "bindings.";

// Every refusal in this file leaves through here with the kBindingEditError kind. The edits only
// touch a local parsed copy, so a refused call returns no text at all.
[[noreturn]] void refuse(std::string message) {
  throw BoundaryError(std::string(kBindingEditError), std::move(message));
}

// Reads the text as ordered JSON so that a later dump keeps the author's key order; anything other
// than a JSON object is refused.
Json parseManifestText(std::string_view text) {
  Json manifest;
  try {
    manifest = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // Drops the library's bracketed tag, up to and including the first "] ", so the refusal
    // carries only the readable part of the parse message.
    if (!what.empty() && what.front() == '[') {
      const auto close = what.find("] ");
      if (close != std::string::npos) what = what.substr(close + 2);
    }
    refuse("the manifest is no JSON text: " + what);
  }
  if (!manifest.is_object()) refuse(std::string("the manifest is a JSON object, got ") + manifest.type_name());
  return manifest;
}

// --- expression texts -------------------------------------------------------------

struct TextEdit {
  // Byte offset and length of the span to replace in the original text.
  std::size_t offset;
  std::size_t length;
  std::string replacement;
};

// Applies the edits from the highest offset down, so a replacement of another length never shifts
// a span still waiting. With edits at 0 and 10, doing 0 first with a 5-byte span turned into 3
// bytes would move the second span to 8.
std::string applyEdits(std::string text, std::vector<TextEdit> edits) {
  std::sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) { return a.offset > b.offset; });
  for (const TextEdit& e : edits) text.replace(e.offset, e.length, e.replacement);
  return text;
}

// Whether an identifier names input `id`: `bindings.<id>`, or a component of
// it (`bindings.<id>.x`).
bool namesInput(std::string_view identifier, std::string_view id) {
  // For id `speed`: `bindings.speed` and `bindings.speed.x` match; `bindings.speedy` fails because
  // the character after the id is `y`, not `.`; `speed` alone fails for want of the prefix.
  if (identifier.substr(0, kScopePrefix.size()) != kScopePrefix) return false;
  const std::string_view rest = identifier.substr(kScopePrefix.size());
  if (rest.substr(0, id.size()) != id) return false;
  return rest.size() == id.size() || rest[id.size()] == '.';
}

// The parsed expression, or nothing for a text that does not parse: such a
// text is left exactly as written, since no token in it can be told apart.
std::optional<expr::Ast> parsed(std::string_view text) {
  // The parser's result is tested like an optional and unwrapped by moving its value out.
  auto result = expr::parse(text);
  if (!result) return std::nullopt;
  return std::move(result).value();
}

// True when any identifier node of the parsed text names the input or one of its components; a
// text that fails to parse counts as reading nothing.
bool expressionReads(std::string_view text, std::string_view id) {
  const auto ast = parsed(text);
  if (!ast) return false;
  for (std::size_t i = 0; i < ast->size(); ++i) {
    const expr::Node& n = ast->node(static_cast<expr::NodeId>(i));
    if (n.kind == expr::NodeKind::Identifier && namesInput(n.text, id)) return true;
  }
  return false;
}

// Replaces only the id part after `bindings.`, with `from.size()` bytes, so a component suffix
// survives. Example: `bindings.speed.x * 2` renamed from speed to rate gives the edit {9, 5,
// "rate"} and the text `bindings.rate.x * 2`.
std::string renameInExpression(const std::string& text, std::string_view from, std::string_view to) {
  const auto ast = parsed(text);
  if (!ast) return text;
  std::vector<TextEdit> edits;
  for (std::size_t i = 0; i < ast->size(); ++i) {
    const expr::Node& n = ast->node(static_cast<expr::NodeId>(i));
    if (n.kind != expr::NodeKind::Identifier || !namesInput(n.text, from)) continue;
    // The node's text is the identifier exactly as written at its offset.
    if (text.compare(n.offset, n.text.size(), n.text) != 0) continue;
    edits.push_back(TextEdit{n.offset + kScopePrefix.size(), from.size(), std::string(to)});
  }
  return applyEdits(text, std::move(edits));
}

// Renames the quoted variant in comparisons of input `input` with it:
// `bindings.mode == 'fast'`, `'fast' != bindings.mode`.
std::string renameVariantInExpression(const std::string& text, std::string_view input, std::string_view from,
                                      std::string_view to) {
  const auto ast = parsed(text);
  if (!ast) return text;
  // Only the bare input identifier is matched here; a component such as `bindings.mode.x` compared
  // with a string is left alone.
  const std::string identifier = std::string(kScopePrefix) + std::string(input);
  std::vector<TextEdit> edits;
  for (std::size_t i = 0; i < ast->size(); ++i) {
    const auto id = static_cast<expr::NodeId>(i);
    const expr::Node& n = ast->node(id);
    if (n.kind != expr::NodeKind::Binary ||
        (n.binaryOp() != expr::BinaryOp::Equal && n.binaryOp() != expr::BinaryOp::NotEqual))
      continue;
    const auto kids = ast->children(id);
    if (kids.size() != 2) continue;
    // Tries both sides of each comparison, so `'fast' == bindings.mode` is caught as well as
    // `bindings.mode == 'fast'`.
    for (int side = 0; side < 2; ++side) {
      const expr::Node& name = ast->node(kids[side]);
      const expr::Node& literal = ast->node(kids[1 - side]);
      if (name.kind != expr::NodeKind::Identifier || name.text != identifier) continue;
      if (literal.kind != expr::NodeKind::String || literal.text != from) continue;
      // A literal is its text between two quotes.
      if (text.compare(literal.offset + 1, literal.text.size(), literal.text) != 0) continue;
      // The literal's offset points at its opening quote. In `bindings.mode == 'fast'` the quote
      // is at 17, so the edit is {18, 4, "slow"} and yields `'slow'`.
      edits.push_back(TextEdit{literal.offset + 1u, from.size(), std::string(to)});
    }
  }
  return applyEdits(text, std::move(edits));
}

// --- the places of a manifest that name inputs ---------------------------------------

enum class Place {
  IdField,       // record[key] holds an input id
  Expression,    // record[key] is an expression text
  Guard,         // an expression text the runtime does not read
  OwnFormula,    // an input's own `computed` text (record is the input)
  GraphNode,     // a node of the bindings graph (key is the node's name)
};

using Visit = std::function<void(Place, Json& record, const std::string& key, const std::string& path)>;

// Returns the member only when the record is an object and the member passes the given type test,
// else null. Callers can therefore walk a manifest of any shape without a JSON type error.
Json* member(Json& record, const char* key, bool (Json::*is)() const noexcept) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end() || !((*it).*is)()) return nullptr;
  return &*it;
}

Json* arrayMember(Json& record, const char* key) { return member(record, key, &Json::is_array); }
Json* objectMember(Json& record, const char* key) { return member(record, key, &Json::is_object); }
Json* stringMember(Json& record, const char* key) { return member(record, key, &Json::is_string); }

// indexed("scene", "stateMachines", 0) gives `scene.stateMachines[0]`; with an empty path,
// indexed("", "listeners", 2) gives `listeners[2]`.
std::string indexed(const std::string& path, const char* key, std::size_t i) {
  return path + (path.empty() ? "" : ".") + key + "[" + std::to_string(i) + "]";
}

// An action names an input either in `binding_id` or per axis in a `bindings` object with `x`, `y`
// and `z` ids.
void walkAction(Json& action, const std::string& path, const Visit& visit) {
  if (!action.is_object()) return;
  if (stringMember(action, "binding_id")) visit(Place::IdField, action, "binding_id", path);
  if (Json* world = objectMember(action, "bindings"))
    for (const char* axis : {"x", "y", "z"})
      if (stringMember(*world, axis)) visit(Place::IdField, *world, axis, path);
}

void walkActions(Json& record, const char* key, const std::string& path, const Visit& visit) {
  if (Json* actions = arrayMember(record, key))
    for (std::size_t i = 0; i < actions->size(); ++i) walkAction((*actions)[i], indexed(path, key, i), visit);
}

// Visits transitions, then states, then rules, then each layer as a machine of its own, building
// the paths that bindingReferences reports.
void walkMachine(Json& machine, const std::string& path, const Visit& visit) {
  if (Json* transitions = arrayMember(machine, "transitions")) {
    for (std::size_t i = 0; i < transitions->size(); ++i) {
      Json& t = (*transitions)[i];
      const std::string at = indexed(path, "transitions", i);
      if (Json* when = arrayMember(t, "when")) {
        for (std::size_t k = 0; k < when->size(); ++k) {
          Json& condition = (*when)[k];
          const std::string where = indexed(at, "when", k);
          if (stringMember(condition, "bindingId")) visit(Place::IdField, condition, "bindingId", where);
          if (stringMember(condition, "ast")) visit(Place::Expression, condition, "ast", where);
        }
      }
      // Guards are visited as their own kind: the renames rewrite them, but bindingReferences
      // never counts them as reads.
      if (stringMember(t, "guard")) visit(Place::Guard, t, "guard", at + ".guard");
      walkActions(t, "actions", at, visit);
    }
  }
  if (Json* states = arrayMember(machine, "states")) {
    for (std::size_t i = 0; i < states->size(); ++i) {
      Json& s = (*states)[i];
      const std::string at = indexed(path, "states", i);
      if (Json* source = objectMember(s, "timeSource"); source && stringMember(*source, "ast"))
        visit(Place::Expression, *source, "ast", at + ".timeSource");
      walkActions(s, "onEnter", at, visit);
      walkActions(s, "onExit", at, visit);
    }
  }
  if (Json* rules = arrayMember(machine, "rules")) {
    for (std::size_t i = 0; i < rules->size(); ++i) {
      const std::string at = indexed(path, "rules", i);
      // A rule row keeps its input id inside its nested `kind` object, not on the row itself.
      if (Json* conditions = arrayMember((*rules)[i], "conditions"))
        for (std::size_t k = 0; k < conditions->size(); ++k)
          if (Json* row = objectMember((*conditions)[k], "kind"); row && stringMember(*row, "bindingId"))
            visit(Place::IdField, *row, "bindingId", indexed(at, "conditions", k));
    }
  }
  if (Json* layers = arrayMember(machine, "layers"))
    for (std::size_t i = 0; i < layers->size(); ++i) walkMachine((*layers)[i], indexed(path, "layers", i), visit);
}

// Every place of the manifest that may name an input, in document order.
void walkManifest(Json& manifest, const Visit& visit) {
  if (Json* scene = objectMember(manifest, "scene"))
    if (Json* machines = arrayMember(*scene, "stateMachines"))
      for (std::size_t i = 0; i < machines->size(); ++i)
        walkMachine((*machines)[i], indexed("scene", "stateMachines", i), visit);
  if (Json* listeners = arrayMember(manifest, "listeners"))
    for (std::size_t i = 0; i < listeners->size(); ++i)
      if (Json* action = objectMember((*listeners)[i], "action"))
        walkAction(*action, indexed("", "listeners", i) + ".action", visit);
  // Each input's `computed` text is visited, the named input's own included; OwnFormula lets
  // bindingReferences skip an input reading itself.
  if (Json* bindings = arrayMember(manifest, "bindings"))
    for (std::size_t i = 0; i < bindings->size(); ++i)
      if (stringMember((*bindings)[i], "computed"))
        visit(Place::OwnFormula, (*bindings)[i], "computed", indexed("", "bindings", i) + ".computed");
  // Graph nodes sit in an object keyed by node name; the ordered JSON walks them in document
  // order, and the node name ends the path.
  if (Json* graph = objectMember(manifest, "bindingsGraph"))
    if (Json* nodes = objectMember(*graph, "nodes"))
      for (auto it = nodes->begin(); it != nodes->end(); ++it)
        if (it->is_object()) visit(Place::GraphNode, it.value(), it.key(), "bindingsGraph.nodes." + it.key());
}

// Gives an empty string for a missing or non-text type, which matches neither the "input" nor the
// "formula" branch of the callers.
std::string nodeType(const Json& node) {
  auto it = node.find("type");
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A map whose keys are port names, with the keys naming input `from` renamed
// and the order kept.
void renamePortKeys(Json& node, const char* key, std::string_view from, std::string_view to) {
  Json* ports = objectMember(node, key);
  if (!ports) return;
  Json renamed = Json::object();
  for (auto it = ports->begin(); it != ports->end(); ++it) {
    const std::string& name = it.key();
    renamed[namesInput(name, from) ? std::string(kScopePrefix) + std::string(to) + name.substr(kScopePrefix.size() + from.size())
                                   : name] = it.value();
  }
  *ports = std::move(renamed);
}

bool hasPortNaming(Json& node, const char* key, std::string_view id) {
  Json* ports = objectMember(node, key);
  if (!ports) return false;
  for (auto it = ports->begin(); it != ports->end(); ++it)
    if (namesInput(it.key(), id)) return true;
  return false;
}

// The record of input `id` in `bindings`, or nothing.
Json* inputRecord(Json& manifest, std::string_view id) {
  if (Json* bindings = arrayMember(manifest, "bindings"))
    for (Json& b : *bindings)
      if (Json* name = stringMember(b, "id"); name && *name == id) return &b;
  return nullptr;
}

void requireSlug(std::string_view text) {
  if (!schema::isSlugId(text)) refuse("invalid slug: " + std::string(text));
}

}  // namespace

// Answers a JSON array text of the paths that read the input, in walk order; a manifest with no
// such place gives `[]`.
std::string bindingReferences(std::string_view manifestText, std::string_view id) {
  Json manifest = parseManifestText(manifestText);
  Json paths = Json::array();
  walkManifest(manifest, [&](Place place, Json& record, const std::string& key, const std::string& path) {
    bool reads = false;
    switch (place) {
      case Place::IdField: reads = record[key] == id; break;
      case Place::Expression: reads = expressionReads(record[key].get<std::string>(), id); break;
      case Place::Guard: break;  // never evaluated, so it reads nothing
      case Place::OwnFormula:
        // An input's own formula is not a reference to it, so the record whose id is the input is
        // skipped.
        reads = record.value("id", std::string()) != id && expressionReads(record[key].get<std::string>(), id);
        break;
      case Place::GraphNode: {
        const std::string type = nodeType(record);
        // Input nodes name their input in `input`; formula nodes name inputs in their expression
        // text or in the keys of `links` and `inputs`. Nodes of any other type never count.
        if (type == "input") {
          Json* input = stringMember(record, "input");
          reads = input && *input == id;
        } else if (type == "formula") {
          Json* settings = objectMember(record, "inputs");
          Json* text = settings ? stringMember(*settings, "expression") : nullptr;
          reads = (text && expressionReads(text->get<std::string>(), id)) || hasPortNaming(record, "links", id) ||
                  hasPortNaming(record, "inputs", id);
        }
        break;
      }
    }
    // One place may name the input in several ways; it is listed once.
    if (reads && (paths.empty() || paths.back() != path)) paths.push_back(path);
  });
  return paths.dump();
}

// Checks run before anything changes: `to` must be a slug, `from` must exist, and `to` must be
// unused. Only then are the record and every place rewritten.
std::string renameBinding(std::string_view manifestText, std::string_view from, std::string_view to) {
  Json manifest = parseManifestText(manifestText);
  requireSlug(to);
  Json* record = inputRecord(manifest, from);
  if (!record) refuse("no binding with slug " + std::string(from));
  // Renaming to the same slug is a no-op, but the answer is still the re-dumped manifest, not the
  // input text byte for byte.
  if (from == to) return manifest.dump();
  if (inputRecord(manifest, to)) refuse("slug " + std::string(to) + " is already used by a binding entry");
  (*record)["id"] = std::string(to);
  walkManifest(manifest, [&](Place place, Json& r, const std::string& key, const std::string&) {
    switch (place) {
      case Place::IdField:
        // Id fields change only on an exact match; guards are rewritten as well, so they keep
        // naming the input.
        if (r[key] == from) r[key] = std::string(to);
        break;
      case Place::Expression:
      case Place::Guard:
      // Texts that fail to parse come back unchanged from renameInExpression.
      case Place::OwnFormula: r[key] = renameInExpression(r[key].get<std::string>(), from, to); break;
      case Place::GraphNode: {
        const std::string type = nodeType(r);
        if (type == "input") {
          if (Json* input = stringMember(r, "input"); input && *input == from) *input = std::string(to);
        } else if (type == "formula") {
          if (Json* settings = objectMember(r, "inputs"))
            if (Json* text = stringMember(*settings, "expression"))
              *text = renameInExpression(text->get<std::string>(), from, to);
          renamePortKeys(r, "links", from, to);
          renamePortKeys(r, "inputs", from, to);
        }
        break;
      }
    }
  });
  return manifest.dump();
}

// Requires the input to exist, `to` to be a slug, `from` to be one of the input's `options`, and
// `to` not to be one; any failure refuses before an edit.
std::string renameEnumVariant(std::string_view manifestText, std::string_view input, std::string_view from,
                              std::string_view to) {
  Json manifest = parseManifestText(manifestText);
  Json* record = inputRecord(manifest, input);
  if (!record) refuse("no binding with slug " + std::string(input));
  requireSlug(to);
  Json* options = arrayMember(*record, "options");
  auto hasVariant = [&](std::string_view v) {
    // An input with no `options` array has no variants, so every rename of it is refused.
    return options && std::find(options->begin(), options->end(), Json(std::string(v))) != options->end();
  };
  if (!hasVariant(from)) refuse("input " + std::string(input) + " has no variant " + std::string(from));
  if (from == to) return manifest.dump();
  if (hasVariant(to)) refuse("input " + std::string(input) + " already has a variant " + std::string(to));

  const Json oldName = std::string(from);
  const Json newName = std::string(to);
  for (Json& option : *options)
    if (option == oldName) option = newName;
  // A `Value` record naming the old variant.
  auto renameValue = [&](Json& value) {
    if (!value.is_object()) return;
    auto v = value.find("value");
    if (v != value.end() && *v == oldName && value.value("kind", std::string()) == "enum") *v = newName;
  };
  if (Json* def = objectMember(*record, "default")) renameValue(*def);
  // The display labels keyed by variant are rebuilt so the renamed key keeps its place and its
  // label.
  if (Json* settings = objectMember(*record, "settings"))
    if (Json* labels = objectMember(*settings, "optionLabels")) {
      Json renamed = Json::object();
      for (auto it = labels->begin(); it != labels->end(); ++it)
        renamed[it.key() == from ? std::string(to) : it.key()] = it.value();
      *labels = std::move(renamed);
    }
  walkManifest(manifest, [&](Place place, Json& r, const std::string& key, const std::string&) {
    switch (place) {
      case Place::IdField:
        // Comparisons, rule rows and value actions carry the input and a value.
        if (r[key] == input)
          if (Json* value = objectMember(r, "value")) renameValue(*value);
        break;
      case Place::Expression:
      case Place::Guard:
      // Only equality and inequality comparisons of this input with the quoted old variant are
      // rewritten.
      case Place::OwnFormula: r[key] = renameVariantInExpression(r[key].get<std::string>(), input, from, to); break;
      case Place::GraphNode:
        // Graph input nodes and port keys name inputs, not variants, so only formula expressions
        // are touched.
        if (nodeType(r) == "formula")
          if (Json* settings = objectMember(r, "inputs"))
            if (Json* text = stringMember(*settings, "expression"))
              *text = renameVariantInExpression(text->get<std::string>(), input, from, to);
        break;
    }
  });
  return manifest.dump();
}

}  // namespace orbel::runtime_api
