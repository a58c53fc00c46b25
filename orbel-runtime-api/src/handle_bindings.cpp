// The handle's bindings graph, property catalogue and audio inputs: loading,
// the graph's two phases in the tick, live edits of the graph, and their
// operations, one table beside the code.
#include "handle_bindings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "orbel/runtime_api/bindings_ops.h"
#include "orbel/runtime_api/handle_error.h"
#include "orbel/runtime_api/schema_ops.h"

namespace orbel::runtime_api {

namespace {

// Marks a graph audio variable that no audio variable of the handle matches. Such a variable reads
// as 0.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A graph value as the `Value` record an input holds.
OJson valueRecordOf(const core::GraphValue& v, std::string_view kind) {
  OJson r = OJson::object();
  r["kind"] = std::string(kind);
  // A colour is stored as an {r, g, b, a} object built from the four channels. Every other kind
  // uses the value's own JSON.
  if (kind == "color") {
    r["value"] = OJson{{"r", v.c[0]}, {"g", v.c[1]}, {"b", v.c[2]}, {"a", v.c[3]}};
  } else {
    r["value"] = v.toJson();
  }
  return r;
}

// Converts a graph value to a pose value. Triggers become booleans (non-zero means true), Vec3
// gives three numbers, Quat and Color give four, String and Enum give text. Any other kind gives
// an empty PoseValue.
core::PoseValue poseOf(const core::GraphValue& v) {
  switch (v.kind) {
    case core::GraphKind::Number: return core::PoseValue::number(v.c[0]);
    case core::GraphKind::Bool:
    case core::GraphKind::Trigger: return core::PoseValue::boolean(v.c[0] != 0);
    case core::GraphKind::Vec3: return core::PoseValue::numbers(v.c.data(), 3);
    case core::GraphKind::Quat:
    case core::GraphKind::Color: return core::PoseValue::numbers(v.c.data(), 4);
    case core::GraphKind::String:
    case core::GraphKind::Enum: return core::PoseValue::ofText(v.text);
    default: return {};
  }
}

// Converts a pose value back to a graph value, with `want` deciding between kinds of the same
// length. Three numbers become Vec3 unless Color is wanted. Any other length becomes Color unless
// Quat is wanted. For example, four numbers with `want` Any become Color.
core::GraphValue graphOf(const core::PoseValue& p, core::GraphKind want) {
  switch (p.kind) {
    case core::PoseValue::Kind::Number: return core::GraphValue::number(p.c[0]);
    case core::PoseValue::Kind::Bool: return core::GraphValue::boolean(p.c[0] != 0);
    case core::PoseValue::Kind::Numbers: {
      core::GraphKind k = p.size == 3 ? (want == core::GraphKind::Color ? want : core::GraphKind::Vec3)
                                      : (want == core::GraphKind::Quat ? want : core::GraphKind::Color);
      return core::GraphValue::numbers(k, p.c.data(), p.size);
    }
    case core::PoseValue::Kind::Text: return core::GraphValue::ofText(core::GraphKind::String, p.text);
    // Other pose kinds make a round trip through JSON.
    default: return core::GraphValue::fromJson(p.toJson());
  }
}

}  // namespace

void migrateOlderBindings(OJson& manifest, std::vector<std::string>& notices) {
  // Manifests that need no migration are left unchanged. A runtime_error during migration becomes
  // load.bindings-compile.
  if (!core::needsGraphMigration(manifest)) return;
  try {
    manifest = core::migrateBindingsGraph(manifest, &notices);
  } catch (const std::runtime_error& e) {
    throw RuntimeError("load.bindings-compile", std::string("bindings compile error: ") + e.what());
  }
}

// Must be rerun whenever the graph is replaced. For each of the graph's audio variables it records
// the index of the same-named handle variable, or kNone. The last match wins because the loop does
// not stop at the first. All property slots go back to -1, to be reserved on first write.
void HandleBindings::bindGraph() {
  graphAudio.clear();
  for (const std::string& name : graph.audioVariables()) {
    std::size_t at = kNone;
    for (std::size_t i = 0; i < audioVariables.size(); ++i)
      if (audioVariables[i].name == name) at = i;
    graphAudio.push_back(at);
  }
  propertySlots.assign(graph.properties().size(), -1);
}

// Builds in dependency order: catalogue, then the graph scene over it, then the audio variables
// with matching decay and value arrays, then the compiled graph. A load stopper aborts with
// load.graph. Every other problem becomes a notice.
void RuntimeHandle::loadBindings(std::vector<std::string>& notices) {
  bindings_ = std::make_unique<HandleBindings>();
  HandleBindings& b = *bindings_;
  b.catalogue = core::PropertyCatalogue::build(manifest());
  b.scene = core::graphSceneOf(manifest(), b.catalogue);
  b.audioVariables = core::audioVariablesOf(manifest(), &notices);
  b.decay.assign(b.audioVariables.size(), {});
  b.audioValues.assign(b.audioVariables.size(), 0.0);
  b.graph = core::BindingsGraph::compile(manifest(), b.scene);
  if (const core::GraphProblem* stop = b.graph.loadStopper())
    throw RuntimeError("load.graph", "bindings graph: " + stop->node + ": " + stop->message);
  std::vector<std::string> gone;
  for (const core::GraphProblem& p : b.graph.problems()) {
    notices.push_back("bindings graph: " + p.node + ": " + p.message);
    // Problems whose message contains "is gone from the scene" are also gathered for one summary
    // notice listing their nodes.
    if (p.message.find("is gone from the scene") != std::string::npos) gone.push_back(p.node);
  }
  if (!gone.empty()) {
    std::string list;
    // The nodes are joined with ", ". For example, nodes a and b give "a, b".
    for (const auto& g : gone) list += (list.empty() ? "" : ", ") + g;
    notices.push_back("The bindings graph writes " + list +
                      ", objects this scene does not have — those writes are skipped.");
  }
  b.bindGraph();
}

// What the running graph reads from and writes to this handle.
class HandleGraphHost final : public core::GraphHost {
 public:
  HandleGraphHost(HandleBindings& b, SceneInputs& inputs, FrameOutput& output, OJson& diagnostics,
                  std::uint64_t tick, const std::vector<std::pair<std::string, OJson>>* shown = nullptr,
                  OJson* writes = nullptr)
      : b_(b), inputs_(inputs), output_(output), diagnostics_(diagnostics), tick_(tick), shown_(shown), writes_(writes) {}

  core::GraphValue input(std::size_t i) const override {
    // A trigger reads as a present value: 1 if it fired this tick, 0 otherwise.
    if (inputs_.spec(i).kind == ValueKind::Trigger) {
      core::GraphValue t;
      t.kind = core::GraphKind::Trigger;
      t.has = true;
      t.c[0] = inputs_.fired(i) ? 1.0 : 0.0;
      return t;
    }
    return core::GraphValue::fromValueRecord(inputs_.live(i));
  }
  bool fired(std::size_t i) const override { return inputs_.fired(i); }
  double audio(std::size_t v) const override {
    // An audio variable mapped to kNone reads 0.
    const std::size_t at = b_.graphAudio[v];
    return at == kNone ? 0.0 : b_.audioValues[at];
  }
  core::GraphValue property(std::size_t p) const override {
    const std::string& pointer = b_.graph.properties()[p];
    // Shown keys take precedence, compared on their canonical pointers. The first match wins.
    if (shown_)
      for (const auto& [key, value] : *shown_)
        if (core::canonicalPropertyPointer(key) == core::canonicalPropertyPointer(pointer))
          return core::GraphValue::fromJson(value);
    // In live mode the value last written to the output wins. At rest, reads skip the output and
    // fall back to the catalogue's base values.
    if (const core::PoseValue* v = output_.lastValue(pointer); v && !writes_) return graphOf(*v, core::GraphKind::Any);
    if (auto base = b_.catalogue.baseOf(pointer)) {
      core::GraphValue v = core::GraphValue::fromJson(*base);
      // A four-element base at a pointer ending in "/rotation" is marked Quat. Other four-element
      // arrays keep the kind fromJson gives them.
      if (base->is_array() && base->size() == 4 && pointer.ends_with("/rotation")) v.kind = core::GraphKind::Quat;
      return v;
    }
    // A pointer found in neither place reads as an empty value.
    return {};
  }
  void writeComputed(std::size_t i, const core::GraphValue& v) override {
    if (writes_) return;
    const std::string_view kind = valueKindName(inputs_.spec(i).kind);
    // A value without `has` set returns the computed input to its default value.
    if (!v.has) {
      inputs_.setComputed(i, inputs_.spec(i).defaultValue);
      return;
    }
    inputs_.setComputed(i, valueRecordOf(v, kind));
  }
  void writeProperty(std::size_t p, const core::GraphValue& v) override {
    if (writes_) {
      // At rest, each write is recorded as a pointer and the value's JSON, and the frame output is
      // left untouched.
      writes_->push_back(OJson{{"pointer", b_.graph.properties()[p]}, {"value", v.toJson()}});
      return;
    }
    std::ptrdiff_t& slot = b_.propertySlots[p];
    // The output slot is reserved on first write and cached. If reserve gives a negative slot, the
    // write is dropped and the slot stays -1, so the next write tries again.
    if (slot < 0) slot = output_.reserve(b_.graph.properties()[p]);
    if (slot < 0) return;
    output_.writeSlot(static_cast<std::size_t>(slot), poseOf(v));
  }
  void notice(const std::string& text) override { writeNotice(text); }
  void diagnostic(const std::string& where, const std::string& kind, const std::string& message) override {
    // Each diagnostic carries the number of the tick that raised it.
    diagnostics_.push_back(OJson{{"pointer", where}, {"kind", kind}, {"message", message}, {"tick", tick_}});
  }

 private:
  HandleBindings& b_;
  SceneInputs& inputs_;
  FrameOutput& output_;
  OJson& diagnostics_;
  std::uint64_t tick_;
  const std::vector<std::pair<std::string, OJson>>* shown_;
  OJson* writes_;
};

void RuntimeHandle::runGraphPhaseA() {
  HandleBindings& b = *bindings_;
  // The probes hear the song where the host last said it is.
  const double now = static_cast<double>(b.ticks) / 60.0;
  for (std::size_t i = 0; i < b.audioVariables.size(); ++i) {
    const core::AudioVariable& v = b.audioVariables[i];
    // Each variable probes its input's channels at that time and carries its own decay state from
    // tick to tick.
    b.audioValues[i] = b.audio.probeValue(v.probe, v.input, v.channels, now, b.decay[i]);
  }
  // The counter advances even when the graph is empty, so audio time keeps moving.
  ++b.ticks;
  if (b.graph.empty()) return;
  HandleGraphHost host(b, inputs_, output_, frameDiagnostics_, current_.number);
  b.graph.runPhaseA(host);
}

void RuntimeHandle::runGraphPhaseB() {
  HandleBindings& b = *bindings_;
  if (b.graph.empty()) return;
  HandleGraphHost host(b, inputs_, output_, frameDiagnostics_, current_.number);
  b.graph.runPhaseB(host);
}

// The graph's state and the audio clock restart, and each variable's decay state is cleared.
void RuntimeHandle::resetBindings() {
  HandleBindings& b = *bindings_;
  b.graph.reset();
  b.ticks = 0;
  for (auto& d : b.decay) d = {};
  // Output slots were cleared with the frame output.
  b.propertySlots.assign(b.graph.properties().size(), -1);
}

std::optional<OJson> RuntimeHandle::takeGraphEdit(std::string& editJson, std::optional<OJson>& graph) {
  OJson edit;
  try {
    // Text that does not parse is left for the value edit to refuse.
    edit = OJson::parse(editJson);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // the value edit refuses it as invalid
  }
  if (!edit.is_object() || !edit.contains("bindingsGraph")) return std::nullopt;
  // The proposed graph is compiled over a copy of the manifest and the existing graph scene, so
  // nothing changes unless the edit is accepted.
  OJson proposed = manifest();
  proposed["bindingsGraph"] = edit["bindingsGraph"];
  const core::BindingsGraph next = core::BindingsGraph::compile(proposed, bindings_->scene);
  std::string why = core::BindingsGraph::structuralDifference(bindings_->graph, next);
  // Only when the structure matches is a load stopper checked. Either condition refuses the edit.
  if (why.empty() && next.loadStopper()) why = "the graph compiles to other steps or writes";
  if (!why.empty()) {
    // The refusal takes the same shape as a value-edit result: not ok, nothing applied, with the
    // slice and a reason.
    OJson r = OJson::object();
    r["ok"] = false;
    r["applied"] = OJson::array();
    r["refusal"] = "structural";
    r["slice"] = "bindingsGraph";
    r["message"] = why;
    return r;
  }
  graph = std::move(edit["bindingsGraph"]);
  edit.erase("bindingsGraph");
  // The text is rewritten without the section, so the value edit that follows never sees
  // bindingsGraph.
  editJson = edit.dump();
  return std::nullopt;
}

void RuntimeHandle::adoptGraphEdit(OJson graph, OJson& result) {
  HandleBindings& b = *bindings_;
  // The handle's own copy of the manifest, edited in place like every value edit.
  const_cast<OJson&>(manifest())["bindingsGraph"] = std::move(graph);
  core::BindingsGraph next = core::BindingsGraph::compile(manifest(), b.scene);
  // Smooth, Toggle and Counter keep their state across a value edit.
  next.adoptStateFrom(b.graph);
  b.graph = std::move(next);
  // bindGraph re-resolves the audio indices and clears the property slots for the new graph.
  b.bindGraph();
  // "bindingsGraph" is added to the applied list only when the result already has one.
  if (result.contains("applied") && result["applied"].is_array()) result["applied"].push_back("bindingsGraph");
}

// --- operations ------------------------------------------------------------------

namespace {

// What an operation may touch of the handle.
struct HandleView {
  // The parts of the handle that an operation may read or change, gathered for one call.
  HandleBindings& b;
  const OJson& manifest;
  SceneInputs& inputs;
  FrameOutput& output;
  OJson& diagnostics;
  std::uint64_t tick;
};

// Argument helpers for one operation. Any mismatch throws argument.invalid with a 1-based
// position. For example: "propertyAt takes a pointer (a string) as argument 1".
struct BindingsArgs {
  std::string_view op;
  const OJson& list;
  [[noreturn]] void bad(const std::string& why) const {
    throw RuntimeError("argument.invalid", std::string(op) + " takes " + why);
  }
  std::string text(std::size_t i, const char* what) const {
    if (!list[i].is_string()) bad(std::string(what) + " (a string) as argument " + std::to_string(i + 1));
    return list[i].get<std::string>();
  }
  double number(std::size_t i, const char* what) const {
    if (!list[i].is_number()) bad(std::string(what) + " (a number) as argument " + std::to_string(i + 1));
    return list[i].get<double>();
  }
};

// Samples as a list of numbers or as base64 text of little-endian 32-bit floats.
std::vector<float> samplesOf(const BindingsArgs& a, std::size_t i) {
  const OJson& v = a.list[i];
  const char* shape = "samples (a list of numbers, or base64 text of 32-bit floats)";
  std::vector<float> out;
  if (v.is_array()) {
    out.reserve(v.size());
    for (const OJson& s : v) {
      // A single non-number rejects the whole list.
      if (!s.is_number()) a.bad(shape);
      out.push_back(static_cast<float>(s.get<double>()));
    }
    return out;
  }
  if (!v.is_string()) a.bad(shape);
  std::vector<std::uint8_t> bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  // Accepts both the standard alphabet (+, /) and the URL-safe one (-, _). Decoding stops at the
  // first '=', and any other character rejects the text.
  for (char c : v.get_ref<const std::string&>()) {
    if (c == '=') break;
    const int d = c >= 'A' && c <= 'Z'   ? c - 'A'
                  : c >= 'a' && c <= 'z' ? c - 'a' + 26
                  : c >= '0' && c <= '9' ? c - '0' + 52
                  : c == '+' || c == '-' ? 62
                  : c == '/' || c == '_' ? 63
                                         : -1;
    if (d < 0) a.bad(shape);
    // Six bits are added per character. Whenever 8 or more are pending, the top byte is emitted.
    // For example, four characters give 24 bits, which is three bytes.
    acc = (acc << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Only whole 4-byte groups become samples. For example, 10 decoded bytes give 2 floats.
  out.resize(bytes.size() / 4);
  for (std::size_t k = 0; k < out.size(); ++k) {
    // The bytes are read little-endian, and memcpy then reuses the bit pattern as a float.
    const std::uint32_t u = static_cast<std::uint32_t>(bytes[4 * k]) |
                            (static_cast<std::uint32_t>(bytes[4 * k + 1]) << 8) |
                            (static_cast<std::uint32_t>(bytes[4 * k + 2]) << 16) |
                            (static_cast<std::uint32_t>(bytes[4 * k + 3]) << 24);
    std::memcpy(&out[k], &u, 4);
  }
  return out;
}

OJson problemsJson(const core::BindingsGraph& g) {
  OJson out = OJson::array();
  for (const core::GraphProblem& p : g.problems()) out.push_back(p.toJson());
  return out;
}

OJson portsJson(const std::vector<core::GraphNodePorts>& nodes) {
  auto list = [](const std::vector<core::GraphPortInfo>& ports) {
    OJson out = OJson::array();
    for (const auto& p : ports)
      out.push_back(OJson{{"name", p.name},
                          {"kind", std::string(core::graphKindName(p.kind))},
                          {"linked", p.linked},
                          {"value", p.value},
                          {"options", p.options}});
    return out;
  };
  OJson out = OJson::object();
  // Ports are keyed by node name, so a repeated name keeps the later node's ports.
  for (const auto& n : nodes) out[n.node] = OJson{{"inputs", list(n.inputs)}, {"outputs", list(n.outputs)}};
  return out;
}

// Reads a property as the frame last wrote it, otherwise its base in the catalogue, otherwise
// null.
OJson readProperty(HandleView& h, const std::string& pointer) {
  if (const core::PoseValue* v = h.output.lastValue(pointer)) return v->toJson();
  if (auto base = h.b.catalogue.baseOf(pointer)) return *base;
  return nullptr;
}

// One operation: its name, its argument count limits, the shape text used in arity errors, and its
// handler.
struct BindingsOperation {
  std::string_view name;
  std::size_t minArgs, maxArgs;
  const char* shape;
  OJson (*run)(HandleView&, const BindingsArgs&);
};

const std::vector<BindingsOperation>& bindingsOperations() {
  // Built once. Its row order is the order of bindingsOperationNames.
  static const std::vector<BindingsOperation> table = {
      // the property catalogue of this scene
      {"propertyCatalogue", 0, 0, "no arguments", [](HandleView& h, const BindingsArgs&) { return h.b.catalogue.toJson(); }},
      {"propertyAt", 1, 1, "a pointer",
       [](HandleView& h, const BindingsArgs& a) {
         const core::PropertyEntry* e = h.b.catalogue.entryAt(a.text(0, "a pointer"));
         return e ? e->toJson() : OJson();
       }},
      {"propertyBases", 1, 1, "a list of pointers",
       [](HandleView& h, const BindingsArgs& a) {
         if (!a.list[0].is_array()) a.bad("a list of pointers");
         OJson out = OJson::array();
         for (const OJson& p : a.list[0]) {
           // Non-string or unknown pointers give null at their position, so the output lines up
           // with the input.
           auto base = p.is_string() ? h.b.catalogue.baseOf(p.get<std::string>()) : std::nullopt;
           out.push_back(base ? *base : OJson());
         }
         return out;
       }},
      {"readProperty", 1, 1, "a pointer",
       [](HandleView& h, const BindingsArgs& a) { return readProperty(h, a.text(0, "a pointer")); }},
      // the bindings graph
      {"graphProblems", 0, 0, "no arguments", [](HandleView& h, const BindingsArgs&) { return problemsJson(h.b.graph); }},
      {"graphNodePorts", 0, 0, "no arguments",
       [](HandleView& h, const BindingsArgs&) { return portsJson(h.b.graph.nodePorts()); }},
      {"graphComputedInputs", 0, 0, "no arguments",
       [](HandleView& h, const BindingsArgs&) {
         OJson out = OJson::array();
         for (std::size_t i : h.b.graph.computedInputs()) out.push_back(h.inputs.spec(i).id);
         return out;
       }},
      {"graphValues", 0, 0, "no arguments", [](HandleView& h, const BindingsArgs&) { return h.b.graph.values(); }},
      {"evaluateGraph", 0, 1, "optional shown keys ([pointer, value] pairs, or their JSON text)",
       [](HandleView& h, const BindingsArgs& a) {
         // With no argument there are no shown keys. Null is treated the same way, and text is
         // parsed as JSON first.
         OJson keys = a.list.empty() ? OJson::array() : a.list[0];
         if (keys.is_string()) {
           try {
             keys = OJson::parse(keys.get<std::string>());
           } catch (const nlohmann::json::exception&) {
             a.bad("shown keys as JSON text of [pointer, value] pairs");
           }
         }
         if (keys.is_null()) keys = OJson::array();
         if (!keys.is_array()) a.bad("shown keys ([pointer, value] pairs)");
         std::vector<std::pair<std::string, OJson>> shown;
         for (const OJson& k : keys) {
           if (!k.is_array() || k.size() != 2 || !k[0].is_string()) a.bad("shown keys ([pointer, value] pairs)");
           const std::string pointer = k[0].get<std::string>();
           // Every shown pointer must be a property in the catalogue, otherwise the call fails
           // with graph.shown-key.
           if (!h.b.catalogue.baseOf(pointer))
             throw RuntimeError("graph.shown-key",
                                "the graph at rest left out the shown key on '" + pointer + "': not a property value");
           shown.emplace_back(pointer, k[1]);
         }
         // At rest: a copy runs, so no glide, toggle or clock moves.
         core::BindingsGraph rest = h.b.graph;
         OJson writes = OJson::array();
         // The host runs in at-rest mode, so writes are collected and computed inputs stay as they
         // are.
         HandleGraphHost host(h.b, h.inputs, h.output, h.diagnostics, h.tick, &shown, &writes);
         rest.runPhaseA(host);
         rest.runPhaseB(host);
         return OJson{{"values", rest.values()}, {"writes", std::move(writes)}};
       }},
      // audio inputs
      {"beginAudio", 4, 4, "an input name, a sample rate, a channel count and a source kind",
       [](HandleView& h, const BindingsArgs& a) {
         std::vector<std::string> notices;
         h.b.audio.begin(a.text(0, "an input name"), a.number(1, "a sample rate"), a.number(2, "a channel count"),
                         a.text(3, "a source kind"), notices);
         for (const auto& n : notices) writeNotice(n);
         return OJson();
       }},
      {"appendAudio", 3, 3, "an input name, a start time in seconds and samples",
       [](HandleView& h, const BindingsArgs& a) {
         std::vector<std::string> notices;
         const std::vector<float> samples = samplesOf(a, 2);
         h.b.audio.append(a.text(0, "an input name"), a.number(1, "a start time"), samples, notices);
         for (const auto& n : notices) writeNotice(n);
         return OJson();
       }},
      {"endAudio", 1, 1, "an input name",
       [](HandleView& h, const BindingsArgs& a) { return h.b.audio.end(a.text(0, "an input name")), OJson(); }},
      {"resetAudio", 1, 1, "an input name",
       [](HandleView& h, const BindingsArgs& a) { return OJson(h.b.audio.reset(a.text(0, "an input name"))); }},
      {"setAudioTime", 3, 3, "an input name, the audible time in seconds and the gain",
       [](HandleView& h, const BindingsArgs& a) {
         std::vector<std::string> notices;
         const std::string input = a.text(0, "an input name");
         const OJson& t = a.list[1];
         const OJson& g = a.list[2];
         // A non-finite number arrives as null through JSON hosts.
         const double seconds = t.is_number() ? t.get<double>() : std::nan("");
         const double gain = g.is_number() ? g.get<double>() : std::nan("");
         h.b.audio.setTime(input, seconds, gain, notices);
         for (const auto& n : notices) writeNotice(n);
         return OJson();
       }},
      {"audioValues", 0, 0, "no arguments",
       [](HandleView& h, const BindingsArgs&) {
         OJson out = OJson::object();
         // Values are keyed by variable name, so a repeated name keeps the later value.
         for (std::size_t i = 0; i < h.b.audioVariables.size(); ++i) out[h.b.audioVariables[i].name] = h.b.audioValues[i];
         return out;
       }},
      {"soundSpectrum", 2, 2, "an input name and a song time in seconds",
       [](HandleView& h, const BindingsArgs& a) {
         const std::string input = a.text(0, "an input name");
         const auto frame = h.b.audio.frameAt(input, a.number(1, "a song time"));
         const core::AudioTrack* t = h.b.audio.track(input);
         // If there is no analysed frame at that time, or no track, the answer is null.
         if (!frame || !t) return OJson();
         OJson channels = OJson::array();
         for (std::size_t c = 0; c < t->analysedChannels(); ++c) {
           const std::uint8_t* s = t->spectrum(*frame, c);
           // Each analysed channel contributes kAudioBins spectrum values, widened to ints.
           channels.push_back(std::vector<int>(s, s + core::kAudioBins));
         }
         return OJson{{"frame", *frame}, {"sampleRate", t->sampleRate()}, {"channels", std::move(channels)}};
       }},
  };
  return table;
}

}  // namespace

// The handle's own table is checked first. ensureLive and the arity check run only once a row
// matches, and AudioError is rethrown as a RuntimeError of the same kind. Returning nullopt lets
// call() report the unknown operation.
std::optional<OJson> RuntimeHandle::callBindingsOp(std::string_view op, const OJson& args) {
  for (const BindingsOperation& row : bindingsOperations()) {
    if (row.name != op) continue;
    ensureLive();
    if (args.size() < row.minArgs || args.size() > row.maxArgs)
      throw RuntimeError("argument.invalid", std::string(op) + " takes " + row.shape + ", got " +
                                                 std::to_string(args.size()) + " argument" + (args.size() == 1 ? "" : "s"));
    HandleView view{*bindings_, manifest(), inputs_, output_, frameDiagnostics_, current_.number};
    try {
      return row.run(view, BindingsArgs{op, args});
    } catch (const core::AudioError& e) {
      throw RuntimeError(e.kind(), e.what());
    }
  }
  // The stateless operations answer on a live handle too, so a JSON-only
  // host (the command line's session) reaches every one of them; where a
  // name is also the handle's own, the handle's answer above wins.
  const auto names = bindingsOperationNamesStateless();
  if (std::find(names.begin(), names.end(), op) == names.end()) return std::nullopt;
  ensureLive();
  try {
    // Stateless operations go through bindingsCall as JSON text in both directions. Its
    // BoundaryError keeps its kind and message.
    return OJson::parse(bindingsCall(op, args.dump()));
  } catch (const BoundaryError& e) {
    throw RuntimeError(e.kind(), e.message());
  }
}

// Takes the samples as floats directly, without the list or base64 forms that appendAudio accepts.
// Audio errors and notices are handled as in the table.
void RuntimeHandle::appendAudioSamples(std::string_view input, double startSeconds, std::span<const float> samples) {
  ensureLive();
  std::vector<std::string> notices;
  try {
    bindings_->audio.append(input, startSeconds, samples, notices);
  } catch (const core::AudioError& e) {
    throw RuntimeError(e.kind(), e.what());
  }
  for (const auto& n : notices) writeNotice(n);
}

const std::vector<std::string_view>& bindingsOperationNames() {
  // Built once from the table, in row order. It lists only the handle's own rows, not the
  // stateless ones.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const auto& row : bindingsOperations()) list.push_back(row.name);
    return list;
  }();
  return names;
}

}  // namespace orbel::runtime_api
