// The stateless graph helpers editors call on a manifest: the graph's scene,
// the audio variables it may read, wire checks and the move of older files'
// routes into the graph.
#include <algorithm>
#include <set>
#include <stdexcept>

#include "graph_internal.h"
#include "orbel/core/catalogue.h"
#include "orbel/core/json_fields.h"
#include "orbel/expr/ast.h"

namespace orbel::core {

namespace {
using J = GraphJson;

// Appends one "audio.<input>.<probe id>" name per probe of a sound block, skipping names already
// in out so a probe seen twice is listed once. Example: input "mic" with probe id "bass" gives
// "audio.mic.bass"; with no input it gives "audio.music.bass".
void probesOf(const J& sound, std::vector<std::string>& out) {
  if (!sound.is_object()) return;
  std::string input = textOf(sound, "input");
  // A missing or empty input falls back to "music".
  if (input.empty()) input = "music";
  if (const J& probes = fieldOf(sound, "probes"); probes.is_array())
    for (const J& p : probes) {
      const std::string name = "audio." + input + "." + textOf(p, "id");
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
}
}  // namespace

// Collects names from each effector's params.sound, then each field's shape.sound, in manifest
// order; the list has no duplicates because probesOf checks out before each push.
std::vector<std::string> declaredAudioVariables(const GraphJson& manifest) {
  std::vector<std::string> out;
  if (const J& effectors = fieldOf(manifest, "effectors"); effectors.is_array())
    for (const J& e : effectors) probesOf(fieldOf(fieldOf(e, "params"), "sound"), out);
  if (const J& fields = fieldOf(manifest, "fields"); fields.is_array())
    for (const J& f : fields) probesOf(fieldOf(fieldOf(f, "shape"), "sound"), out);
  return out;
}

GraphScene graphSceneOf(const GraphJson& manifest, const PropertyCatalogue& catalogue) {
  GraphScene scene;
  // The scene keeps only a pointer, so the catalogue must outlive the returned scene.
  scene.catalogue = &catalogue;
  if (const J& bindings = fieldOf(manifest, "bindings"); bindings.is_array())
    for (const J& b : bindings) {
      GraphInput in;
      in.id = textOf(b, "id");
      // A missing or unknown kind name is taken as Number.
      in.kind = graphKindFromName(textOf(b, "kind")).value_or(GraphKind::Number);
      if (const J& options = fieldOf(b, "options"); options.is_array())
        for (const J& o : options)
          if (o.is_string()) in.options.push_back(o.get<std::string>());
      scene.inputs.push_back(std::move(in));
    }
  // Routes through the same probe scan as declaredAudioVariables, so a scene and that call list
  // the same names in the same order.
  scene.audioVariables = declaredAudioVariables(manifest);
  return scene;
}

// True when the older dataBindings list has entries or any binding still carries a string
// "computed" expression; migrateBindingsGraph returns an unchanged copy when this is false.
bool needsGraphMigration(const GraphJson& manifest) {
  if (const J& routes = fieldOf(manifest, "dataBindings"); routes.is_array() && !routes.empty()) return true;
  if (const J& bindings = fieldOf(manifest, "bindings"); bindings.is_array())
    for (const J& b : bindings)
      if (fieldOf(b, "computed").is_string()) return true;
  return false;
}

namespace {

// Names nodes like `input_speed`, numbered when taken.
std::string freeName(const J& nodes, const std::string& base) {
  // Returns base if free, else the first free base_2, base_3 and so on; with input_speed and
  // input_speed_2 taken it gives input_speed_3.
  if (!nodes.contains(base)) return base;
  for (int i = 2;; ++i)
    if (!nodes.contains(base + "_" + std::to_string(i))) return base + "_" + std::to_string(i);
}

// Keeps lowercase letters and digits, lowercases A–Z, turns each run of other bytes into one
// underscore (none leading) and drops trailing ones. "My Route!" becomes "my_route"; text with
// nothing kept becomes "x".
std::string slugPart(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (ok) out += c;
    else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if (!out.empty() && out.back() != '_') out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "x" : out;
}

// Works in place on the manifest copy and its graph's node object. Each helper reuses a matching
// node before adding one, so calling it twice for the same thing yields one node.
struct Migration {
  J& manifest;
  J& nodes;
  std::vector<std::string>* notices;

  void note(std::string text) {
    // With a null notices pointer the text is dropped.
    if (notices) notices->push_back(std::move(text));
  }

  // The Input node of an input (one per input, made when first needed).
  std::string inputNode(const std::string& id) {
    // Reuses the first Input node for this id in the nodes object's iteration order; otherwise
    // adds one under a free name.
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
      if (textOf(it.value(), "type") == "input" && textOf(it.value(), "input") == id) return it.key();
    const std::string name = freeName(nodes, "input_" + id);
    nodes[name] = J{{"type", "input"}, {"input", id}};
    return name;
  }

  std::string soundNode(const std::string& input, const std::string& probe) {
    // Reuse needs both the sound input and the probe name to match.
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
      if (textOf(it.value(), "type") == "sound_probe" && textOf(fieldOf(it.value(), "inputs"), "sound") == input &&
          textOf(fieldOf(it.value(), "inputs"), "probe") == probe)
        return it.key();
    const std::string name = freeName(nodes, "sound_" + input + "_" + probe);
    nodes[name] = J{{"type", "sound_probe"}, {"inputs", {{"sound", input}, {"probe", probe}}}};
    return name;
  }

  // A Formula node for an expression, its names wired from Input and Sound
  // probe nodes.
  std::string formulaNode(const std::string& base, const std::string& expression, const std::string& output,
                          const std::string& where) {
    auto parsed = expr::parse(expression);
    // A parse failure aborts the whole migration; where names the manifest spot, such as
    // "bindings.speed.computed".
    if (!parsed) throw std::runtime_error("migrateBindingsGraph: " + where + ": " + parsed.error().message);
    const std::string name = freeName(nodes, base);
    J node{{"type", "formula"}, {"inputs", {{"expression", expression}, {"output", output}}}};
    J links = J::object();
    // Only free names starting with "bindings." or "audio." are wired. "bindings.speed" links the
    // Input node for "speed" (substr(9) drops the prefix). "audio.mic.bass" finds the dot after
    // index 6, giving sound "mic" and probe "bass"; "audio.mic" has no second dot and gets no
    // link.
    for (const std::string& id : expr::freeIdentifiers(parsed.value())) {
      if (id.starts_with("bindings.")) {
        links[id] = {{"node", inputNode(id.substr(9))}, {"port", "value"}};
      } else if (id.starts_with("audio.")) {
        const std::size_t dot = id.find('.', 6);
        if (dot != std::string::npos) links[id] = {{"node", soundNode(id.substr(6, dot - 6), id.substr(dot + 1))}, {"port", "out"}};
      }
    }
    // A formula with nothing wired gets no links field at all.
    if (!links.empty()) node["links"] = std::move(links);
    nodes[name] = std::move(node);
    return name;
  }

  // Each computed input becomes a Formula node computed_<id> wired into that input's Input node;
  // erasing "computed" afterwards keeps needsGraphMigration from finding it again.
  void computedInputs() {
    J& bindings = manifest["bindings"];
    if (!bindings.is_array()) return;
    for (J& b : bindings) {
      if (!fieldOf(b, "computed").is_string()) continue;
      const std::string id = textOf(b, "id");
      std::string kind = textOf(b, "kind");
      // Enum and unstated kinds are produced as strings.
      if (kind.empty() || kind == "enum") kind = "string";
      const std::string formula =
          formulaNode("computed_" + id, b["computed"].get<std::string>(), kind, "bindings." + id + ".computed");
      const std::string input = inputNode(id);
      nodes[input]["links"]["value"] = {{"node", formula}, {"port", "out"}};
      b.erase("computed");
    }
  }

  // Each route becomes a chain: an Input or Formula source, an optional converter, an optional
  // Smooth node, then one row of the entity's Property node.
  void routes(const PropertyCatalogue& catalogue) {
    const J& list = fieldOf(manifest, "dataBindings");
    if (!list.is_array()) return;
    // Caches one Property node per entity for the routes of this call.
    std::map<std::string, std::string> propertyNodes;  // target → node
    for (std::size_t i = 0; i < list.size(); ++i) {
      const J& route = list[i];
      // Routes without an id are named by position, e.g. "dataBindings[3]", in notices and node
      // names.
      const std::string id = textOf(route, "id").empty() ? "dataBindings[" + std::to_string(i) + "]" : textOf(route, "id");
      std::string target = textOf(route, "target");
      // "/node/<uid>/translation.x" reads as "/node/<uid>/translation/x".
      if (const std::size_t dot = target.rfind('.'); dot != std::string::npos && dot + 2 == target.size() &&
                                                     target.starts_with("/node/")) {
        const std::string fixed = target.substr(0, dot) + "/" + target.substr(dot + 1);
        const std::size_t cut = fixed.find('/', 6);
        note("data binding target '" + target + "' uses the dot axis form — read as '/node/" + fixed.substr(6, cut - 6) +
             "/" + fixed.substr(cut + 1) + "'");
        target = fixed;
      }
      // The entity is the first two segments ("/node/<uid>", "/lights/<id>"),
      // or the one of a settings root.
      std::string entity, row;
      const bool settings = target.starts_with("/render_settings/") || target.starts_with("/environment_settings/");
      // For settings roots the cut is the first slash after the leading one:
      // "/render_settings/exposure" splits into "/render_settings" and "exposure". Otherwise it is
      // the second: "/node/ab12/translation/x" splits into "/node/ab12" and "translation/x".
      std::size_t cut = settings ? target.find('/', 1) : target.find('/', target.find('/', 1) + 1);
      // A target that is empty, lacks the leading slash or has too few segments gets a notice and
      // the route is skipped without any node.
      if (target.empty() || target[0] != '/' || cut == std::string::npos) {
        note("data binding '" + id + "' writes '" + target + "', which the scene does not list: its formula is taken as giving a number");
        continue;
      }
      entity = target.substr(0, cut);
      row = target.substr(cut + 1);
      GraphKind kind = propertyRowKind(&catalogue, entity, row);
      // Rows the catalogue does not know come back as Any; they are noted and wired as Number.
      if (kind == GraphKind::Any) {
        note("data binding '" + id + "' writes '" + target + "', which the scene does not list: its formula is taken as giving a number");
        kind = GraphKind::Number;
      }
      // The source.
      const J& source = fieldOf(route, "source");
      std::string from, fromPort;
      // Starting from the target kind means a Formula source never needs a converter.
      GraphKind fromKind = kind;
      const std::string sourceKind = textOf(source, "kind");
      // An Input source takes its id from bindingId, then binding, then input; the declared kind
      // of a binding with that id sets fromKind, the last match winning.
      if (sourceKind == "viewModel" || sourceKind == "view_model") {
        std::string input = textOf(source, "bindingId");
        if (input.empty()) input = textOf(source, "binding");
        if (input.empty()) input = textOf(source, "input");
        from = inputNode(input);
        fromPort = "value";
        if (const J& bindings = fieldOf(manifest, "bindings"); bindings.is_array())
          for (const J& b : bindings)
            if (textOf(b, "id") == input) fromKind = graphKindFromName(textOf(b, "kind")).value_or(kind);
      } else {
        // Any other source becomes a Formula whose output is the target kind; the text comes from
        // ast, then expression, else "0".
        std::string expression = textOf(source, "ast");
        if (expression.empty()) expression = textOf(source, "expression");
        if (expression.empty()) expression = "0";
        from = formulaNode("formula_" + slugPart(id), expression, std::string(graphKindName(kind)),
                           "dataBindings[" + std::to_string(i) + "].source.ast");
        fromPort = "out";
      }
      // A converter where the value loses something.
      if ((fromKind == GraphKind::Number || fromKind == GraphKind::Vec3 || fromKind == GraphKind::Color) &&
          kind != fromKind) {
        const LinkFit fit = graphKindFit(fromKind, kind);
        if (!fit.fits && !fit.converter.empty()) {
          const std::string name = freeName(nodes, fit.converter + "_" + slugPart(id));
          nodes[name] = J{{"type", fit.converter}, {"links", {{"value", {{"node", from}, {"port", fromPort}}}}}};
          from = name;
          fromPort = "out";
        }
      }
      // Easing.
      const std::string ease = textOf(route, "transitionKind");
      // linear and tween both become tween mode; only numeric duration, stiffness, damping and
      // mass are copied. Other transition kinds add no smoothing.
      if (ease == "linear" || ease == "tween" || ease == "spring") {
        const J& params = fieldOf(route, "transitionParams");
        J inputs{{"mode", ease == "spring" ? "spring" : "tween"}};
        for (const char* key : {"duration", "stiffness", "damping", "mass"})
          if (fieldOf(params, key).is_number()) inputs[key] = params[key];
        const std::string name = freeName(nodes, "smooth_" + slugPart(id));
        nodes[name] = J{{"type", "smooth"}, {"inputs", inputs}, {"links", {{"value", {{"node", from}, {"port", fromPort}}}}}};
        from = name;
        fromPort = "out";
      }
      // The Property node of the entity; a later route keeps the wire.
      std::string& prop = propertyNodes[entity];
      if (prop.empty()) {
        for (auto it = nodes.begin(); it != nodes.end(); ++it)
          if (textOf(it.value(), "type") == "property" && textOf(it.value(), "target") == entity) prop = it.key();
        if (prop.empty()) {
          prop = freeName(nodes, "property_" + slugPart(entity.substr(entity.rfind('/') + 1)));
          nodes[prop] = J{{"type", "property"}, {"target", entity}, {"ports", J::array()}};
        }
      }
      J& node = nodes[prop];
      if (!node["ports"].is_array()) node["ports"] = J::array();
      // A row is listed once in ports; a later route to the same row overwrites its link, so the
      // last route for a target wins.
      if (std::find(node["ports"].begin(), node["ports"].end(), J(row)) == node["ports"].end()) node["ports"].push_back(row);
      node["links"][row] = {{"node", from}, {"port", fromPort}};
    }
  }
};

}  // namespace

GraphJson migrateBindingsGraph(const GraphJson& manifest, std::vector<std::string>* notices) {
  if (!manifest.is_object()) throw std::runtime_error("migrateBindingsGraph: the manifest is not an object");
  // Works on a copy, so the caller's manifest is untouched even when a formula fails to parse and
  // this throws.
  J out = manifest;
  if (!needsGraphMigration(out)) return out;
  // A bindingsGraph or nodes value that is not an object is replaced by an empty object.
  if (!out.contains("bindingsGraph") || !out["bindingsGraph"].is_object()) out["bindingsGraph"] = J::object();
  J& nodes = out["bindingsGraph"]["nodes"];
  if (!nodes.is_object()) nodes = J::object();
  // Built from the copy before any node is added.
  const PropertyCatalogue catalogue = PropertyCatalogue::build(out);
  Migration m{out, nodes, notices};
  // Computed inputs go first; routes reading those inputs then reuse the same Input nodes.
  m.computedInputs();
  m.routes(catalogue);
  // The routes now live in the graph; the list stays as written.
  return out;
}

// Returns null when the kinds fit, else an object with the reason and, if one exists, a converter.
// An unknown kind name throws, naming the first unknown one.
GraphJson graphKindProblem(std::string_view fromKind, std::string_view toKind) {
  const auto from = graphKindFromName(fromKind), to = graphKindFromName(toKind);
  if (!from || !to)
    throw std::invalid_argument("graphKindProblem: '" + std::string(!from ? fromKind : toKind) + "' is no value kind");
  const LinkFit fit = graphKindFit(*from, *to);
  if (fit.fits) return nullptr;
  J out{{"reason", fit.reason}};
  if (!fit.converter.empty()) out["converter"] = fit.converter;
  return out;
}

// Checks one proposed wire against the compiled graph and returns null when allowed, else an
// object with a reason and maybe a converter. Checks run in order: self-wire, source output,
// target input, loop, duplicate wire, then kind fit.
GraphJson graphLinkProblem(const GraphJson& manifest, std::string_view fromNode, std::string_view fromPort,
                           std::string_view toNode, std::string_view toPort) {
  const PropertyCatalogue catalogue = PropertyCatalogue::build(manifest);
  const GraphScene scene = graphSceneOf(manifest, catalogue);
  const BindingsGraph g = BindingsGraph::compile(manifest, scene);
  const std::vector<GraphNodePorts> ports = g.nodePorts();
  auto refuse = [](std::string reason) { return J{{"reason", std::move(reason)}}; };
  if (fromNode == toNode) return refuse("A node does not feed itself.");
  const GraphNodePorts* from = nullptr;
  const GraphNodePorts* to = nullptr;
  for (const auto& p : ports) {
    if (p.node == fromNode) from = &p;
    if (p.node == toNode) to = &p;
  }
  const GraphPortInfo* out = nullptr;
  if (from)
    for (const auto& o : from->outputs)
      if (o.name == fromPort) out = &o;
  if (!out) return refuse("'" + std::string(fromNode) + "' has no output '" + std::string(fromPort) + "'");
  const J& nodes = fieldOf(fieldOf(manifest, "bindingsGraph"), "nodes");
  const J& toRecord = fieldOf(nodes, std::string(toNode).c_str());
  const bool toProperty = textOf(toRecord, "type") == "property";
  const GraphPortInfo* in = nullptr;
  if (to)
    for (const auto& i : to->inputs)
      if (i.name == toPort) in = &i;
  // A Property node accepts any row name as input port, provided the node appears among the
  // compiled ports.
  if (!in && !(to && toProperty)) return refuse("'" + std::string(toNode) + "' has no input '" + std::string(toPort) + "'");
  // A loop: the source already depends on the target (a Property node's
  // rows read the value before the graph, so it starts no loop).
  if (textOf(fieldOf(nodes, std::string(fromNode).c_str()), "type") != "property") {
    std::set<std::string> seen;
    std::vector<std::string> stack{std::string(fromNode)};
    while (!stack.empty()) {
      const std::string at = stack.back();
      stack.pop_back();
      // seen keeps shared upstream nodes from being walked twice.
      if (!seen.insert(at).second) continue;
      if (at == toNode) return refuse("This wire makes a loop: " + std::string(fromNode) + " → " + std::string(toNode) +
                                      ". A value cannot depend on itself.");
      const J& links = fieldOf(fieldOf(nodes, at.c_str()), "links");
      if (links.is_object())
        for (auto it = links.begin(); it != links.end(); ++it) {
          const std::string src = textOf(it.value(), "node");
          if (textOf(fieldOf(nodes, src.c_str()), "type") != "property") stack.push_back(src);
          else if (src == toNode) stack.push_back(src);
        }
    }
  }
  // One input takes one wire; one property takes one wire.
  if (textOf(toRecord, "type") == "input" && toPort == "value")
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
      if (it.key() != toNode && textOf(it.value(), "type") == "input" &&
          textOf(it.value(), "input") == textOf(toRecord, "input") && fieldOf(fieldOf(it.value(), "links"), "value").is_object())
        return refuse("“" + textOf(toRecord, "input") + "” is already worked out by the graph (node " + it.key() +
                      "). One input takes one wire.");
  // Pointers are compared after canonicalPropertyPointer, so two spellings of one property on
  // different Property nodes clash; re-sending the same wire from the same source is allowed.
  if (toProperty) {
    const std::string pointer = canonicalPropertyPointer(textOf(toRecord, "target") + "/" + std::string(toPort));
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
      if (textOf(it.value(), "type") != "property") continue;
      const J& links = fieldOf(it.value(), "links");
      if (!links.is_object()) continue;
      for (auto l = links.begin(); l != links.end(); ++l)
        if (canonicalPropertyPointer(textOf(it.value(), "target") + "/" + l.key()) == pointer &&
            !(it.key() == toNode && l.key() == toPort && textOf(l.value(), "node") == fromNode))
          return refuse("'" + std::string(toPort) + "' already gets a wire from " + textOf(l.value(), "node") +
                        ". One property takes one wire.");
    }
  }
  // The wanted kind is the input port's kind, or for a Property row outside the compiled inputs,
  // the catalogue's kind for that row.
  const GraphKind want = in ? in->kind : propertyRowKind(&catalogue, textOf(toRecord, "target"), toPort);
  // A Number into an Input node wanting Vec3 or Color is allowed with no converter.
  if (textOf(toRecord, "type") == "input" && out->kind == GraphKind::Number &&
      (want == GraphKind::Vec3 || want == GraphKind::Color))
    return nullptr;
  const LinkFit fit = graphKindFit(out->kind, want);
  if (fit.fits) return nullptr;
  J problem{{"reason", fit.reason}};
  if (!fit.converter.empty()) problem["converter"] = fit.converter;
  return problem;
}

}  // namespace orbel::core
