#pragma once

// The compiled form of a state machine and its run-time state, shared by the
// builder (compile.cpp) and the tick (run.cpp).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orbel/core/state_machine.h"
#include "orbel/core/timeline.h"
#include "orbel/expr/eval.h"

namespace orbel::core::sm {

enum class Op : std::uint8_t { Eq, Ne, Lt, Lte, Gt, Gte };


// A transition or rule-row target: a state or a rule node of the same layer.
struct Target {
  bool rule = false;
  std::size_t index = 0;
};

// A comparison of one input with a `Value` record, checked at build time:
// an unsupported pairing never holds.
struct Comparison {
  std::size_t input = 0;
  Op op = Op::Eq;
  OJson value;  // the record's "value" (a number, bool or string)
  bool never = false;
  std::string why;  // for a comparison that never holds by its kinds alone
};

struct Condition {
  enum class Kind : std::uint8_t { Comparison, Fired, Expression } kind = Kind::Comparison;
  Comparison cmp;   // Comparison
  std::size_t input = 0;  // Fired
  std::optional<expr::BoundExpression> expression;
  std::string pointer;  // where an evaluation problem is reported
  std::string text;     // "woo = true", for messages
};

struct Transition {
  std::string id;
  std::size_t from = 0;
  Target to;
  std::vector<Condition> when;
  double durationS = 0;
  std::optional<double> exitValue;
  bool exitPercent = false;
  bool pauseWhenExiting = false;
  CrossfadeCurve curve = CrossfadeCurve::Linear;
  std::vector<OJson> actions;
};

struct State {
  std::string id;
  std::optional<std::size_t> clip;
  double duration = 0;
  double speed = 1;
  LoopMode loop = LoopMode::Loop;
  std::optional<expr::BoundExpression> timeSource;
  std::string timePointer;
  std::vector<OJson> onEnter, onExit;
  std::vector<std::size_t> transitions;  // list order
};

struct RuleRow {
  enum class Kind : std::uint8_t { Range, Comparison, TriggerFired, Default } kind = Kind::Default;
  std::size_t input = 0;
  double min = 0, max = 0;
  Comparison cmp;
  std::optional<Target> target;
  std::uint32_t priority = 0;
  double durationS = 0;
  CrossfadeCurve curve = CrossfadeCurve::Linear;
  std::size_t position = 0;  // 1-based place in the node's list
};

struct Rule {
  std::string id;
  std::vector<RuleRow> rows;  // by priority, then list order
  bool waitForEnd = false;
  std::vector<std::size_t> reads;     // inputs its rows (and the rules they lead to) compare
  std::vector<std::size_t> triggers;  // triggers its rows read
};

struct Fade {
  bool active = false;
  std::size_t source = 0;
  double sourcePlaying = 0, sourceTime = 0;
  bool frozen = false;
  std::vector<PropertyWrite> frozenPose;
  double elapsed = 0, duration = 0;
  CrossfadeCurve curve = CrossfadeCurve::Linear;
};

struct PendingMove {
  std::size_t state = 0;
  std::string label;
  double durationS = 0;
  CrossfadeCurve curve = CrossfadeCurve::Linear;
  bool byTrigger = false;
};

struct LayerRun {
  std::size_t state = 0;
  double playing = 0, clipTime = 0;
  bool enterPending = true;
  Fade fade;
  std::optional<std::size_t> rule;  // the rule that chose the state
  bool byTrigger = false;
  std::vector<OJson> seen;  // the rule's inputs when it last decided
  std::optional<PendingMove> pending;
  std::vector<PropertyWrite> pose;  // the layer's writes of the last tick
};

struct Layer {
  std::string id, name;
  std::vector<State> states;
  std::vector<Transition> transitions;
  std::vector<Rule> rules;
  std::optional<Target> initial;
  LayerRun run;
};

// The answer of a rule: the state and the row that picked it.
struct Route {
  std::size_t state = 0;
  std::size_t rule = 0;
  std::size_t row = 0;  // index into rules[rule].rows
  bool byTrigger = false;
};

// Number text for messages: whole numbers without a fraction, others in the
// shortest form that reads back the same.
std::string numberText(double x);
std::string_view opSymbol(Op op);
std::string_view opName(Op op);

}  // namespace orbel::core::sm

namespace orbel::core {

struct StateMachine::Impl {
  std::vector<SmInput> inputs;
  const ClipSource* clips = nullptr;
  std::vector<sm::Layer> layers;
  expr::Context context;
  // Slot of `bindings.<id>` per input, then its component slots.
  std::vector<std::size_t> inputSlot;
  std::vector<std::vector<std::size_t>> componentSlots;

  // Expression problems still standing, by pointer: a problem is reported
  // when it arises or changes, not again on every tick it persists.
  mutable std::map<std::string, std::string, std::less<>> standingErrors;
  void report(SmTickOutput& out, SmDiagnostic d) const;
  void clearError(const std::string& pointer) const;

  void refreshContext(const InputReader& inputs);
  bool compare(const sm::Comparison& c, const InputReader& inputs) const;
  std::optional<sm::Route> route(std::size_t layer, std::size_t rule, const InputReader& inputs,
                                 std::vector<std::string>& notices) const;
  void enterInitial(std::size_t layer, const InputReader& inputs, std::vector<std::string>& notices, bool atReset);
  void tickLayer(std::size_t layer, double dt, std::uint64_t tick, const InputReader& inputs, SmTickOutput& out);
  double progress(std::size_t layer) const;
};

}  // namespace orbel::core
