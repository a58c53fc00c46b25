#pragma once

// The compiled graph's nodes and steps; shared by the compiler, the runner
// and the helpers that answer editors.

#include <memory>
#include <string>
#include <vector>

#include "orbel/core/bindings_graph.h"
#include "orbel/expr/eval.h"

namespace orbel::core {

enum class NodeType : std::uint8_t {
  Input, Property, Value, Result, Math, Range, Clamp, Steps, Mix, Compare, Switch, Smooth, Time, Toggle, Counter,
  Split, Join, AnglesToRotation, RotationToAngles, TextFormat, SoundProbe, Length, Component, Luminance, Threshold,
  ParseNumber, Formula, Unknown
};

struct SmoothState {
  std::array<double, 4> start{}, target{}, x{}, v{};
  double elapsed = 0;
  bool started = false;
  bool gliding = false;
};

struct BindingsGraph::Node {
  std::string name;
  std::string typeName;
  NodeType type = NodeType::Unknown;
  std::size_t order = 0;  // record order

  // Settings.
  std::string op, mode, group, templ, order3 = "xyz", unit = "deg", sound, probe, expression;
  GraphKind kind = GraphKind::Number;  // value/join kind, formula output, generic kind
  bool clamp = true, initial = false;
  double index = 0, decimals = 0;
  double duration = 0.3, stiffness = 100, damping = 10, mass = 1, steps = 5;
  bool smoothJumps = false;  // an unknown Smooth mode passes its input through

  // Input ports: names, the slot each reads, the kind it expects (Any for
  // generic ports), and whether a wire feeds it.
  std::vector<std::string> inNames;
  std::vector<std::size_t> inSlots;
  std::vector<GraphKind> inKinds;
  std::vector<bool> inLinked;
  std::vector<GraphJson> inValues;  // unlinked values (null when none)
  // Output ports and their first slot.
  std::vector<std::string> outNames;
  std::vector<GraphKind> outKinds;
  std::size_t outFirst = 0;

  // Input node.
  std::optional<std::size_t> input;
  bool computes = false;
  // Property node: the target, the rows (ports, then linked rows not listed),
  // each row's property index and kind.
  std::string target;
  std::vector<std::string> rows;
  std::vector<std::size_t> rowProps;
  std::vector<GraphKind> rowKinds;
  bool gone = false;
  // Sound probe node.
  std::optional<std::size_t> audioVariable;
  // Formula node.
  std::shared_ptr<expr::BoundExpression> formula;
  std::shared_ptr<expr::Context> context;

  bool broken = false;  // gives no value

  // Running state.
  std::vector<SmoothState> smooth;  // one per output component group
  bool toggle = false;
  double count = 0;
  GraphValue lastComputed;
};

struct BindingsGraph::Step {
  enum class What : std::uint8_t { Eval, PropertyRead, PropertyWrite, ComputeInput } what = What::Eval;
  std::size_t node = 0;
};

// The kind a property row carries: from the catalogue, else from the row's
// name; Any when the scene does not know it.
GraphKind propertyRowKind(const PropertyCatalogue* catalogue, std::string_view target, std::string_view row);
// Whether the scene has the object a Property node targets.
bool targetExists(const PropertyCatalogue* catalogue, std::string_view target);

// A value converted for a port of kind `to` (the automatic conversions);
// other pairs come back unchanged.
GraphValue convertValue(const GraphValue& v, GraphKind to);
// Number text with `decimals` places and optional grouping.
std::string formatGraphNumber(double x, int decimals, std::string_view group);

}  // namespace orbel::core
