// Compiling the bindings graph: every node resolved (kind, settings, ports),
// its wires checked, the steps put in order and split into the two phases.
// Problems are collected, never thrown; three of them stop a scene loading.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "graph_internal.h"
#include "orbel/core/catalogue.h"
#include "orbel/core/json_fields.h"
#include "orbel/expr/ast.h"

namespace orbel::core {

namespace {

using J = GraphJson;

// One row of the table that maps a record's type text to NodeType.
struct TypeRow {
  std::string_view name;
  NodeType type;
};
constexpr TypeRow kTypes[] = {
    {"input", NodeType::Input},       {"property", NodeType::Property},
    {"value", NodeType::Value},       {"result", NodeType::Result},
    {"math", NodeType::Math},         {"range", NodeType::Range},
    {"clamp", NodeType::Clamp},       {"steps", NodeType::Steps},
    {"mix", NodeType::Mix},           {"compare", NodeType::Compare},
    {"switch", NodeType::Switch},     {"smooth", NodeType::Smooth},
    {"time", NodeType::Time},         {"toggle", NodeType::Toggle},
    {"counter", NodeType::Counter},   {"split", NodeType::Split},
    {"join", NodeType::Join},         {"angles_to_rotation", NodeType::AnglesToRotation},
    {"rotation_to_angles", NodeType::RotationToAngles}, {"text_format", NodeType::TextFormat},
    {"sound_probe", NodeType::SoundProbe}, {"length", NodeType::Length},
    {"component", NodeType::Component}, {"luminance", NodeType::Luminance},
    {"threshold", NodeType::Threshold}, {"parse_number", NodeType::ParseNumber},
    {"formula", NodeType::Formula},
};

// Linear lookup in kTypes. Any text not listed, including an empty type, gives Unknown, which
// resolve reports as a broken node.
NodeType typeOf(std::string_view name) {
  for (const auto& row : kTypes)
    if (row.name == name) return row.type;
  return NodeType::Unknown;
}

// These three helpers fall back when the key is missing or holds another JSON type. For example,
// "duration": "0.3" written as text yields the fallback.
std::string textSetting(const J& inputs, const char* key, std::string fallback) {
  const J& v = fieldOf(inputs, key);
  return v.is_string() ? v.get<std::string>() : fallback;
}
double numberSetting(const J& inputs, const char* key, double fallback) {
  const J& v = fieldOf(inputs, key);
  return v.is_number() ? v.get<double>() : fallback;
}
bool boolSetting(const J& inputs, const char* key, bool fallback) {
  const J& v = fieldOf(inputs, key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

// Generic nodes have ports of kind Any, and settleKinds fixes that kind from what is wired or set
// into them.
bool isGeneric(NodeType t) {
  switch (t) {
    case NodeType::Math:
    case NodeType::Mix:
    case NodeType::Compare:
    case NodeType::Switch:
    case NodeType::Smooth:
    case NodeType::Split:
    case NodeType::Component:
    case NodeType::Result: return true;
    default: return false;
  }
}

// The kinds a generic node's ports take.
std::vector<GraphKind> genericKinds(NodeType t) {
  using K = GraphKind;
  // Allowed kinds for a generic node's Any ports. The first is the default when nothing settles,
  // so an unwired Math works on numbers. Result and Switch get an empty list, which accepts any
  // kind.
  switch (t) {
    case NodeType::Math: return {K::Number, K::Vec3, K::Color};
    case NodeType::Mix:
    case NodeType::Smooth: return {K::Number, K::Vec3, K::Color, K::Quat};
    case NodeType::Compare: return {K::Number, K::Bool, K::String, K::Enum};
    case NodeType::Split:
    case NodeType::Component: return {K::Vec3, K::Color};
    default: return {};
  }
}

}  // namespace

// The two settings targets always exist. Any other target exists only when a catalogue is given
// and one of its entries has exactly that target text.
bool targetExists(const PropertyCatalogue* catalogue, std::string_view target) {
  if (target == "/render_settings" || target == "/environment_settings") return true;
  if (!catalogue) return false;
  for (const PropertyEntry& e : catalogue->entries())
    if (e.target == target) return true;
  return false;
}

// Kind of one row of a Property node. A catalogue entry decides first: a component of a larger
// property, a single-pointer entry or arity 1 gives Bool or Number by its base value. Otherwise
// colour-like names give Color and the rest Vec3. Without an entry the row name decides, and Any
// means unknown.
GraphKind propertyRowKind(const PropertyCatalogue* catalogue, std::string_view target, std::string_view row) {
  const std::string pointer = std::string(target) + "/" + std::string(row);
  // last is the text after the final '/': "material/baseColor" gives "baseColor", while "scale"
  // stays "scale".
  const std::string last(row.substr(row.rfind('/') == std::string_view::npos ? 0 : row.rfind('/') + 1));
  if (catalogue) {
    if (const PropertyEntry* e = catalogue->entryAt(pointer)) {
      const bool component = canonicalPropertyPointer(pointer) != canonicalPropertyPointer(e->target + "/" + e->property) ||
                             e->pointers.size() == 1;
      if (component || e->arity == 1) return e->base.is_boolean() ? GraphKind::Bool : GraphKind::Number;
      // "olor" matches both "color" and "Color" inside longer names such as "baseColor".
      return e->property.find("olor") != std::string::npos || e->property == "emissive" || e->property.ends_with("/fg") ||
                     e->property.ends_with("/bg")
                 ? GraphKind::Color
                 : GraphKind::Vec3;
    }
  }
  if (row == "translation" || row == "position" || row == "scale") return GraphKind::Vec3;
  // Rotation is a Quat on targets under /node/ and a Vec3 on any other target.
  if (row == "rotation") return target.starts_with("/node/") ? GraphKind::Quat : GraphKind::Vec3;
  if (last == "color" || last == "baseColor" || last == "background_color" || last == "emissive" ||
      last == "attenuationColor")
    return GraphKind::Color;
  if (last == "visible" || last == "enabled") return GraphKind::Bool;
  return GraphKind::Any;
}

// Fills one BindingsGraph from a manifest. byName maps node names to their index in record order.
// resolve, wire and settleKinds index into g.nodes_ and g.slots_, so no node may be added after
// the first pass.
struct GraphCompiler {
  BindingsGraph& g;
  const GraphScene& scene;
  std::map<std::string, std::size_t, std::less<>> byName;

  // Problems are recorded, never thrown. The defaults make a warning that lets the scene load. The
  // three load stoppers (property wired twice, loop, computed input reading properties) pass
  // warning false and stops true.
  void problem(const BindingsGraph::Node& n, std::string title, std::string port, std::string message,
               bool warning = true, bool stops = false, std::vector<std::string> cycle = {}) {
    GraphProblem p;
    p.node = n.name;
    p.title = std::move(title);
    p.port = std::move(port);
    p.message = std::move(message);
    p.warning = warning;
    p.stopsLoad = stops;
    p.cycle = std::move(cycle);
    g.problems_.push_back(std::move(p));
  }

  // Slots form one flat value array. Each input port owns a slot holding its constant, and a
  // node's outputs take consecutive slots from outFirst. Wiring points an input at the source's
  // output slot instead of its own. For example, outFirst 10 with four outputs uses slots 10 to
  // 13.
  std::size_t newSlot(GraphValue v = {}) {
    g.slots_.push_back(std::move(v));
    return g.slots_.size() - 1;
  }

  // The four in* vectors stay parallel: index p of each describes input port p.
  void addIn(BindingsGraph::Node& n, std::string name, GraphKind kind, J fallback) {
    n.inNames.push_back(std::move(name));
    n.inKinds.push_back(kind);
    n.inLinked.push_back(false);
    n.inValues.push_back(std::move(fallback));
  }
  void addOut(BindingsGraph::Node& n, std::string name, GraphKind kind) {
    n.outNames.push_back(std::move(name));
    n.outKinds.push_back(kind);
  }

  // Index of a property pointer in properties_, added once. The text is compared as written, not
  // in canonical form.
  std::size_t propertyIndex(const std::string& pointer) {
    for (std::size_t i = 0; i < g.properties_.size(); ++i)
      if (g.properties_[i] == pointer) return i;
    g.properties_.push_back(pointer);
    return g.properties_.size() - 1;
  }

  // Ports and settings of one node.
  void resolve(BindingsGraph::Node& n, const J& record) {
    using K = GraphKind;
    // Settings are read from the record's inputs object, and links only to find rows of Property
    // nodes.
    const J& in = fieldOf(record, "inputs");
    const J& links = fieldOf(record, "links");
    // val returns the fallback only for a missing or null key. A value of the wrong type is kept
    // and becomes the port's constant in wire.
    auto val = [&](const char* key, J fallback) {
      const J& v = fieldOf(in, key);
      return v.is_null() ? fallback : v;
    };
    switch (n.type) {
      case NodeType::Input: {
        const std::string id = textOf(record, "input");
        K kind = K::Any;
        // When two scene inputs share the id, the later one wins.
        for (std::size_t i = 0; i < scene.inputs.size(); ++i)
          if (scene.inputs[i].id == id) {
            n.input = i;
            kind = scene.inputs[i].kind;
          }
        if (!n.input) {
          std::vector<std::string> known;
          for (const auto& i : scene.inputs) known.push_back("bindings." + i.id);
          std::string msg = "names '" + id + "', which is no input of this scene";
          // Suggestions are searched among "bindings."-prefixed ids, and substr(9) removes that
          // 9-character prefix from the hint.
          if (auto s = expr::suggestIdentifier("bindings." + id, known)) msg += " (did you mean '" + s->substr(9) + "'?)";
          problem(n, "Unknown input", "", msg);
          n.broken = true;
        }
        // An unresolved input still gets ports, with kind Any, so wires to and from it still
        // resolve.
        addIn(n, "value", kind, nullptr);
        addOut(n, "value", kind);
        break;
      }
      case NodeType::Property: {
        n.target = textOf(record, "target");
        if (n.target.empty()) {
          problem(n, "No object", "", "names no object");
          n.broken = true;
        } else if (!targetExists(scene.catalogue, n.target)) {
          // A target missing from the scene is marked gone, not broken. Its rows still get ports,
          // so existing wires are kept.
          n.gone = true;
          problem(n, "Object gone", "",
                  "“" + n.target + "” is gone from the scene: its wires write nothing and its pins read no value.");
        }
        // Rows come from the listed ports first, then from any linked row not listed, so a wire
        // never lacks a port.
        if (const J& ports = fieldOf(record, "ports"); ports.is_array())
          for (const J& p : ports)
            if (p.is_string()) n.rows.push_back(p.get<std::string>());
        if (links.is_object())
          for (auto it = links.begin(); it != links.end(); ++it)
            if (std::find(n.rows.begin(), n.rows.end(), it.key()) == n.rows.end()) n.rows.push_back(it.key());
        // Each row is both an input (the write) and an output of the same name (the read).
        for (const std::string& row : n.rows) {
          K kind = propertyRowKind(scene.catalogue, n.target, row);
          if (kind == K::Any && !n.gone && !n.broken)
            problem(n, "Unknown property", row, "'" + row + "' is not a property of this scene — written unchecked");
          n.rowKinds.push_back(kind);
          n.rowProps.push_back(propertyIndex(n.target + "/" + row));
          addIn(n, row, kind, nullptr);
          addOut(n, row, kind);
        }
        break;
      }
      case NodeType::Value: {
        const std::string kindName = textSetting(in, "kind", "number");
        n.kind = graphKindFromName(kindName).value_or(K::Number);
        // The constant rides in lastComputed; a Value node has no state.
        GraphValue c = GraphValue::fromJson(fieldOf(in, "value"));
        // A missing value defaults by kind: false for Bool, empty text for String and 0 otherwise.
        // convertValue then brings it to the declared kind.
        if (!c.has) c = n.kind == K::Bool ? GraphValue::boolean(false) : n.kind == K::String ? GraphValue::ofText(K::String, "") : GraphValue::number(0);
        c = convertValue(c, n.kind);
        // If the converted constant is labelled Color while the node declares Quat or Vec3, the
        // label becomes the declared kind.
        if (c.kind == K::Color && (n.kind == K::Quat || n.kind == K::Vec3)) c.kind = n.kind;
        n.lastComputed = c;
        addOut(n, "out", n.kind);
        break;
      }
      case NodeType::Result:
        addIn(n, "value", K::Any, val("value", nullptr));
        addOut(n, "out", K::Any);
        break;
      case NodeType::Math:
        n.op = textSetting(in, "op", "add");
        addIn(n, "a", K::Any, val("a", 0));
        addIn(n, "b", K::Any, val("b", 0));
        // Output kinds of generic nodes are provisional here; settleKinds overwrites them.
        addOut(n, "out", K::Number);
        break;
      case NodeType::Range:
        // By default Range maps 0..1 onto 0..1, and it clamps unless "clamp" is false.
        for (auto [p, d] : {std::pair{"value", 0.0}, {"inMin", 0.0}, {"inMax", 1.0}, {"outMin", 0.0}, {"outMax", 1.0}})
          addIn(n, p, K::Number, val(p, d));
        n.clamp = boolSetting(in, "clamp", true);
        addOut(n, "out", K::Number);
        break;
      case NodeType::Clamp:
        for (auto [p, d] : {std::pair{"value", 0.0}, {"min", 0.0}, {"max", 1.0}}) addIn(n, p, K::Number, val(p, d));
        addOut(n, "out", K::Number);
        break;
      case NodeType::Steps:
        for (auto [p, d] : {std::pair{"value", 0.0}, {"count", 4.0}, {"min", 0.0}, {"max", 1.0}})
          addIn(n, p, K::Number, val(p, d));
        addOut(n, "index", K::Number);
        addOut(n, "fraction", K::Number);
        break;
      case NodeType::Mix:
        addIn(n, "a", K::Any, val("a", 0));
        addIn(n, "b", K::Any, val("b", 0));
        addIn(n, "t", K::Number, val("t", 0.5));
        addOut(n, "out", K::Number);
        break;
      case NodeType::Compare:
        n.op = textSetting(in, "op", "eq");
        addIn(n, "a", K::Any, val("a", 0));
        addIn(n, "b", K::Any, val("b", 0));
        addOut(n, "out", K::Bool);
        break;
      case NodeType::Switch:
        addIn(n, "condition", K::Bool, val("condition", false));
        addIn(n, "on", K::Any, val("on", nullptr));
        addIn(n, "off", K::Any, val("off", nullptr));
        addOut(n, "out", K::Any);
        break;
      case NodeType::Smooth:
        n.mode = textSetting(in, "mode", "tween");
        n.duration = numberSetting(in, "duration", 0.3);
        n.stiffness = numberSetting(in, "stiffness", 100);
        n.damping = numberSetting(in, "damping", 10);
        n.mass = numberSetting(in, "mass", 1);
        n.steps = numberSetting(in, "steps", 5);
        // An unknown mode only warns and sets smoothJumps. A spring whose mass is not above 0 (NaN
        // included) or whose damping is negative breaks the node.
        if (n.mode != "tween" && n.mode != "spring" && n.mode != "stepped") {
          problem(n, "Smooth mode", "mode",
                  "Unknown Smooth mode “" + n.mode + "” — it jumps; use tween, spring or stepped.");
          n.smoothJumps = true;
        }
        if (n.mode == "spring" && !(n.mass > 0)) {
          problem(n, "Spring", "mass", "A spring's mass must be above 0.");
          n.broken = true;
        }
        if (n.mode == "spring" && n.damping < 0) {
          problem(n, "Spring", "damping", "A spring's damping cannot be below 0.");
          n.broken = true;
        }
        addIn(n, "value", K::Any, val("value", 0));
        addOut(n, "out", K::Number);
        break;
      case NodeType::Time:
        addOut(n, "seconds", K::Number);
        addOut(n, "dt", K::Number);
        break;
      case NodeType::Toggle:
        n.initial = boolSetting(in, "initial", false);
        // The toggle state starts at initial. adoptStateFrom may later replace it with the
        // previous graph's state.
        n.toggle = n.initial;
        addIn(n, "flip", K::Trigger, nullptr);
        addOut(n, "out", K::Bool);
        break;
      case NodeType::Counter:
        addIn(n, "count", K::Trigger, nullptr);
        addIn(n, "reset", K::Trigger, nullptr);
        addIn(n, "step", K::Number, val("step", 1));
        addOut(n, "out", K::Number);
        break;
      case NodeType::Split:
        addIn(n, "value", K::Any, val("value", nullptr));
        for (const char* p : {"x", "y", "z", "w"}) addOut(n, p, K::Number);
        break;
      case NodeType::Join: {
        n.kind = textSetting(in, "kind", "vec3") == "color" ? K::Color : K::Vec3;
        for (auto [p, d] : {std::pair{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 1.0}}) addIn(n, p, K::Number, val(p, d));
        addOut(n, "out", n.kind);
        break;
      }
      case NodeType::AnglesToRotation:
        n.order3 = textSetting(in, "order", "xyz");
        n.unit = textSetting(in, "unit", "deg");
        for (const char* p : {"x", "y", "z"}) addIn(n, p, K::Number, val(p, 0));
        addOut(n, "out", K::Quat);
        break;
      case NodeType::RotationToAngles:
        n.order3 = textSetting(in, "order", "xyz");
        n.unit = textSetting(in, "unit", "deg");
        addIn(n, "rotation", K::Quat, val("rotation", J::array({0, 0, 0, 1})));
        for (const char* p : {"x", "y", "z"}) addOut(n, p, K::Number);
        break;
      case NodeType::TextFormat:
        n.templ = textSetting(in, "template", "{a}");
        n.decimals = numberSetting(in, "decimals", 0);
        n.group = textSetting(in, "group", "none");
        for (const char* p : {"a", "b", "c", "d"}) addIn(n, p, K::Any, val(p, nullptr));
        addOut(n, "out", K::String);
        break;
      case NodeType::SoundProbe: {
        n.sound = textSetting(in, "sound", "");
        n.probe = textSetting(in, "probe", "");
        const std::string variable = "audio." + n.sound + "." + n.probe;
        // Audio variables are shared: every SoundProbe naming the same "audio.<sound>.<probe>"
        // gets one index in g.audio_. Empty settings still register the text built from them.
        for (std::size_t i = 0; i < g.audio_.size(); ++i)
          if (g.audio_[i] == variable) n.audioVariable = i;
        if (!n.audioVariable) {
          g.audio_.push_back(variable);
          n.audioVariable = g.audio_.size() - 1;
        }
        addOut(n, "out", K::Number);
        break;
      }
      case NodeType::Length:
        addIn(n, "value", K::Vec3, val("value", J::array({0, 0, 0})));
        addOut(n, "out", K::Number);
        break;
      case NodeType::Component:
        n.index = numberSetting(in, "index", 0);
        addIn(n, "value", K::Any, val("value", nullptr));
        addOut(n, "out", K::Number);
        break;
      case NodeType::Luminance:
        addIn(n, "value", K::Color, val("value", nullptr));
        addOut(n, "out", K::Number);
        break;
      case NodeType::Threshold:
        addIn(n, "value", K::Number, val("value", 0));
        addIn(n, "threshold", K::Number, val("threshold", 0.5));
        addOut(n, "out", K::Bool);
        break;
      case NodeType::ParseNumber:
        addIn(n, "value", K::String, val("value", nullptr));
        addOut(n, "out", K::Number);
        break;
      case NodeType::Formula: {
        n.expression = textSetting(in, "expression", "0");
        n.kind = graphKindFromName(textSetting(in, "output", "number")).value_or(K::Number);
        // Each free identifier that is not a built-in constant becomes an Any input port named
        // after it, such as "audio.music.bass". It is preset to 0 in the context before binding. A
        // formula that fails to parse is broken but still gets its output port.
        auto parsed = expr::parse(n.expression);
        if (!parsed) {
          problem(n, "Formula", "expression", "the formula does not parse: " + parsed.error().message);
          n.broken = true;
        } else {
          n.context = std::make_shared<expr::Context>();
          for (const std::string& name : expr::freeIdentifiers(parsed.value())) {
            if (expr::builtinConstant(name)) continue;
            n.context->set(name, expr::Value::number(0));
            addIn(n, name, K::Any, nullptr);
          }
          n.formula = std::make_shared<expr::BoundExpression>(expr::BoundExpression::bind(parsed.value(), *n.context));
        }
        addOut(n, "out", n.kind);
        break;
      }
      // Unknown nodes get no ports, so wires into or out of them are skipped as naming a missing
      // port.
      case NodeType::Unknown:
        problem(n, "Unknown node", "", "'" + n.typeName + "' is no node kind of this version");
        n.broken = true;
        break;
    }
  }

  // Links of one node, checked; slot of each input port.
  struct Edge {
    std::size_t from;  // source node
    bool fromRead;     // the source is a Property node's row (its read)
  };

  // Gives every input port its own slot holding its constant, or none when the setting is null.
  // Linked ports are then pointed at the source's output slot, and the dependency is recorded in
  // deps for n's index. A link to an unknown port, from n itself, or from a missing node or output
  // is skipped with a warning.
  void wire(BindingsGraph::Node& n, const J& record, std::vector<std::vector<Edge>>& deps) {
    const J& links = fieldOf(record, "links");
    n.inSlots.assign(n.inNames.size(), 0);
    for (std::size_t i = 0; i < n.inNames.size(); ++i) {
      GraphValue constant = n.inValues[i].is_null() ? GraphValue::none() : GraphValue::fromJson(n.inValues[i]);
      // A constant on a Quat port that parses as Color is relabelled Quat.
      if (n.inKinds[i] == GraphKind::Quat && constant.has && constant.kind == GraphKind::Color)
        constant.kind = GraphKind::Quat;
      n.inSlots[i] = newSlot(constant);
    }
    if (!links.is_object()) return;
    for (auto it = links.begin(); it != links.end(); ++it) {
      const std::string& port = it.key();
      const auto at = std::find(n.inNames.begin(), n.inNames.end(), port);
      if (at == n.inNames.end()) {
        problem(n, "Wire", port, "has no input '" + port + "'. The wire is skipped.");
        continue;
      }
      const std::size_t pi = static_cast<std::size_t>(at - n.inNames.begin());
      const std::string from = textOf(it.value(), "node"), fromPort = textOf(it.value(), "port");
      auto src = byName.find(from);
      if (from == n.name) {
        problem(n, "Wire", port, "A node does not feed itself. The wire is skipped.");
        continue;
      }
      if (src == byName.end()) {
        problem(n, "Wire", port, "is wired from '" + from + "." + fromPort + "', which does not exist. The wire is skipped.");
        continue;
      }
      const BindingsGraph::Node& s = g.nodes_[src->second];
      const auto out = std::find(s.outNames.begin(), s.outNames.end(), fromPort);
      if (out == s.outNames.end()) {
        problem(n, "Wire", port, "is wired from '" + from + "." + fromPort + "', which does not exist. The wire is skipped.");
        continue;
      }
      n.inSlots[pi] = s.outFirst + static_cast<std::size_t>(out - s.outNames.begin());
      n.inLinked[pi] = true;
      // n must be an element of g.nodes_, because its index comes from the pointer difference.
      deps[&n - g.nodes_.data()].push_back({src->second, s.type == NodeType::Property});
    }
  }

  // The passes run in a fixed order: create nodes, resolve them and allocate their outputs, wire,
  // allow one wire per input and property, sort, settle kinds, then split into phases. Wiring
  // starts only after every node is resolved, so a link may name a node that comes later in the
  // record.
  void compile(const J& manifest) {
    const J& nodes = fieldOf(fieldOf(manifest, "bindingsGraph"), "nodes");
    if (!nodes.is_object()) return;
    std::vector<const J*> records;
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
      BindingsGraph::Node n;
      n.name = it.key();
      n.typeName = textOf(it.value(), "type");
      n.type = typeOf(n.typeName);
      n.order = g.nodes_.size();
      byName[n.name] = g.nodes_.size();
      g.nodes_.push_back(std::move(n));
      records.push_back(&it.value());
    }
    for (std::size_t i = 0; i < g.nodes_.size(); ++i) {
      resolve(g.nodes_[i], *records[i]);
      // Output slots are allocated right after each resolve, so one node's outputs form a
      // contiguous block starting at outFirst.
      g.nodes_[i].outFirst = g.slots_.size();
      for (std::size_t o = 0; o < g.nodes_[i].outNames.size(); ++o) newSlot();
    }
    std::vector<std::vector<Edge>> deps(g.nodes_.size());
    for (std::size_t i = 0; i < g.nodes_.size(); ++i) wire(g.nodes_[i], *records[i], deps);

    // One input takes one wire; one property takes one wire.
    std::map<std::size_t, std::size_t> computedBy;
    std::map<std::string, std::size_t> propertyWiredBy;
    for (std::size_t i = 0; i < g.nodes_.size(); ++i) {
      BindingsGraph::Node& n = g.nodes_[i];
      // Wiring into an Input node makes the graph compute that input. Image and trigger inputs
      // cannot be computed, and only the first node in record order may compute a given input.
      // Refused wires are cut with unlink, which also keeps the sort from following them.
      if (n.type == NodeType::Input && n.input && n.inLinked[0]) {
        const GraphInput& in = scene.inputs[*n.input];
        if (in.kind == GraphKind::Image || in.kind == GraphKind::Trigger) {
          problem(n, "Input from the app", "value",
                  std::string(in.kind == GraphKind::Image ? "An image" : "A trigger") +
                      " input comes from the app — the graph does not compute it.");
          unlink(n, 0, deps[i]);
        } else if (auto first = computedBy.find(*n.input); first != computedBy.end()) {
          problem(n, "Input wired twice", "value",
                  "“" + in.id + "” is already worked out by the graph (node " + g.nodes_[first->second].name +
                      "). One input takes one wire.");
          unlink(n, 0, deps[i]);
        } else {
          computedBy[*n.input] = i;
          n.computes = true;
        }
      }
      if (n.type == NodeType::Property)
        for (std::size_t r = 0; r < n.rows.size(); ++r) {
          if (!n.inLinked[r]) continue;
          // Pointers are put in canonical form so two spellings of one property collide. The
          // second wire stops the load.
          const std::string pointer = canonicalPropertyPointer(n.target + "/" + n.rows[r]);
          if (auto first = propertyWiredBy.find(pointer); first != propertyWiredBy.end())
            problem(n, "Property wired twice", n.rows[r],
                    "'" + n.rows[r] + "' already gets a wire from " + g.nodes_[first->second].name +
                        ". One property takes one wire.",
                    false, true);
          else
            propertyWiredBy[pointer] = i;
        }
    }

    // Order: every node after the nodes that feed it, record order among
    // the free ones. A Property node's reads depend on nothing.
    const std::size_t count = g.nodes_.size();
    // Counts, for each node, the feeders not yet placed. Edges from Property rows are not counted,
    // because phase B performs every property read before any other step.
    std::vector<std::size_t> pending(count, 0);
    std::vector<std::vector<std::size_t>> feeds(count);
    for (std::size_t i = 0; i < count; ++i)
      for (const Edge& e : deps[i])
        if (!e.fromRead) {
          ++pending[i];
          feeds[e.from].push_back(i);
        }
    // A std::set hands out the lowest index first, keeping record order among ready nodes.
    // Example: with three nodes where 2 feeds 0, the ready set starts as {1, 2} and the order is
    // 1, 2, 0.
    std::set<std::size_t> ready;
    for (std::size_t i = 0; i < count; ++i)
      if (pending[i] == 0) ready.insert(i);
    std::vector<std::size_t> order;
    while (!ready.empty()) {
      const std::size_t i = *ready.begin();
      ready.erase(ready.begin());
      order.push_back(i);
      for (std::size_t next : feeds[i])
        if (--pending[next] == 0) ready.insert(next);
    }
    // Nodes whose pending count stayed above 0 lie on a loop or behind one.
    if (order.size() < count) {
      // A loop: walk back along unfinished feeders until a node repeats.
      std::size_t at = 0;
      while (pending[at] == 0) ++at;
      std::vector<std::size_t> path;
      std::vector<int> seen(count, -1);
      // A node still pending always has a pending feeder, since a feeder at 0 would have been
      // emitted. So the walk always moves and stops at the first node to repeat. The path a, b, c,
      // b gives the cycle b → c → b.
      while (seen[at] < 0) {
        seen[at] = static_cast<int>(path.size());
        path.push_back(at);
        for (const Edge& e : deps[at])
          if (!e.fromRead && pending[e.from] > 0) {
            at = e.from;
            break;
          }
      }
      std::vector<std::string> cycle;
      for (std::size_t k = static_cast<std::size_t>(seen[at]); k < path.size(); ++k) cycle.push_back(g.nodes_[path[k]].name);
      cycle.push_back(cycle.front());
      std::string joined;
      for (const auto& c : cycle) joined += (joined.empty() ? "" : " → ") + c;
      // The loop is reported on its first node and stops the load. Kinds and phases are not
      // computed, so the graph has no steps.
      problem(g.nodes_[path[static_cast<std::size_t>(seen[at])]], "Loop", "",
              "This loop cannot run: " + joined + ". A value cannot depend on itself.", false, true, cycle);
      sortProblems();
      return;
    }

    // Kinds, in order: generic ports settle on what is wired in.
    for (std::size_t i : order) settleKinds(g.nodes_[i], deps[i]);

    // Phase A: computed inputs and everything they need.
    std::vector<bool> inA(count, false);
    // Phase A holds each computed input and everything feeding it, transitively. readsProperty
    // flags a chain that reaches a Property node, whose values are only known in phase B, and such
    // an input stops the load.
    bool readsProperty = false;
    std::function<void(std::size_t)> mark = [&](std::size_t i) {
      if (inA[i]) return;
      inA[i] = true;
      for (const Edge& e : deps[i]) {
        if (e.fromRead) readsProperty = true;
        if (g.nodes_[e.from].type == NodeType::Property) readsProperty = true;
        mark(e.from);
      }
    };
    for (std::size_t i = 0; i < count; ++i)
      if (g.nodes_[i].computes) {
        readsProperty = false;
        mark(i);
        if (readsProperty)
          problem(g.nodes_[i], "Computed input", "value",
                  "The state machine reads this input before the frame's properties are known. Feed it from inputs and "
                  "sounds only.",
                  false, true);
        // computed_ lists scene input indices in the record order of their computing nodes.
        g.computed_.push_back(*g.nodes_[i].input);
      }
    // Phase B starts with every Property read, in record order, so each row's value is in its slot
    // before any step that uses it.
    for (std::size_t i = 0; i < count; ++i)
      if (g.nodes_[i].type == NodeType::Property) g.phaseB_.push_back({BindingsGraph::Step::What::PropertyRead, i});
    for (std::size_t i : order) {
      const auto& n = g.nodes_[i];
      // Property nodes write in phase B only. Other nodes go to phase A when marked and to B
      // otherwise, in sorted order either way.
      const auto what = n.type == NodeType::Property ? BindingsGraph::Step::What::PropertyWrite
                        : n.computes                 ? BindingsGraph::Step::What::ComputeInput
                                                     : BindingsGraph::Step::What::Eval;
      if (n.type == NodeType::Property) {
        g.phaseB_.push_back({what, i});
        continue;
      }
      (inA[i] ? g.phaseA_ : g.phaseB_).push_back({what, i});
    }
    sortProblems();
  }

  // Cuts one wire. The port gets a fresh empty slot, and the first dependency whose source owns
  // the old slot is removed, so later passes no longer follow the cut wire.
  void unlink(BindingsGraph::Node& n, std::size_t port, std::vector<Edge>& deps) {
    const std::size_t slot = n.inSlots[port];
    n.inLinked[port] = false;
    n.inSlots[port] = newSlot();
    for (auto it = deps.begin(); it != deps.end(); ++it)
      if (g.nodes_[it->from].outFirst <= slot && slot < g.nodes_[it->from].outFirst + g.nodes_[it->from].outNames.size()) {
        deps.erase(it);
        break;
      }
  }

  // Kind that flows into a slot: the owning output's kind for an output slot, otherwise the
  // constant's kind, or Any when the slot is empty.
  GraphKind sourceKind(std::size_t slot) const {
    for (const auto& s : g.nodes_)
      if (s.outFirst <= slot && slot < s.outFirst + s.outNames.size()) return s.outKinds[slot - s.outFirst];
    const GraphValue& v = g.slots_[slot];
    return v.has ? v.kind : GraphKind::Any;
  }

  // Called in sorted order, so every source's output kinds are settled before its consumers read
  // them here.
  void settleKinds(BindingsGraph::Node& n, std::vector<Edge>& deps) {
    using K = GraphKind;
    // Wires into fixed-kind ports: fit, converter, or refused.
    for (std::size_t p = 0; p < n.inNames.size(); ++p) {
      if (!n.inLinked[p]) continue;
      const K from = sourceKind(n.inSlots[p]);
      K to = n.inKinds[p];
      if (to == K::Any) continue;
      // A number goes into an Input node of a vector or colour input.
      if (n.type == NodeType::Input && from == K::Number && (to == K::Vec3 || to == K::Color)) continue;
      // graphKindFit accepts the wire, names a converter node, or refuses it. Every wire that does
      // not fit is cut.
      const LinkFit fit = graphKindFit(from, to);
      if (fit.fits) continue;
      if (!fit.converter.empty())
        problem(n, "Wire needs a converter", n.inNames[p],
                "This wire needs a " + fit.converter + " node. " + fit.reason);
      else
        problem(n, "Wire of the wrong kind", n.inNames[p], fit.reason);
      unlink(n, p, deps);
    }
    if (!isGeneric(n.type)) {
      if (n.type == NodeType::Value) n.outKinds[0] = n.kind;
      return;
    }
    // Generic: the kinds of what is wired (or set) into the generic ports.
    std::vector<std::size_t> generic;
    for (std::size_t p = 0; p < n.inNames.size(); ++p)
      if (n.inKinds[p] == K::Any) generic.push_back(p);
    const std::vector<K> allowed = genericKinds(n.type);
    K settled = K::Any;
    // Each generic port's kind comes from its wire or, when unwired, from its constant. Ports with
    // no kind are skipped.
    for (std::size_t p : generic) {
      K k = sourceKind(n.inSlots[p]);
      if (k == K::Any) continue;
      if (n.type == NodeType::Mix && k == K::Color && n.inValues[p].is_array() && !n.inLinked[p]) k = K::Color;
      // A disallowed kind on a wire is reported and cut. A disallowed constant is ignored without
      // a message.
      if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), k) == allowed.end()) {
        if (n.inLinked[p]) {
          problem(n, "Wire of the wrong kind", n.inNames[p],
                  std::string(graphKindPhrase(k)).replace(0, 1, 1, static_cast<char>(std::toupper(graphKindPhrase(k)[0]))) +
                      " does not go into this node: it works with " + allowedPhrase(allowed) + ".");
          unlink(n, p, deps);
        }
        continue;
      }
      // The first kind found settles the node. In Math, a Number gives way to a later Vec3 or
      // Color, and a Number after them still fits: a = 2 with b wired from a Vec3 settles on Vec3.
      // Any other mismatch breaks the node.
      if (settled == K::Any || (settled == K::Number && k != K::Number && n.type == NodeType::Math)) {
        settled = k;
      } else if (k != settled && !(n.type == NodeType::Math && k == K::Number)) {
        problem(n, "Kinds do not mix", n.inNames[p],
                std::string(graphKindPhrase(settled)) + " and " + std::string(graphKindPhrase(k)) +
                    " do not mix in one node");
        n.broken = true;
      }
    }
    // With nothing settled, the first allowed kind is used. Result has no list and stays Any.
    if (settled == K::Any) settled = allowed.empty() ? K::Any : allowed.front();
    n.kind = settled;
    // Only these nodes output the settled kind. Compare keeps its Bool output, and Split and
    // Component keep Number outputs.
    switch (n.type) {
      case NodeType::Math:
      case NodeType::Mix:
      case NodeType::Smooth:
      case NodeType::Switch:
      case NodeType::Result: n.outKinds[0] = settled; break;
      default: break;
    }
  }

  // Joins phrases as "A, B or C"; a single kind gives just its phrase.
  static std::string allowedPhrase(const std::vector<GraphKind>& kinds) {
    std::string out;
    for (std::size_t i = 0; i < kinds.size(); ++i)
      out += (i == 0 ? "" : i + 1 == kinds.size() ? " or " : ", ") + std::string(graphKindPhrase(kinds[i]));
    return out;
  }

  // The sort is stable, so nodes follow record order while one node's problems keep the order in
  // which they were raised.
  void sortProblems() {
    std::stable_sort(g.problems_.begin(), g.problems_.end(), [&](const GraphProblem& a, const GraphProblem& b) {
      return byName[a.node] < byName[b.node];
    });
  }
};

BindingsGraph::BindingsGraph() = default;
BindingsGraph::~BindingsGraph() = default;
BindingsGraph::BindingsGraph(const BindingsGraph&) = default;
BindingsGraph& BindingsGraph::operator=(const BindingsGraph&) = default;
BindingsGraph::BindingsGraph(BindingsGraph&&) noexcept = default;
BindingsGraph& BindingsGraph::operator=(BindingsGraph&&) noexcept = default;
bool BindingsGraph::empty() const { return nodes_.empty(); }

// Public entry. After compiling, it warns for each unwired port of a parsed formula, because an
// unwired name gives no value. A name of the form "bindings.<id>" that matches a scene input gets
// a hint. Problems are sorted again so these join their node's group.
BindingsGraph BindingsGraph::compile(const GraphJson& manifest, const GraphScene& scene) {
  BindingsGraph g;
  GraphCompiler c{g, scene, {}};
  c.compile(manifest);
  for (Node& n : g.nodes_)
    if (n.type == NodeType::Formula && n.formula)
      for (std::size_t p = 0; p < n.inNames.size(); ++p)
        if (!n.inLinked[p]) {
          std::string tail;
          if (n.inNames[p].starts_with("bindings."))
            for (const GraphInput& in : scene.inputs)
              if ("bindings." + in.id == n.inNames[p]) tail = " Wire the input “" + in.id + "” into it.";
          c.problem(n, "Unknown name", n.inNames[p],
                    "Unknown name “" + n.inNames[p] + "” — no pin is wired to it, so it gives no value." + tail);
        }
  c.sortProblems();
  return g;
}

// First load-stopping problem in node order, or null when the graph may load.
const GraphProblem* BindingsGraph::loadStopper() const {
  for (const GraphProblem& p : problems_)
    if (p.stopsLoad) return &p;
  return nullptr;
}

// An empty port or cycle becomes JSON null, and stopsLoad is not written.
GraphJson GraphProblem::toJson() const {
  J out = J::object();
  out["node"] = node;
  out["title"] = title;
  out["port"] = port.empty() ? J() : J(port);
  out["message"] = message;
  out["cycle"] = cycle.empty() ? J() : J(cycle);
  out["warning"] = warning;
  return out;
}

// Port lists per node. Any ports of generic nodes show the settled kind, and linked ports show no
// constant value.
std::vector<GraphNodePorts> BindingsGraph::nodePorts() const {
  std::vector<GraphNodePorts> out;
  for (const Node& n : nodes_) {
    GraphNodePorts ports;
    ports.node = n.name;
    for (std::size_t p = 0; p < n.inNames.size(); ++p) {
      GraphPortInfo info;
      info.name = n.inNames[p];
      info.kind = n.inKinds[p] == GraphKind::Any && isGeneric(n.type) ? n.kind : n.inKinds[p];
      info.linked = n.inLinked[p];
      info.value = n.inLinked[p] ? J() : n.inValues[p];
      if (n.type == NodeType::Input && n.input) info.options = {};
      ports.inputs.push_back(std::move(info));
    }
    for (std::size_t o = 0; o < n.outNames.size(); ++o) {
      GraphPortInfo info;
      info.name = n.outNames[o];
      info.kind = n.outKinds[o];
      ports.outputs.push_back(std::move(info));
    }
    out.push_back(std::move(ports));
  }
  return out;
}

// Empty text when both graphs have the same structure, otherwise the first reason found. Nodes are
// compared by position, so reordering counts as a change even with the same names.
std::string BindingsGraph::structuralDifference(const BindingsGraph& a, const BindingsGraph& b) {
  if (a.nodes_.size() != b.nodes_.size()) return "a node was added, removed, renamed or reordered";
  for (std::size_t i = 0; i < a.nodes_.size(); ++i) {
    const Node& x = a.nodes_[i];
    const Node& y = b.nodes_[i];
    if (x.name != y.name) return "a node was added, removed, renamed or reordered";
    if (x.typeName != y.typeName) return "its type changed";
    // Equal slot indices also mean the same wires feed the same ports, since output blocks are
    // laid out in record order.
    if (x.inLinked != y.inLinked || x.inSlots != y.inSlots) return "a wire was drawn or cut";
    if (x.input != y.input || x.target != y.target || x.rows != y.rows || x.inNames != y.inNames ||
        x.sound != y.sound || x.probe != y.probe)
      return "it names another input, object or property";
    if (x.kind != y.kind || x.outKinds != y.outKinds || x.expression != y.expression)
      return "the graph compiles to other steps or writes";
  }
  if (a.properties_ != b.properties_) return "the graph compiles to other steps or writes";
  return {};
}

// Carries runtime state over from a previous compile. Node state passes between nodes with the
// same name and type, and output slots are copied by slot index where both graphs have that slot.
// A Value node keeps its own lastComputed, which holds the constant from the new manifest.
void BindingsGraph::adoptStateFrom(const BindingsGraph& old) {
  for (Node& n : nodes_)
    for (const Node& o : old.nodes_)
      if (o.name == n.name && o.type == n.type) {
        n.smooth = o.smooth;
        n.toggle = o.toggle;
        n.count = o.count;
        if (n.type != NodeType::Value) n.lastComputed = o.lastComputed;
      }
  for (std::size_t i = 0; i < slots_.size() && i < old.slots_.size(); ++i) {
    bool isOutput = false;
    for (const Node& n : nodes_)
      if (n.outFirst <= i && i < n.outFirst + n.outNames.size()) isOutput = true;
    if (isOutput) slots_[i] = old.slots_[i];
  }
  ticks_ = old.ticks_;
  ticked_ = old.ticked_;
}

// Current output values, shaped as {node: {port: value}}.
GraphJson BindingsGraph::values() const {
  J out = J::object();
  for (const Node& n : nodes_) {
    J ports = J::object();
    for (std::size_t o = 0; o < n.outNames.size(); ++o) ports[n.outNames[o]] = slots_[n.outFirst + o].toJson();
    out[n.name] = std::move(ports);
  }
  return out;
}

}  // namespace orbel::core
