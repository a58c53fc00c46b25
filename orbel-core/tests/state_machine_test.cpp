/*
 * Tests compiling, ticking and resetting a StateMachine against fake clips and hand-set inputs.
 * `Rig` compiles a manifest with the standard inputs and clips and collects load notices. Each
 * `step` ticks by a fixed 1/60 s with a growing tick number, then clears triggers, so a fire is
 * seen on exactly one tick. Load tests read the thrown `StateMachineError`'s kind and text, or the
 * notices. Tick tests read the changes, pose writes, actions, diagnostics and progress of
 * `SmTickOutput`. The groups cover transitions, crossfades, rule nodes, layers, driven states and
 * reset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "orbel/core/state_machine.h"

using namespace orbel::core;

namespace {

// At 1/60 s a tick, a 1 s clip reaches its end on the 60th tick, and 250 ms is 15 ticks.
constexpr double kDt = 1.0 / 60.0;
// The pointer every numeric standard clip writes to; `valueAt` reads it back.
const char* const kP = "/node/a/translation/0";

// The pointer ids of every test's clips.
PointerTable& testPointers() {
  // A single static table, so pointer ids interned while sampling in one Rig still map back to
  // text in `valueAt` and across tests.
  static PointerTable table;
  return table;
}

// Clips by id: each writes what its function gives at clip time t.
class FakeClips : public ClipSource {
 public:
  using Writes = std::vector<std::pair<std::string, OJson>>;
  using Fn = std::function<void(double, Writes&)>;
  // The clip's index is its insertion order; `find` returns it and `setDuration` takes it ("ramp"
  // is 0).
  void add(std::string id, double duration, Fn fn) { clips_.push_back({std::move(id), duration, std::move(fn)}); }
  void setDuration(std::size_t clip, double duration) { clips_[clip].duration = duration; }
  // Linear search returning the first match. An unknown id gives nullopt, which the loader reports
  // as a clipRef notice.
  std::optional<std::size_t> find(std::string_view id) const override {
    for (std::size_t i = 0; i < clips_.size(); ++i)
      if (clips_[i].id == id) return i;
    return std::nullopt;
  }
  double duration(std::size_t clip) const override { return clips_[clip].duration; }
  // Runs the clip's function at time t and appends one pose write per written pointer. Anything
  // already in `out` is kept.
  void sample(std::size_t clip, double t, Pose& out) const override {
    Writes writes;
    clips_[clip].fn(t, writes);
    for (const auto& [pointer, value] : writes)
      out.push_back(PoseWrite{testPointers().intern(pointer), PoseValue::fromJson(value)});
  }
  std::string_view pointerText(PointerId id) const override { return testPointers().text(id); }

 private:
  struct Clip {
    std::string id;
    double duration;
    Fn fn;
  };
  std::vector<Clip> clips_;
};

// The standard clips: `ramp` (1 s, p = t), `ramp2` (2 s, p = 10 + t),
// `low` / `high` (1 s, p = 0 / 10), `empty0` (duration 0).
FakeClips standardClips() {
  FakeClips c;
  // `ramp` writes its own clip time, so the value read back shows where the clip is.
  c.add("ramp", 1, [](double t, auto& out) { out.emplace_back(kP, t); });
  c.add("ramp2", 2, [](double t, auto& out) { out.emplace_back(kP, 10 + t); });
  c.add("low", 1, [](double, auto& out) { out.emplace_back(kP, 0.0); });
  c.add("high", 1, [](double, auto& out) { out.emplace_back(kP, 10.0); });
  // `other` writes a bool to a different pointer, not kP.
  c.add("other", 1, [](double, auto& out) { out.emplace_back("/node/b/visible", true); });
  return c;
}

// Inputs a test sets between ticks.
class Inputs : public InputReader {
 public:
  // The parameter is moved into the member, so the body reads `this->specs`. Each value starts as
  // the spec's default record (kind plus value), no trigger is fired, and every image status is
  // "empty".
  explicit Inputs(std::vector<SmInput> specs) : specs(std::move(specs)) {
    for (const auto& s : this->specs) values.push_back(s.defaultValue);
    fires.assign(this->specs.size(), false);
    images.assign(this->specs.size(), "empty");
  }
  // Returns the whole record with its "kind" and "value" keys, not the bare value.
  const OJson& value(std::size_t i) const override { return values[i]; }
  bool fired(std::size_t i) const override { return fires[i]; }
  std::string_view imageStatus(std::size_t i) const override { return images[i]; }

  // Throws on an unknown id, so a misspelt input fails the test instead of writing a wrong slot.
  std::size_t at(const std::string& id) const {
    for (std::size_t i = 0; i < specs.size(); ++i)
      if (specs[i].id == id) return i;
    throw std::runtime_error("no input " + id);
  }
  // Replaces only the record's "value", keeping its "kind".
  void set(const std::string& id, OJson v) { values[at(id)]["value"] = std::move(v); }
  void fire(const std::string& id) { fires[at(id)] = true; }
  // `Rig::step` calls this after every tick, so a fire is seen for exactly one tick.
  void clearFires() { std::fill(fires.begin(), fires.end(), false); }

  std::vector<SmInput> specs;
  std::vector<OJson> values;
  std::vector<bool> fires;
  std::vector<std::string> images;
};

// A null default leaves "value" out of the record, as for the trigger and image inputs.
SmInput input(std::string id, std::string kind, OJson def = nullptr, std::vector<std::string> options = {}) {
  OJson record = {{"kind", kind}};
  if (!def.is_null()) record["value"] = std::move(def);
  return SmInput{std::move(id), std::move(kind), std::move(options), std::move(record)};
}

std::vector<SmInput> standardInputs() {
  // The order matters: tests replace `specs[1]` to change x's default.
  return {input("go", "bool", false),  input("x", "number", 0),        input("tap", "trigger"),
          input("mode", "enum", "a", {"a", "b"}), input("woo", "bool", false), input("pic", "image"),
          input("t", "number", 0)};
}

OJson state(const std::string& id, OJson clip = nullptr, OJson extra = OJson::object()) {
  // A null clipRef gives a state with no clip.
  OJson s = {{"id", id}, {"clipRef", clip}};
  s.update(extra);
  return s;
}

OJson transition(const std::string& id, const std::string& from, const std::string& to, OJson when = OJson::array(),
                 OJson extra = OJson::object()) {
  // `extra` is merged last, adding keys such as exitTime, durationMs, priority or actions.
  OJson t = {{"id", id}, {"from", from}, {"to", to}, {"when", when}};
  t.update(extra);
  return t;
}

OJson cmp(const std::string& binding, const std::string& op, const std::string& kind, OJson value) {
  return {{"kind", "comparison"}, {"bindingId", binding}, {"op", op}, {"value", {{"kind", kind}, {"value", value}}}};
}
OJson fired(const std::string& binding) { return {{"kind", "fired"}, {"bindingId", binding}}; }
// `ast` is the expression's source text; the loader parses it.
OJson exprCond(const std::string& ast) { return {{"kind", "expression"}, {"ast", ast}}; }

OJson layer(const std::string& id, OJson states, OJson transitions = OJson::array(), OJson extra = OJson::object()) {
  // The name is the id plus " layer", which `layerName` returns.
  OJson l = {{"id", id}, {"name", id + " layer"}, {"states", states}, {"transitions", transitions}};
  l.update(extra);
  return l;
}

OJson manifestOf(OJson layers, std::string machine = "main") {
  // One machine holding the given layers, with id "main" unless another is given.
  return {{"scene", {{"stateMachines", OJson::array({{{"id", machine}, {"layers", layers}}})}}}};
}

// A machine with its inputs and clips, ticked one step at a time.
struct Rig {
  // Members are declared clips, inputs, notices, machine, so clips and inputs are built before the
  // body compiles. Compile gets the address of this Rig's clips.
  explicit Rig(const OJson& manifest, std::vector<SmInput> specs = standardInputs())
      : clips(standardClips()), inputs(std::move(specs)) {
    machine = StateMachine::compile(manifest, inputs.specs, &clips, notices);
  }
  // Passes the current tick number, then increments it, so the first step is tick 0. Triggers are
  // cleared afterwards.
  SmTickOutput step() {
    SmTickOutput out;
    machine.tick(kDt, tick++, inputs, out);
    inputs.clearFires();
    return out;
  }
  // Ticks until a state change; the number of ticks run (0 when none within `limit`).
  int ticksUntilChange(int limit) {
    // Counts from 1, so a change on the very next step gives 1. Zero means no change within
    // `limit` steps.
    for (int i = 1; i <= limit; ++i)
      if (!step().changes.empty()) return i;
    return 0;
  }
  // Gives "?" when the layer has no current state, e.g. when the index is out of range.
  std::string state(std::size_t layer = 0) const { return machine.layerCurrentState(layer).value_or("?"); }

  FakeClips clips;
  Inputs inputs;
  std::vector<std::string> notices;
  StateMachine machine;
  std::uint64_t tick = 0;
};

// Takes the first write to `pointer`. When none exists the test is marked failed and NaN is
// returned, so later comparisons fail too.
double valueAt(const SmTickOutput& out, const std::string& pointer) {
  for (const PoseWrite& w : out.writes)
    if (testPointers().text(w.pointer) == pointer) return w.value.toJson().get<double>();
  ADD_FAILURE() << "no write to " << pointer;
  return NAN;
}

bool hasNotice(const std::vector<std::string>& notices, const std::string& text) {
  return std::find(notices.begin(), notices.end(), text) != notices.end();
}

// Gives the thrown error's text and, when asked, its kind. An empty string means compile
// succeeded.
std::string loadError(const OJson& manifest, std::string* kind = nullptr) {
  FakeClips clips = standardClips();
  std::vector<std::string> notices;
  try {
    StateMachine::compile(manifest, standardInputs(), &clips, notices);
  } catch (const StateMachineError& e) {
    if (kind) *kind = e.kind();
    return e.what();
  }
  return "";
}

// Declared here because the load tests use them; they are defined with the rule-node tests.
OJson ruleRow(OJson kind, OJson target, OJson extra = OJson::object());
OJson rangeKind(const std::string& b, double lo, double hi);
OJson cmpKind(const std::string& b, const std::string& op, double v);
OJson rule(const std::string& id, OJson rows, OJson extra = OJson::object());

// --- loading ---------------------------------------------------------------------

TEST(StateMachineLoad, StructuralErrorsStopTheLoad) {
  // `message` is the text after the "state machine error: " prefix.
  struct Case {
    const char* name;
    OJson layer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"duplicate state", layer("l", {state("a"), state("a")}), "duplicate state id a"},
      {"unknown initial", layer("l", {state("a")}, OJson::array(), {{"initialStateId", "zz"}}),
       "initial state zz is not in the states set"},
      {"unknown source", layer("l", {state("a")}, {transition("t1", "nope", "a")}),
       "transition t1 references unknown source state nope"},
      {"unknown target", layer("l", {state("a")}, {transition("t1", "a", "nope")}),
       "transition t1 references unknown target state nope"},
      {"unknown binding", layer("l", {state("a"), state("b")}, {transition("t1", "a", "b", {cmp("nope", "eq", "bool", true)})}),
       "t1: a condition reads unknown binding nope"},
      {"enum variant", layer("l", {state("a"), state("b")}, {transition("t1", "a", "b", {cmp("mode", "eq", "enum", "c")})}),
       "t1 compares enum binding mode \"c\""},
      {"fired on bool", layer("l", {state("a"), state("b")}, {transition("t1", "a", "b", {fired("go")})}),
       "t1: condition 'go fired' needs a trigger input, it is bool"},
      {"bad expression", layer("l", {state("a"), state("b")}, {transition("t1", "a", "b", {exprCond("1 +")})}),
       "t1: expression failed to parse: "},
      {"bad time source", layer("l", {state("a", "ramp", {{"timeSource", {{"kind", "expression"}, {"ast", "(("}}}})}),
       "state a timeSource: "},
  };
  // Every case must fail with kind "load.state-machine".
  for (const auto& c : cases) {
    std::string kind;
    const std::string message = loadError(manifestOf({c.layer}), &kind);
    EXPECT_EQ(kind, "load.state-machine") << c.name;
    // `rfind` at position 0 is a prefix test. Parse errors carry a parser message after the fixed
    // text, so only the start is compared.
    EXPECT_EQ(message.rfind("state machine error: " + c.message, 0), 0u) << c.name << ": " << message;
  }
}

// An empty state list has its own kind, "load.no-states". Its text names the machine and has no
// "state machine error:" prefix.
TEST(StateMachineLoad, NoStatesFailsWithItsOwnKind) {
  std::string kind;
  EXPECT_EQ(loadError(manifestOf({layer("l", OJson::array())}, "flow"), &kind),
            "state machine 'flow' declares no states; each state machine requires at least one state");
  EXPECT_EQ(kind, "load.no-states");
  // An older single graph without states fails the same way.
  EXPECT_EQ(loadError({{"scene", {{"stateMachines", {{{"id", "main"}, {"states", OJson::array()}}}}}}}, &kind),
            "state machine 'main' declares no states; each state machine requires at least one state");
}

// A scene without machines compiles to zero layers and no current state, and ticking it changes
// nothing.
TEST(StateMachineLoad, NoMachineMeansNoLayers) {
  Rig rig(OJson{{"scene", OJson::object()}});
  EXPECT_EQ(rig.machine.layerCount(), 0u);
  EXPECT_FALSE(rig.machine.currentState());
  EXPECT_TRUE(rig.step().changes.empty());
}

// Problems that do not stop the load become notices. The exact count at the end shows no other
// notice is produced.
TEST(StateMachineLoad, NoticesForWhatIsKeptButNotPlayed) {
  OJson machines = OJson::array();
  machines.push_back({{"id", "main"},
                      {"layers",
                       {layer("base", {state("a", "missing"), state("b")},
                              {transition("t1", "a", "b", {cmp("woo", "eq", "bool", true), cmp("woo", "eq", "bool", false)},
                                          {{"priority", 3}, {"guard", "x > 1"}}),
                               transition("t2", "a", "b", {cmp("go", "lt", "bool", true)}),
                               transition("t3", "a", "b", {cmp("x", "gt", "number", 5), cmp("x", "lte", "number", 5)})},
                              {{"weight", 0.5}, {"blendMode", "additive"}})}}});
  // A second machine, in the form with states and no layers; only "main" runs.
  machines.push_back({{"id", "second"}, {"states", {state("z")}}});
  Rig rig(OJson{{"scene", {{"stateMachines", machines}}}});
  const std::vector<std::string> expected = {
      "manifest declares 2 state machines but only the primary ('main') executes; additional state machines are "
      "ignored (running more than one is not built yet).",
      "sm layer 'base': weight 0.5 is not applied yet — the layer plays at full weight",
      "sm layer 'base': Additive blend mode not yet implemented, falling back to Override",
      "clipRef 'missing' not found in timelines or baked_clips, no-op",
      "sm: transition 't1' sets priority 3 — the runtime takes a state's transitions in their list order, not by "
      "priority",
      "sm: transition 't1' has a guard (x > 1) the runtime does not read — put the condition in when",
      "sm: transition 't1' never fires: conditions 1 and 2 (woo = true, woo = false) never hold together",
      "condition: ordered comparison (<) on bool is meaningless, treating as false",
      "sm: transition 't2' never fires: condition 1 (go < true) never holds",
      "sm: transition 't3' never fires: conditions 1 and 2 (x > 5, x ≤ 5) never hold together",
  };
  // Order is not checked, only presence, then the total.
  for (const auto& text : expected) EXPECT_TRUE(hasNotice(rig.notices, text)) << text;
  EXPECT_EQ(rig.notices.size(), expected.size());
  // The scene still loads and plays its first machine's first layer.
  EXPECT_EQ(rig.machine.layerCount(), 1u);
  // The missing clip does not stop state a from being the initial state.
  EXPECT_EQ(rig.state(), "a");
}

// Adds a vec3 and a string input so those kinds can be checked too.
TEST(StateMachineLoad, NeverFiresReasons) {
  std::vector<SmInput> specs = standardInputs();
  specs.push_back(input("pos", "vec3", OJson{0, 0, 0}));
  specs.push_back(input("name", "string", "ada"));
  struct Case {
    OJson when;
    std::string reason;  // empty: the transition can fire
  };
  // An empty reason means no never-fires notice is expected. x ≥ 1 with x ≤ 1 holds at x = 1, and
  // adding x ≠ 1 removes that last value. Two ≠ conditions on a string can both hold, unlike on an
  // enum with just two options. Image inputs are compared as statuses.
  const std::vector<Case> cases = {
      {{cmp("x", "eq", "bool", true)}, "it compares number input with bool value"},
      {{cmp("go", "eq", "number", 1)}, "it compares bool input with number value"},
      {{cmp("mode", "gt", "enum", "a")}, "with > — an enum compares with eq / ne only"},
      {{cmp("pos", "eq", "vec3", OJson{0, 0, 0})},
       "vec3 input is never compared — a condition compares a number, a bool, an enum, a string or an image status"},
      {{cmp("mode", "ne", "enum", "a"), cmp("mode", "ne", "enum", "b")},
       "conditions 1 and 2 (mode ≠ a, mode ≠ b) never hold together"},
      {{cmp("pic", "eq", "enum", "loaded"), cmp("pic", "eq", "enum", "failed")},
       "conditions 1 and 2 (pic = loaded, pic = failed) never hold together"},
      {{cmp("x", "gte", "number", 1), cmp("x", "lte", "number", 1), cmp("x", "ne", "number", 1)},
       "conditions 1, 2 and 3 (x ≥ 1, x ≤ 1, x ≠ 1) never hold together"},
      {{cmp("name", "eq", "string", "a"), cmp("name", "eq", "string", "b")},
       "conditions 1 and 2 (name = a, name = b) never hold together"},
      {{cmp("x", "gte", "number", 1), cmp("x", "lte", "number", 1)}, ""},
      {{cmp("name", "ne", "string", "a"), cmp("name", "ne", "string", "b")}, ""},
      {{cmp("woo", "eq", "bool", true), exprCond("bindings.woo == false")}, ""},  // expressions are not analysed
  };
  for (const auto& c : cases) {
    FakeClips clips = standardClips();
    std::vector<std::string> notices;
    StateMachine::compile(manifestOf({layer("l", {state("a"), state("b")}, {transition("t", "a", "b", c.when)})}), specs,
                          &clips, notices);
    const std::string prefix = "sm: transition 't' never fires: ";
    std::string found;
    // Keeps the last notice with the prefix, with the prefix cut off. `found` stays empty when the
    // transition can fire.
    for (const auto& n : notices)
      if (n.rfind(prefix, 0) == 0) found = n.substr(prefix.size());
    EXPECT_EQ(found, c.reason) << c.when.dump();
  }
}

// Rule rows that never match are notices, not load errors: a range whose min is above its max, a
// range on a bool, and a number compared with a bool input.
TEST(StateMachineLoad, RuleRowsThatNeverMatch) {
  Rig rig(manifestOf({layer("l", {state("a"), state("b")}, OJson::array(),
                            {{"rules", {rule("pick", {ruleRow(rangeKind("x", 5, 1), "a"), ruleRow(rangeKind("go", 0, 1), "b"),
                                                      ruleRow(cmpKind("go", "eq", 1), "b")})}}})}));
  for (const char* text : {"sm: rule 'pick' condition 1 never matches: min 5 is above max 1",
                           "sm: rule 'pick' condition 2 never matches: range reads go — 'go' is bool",
                           "sm: rule 'pick' condition 3 never matches: it compares bool input with number value"})
    EXPECT_TRUE(hasNotice(rig.notices, text)) << text;
}

// A machine written with top-level states becomes one layer that takes the machine's id and name
// and keeps its initialStateId.
TEST(StateMachineLoad, OlderSingleGraphIsOneImplicitLayer) {
  OJson manifest = {{"scene",
                     {{"stateMachines",
                       {{{"id", "main"},
                         {"name", "Main"},
                         {"states", {state("idle"), state("run")}},
                         {"initialStateId", "run"},
                         {"transitions", OJson::array()}}}}}}};
  Rig rig(manifest);
  EXPECT_EQ(rig.machine.layerCount(), 1u);
  EXPECT_EQ(rig.machine.layerId(0), "main");
  EXPECT_EQ(rig.machine.layerName(0), "Main");
  EXPECT_EQ(rig.machine.currentState(), "run");
}

// --- transitions -----------------------------------------------------------------

TEST(StateMachineTransitions, WithoutConditionsFireAtTheClipsEnd) {
  // A 1 s looping clip reaches its end on the 60th tick; no clip: the first tick.
  Rig looping(manifestOf({layer("l", {state("a", "ramp"), state("b")}, {transition("t", "a", "b")})}));
  // With no conditions, the transition fires when the clip reaches its end.
  EXPECT_EQ(looping.ticksUntilChange(200), 60);
  // With no clip there is no end to wait for, so the transition fires on the first tick.
  Rig noClip(manifestOf({layer("l", {state("a"), state("b", "ramp")}, {transition("t", "a", "b")})}));
  EXPECT_EQ(noClip.ticksUntilChange(200), 1);
  // An exit time of 250 ms waits for the clip to pass it.
  Rig timed(manifestOf(
      {layer("l", {state("a", "ramp"), state("b")}, {transition("t", "a", "b", OJson::array(),
                                                               {{"exitTime", {{"kind", "time"}, {"value", 250}}}})})}));
  // 250 ms at 1/60 s a tick is 15 ticks.
  EXPECT_EQ(timed.ticksUntilChange(200), 15);
}

TEST(StateMachineTransitions, ExitTimeWithConditionsNeedsBoth) {
  // An exit time at 50 % of the 1 s clip with condition go = true; both must hold.
  const OJson m = manifestOf({layer("l", {state("a", "ramp"), state("b")},
                                   {transition("t", "a", "b", {cmp("go", "eq", "bool", true)},
                                               {{"exitTime", {{"kind", "percent"}, {"value", 0.5}}}})})});
  Rig rig(m);
  rig.inputs.set("go", true);
  // go is already true, so the exit time alone decides: 0.5 s is tick 30.
  EXPECT_EQ(rig.ticksUntilChange(200), 30);  // half of the clip at tick 30

  // Here the clip is past 50 % when go turns true, so the move happens on the next tick.
  Rig late(m);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(late.step().changes.empty());
  late.inputs.set("go", true);
  const auto out = late.step();
  ASSERT_EQ(out.changes.size(), 1u);
  EXPECT_EQ(late.state(), "b");
}

// Both transitions match; the one listed first fires even though only the other has no priority
// set.
TEST(StateMachineTransitions, FirstInListWinsRegardlessOfPriority) {
  Rig rig(manifestOf({layer("l", {state("a"), state("b"), state("c")},
                            {transition("first", "a", "b", {cmp("go", "eq", "bool", true)}, {{"priority", 9}}),
                             transition("second", "a", "c", {cmp("go", "eq", "bool", true)})})}));
  rig.inputs.set("go", true);
  const auto out = rig.step();
  ASSERT_EQ(out.changes.size(), 1u);
  EXPECT_EQ(out.changes[0].transition, "first");
  EXPECT_EQ(rig.state(), "b");
}

TEST(StateMachineTransitions, FiredHoldsOnExactlyOneTickPerFire) {
  // Each state has a transition back on the same trigger.
  Rig rig(manifestOf({layer("l", {state("a", "ramp"), state("b", "ramp")},
                            {transition("ab", "a", "b", {fired("tap")}), transition("ba", "b", "a", {fired("tap")})})}));
  EXPECT_TRUE(rig.step().changes.empty());
  rig.inputs.fire("tap");
  auto out = rig.step();
  // Only ab fires; ba, which reads the same fire, does not bounce the layer back within that tick.
  ASSERT_EQ(out.changes.size(), 1u);  // at most one transition per layer per tick
  EXPECT_EQ(rig.state(), "b");
  // With no fire, `fired` is false on every later tick.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(rig.step().changes.empty());
  rig.inputs.fire("tap");
  out = rig.step();
  ASSERT_EQ(out.changes.size(), 1u);
  EXPECT_EQ(out.changes[0].from, "b");
  EXPECT_EQ(out.changes[0].to, "a");
}

// Each case builds a fresh Rig with one transition a → b, sets inputs, and checks whether one tick
// moves the layer.
TEST(StateMachineTransitions, ComparisonsByInputKind) {
  struct Case {
    const char* name;
    OJson condition;
    std::function<void(Inputs&)> set;
    bool fires;
  };
  // x defaults to 0 and mode to a, so "number ne" and "enum ne" do not fire without a change.
  // Image cases set the status directly in `images`.
  const std::vector<Case> cases = {
      {"number gte", cmp("x", "gte", "number", 2), [](Inputs& i) { i.set("x", 2); }, true},
      {"number lt", cmp("x", "lt", "number", 2), [](Inputs& i) { i.set("x", 2); }, false},
      {"number ne", cmp("x", "ne", "number", 0), [](Inputs&) {}, false},
      {"bool eq", cmp("go", "eq", "bool", true), [](Inputs& i) { i.set("go", true); }, true},
      {"enum eq", cmp("mode", "eq", "enum", "b"), [](Inputs& i) { i.set("mode", "b"); }, true},
      {"enum ne", cmp("mode", "ne", "enum", "a"), [](Inputs&) {}, false},
      {"image status", cmp("pic", "eq", "enum", "loaded"), [](Inputs& i) { i.images[i.at("pic")] = "loaded"; }, true},
      {"image other status", cmp("pic", "eq", "enum", "loaded"), [](Inputs& i) { i.images[i.at("pic")] = "failed"; },
       false},
      {"expression", exprCond("bindings.x * 2 > 3"), [](Inputs& i) { i.set("x", 2); }, true},
  };
  for (const auto& c : cases) {
    Rig rig(manifestOf({layer("l", {state("a"), state("b")}, {transition("t", "a", "b", {c.condition})})}));
    c.set(rig.inputs);
    EXPECT_EQ(rig.step().changes.size(), c.fires ? 1u : 0u) << c.name;
  }
}

// An expression that fails to evaluate is reported as a diagnostic. The transition does not fire,
// and the next one in the list is still tried on the same tick.
TEST(StateMachineTransitions, ExpressionErrorIsADiagnosticAndTheNextTransitionIsTried) {
  Rig rig(manifestOf({layer("l", {state("a"), state("b"), state("c")},
                            {transition("broken", "a", "b", {exprCond("bindings.nope > 1")}),
                             transition("ok", "a", "c", {cmp("go", "eq", "bool", true)})})}));
  rig.inputs.set("go", true);
  const auto out = rig.step();
  ASSERT_EQ(out.diagnostics.size(), 1u);
  // The pointer locates the failing condition by layer id, transition id and 0-based `when` index.
  EXPECT_EQ(out.diagnostics[0].pointer, "/layers/l/transitions/broken/when/0");
  EXPECT_EQ(out.diagnostics[0].kind, "eval.unknown-identifier");
  EXPECT_EQ(out.diagnostics[0].tick, 0u);
  ASSERT_EQ(out.changes.size(), 1u);
  EXPECT_EQ(out.changes[0].transition, "ok");

  // A standing problem is reported when it arises, again only after it cleared.
  Rig standing(
      manifestOf({layer("l", {state("a"), state("b")}, {transition("t", "a", "b", {exprCond("sqrt(bindings.x) > 5")})})}));
  // Steps once and counts that tick's diagnostics.
  auto count = [&] { return standing.step().diagnostics.size(); };
  // sqrt of a negative number fails, and the failure is reported on the first tick it happens.
  standing.inputs.set("x", -1);
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(count(), 0u);
  standing.inputs.set("x", 1);  // evaluates again (false: no move)
  EXPECT_EQ(count(), 0u);
  // After x = 1 evaluated without error, a new failure is reported again.
  standing.inputs.set("x", -4);
  EXPECT_EQ(count(), 1u);
  // The failing condition never moves the layer.
  EXPECT_EQ(standing.state(), "a");
}

TEST(StateMachineTransitions, ActionsRunExitThenTransitionThenEnter) {
  // Builds a reportEvent action tagged with `id`, to track the order actions run in.
  auto ev = [](const std::string& id) { return OJson{{"kind", "reportEvent"}, {"event_id", id}, {"payload", OJson::object()}}; };
  Rig rig(manifestOf({layer("l",
                            {state("a", nullptr, {{"onEnter", {ev("enterA")}}, {"onExit", {ev("exitA")}}}),
                             state("b", nullptr, {{"onEnter", {ev("enterB")}}})},
                            {transition("t", "a", "b", {fired("tap")}, {{"actions", {ev("viaT")}}})})}));
  auto out = rig.step();
  // The initial state's onEnter is emitted on the first tick, not at compile.
  ASSERT_EQ(out.actions.size(), 1u);  // the initial state's onEnter, on the first tick
  EXPECT_EQ(out.actions[0].action["event_id"], "enterA");
  EXPECT_EQ(out.actions[0].owner, "state 'a' of layer 'l'");
  EXPECT_TRUE(rig.step().actions.empty());
  rig.inputs.fire("tap");
  out = rig.step();
  std::vector<std::string> order;
  for (const auto& a : out.actions) order.push_back(a.action["event_id"].get<std::string>());
  // On a move, the old state's onExit comes first, then the transition's actions, then the new
  // state's onEnter.
  EXPECT_EQ(order, (std::vector<std::string>{"exitA", "viaT", "enterB"}));
  // Each action records its owner as text naming the state or transition and its layer.
  EXPECT_EQ(out.actions[1].owner, "transition 't' of layer 'l'");
  ASSERT_EQ(out.changes.size(), 1u);
  EXPECT_EQ(out.changes[0].layerIndex, 0u);
  EXPECT_EQ(out.changes[0].layerId, "l");
}

// --- crossfades ------------------------------------------------------------------

// low (0) to high (10) over 100 ms by a curve; the values of the firing tick
// and the six after it.
std::vector<double> crossfade(const std::string& curve, std::vector<double>* progress = nullptr) {
  // A 100 ms fade from `low` (0) to `high` (10) on tap. One step runs first so the fire lands on
  // the second tick. Then seven steps are sampled: the firing tick and six more.
  Rig rig(manifestOf({layer("l", {state("a", "low"), state("b", "high")},
                            {transition("t", "a", "b", {fired("tap")}, {{"durationMs", 100}, {"interpolation", curve}})})}));
  rig.step();
  rig.inputs.fire("tap");
  std::vector<double> values;
  for (int i = 0; i < 7; ++i) {
    const auto out = rig.step();
    values.push_back(valueAt(out, kP));
    // `layerProgress` has one entry per layer; `at` fails loudly if it is missing.
    if (progress) progress->push_back(out.layerProgress.at(0));
  }
  return values;
}

// 100 ms is 6 ticks. On the firing tick the weight is 0; k ticks later it is k/6, so the value is
// 10·k/6, reaching 10 at k = 6.
TEST(StateMachineCrossfade, LinearBlendsByElapsedOverDuration) {
  std::vector<double> progress;
  const auto v = crossfade("linear", &progress);
  // Ticks after firing: elapsed 1/60 .. 6/60 of 0.1 s.
  const std::vector<double> expected = {0, 10.0 / 6, 20.0 / 6, 30.0 / 6, 40.0 / 6, 50.0 / 6, 10};
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], expected[i], 1e-9) << i;
  // The layer's progress is the crossfade's while it runs, then the clip's.
  EXPECT_NEAR(progress[0], 0, 1e-12);
  // Mid-fade, the progress is the fade's own: 3 of 6 ticks, so 0.5.
  EXPECT_NEAR(progress[3], 0.5, 1e-9);
  EXPECT_NEAR(progress[6], 0.1, 1e-9);  // fade over: the new clip's own 6 ticks of 1 s
}

// `hold` keeps the old value 0 on every sampled tick but the last.
TEST(StateMachineCrossfade, HoldShowsTheOldStateUntilTheEnd) {
  const auto v = crossfade("hold");
  for (std::size_t i = 0; i + 1 < v.size(); ++i) EXPECT_EQ(v[i], 0) << i;
  EXPECT_EQ(v.back(), 10);
}

TEST(StateMachineCrossfade, CubicEasesInAndOut) {
  const auto v = crossfade("cubic");
  EXPECT_EQ(v[0], 0);
  EXPECT_LT(v[1], 10.0 / 6);  // slower than linear at the start
  EXPECT_NEAR(v[3], 5, 1e-6);  // symmetric: half way at half time
  EXPECT_GT(v[5], 50.0 / 6);   // faster than linear near the end
  EXPECT_EQ(v[6], 10);
  // The weight function is also checked directly at a quarter of the fade.
  EXPECT_NEAR(crossfadeWeight(CrossfadeCurve::Cubic, 0.25), 0.1291, 1e-3);
}

TEST(StateMachineCrossfade, PauseWhenExitingFreezesTheSourcePose) {
  // Fires from `ramp` (p = clip time) into `high` over 1000 ms, which is 60 ticks, with the source
  // paused or not.
  auto run = [](bool pause) {
    Rig rig(manifestOf({layer("l", {state("a", "ramp"), state("b", "high")},
                              {transition("t", "a", "b", {fired("tap")},
                                          {{"durationMs", 1000}, {"pauseWhenExiting", pause}})})}));
    for (int i = 0; i < 29; ++i) rig.step();  // ramp at 29/60
    rig.inputs.fire("tap");
    rig.step();  // fires at clip time 30/60
    for (int i = 0; i < 14; ++i) rig.step();
    return valueAt(rig.step(), kP);  // 15 ticks into a 60-tick fade: w = 0.25
  };
  // Paused source stays at 0.5: 0.75·0.5 + 0.25·10 = 2.875. Played on 15 more ticks to 0.75:
  // 0.75·0.75 + 0.25·10 = 3.0625.
  EXPECT_NEAR(run(true), 0.75 * 0.5 + 0.25 * 10, 1e-9);    // source held at 0.5
  EXPECT_NEAR(run(false), 0.75 * 0.75 + 0.25 * 10, 1e-9);  // source played on to 0.75
}

TEST(StateMachineCrossfade, ExitTimeWaitsForTheFadeButConditionsDoNot) {
  // b → c fires on its exit time 0 only once the fade into b is over.
  Rig rig(manifestOf({layer("l", {state("a", "low"), state("b", "high"), state("c")},
                            {transition("ab", "a", "b", {fired("tap")}, {{"durationMs", 100}}),
                             transition("bc", "b", "c", {cmp("go", "eq", "bool", true)},
                                        {{"exitTime", {{"kind", "percent"}, {"value", 0.1}}}})})}));
  // go is true from the start, so only the exit time and the fade hold bc back.
  rig.inputs.set("go", true);
  rig.inputs.fire("tap");
  ASSERT_EQ(rig.step().changes.size(), 1u);
  int waited = rig.ticksUntilChange(60);
  EXPECT_EQ(waited, 6);  // the fade ends on the 6th tick; the clip is then past 10 %
  EXPECT_EQ(rig.state(), "c");

  // Without an exit time, bc fires on the first tick after go turns true, even though the 6-tick
  // fade into b is still running.
  Rig direct(manifestOf({layer("l", {state("a", "low"), state("b", "high"), state("c")},
                               {transition("ab", "a", "b", {fired("tap")}, {{"durationMs", 100}}),
                                transition("bc", "b", "c", {cmp("go", "eq", "bool", true)})})}));
  direct.inputs.fire("tap");
  direct.step();
  direct.inputs.set("go", true);
  EXPECT_EQ(direct.ticksUntilChange(60), 1);
}

// --- rule nodes ------------------------------------------------------------------

OJson ruleRow(OJson kind, OJson target, OJson extra) {
  // A rule row: `kind` is the object with "type", and `extra` adds keys such as priority.
  OJson r = {{"kind", kind}, {"target", target}};
  r.update(extra);
  return r;
}
// A range row on binding `b` from `lo` to `hi`.
OJson rangeKind(const std::string& b, double lo, double hi) {
  return {{"type", "range"}, {"bindingId", b}, {"min", lo}, {"max", hi}};
}
OJson cmpKind(const std::string& b, const std::string& op, double v) {
  return {{"type", "comparison"}, {"bindingId", b}, {"op", op}, {"value", {{"kind", "number"}, {"value", v}}}};
}
// A rule node; `extra` adds keys such as switchMode.
OJson rule(const std::string& id, OJson rows, OJson extra) {
  OJson r = {{"id", id}, {"conditions", rows}};
  r.update(extra);
  return r;
}

// x starts at 4, so both rows match. The priority-0 row (b) is tried first, and the compiled start
// state is b.
TEST(StateMachineRules, RowsAreTriedByPriority) {
  std::vector<SmInput> specs = standardInputs();
  // Index 1 is x in `standardInputs`; only its default changes.
  specs[1] = input("x", "number", 4);
  Rig rig(manifestOf({layer("l", {state("idle"), state("a"), state("b")}, OJson::array(),
                            {{"rules", {rule("pick", {ruleRow(cmpKind("x", "lte", 5), "a", {{"priority", 1}}),
                                                      ruleRow(cmpKind("x", "gte", 3), "b", {{"priority", 0}})})}},
                             {"initialStateId", "pick"}})}),
          specs);
  EXPECT_EQ(rig.state(), "b");
  // x = 1 re-routes to a at once (immediate).
  rig.inputs.set("x", 1);
  const auto out = rig.step();
  ASSERT_EQ(out.changes.size(), 1u);
  EXPECT_EQ(out.changes[0].to, "a");
  // A rule's move is named by the rule id and the 1-based number of the row that matched.
  EXPECT_EQ(out.changes[0].transition, "pick#1");
  // An answer equal to the state changes nothing.
  rig.inputs.set("x", 2);
  EXPECT_TRUE(rig.step().changes.empty());
}

TEST(StateMachineRules, InitialRuleWithoutAnswerFallsBackToTheFirstState) {
  // x's default 0 is outside 5..9, so the initial rule gives no state.
  Rig rig(manifestOf({layer("l", {state("idle"), state("a")}, OJson::array(),
                            {{"rules", {rule("pick", {ruleRow(rangeKind("x", 5, 9), "a")})}},
                             {"initialStateId", "pick"}})}));
  // Without an answer at start, the layer begins in its first state and a notice is logged.
  EXPECT_EQ(rig.state(), "idle");
  EXPECT_TRUE(hasNotice(rig.notices,
                        "sm: initial rule 'pick' resolved to None with default bindings; falling back to first state"));
  // x = 6 falls in the range, so the rule now moves the layer to a.
  rig.inputs.set("x", 6);
  EXPECT_EQ(rig.step().changes.size(), 1u);
  EXPECT_EQ(rig.state(), "a");
}

TEST(StateMachineRules, WaitForEndMovesWhenTheClipEndsOrIsDropped) {
  // With waitForEnd, the rule's new answer is applied only when the clip of state a ends.
  const OJson m = manifestOf(
      {layer("l", {state("a", "ramp"), state("b"), state("c")},
             {transition("ac", "a", "c", {fired("tap")})},
             {{"rules", {rule("pick", {ruleRow(cmpKind("x", "lt", 1), "a"), ruleRow(cmpKind("x", "gte", 1), "b")},
                              {{"switchMode", "waitForEnd"}})}},
              {"initialStateId", "pick"}})});
  Rig rig(m);
  EXPECT_EQ(rig.state(), "a");
  for (int i = 0; i < 20; ++i) rig.step();
  rig.inputs.set("x", 1);  // mid-clip
  // 20 ticks have run already; 40 more reach the 1 s clip's end at tick 60.
  EXPECT_EQ(rig.ticksUntilChange(100), 40);  // at the clip's end, tick 60
  EXPECT_EQ(rig.state(), "b");

  // A transition away from a before the clip ends drops the pending switch; no move to b follows.
  Rig dropped(m);
  for (int i = 0; i < 20; ++i) dropped.step();
  dropped.inputs.set("x", 1);
  dropped.step();
  dropped.inputs.fire("tap");
  const auto out = dropped.step();
  ASSERT_EQ(out.changes.size(), 1u);
  EXPECT_EQ(dropped.state(), "c");
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(dropped.step().changes.empty());
}

TEST(StateMachineRules, TransitionIntoARuleRoutesIt) {
  // The transition targets the rule id "pick" instead of a state. On tap the rule picks the state
  // in the same tick.
  Rig rig(manifestOf(
      {layer("l", {state("idle"), state("a", "low"), state("b")},
             {transition("go", "idle", "pick", {fired("tap")}, {{"durationMs", 50}})},
             {{"rules", {rule("pick", {ruleRow(cmpKind("x", "gt", 0), "b"), ruleRow({{"type", "default"}}, "a")})}}})}));
  rig.inputs.fire("tap");
  const auto out = rig.step();
  ASSERT_EQ(out.changes.size(), 1u);
  EXPECT_EQ(out.changes[0].transition, "go");
  // x is 0, so the x > 0 row fails and the default row picks a; the change still carries the
  // transition's id "go".
  EXPECT_EQ(rig.state(), "a");
  EXPECT_NEAR(rig.machine.clipProgress(), 0, 1e-12);
  // The rule that chose the state decides again when x changes.
  rig.inputs.set("x", 3);
  const auto again = rig.step();
  ASSERT_EQ(again.changes.size(), 1u);
  // The rule that routed the layer keeps deciding: x = 3 matches row 1, named "pick#1".
  EXPECT_EQ(again.changes[0].transition, "pick#1");
  EXPECT_EQ(rig.state(), "b");
}

TEST(StateMachineRules, TriggerRowHoldsUntilTheClipEnds) {
  // A trigger row picks burst on the tick tap fires, and the state is kept until its clip ends.
  Rig rig(manifestOf({layer("l", {state("idle"), state("burst", "ramp")}, OJson::array(),
                            {{"rules", {rule("pick", {ruleRow({{"type", "triggerFired"}, {"bindingId", "tap"}}, "burst"),
                                                      ruleRow({{"type", "default"}}, "idle")})}},
                             {"initialStateId", "pick"}})}));
  EXPECT_EQ(rig.state(), "idle");
  rig.inputs.fire("tap");
  ASSERT_EQ(rig.step().changes.size(), 1u);
  EXPECT_EQ(rig.state(), "burst");
  // When the 1 s clip ends the trigger no longer holds, and the default row returns the layer to
  // idle.
  EXPECT_EQ(rig.ticksUntilChange(100), 60);  // back to idle when the 1 s clip ends
  EXPECT_EQ(rig.state(), "idle");
}

TEST(StateMachineRules, CycleGuardAndNeverFiringRows) {
  // r1 and r2 route to each other, so following them never reaches a state. r3 and r4 each have a
  // second row that never fires.
  Rig rig(manifestOf({layer("l", {state("idle"), state("a")}, {transition("t", "idle", "r1", {fired("tap")})},
                            {{"rules", {rule("r1", {ruleRow({{"type", "default"}}, "r2")}),
                                        rule("r2", {ruleRow({{"type", "default"}}, "r1")}),
                                        rule("r3", {ruleRow({{"type", "default"}}, "a"),
                                                    ruleRow(rangeKind("x", 0, 1), "idle")}),
                                        rule("r4", {ruleRow(rangeKind("x", 0, 5), "a"),
                                                    ruleRow(rangeKind("x", 1, 2), "idle")})}}})}));
  EXPECT_TRUE(hasNotice(rig.notices, "sm: rule 'r3' condition 2 never fires: row 1 already matches every value"));
  EXPECT_TRUE(hasNotice(rig.notices,
                        "sm: rule 'r4' condition 2 never fires: row 1 already matches every value this row does"));
  rig.inputs.fire("tap");
  const auto out = rig.step();
  // The cycle guard ends the search with no state chosen, so the layer stays in idle.
  EXPECT_TRUE(out.changes.empty());
  EXPECT_EQ(rig.state(), "idle");
  // The guard's notice is in the tick's output, not the load notices.
  EXPECT_TRUE(hasNotice(out.notices, "rule_evaluator: cycle guard fired after 100 traversals starting from rule 'r1'"));
}

// --- layers, driven states, reset ------------------------------------------------

TEST(StateMachineLayers, HigherLayerWinsPerPointerAndQueries) {
  // Both layers write kP: base via ramp2 (10 + t) and top via high (10). Only one write for kP
  // reaches the output, and it is the top layer's 10.
  Rig rig(manifestOf({layer("base", {state("walk", "ramp2")}), layer("top", {state("wave", "high"), state("rest")})}));
  EXPECT_EQ(rig.machine.layerCount(), 2u);
  EXPECT_EQ(rig.machine.layerId(1), "top");
  EXPECT_EQ(rig.machine.layerName(0), "base layer");
  // `currentState` without an index reports the top layer.
  EXPECT_EQ(rig.machine.currentState(), "wave");
  EXPECT_EQ(rig.machine.layerCurrentState(0), "walk");
  // An index past the last layer gives an empty optional.
  EXPECT_FALSE(rig.machine.layerCurrentState(2));
  EXPECT_FALSE(rig.machine.layerId(2));
  const auto out = rig.step();
  EXPECT_EQ(out.writes.size(), 1u);
  EXPECT_EQ(valueAt(out, kP), 10);
  ASSERT_EQ(out.layerProgress.size(), 2u);
  // One tick is kDt of clip time; over ramp2's 2 s that is kDt/2, over high's 1 s it is kDt.
  EXPECT_NEAR(out.layerProgress[0], kDt / 2, 1e-12);
  EXPECT_NEAR(out.layerProgress[1], kDt, 1e-12);
}

TEST(StateMachineLayers, ClipLengthIsReadEachTick) {
  // A live edit may change a clip's length while the scene plays.
  Rig rig(manifestOf({layer("l", {state("a", "ramp")})}));
  // After 30 ticks, ramp's 1 s clip is half done.
  for (int i = 0; i < 29; ++i) rig.step();
  EXPECT_NEAR(rig.step().layerProgress[0], 0.5, 1e-9);
  // Clip 0 is ramp; the next tick's progress uses the new 2 s length: (31/60)/2.
  rig.clips.setDuration(0, 2);
  EXPECT_NEAR(rig.step().layerProgress[0], (31.0 / 60) / 2, 1e-9);
}

TEST(StateMachineLayers, DrivenStateFollowsItsExpressionAndKeepsTheLastGoodTime) {
  // A driven state's position comes from its timeSource expression, not from ticking; speed 5 does
  // not change it.
  Rig rig(manifestOf({layer("l", {state("d", "ramp2", {{"timeSource", {{"kind", "expression"}, {"ast", "bindings.t"}}},
                                                       {"speed", 5}})})}));
  rig.inputs.set("t", 0.25);
  // t = 0.25 puts the 2 s clip at 0.5 s, so ramp2 writes 10.5.
  EXPECT_NEAR(valueAt(rig.step(), kP), 10.5, 1e-12);  // 0.25 of 2 s
  rig.inputs.set("t", 7);
  // t = 7 is past the end, so the position is clamped to 2 s and ramp2 writes 12.
  EXPECT_NEAR(valueAt(rig.step(), kP), 12, 1e-12);  // clamped to the end
  EXPECT_NEAR(rig.machine.clipProgress(), 1, 1e-12);

  // d's expression reads an unknown binding. e's expression gives a bool, which is not a number.
  Rig bad(manifestOf({layer("l", {state("d", "ramp2", {{"timeSource", {{"kind", "expression"}, {"ast", "bindings.nope + 1"}}}}),
                                  state("e", "ramp2", {{"timeSource", {{"kind", "expression"}, {"ast", "bindings.go"}}}})},
                            {transition("de", "d", "e", {fired("tap")})})}));
  const auto out = bad.step();
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics[0].pointer, "/layers/l/states/d/timeSource");
  // With no good value yet, the position stays at 0, so ramp2 writes 10.
  EXPECT_EQ(valueAt(out, kP), 10);  // the last good position: 0
  bad.inputs.fire("tap");
  bad.step();
  // The tick after the move into e reports the bool result.
  const auto typed = bad.step();
  ASSERT_EQ(typed.diagnostics.size(), 1u);
  EXPECT_EQ(typed.diagnostics[0].message, "state 'e' timeSource gave a bool, not a number");
}

TEST(StateMachineReset, BackToInitialStatesAndRulesRoutedAgain) {
  // Builds a reportEvent action with no payload.
  auto ev = [](const std::string& id) { return OJson{{"kind", "reportEvent"}, {"event_id", id}}; };
  std::vector<SmInput> specs = standardInputs();
  Rig rig(manifestOf({layer("l", {state("a", "ramp", {{"onEnter", {ev("hello")}}}), state("b")},
                            {transition("t", "a", "b", {fired("tap")})}),
                      layer("r", {state("idle"), state("on")}, {transition("back", "on", "idle", {fired("tap")})},
                            {{"rules", {rule("pick", {ruleRow(rangeKind("x", 1, 2), "on")})}}, {"initialStateId", "pick"}})}),
          specs);
  // The first tick enters a and leaves r in idle, since x = 0 is outside 1..2.
  rig.step();
  rig.inputs.fire("tap");
  rig.inputs.set("x", 1);
  rig.step();
  EXPECT_EQ(rig.state(0), "b");
  EXPECT_EQ(rig.state(1), "on");  // the rule moved it; the trigger's own edge waits a tick
  std::vector<std::string> notices;
  // Reset reads the inputs' defaults (x = 0), not their current values.
  rig.machine.reset(DefaultInputReader(rig.inputs.specs), notices);
  // Layer l returns to its initial state a.
  EXPECT_EQ(rig.state(0), "a");
  EXPECT_EQ(rig.state(1), "on");  // the initial rule answers nothing: kept
  EXPECT_TRUE(hasNotice(notices, "sm: reset initial rule 'pick' resolved to None; keeping current state"));
  const auto out = rig.step();
  // Reset re-arms the initial onEnter, which fires on the first tick after it, and the clip's
  // progress starts over at one tick.
  ASSERT_EQ(out.actions.size(), 1u);  // onEnter again on the first tick
  EXPECT_NEAR(out.layerProgress[0], kDt, 1e-12);
}

}  // namespace
