#pragma once

// The compiled form of a state machine and its run-time state, shared by the
// builder (compile.cpp) and the tick (run.cpp).

#include <cstddef>
#include <cstdint>
#include <map>
#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orbel/core/json_fields.h"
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
  Pose frozenPose;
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
  Pose pose;  // the layer's writes of the last tick
};

struct Layer {
  std::string id, name;
  std::vector<State> states;
  std::vector<Transition> transitions;
  std::vector<Rule> rules;
  std::optional<Target> initial;
  LayerRun run;
};

// A place per pointer id, valid for the current round only: starting a
// round forgets every mark without touching them.
class PointerMarks {
 public:
  void newRound() {
    if (++round_ == 0) {
      // After four billion rounds the oldest marks would read as fresh again.
      std::fill(rounds_.begin(), rounds_.end(), 0u);
      round_ = 1;
    }
  }
  void set(PointerId id, std::size_t at) {
    if (id >= rounds_.size()) {
      rounds_.resize(id + std::size_t{1}, 0u);
      at_.resize(id + std::size_t{1}, 0u);
    }
    rounds_[id] = round_;
    at_[id] = static_cast<std::uint32_t>(at);
  }
  // The place marked this round, or -1.
  std::ptrdiff_t find(PointerId id) const {
    return id < rounds_.size() && rounds_[id] == round_ ? static_cast<std::ptrdiff_t>(at_[id]) : -1;
  }

 private:
  std::vector<std::uint32_t> rounds_, at_;
  std::uint32_t round_ = 1;
};

// The answer of a rule: the state and the row that picked it.
struct Route {
  std::size_t state = 0;
  std::size_t rule = 0;
  std::size_t row = 0;  // index into rules[rule].rows
  bool byTrigger = false;
};

// A compared value as messages show it: numbers as numberText, bools as
// true / false, texts as they are.
std::string valueText(const OJson& v);
bool ordered(Op op);
// A comparison's `op` text ("eq", "ne", "lt", "lte", "gt", "gte"); anything else reads as eq.
Op opFrom(std::string_view name);
// A record's list under `key`, or an empty list.
const OJson& list(const OJson& record, const char* key);
// 1-based positions as "1", "1 and 2", "1, 2 and 3".
std::string positions(const std::vector<std::size_t>& at);

// What a group of comparisons on one input leaves possible.
struct Allowed {
  // numbers: an interval and excluded points
  double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
  bool loOpen = false, hiOpen = false;
  std::set<double> excludedNumbers;
  // bools, enums, image statuses and strings
  std::optional<std::string> equal;
  bool conflict = false;
  std::set<std::string> excluded;
  bool never = false;

  void add(const sm::Comparison& c) {
    if (c.never) {
      never = true;
      return;
    }
    if (c.value.is_number()) {
      const double v = c.value.get<double>();
      switch (c.op) {
        case Op::Eq: lower(v, false), upper(v, false); break;
        case Op::Ne: excludedNumbers.insert(v); break;
        case Op::Lt: upper(v, true); break;
        case Op::Lte: upper(v, false); break;
        case Op::Gt: lower(v, true); break;
        case Op::Gte: lower(v, false); break;
      }
      return;
    }
    const std::string v = valueText(c.value);
    if (c.op == Op::Eq) {
      if (equal && *equal != v) conflict = true;
      equal = v;
    } else {
      excluded.insert(v);
    }
  }
  void lower(double v, bool open) {
    if (v > lo || (v == lo && open)) lo = v, loOpen = open;
  }
  void upper(double v, bool open) {
    if (v < hi || (v == hi && open)) hi = v, hiOpen = open;
  }

  bool empty(const SmInput& in) const {
    if (never) return true;
    if (in.kind == "number") {
      if (lo > hi) return true;
      if (lo == hi) return loOpen || hiOpen || excludedNumbers.count(lo) > 0;
      return false;
    }
    if (conflict) return true;
    if (equal) return excluded.count(*equal) > 0 || !inDomain(in, *equal);
    std::vector<std::string> domain;
    if (in.kind == "bool") domain = {"true", "false"};
    else if (in.kind == "enum") domain = in.options;
    else if (in.kind == "image") domain = {"empty", "loading", "loaded", "failed"};
    else return false;  // strings: always another text
    for (const auto& d : domain)
      if (!excluded.count(d)) return false;
    return true;
  }
  static bool inDomain(const SmInput& in, const std::string& v) {
    if (in.kind == "bool") return v == "true" || v == "false";
    if (in.kind == "enum") return std::find(in.options.begin(), in.options.end(), v) != in.options.end();
    if (in.kind == "image") return v == "empty" || v == "loading" || v == "loaded" || v == "failed";
    return true;
  }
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
  // Slot of each `audio.<input>.<probe>` variable, in the reader's order.
  std::vector<std::size_t> audioSlot;

  // Expression problems still standing, by pointer: a problem is reported
  // when it arises or changes, not again on every tick it persists.
  mutable std::map<std::string, std::string, std::less<>> standingErrors;
  void report(SmTickOutput& out, SmDiagnostic d) const;
  void clearError(const std::string& pointer) const;

  // Scratch of the tick, kept so its buffers are reused.
  Pose target, source;
  std::vector<char> used;
  sm::PointerMarks blendMarks, mergeMarks;
  // Source pose over target pose by weight w, into `out`.
  void blendPoses(const Pose& from, Pose& to, double w, Pose& out);

  void refreshContext(const InputReader& inputs);
  bool compare(const sm::Comparison& c, const InputReader& inputs) const;
  std::optional<sm::Route> route(std::size_t layer, std::size_t rule, const InputReader& inputs,
                                 std::vector<std::string>& notices) const;
  void enterInitial(std::size_t layer, const InputReader& inputs, std::vector<std::string>& notices, bool atReset);
  void tickLayer(std::size_t layer, double dt, std::uint64_t tick, const InputReader& inputs, SmTickOutput& out);
  double progress(std::size_t layer) const;
  // The state's clip length now (a live edit may change it); 0 without a clip.
  double durationOf(const sm::State& s) const;
};

}  // namespace orbel::core
