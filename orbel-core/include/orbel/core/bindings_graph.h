#pragma once

// The bindings graph: nodes that carry scene inputs, sound levels and the
// clock into property writes and computed inputs. The manifest's
// `bindingsGraph` record is compiled once into a flat list of steps over
// typed value slots, split in two phases: phase A works out the computed
// inputs right after the tick's inputs arrive (the state machine reads them),
// phase B writes properties after the layers have written theirs.
//
//   GraphScene scene = graphSceneOf(manifest, catalogue, inputs, audioNames);
//   BindingsGraph graph = BindingsGraph::compile(manifest, scene);
//   if (auto stop = graph.loadStopper()) refuse(stop->message);
//   graph.runPhaseA(host);  ...layers...  graph.runPhaseB(host);

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbel::core {

using GraphJson = nlohmann::ordered_json;
class PropertyCatalogue;

// Kinds of values on wires. Any is a port open to every kind.
enum class GraphKind : std::uint8_t { Number, Bool, Vec3, Quat, Color, String, Enum, Image, Trigger, Any };
std::string_view graphKindName(GraphKind kind);  // "number", "bool", …
std::optional<GraphKind> graphKindFromName(std::string_view name);
// "a number", "an On / Off", "a vector", …
std::string_view graphKindPhrase(GraphKind kind);

// A value on a wire, or "no value".
struct GraphValue {
  GraphKind kind = GraphKind::Number;
  bool has = false;
  std::array<double, 4> c{0, 0, 0, 0};  // numbers; bool and trigger in c[0]
  std::string text;                    // string, enum

  static GraphValue none() { return {}; }
  static GraphValue number(double x);
  static GraphValue boolean(bool b);
  static GraphValue numbers(GraphKind kind, const double* v, std::size_t n);
  static GraphValue ofText(GraphKind kind, std::string t);
  std::size_t size() const;  // numbers used: 1, 3 or 4
  bool finite() const;
  GraphJson toJson() const;  // null for no value
  // A manifest `GraphValue` (bool, number, string, array of numbers).
  static GraphValue fromJson(const GraphJson& v);
  // A scene input's `Value` record ({"kind", "value"}).
  static GraphValue fromValueRecord(const GraphJson& record);
  friend bool operator==(const GraphValue& a, const GraphValue& b);
};

// How a wire of kind `from` fits a port of kind `to`.
struct LinkFit {
  bool fits = false;
  std::string converter;  // the converter node kind, when one would make it fit
  std::string reason;     // the refusal, or why the converter helps
};
LinkFit graphKindFit(GraphKind from, GraphKind to);

struct GraphProblem {
  std::string node;
  std::string title;
  std::string port;
  std::string message;
  std::vector<std::string> cycle;
  bool warning = true;
  bool stopsLoad = false;
  GraphJson toJson() const;
};

// What the graph needs to know of its scene.
struct GraphInput {
  std::string id;
  GraphKind kind = GraphKind::Number;
  std::vector<std::string> options;
};
struct GraphScene {
  std::vector<GraphInput> inputs;
  const PropertyCatalogue* catalogue = nullptr;
  std::vector<std::string> audioVariables;  // "audio.music.kick", declared by probes
};

// What a running graph reads and writes, by the indexes the compiled graph
// lists (inputs(), properties(), audioVariables()).
class GraphHost {
 public:
  virtual ~GraphHost() = default;
  virtual GraphValue input(std::size_t input) const = 0;  // the input's value this tick
  virtual bool fired(std::size_t input) const = 0;
  virtual double audio(std::size_t variable) const = 0;
  // The property's value before the graph (layered, else its base).
  virtual GraphValue property(std::size_t property) const = 0;
  virtual void writeComputed(std::size_t input, const GraphValue& value) = 0;
  virtual void writeProperty(std::size_t property, const GraphValue& value) = 0;
  // A run-time problem; each distinct text is shown once by the host.
  virtual void notice(const std::string& text) = 0;
  // A Formula's evaluation error at `where` (bindingsGraph.nodes.<node>).
  virtual void diagnostic(const std::string& where, const std::string& kind, const std::string& message) = 0;
};

// One port as the graph resolves it.
struct GraphPortInfo {
  std::string name;
  GraphKind kind = GraphKind::Any;
  bool linked = false;
  GraphJson value;  // the unlinked value, null when none
  std::vector<std::string> options;
};
struct GraphNodePorts {
  std::string node;
  std::vector<GraphPortInfo> inputs, outputs;
};

class BindingsGraph {
 public:
  BindingsGraph();
  ~BindingsGraph();
  BindingsGraph(const BindingsGraph&);
  BindingsGraph& operator=(const BindingsGraph&);
  BindingsGraph(BindingsGraph&&) noexcept;
  BindingsGraph& operator=(BindingsGraph&&) noexcept;

  // Never throws: every problem is listed, and loadStopper() names the first
  // one that stops a scene from loading.
  static BindingsGraph compile(const GraphJson& manifest, const GraphScene& scene);

  const std::vector<GraphProblem>& problems() const { return problems_; }
  const GraphProblem* loadStopper() const;
  bool empty() const;

  // The scene's inputs the graph computes, by index into GraphScene::inputs.
  const std::vector<std::size_t>& computedInputs() const { return computed_; }
  // The property pointers it reads or writes (GraphHost indexes).
  const std::vector<std::string>& properties() const { return properties_; }
  const std::vector<std::string>& audioVariables() const { return audio_; }
  std::vector<GraphNodePorts> nodePorts() const;

  void runPhaseA(GraphHost& host);
  void runPhaseB(GraphHost& host);
  // Smooth, Toggle, Counter and the clock back to their start.
  void reset();
  // Takes the running state of `old` (smooth glides, toggles, counters, the
  // clock) over for nodes of the same name and kind.
  void adoptStateFrom(const BindingsGraph& old);
  // The shape that decides whether a live edit is structural: empty when
  // the two compile to the same steps, else the reason.
  static std::string structuralDifference(const BindingsGraph& a, const BindingsGraph& b);

  // {node: {port: value}} of every output as of the last run.
  GraphJson values() const;

  struct Node;
  struct Step;

 private:
  std::vector<Node> nodes_;
  std::vector<Step> phaseA_, phaseB_;
  std::vector<GraphValue> slots_;
  std::vector<GraphProblem> problems_;
  std::vector<std::size_t> computed_;
  std::vector<std::string> properties_;
  std::vector<std::string> audio_;
  std::uint64_t ticks_ = 0;
  bool ticked_ = false;
  friend struct GraphCompiler;
  friend struct GraphRunner;
};

// --- stateless helpers on a manifest --------------------------------------------
// The graph scene of a parsed manifest: its inputs, its catalogue and the
// audio variables its Sound effectors and fields declare.
GraphScene graphSceneOf(const GraphJson& manifest, const PropertyCatalogue& catalogue);
// Every audio variable a scene declares, "audio.<input>.<probe>", in order.
std::vector<std::string> declaredAudioVariables(const GraphJson& manifest);

// The manifest with older `dataBindings` routes and inputs' `computed`
// formulas moved into the bindings graph; `notices` receives what the move
// noticed. Throws std::runtime_error "migrateBindingsGraph: {}".
GraphJson migrateBindingsGraph(const GraphJson& manifest, std::vector<std::string>* notices = nullptr);
// Whether a manifest carries anything migrateBindingsGraph moves.
bool needsGraphMigration(const GraphJson& manifest);

// null when the wire fits, else a LinkProblem {reason, converter?}.
GraphJson graphLinkProblem(const GraphJson& manifest, std::string_view fromNode, std::string_view fromPort,
                           std::string_view toNode, std::string_view toPort);
GraphJson graphKindProblem(std::string_view fromKind, std::string_view toKind);

}  // namespace orbel::core
