// RuntimeHandle with a state machine: load errors and notices, the clip a
// state plays as mutations, state changes and progress in the tick result,
// the actions of a change, the layer queries and reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "handle_fixture.h"
#include "orbel/runtime_api/handle.h"

namespace {

using namespace orbel::runtime_api;
using namespace orbel::runtime_api::testing;

// One tick at 60 per second in nanoseconds, about 16 666 667 ns.
constexpr double kTickNs = 1e9 / 60;

// The static counter hands each state a fresh uuid from 101 upward across every call in the
// process, so states never collide; extra keys are merged over the record, adding or replacing
// fields such as onEnter.
OJson stateRecord(const std::string& id, OJson clip, OJson extra = OJson::object()) {
  static unsigned n = 100;
  OJson s = {{"id", id}, {"uuid", uuidFor(++n)}, {"clipRef", clip}, {"captureMeta", OJson::object()}};
  s.update(extra);
  return s;
}

// Same scheme as stateRecord with uuids from 201 upward; when is a list of conditions, either
// built by firedOn or written inline.
OJson transitionRecord(const std::string& id, const std::string& from, const std::string& to, OJson when,
                       OJson extra = OJson::object()) {
  static unsigned n = 200;
  OJson t = {{"id", id}, {"uuid", uuidFor(++n)}, {"from", from}, {"to", to}, {"when", when}};
  t.update(extra);
  return t;
}

// A one-condition list that holds on the tick the named trigger binding fires.
OJson firedOn(const std::string& id) { return OJson::array({{{"kind", "fired"}, {"bindingId", id}}}); }

// A 1 s timeline driving the sun's intensity from 0 to 10.
OJson rampTimeline() {
  // Two keys, 0 at 0 s and 10 at 1 s, so intensity at t seconds is 10 t and one tick of 1/60 s
  // yields 10/60.
  const OJson key0 = {{"time", 0}, {"value", {{"kind", "number"}, {"value", 0}}}};
  const OJson key1 = {{"time", 1}, {"value", {{"kind", "number"}, {"value", 10}}}};
  return {{"id", "ramp"},
          {"uuid", uuidFor(300)},
          {"duration", 1},
          {"keyedObjects",
           {{{"target", "/lights/sun"},
             {"channels", {{{"property", "intensity"}, {"valueKind", "number"}, {"keyframes", {key0, key1}}}}}}}}};
}

// idle (the ramp) → burst on `tap`, with actions on the way; burst → idle
// once `done` is true.
OJson sceneManifest(const std::string& machineId = "main") {
  OJson m = minimalManifest();
  // tap is a trigger with no value, done starts false and count starts at 0; the actions below
  // write done and the expression test reads count.
  m["bindings"] = OJson::array({binding("tap", "trigger", nullptr), binding("done", "bool", false),
                                binding("count", "number", 0)});
  m["timelines"] = OJson::array({rampTimeline()});
  m["events"] = OJson::array({{{"id", "burst_started"},
                               {"uuid", uuidFor(400)},
                               {"payloadFields", {{{"name", "power"}, {"kind", "number"}}}}}});
  // The payload fills the one declared field, power, with a number as declared.
  const OJson report = {{"kind", "reportEvent"}, {"event_id", "burst_started"}, {"payload", {{"power", 3}}}};
  const OJson setDone = {{"kind", "viewModelChange"}, {"binding_id", "done"}, {"value", {{"kind", "bool"}, {"value", true}}}};
  // burst has no clip and sets done on entry; back fires once done reads true, so one tap makes a
  // round trip idle → burst → idle.
  const OJson layer = {
      {"id", "base"},
      {"name", "Base"},
      {"states", {stateRecord("idle", "ramp"), stateRecord("burst", nullptr, {{"onEnter", {setDone}}})}},
      {"transitions",
       {transitionRecord("go", "idle", "burst", firedOn("tap"), {{"actions", {report}}}),
        transitionRecord("back", "burst", "idle",
                         {{{"kind", "comparison"},
                           {"bindingId", "done"},
                           {"op", "eq"},
                           {"value", {{"kind", "bool"}, {"value", true}}}}})}},
      {"initialStateId", "idle"}};
  m["scene"]["stateMachines"] = OJson::array({{{"id", machineId}, {"name", "Main"}, {"layers", {layer}}}});
  return m;
}

// Converts a tick index to an absolute time: tick 2 is 2 × 1e9 / 60 ns, about 33.3 ms.
OJson frame(RuntimeHandle& h, double tick) { return h.tickWithDiagnostics(OJson(tick * kTickNs)); }

// Returns the first sun intensity mutation; without one, the recorded failure plus the −1 return
// make the caller's expectation fail as well.
double intensityIn(const OJson& result) {
  for (const auto& m : result["mutations"])
    if (m["pointer"] == "/lights/sun/intensity") return m["value"].get<double>();
  ADD_FAILURE() << "no intensity mutation in " << result.dump();
  return -1;
}

TEST(HandleStateMachine, LoadErrorsCarryTheirKinds) {
  // Emptying the only layer's states, transitions and initial state leaves a machine with nothing
  // to run, which loading refuses; the id flow appears in the message.
  OJson empty = sceneManifest("flow");
  empty["scene"]["stateMachines"][0]["layers"][0]["states"] = OJson::array();
  empty["scene"]["stateMachines"][0]["layers"][0]["transitions"] = OJson::array();
  empty["scene"]["stateMachines"][0]["layers"][0]["initialStateId"] = nullptr;
  RuntimeError e = raised([&] { RuntimeHandle h(archiveOf(empty)); });
  EXPECT_EQ(e.kind(), "load.no-states");
  EXPECT_EQ(e.message(), "state machine 'flow' declares no states; each state machine requires at least one state");

  OJson badTarget = sceneManifest();
  // Pointing transition go at a state that does not exist is refused on load, with the transition
  // and target named.
  badTarget["scene"]["stateMachines"][0]["layers"][0]["transitions"][0]["to"] = "nowhere";
  e = raised([&] { RuntimeHandle h(archiveOf(badTarget)); });
  EXPECT_EQ(e.kind(), "load.state-machine");
  EXPECT_EQ(e.message(), "state machine error: transition go references unknown target state nowhere");
}

TEST(HandleStateMachine, TwoMachinesPlayOnlyTheFirstAndNoticeOnce) {
  OJson m = sceneManifest("primary_once");
  // The second machine is valid but never runs; its state z never shows up in currentState.
  m["scene"]["stateMachines"].push_back(
      {{"id", "second"}, {"layers", {{{"id", "other"}, {"states", {stateRecord("z", nullptr)}}}}}});
  NoticeCapture capture;
  RuntimeHandle first(archiveOf(m));
  // Two handles load the same manifest, yet the count below expects the notice once, so the same
  // notice is not repeated when a second handle loads it.
  RuntimeHandle second(archiveOf(m));
  const std::string text =
      "manifest declares 2 state machines but only the primary ('primary_once') executes; additional state machines "
      "are ignored (running more than one is not built yet).";
  EXPECT_EQ(std::count(capture.lines.begin(), capture.lines.end(), text), 1);
  EXPECT_EQ(first.layerCount(), 1u);
  // Only the primary's single layer counts, and it sits in its initial state idle.
  EXPECT_EQ(first.currentState(), "idle");
}

TEST(HandleStateMachine, ClipStateChangesActionsAndProgressThroughTicks) {
  RuntimeHandle h(archiveOf(sceneManifest()));
  OJson r = frame(h, 0);
  // Tick 0 advances the clip one step: 1/60 s of the 0..10 ramp.
  EXPECT_NEAR(intensityIn(r), 10.0 / 60, 1e-9);
  // clipProgress is the fraction of the 1 s clip played, 1/60 after one step; layerClipProgress
  // holds one entry per layer.
  EXPECT_NEAR(r["clipProgress"].get<double>(), 1.0 / 60, 1e-9);
  EXPECT_EQ(r["layerClipProgress"].size(), 1u);
  EXPECT_TRUE(r["stateChanges"].empty());

  // The trigger is set between ticks and consumed by the next one, where transition go fires.
  h.trigger("tap");
  r = frame(h, 1);
  ASSERT_EQ(r["stateChanges"].size(), 1u);
  EXPECT_EQ(r["stateChanges"][0],
            (OJson{{"layerIndex", 0}, {"layerId", "base"}, {"from", "idle"}, {"to", "burst"}, {"transition", "go"}}));
  // The transition's reportEvent action arrives as this tick's event, named and carrying its
  // payload.
  EXPECT_EQ(r["events"], OJson::parse(R"([{"name":"burst_started","payload":{"power":3}}])"));
  EXPECT_EQ(h.currentState(), "burst");
  EXPECT_EQ(r["clipProgress"], 0.0);  // burst plays no clip

  // burst's onEnter set `done`, seen from the next tick: back to idle then.
  r = frame(h, 2);
  ASSERT_EQ(r["stateChanges"].size(), 1u);
  EXPECT_EQ(r["stateChanges"][0]["transition"], "back");
  EXPECT_EQ(h.currentState(), "idle");
}

// A morph weight no clip drives any more goes back to its rest weight: the
// node's own weights, else its datablock's, else 0.
TEST(HandleStateMachine, MorphWeightsAClipStopsDrivingRestAgain) {
  // Four ids: a node with its own weights, a node sharing a datablock's weights, a node with none,
  // and that datablock.
  const std::string own = uuidFor(500), shared = uuidFor(501), bare = uuidFor(502), block = uuidFor(503);
  OJson m = minimalManifest();
  m["bindings"] = OJson::array({binding("tap", "trigger", nullptr)});
  m["nodes"] = OJson::array({{{"uid", own}, {"kind", "mesh"}, {"weights", {0.25}}},
                             {{"uid", shared}, {"kind", "mesh"}, {"datablock", block}},
                             {{"uid", bare}, {"kind", "mesh"}}});
  m["datablocks"] = OJson::array(
      {{{"uid", block}, {"weights", {0.75, 0.5}}, {"primitives", {{{"morphTargets", {OJson::array(), OJson::array()}}}}}}});
  OJson channels = OJson::array();
  const OJson key0 = {{"time", 0}, {"value", {{"kind", "number"}, {"value", 1}}}};
  OJson objects = OJson::array();
  // Each node gets one keyed object driving one weight slot with a single key of 1 at time 0, so
  // the clip holds all three at 1.
  for (const auto& [uid, property] : std::vector<std::pair<std::string, std::string>>{
           {own, "weights/0"}, {shared, "weights/1"}, {bare, "weights/0"}})
    objects.push_back({{"target", "/node/" + uid},
                       {"channels", {{{"property", property}, {"valueKind", "number"}, {"keyframes", {key0}}}}}});
  m["timelines"] = OJson::array({{{"id", "pulse"}, {"uuid", uuidFor(504)}, {"duration", 1}, {"keyedObjects", objects}}});
  const OJson layer = {{"id", "base"},
                       {"states", {stateRecord("pulsing", "pulse"), stateRecord("still", nullptr)}},
                       {"transitions", {transitionRecord("stop", "pulsing", "still", firedOn("tap"))}},
                       {"initialStateId", "pulsing"}};
  m["scene"]["stateMachines"] = OJson::array({{{"id", "main"}, {"layers", {layer}}}});

  RuntimeHandle h(archiveOf(m));
  // With changed-only output a tick emits only values that differ from the previous tick, so the
  // return to rest shows as mutations and the settled tick is empty.
  h.setChangedOnly(true);
  auto weights = [](const OJson& result) {
    std::map<std::string, double> out;
    // Maps each mutation's pointer to its value so the three weights compare as one set.
    for (const auto& row : result["mutations"]) out[row["pointer"].get<std::string>()] = row["value"].get<double>();
    return out;
  };
  const std::string ownW = "/node/" + own + "/weights/0", sharedW = "/node/" + shared + "/weights/1",
                    bareW = "/node/" + bare + "/weights/0";
  EXPECT_EQ(weights(frame(h, 0)), (std::map<std::string, double>{{ownW, 1}, {sharedW, 1}, {bareW, 1}}));
  h.trigger("tap");
  // After the tap the clip no longer runs: own falls back to its 0.25, shared to its datablock's
  // 0.5, bare to 0.
  EXPECT_EQ(weights(frame(h, 1)), (std::map<std::string, double>{{ownW, 0.25}, {sharedW, 0.5}, {bareW, 0}}));
  EXPECT_TRUE(frame(h, 2)["mutations"].empty());  // at rest: nothing new
}

// A clip value for something the scene has no property for is reported once
// and the rest of the clip plays.
TEST(HandleStateMachine, AClipValueWithNowhereToLandIsANoticeOnce) {
  OJson m = sceneManifest();
  // Adds a keyed object aimed at a pointer the scene has no property for; the ramp channel of the
  // same clip still plays.
  m["timelines"][0]["keyedObjects"].push_back(
      {{"target", "/gadgets/g"},
       {"channels", {{{"property", "size"}, {"valueKind", "number"},
                      {"keyframes", {{{"time", 0}, {"value", {{"kind", "number"}, {"value", 1}}}}}}}}}});
  NoticeCapture capture;
  RuntimeHandle h(archiveOf(m));
  for (int tick = 0; tick < 3; ++tick) {
    const OJson r = frame(h, tick);
    // Tick t plays t + 1 steps of the ramp: 10/60, 20/60, 30/60.
    EXPECT_NEAR(intensityIn(r), 10.0 * (tick + 1) / 60, 1e-9);
    // The value with nowhere to land yields no mutation, leaving only the intensity.
    EXPECT_EQ(r["mutations"].size(), 1u);
  }
  const auto landed = std::count_if(capture.lines.begin(), capture.lines.end(), [](const std::string& line) {
    // rfind at position 0 equal to 0 tests that the line starts with the prefix; the middle of the
    // line is left open up to the closing text.
    return line.rfind("timeline value for '/gadgets/g/size' did not land in the internal glTF (", 0) == 0 &&
           line.find(") — live readers keep the authored value") != std::string::npos;
  });
  EXPECT_EQ(landed, 1) << ::testing::PrintToString(capture.lines);
}

TEST(HandleStateMachine, QueriesByName) {
  RuntimeHandle h(archiveOf(sceneManifest()));
  EXPECT_EQ(h.call("currentState", OJson::array()), "idle");
  EXPECT_EQ(h.call("layerCount", OJson::array()), 1);
  EXPECT_EQ(h.call("layerId", {0}), "base");
  EXPECT_EQ(h.call("layerName", {0}), "Base");
  EXPECT_EQ(h.call("layerCurrentState", {0}), "idle");
  for (const char* op : {"layerId", "layerName", "layerCurrentState"}) {
    // Layer index queries answer null for any index outside 0..layerCount − 1 rather than raising.
    EXPECT_TRUE(h.call(op, {1}).is_null()) << op;   // past the end
    EXPECT_TRUE(h.call(op, {-1}).is_null()) << op;  // before the start
    // A string or a fractional index is refused as argument.invalid even though both look like 0.
    EXPECT_EQ(raised([&] { h.call(op, {"0"}); }).kind(), "argument.invalid") << op;
    EXPECT_EQ(raised([&] { h.call(op, {0.5}); }).kind(), "argument.invalid") << op;
  }

  // A scene without a state machine answers nothing.
  RuntimeHandle bare(archiveOf(minimalManifest()));
  EXPECT_TRUE(bare.call("currentState", OJson::array()).is_null());
  EXPECT_EQ(bare.call("layerCount", OJson::array()), 0);
  // Ticking a scene with no machine still returns a result, with zero progress and no layer
  // entries.
  const OJson r = bare.tickWithDiagnostics(0);
  EXPECT_EQ(r["clipProgress"], 0.0);
  EXPECT_TRUE(r["layerClipProgress"].empty());
}

TEST(HandleStateMachine, ResetReturnsToTheInitialStateAndClipStart) {
  RuntimeHandle h(archiveOf(sceneManifest()));
  frame(h, 0);
  h.trigger("tap");
  frame(h, 1);
  EXPECT_EQ(h.currentState(), "burst");
  // Reset takes a time; the next tick at that same time counts as tick 0 again.
  h.reset(OJson(5e9));
  EXPECT_EQ(h.currentState(), "idle");
  // Ticking at 5e9 ns, the reset time, plays the first 1/60 s step of the ramp as on a fresh load.
  const OJson r = h.tickWithDiagnostics(OJson(5e9));
  EXPECT_NEAR(intensityIn(r), 10.0 / 60, 1e-9);  // tick 0 of the fresh scene
  EXPECT_TRUE(r["stateChanges"].empty());
}

TEST(HandleStateMachine, ExpressionProblemsAreDiagnosticsOfTheirTick) {
  OJson m = sceneManifest();
  m["scene"]["stateMachines"][0]["layers"][0]["transitions"][0]["when"] =
      OJson::array({{{"kind", "expression"}, {"ast", "sqrt(bindings.count) > 1"}}});
  RuntimeHandle h(archiveOf(m));
  EXPECT_TRUE(frame(h, 0)["diagnostics"].empty());
  // sqrt of −4 is outside the domain, so evaluation reports a diagnostic on that tick and the
  // transition does not fire.
  h.setBinding("count", -4);
  const OJson r = frame(h, 1);
  ASSERT_EQ(r["diagnostics"].size(), 1u);
  const OJson& d = r["diagnostics"][0];
  // The pointer names the layer and transition by id and the condition by its index in when.
  EXPECT_EQ(d["pointer"], "/layers/base/transitions/go/when/0");
  EXPECT_EQ(d["kind"], "eval.domain-error");
  EXPECT_EQ(d["tick"], 1);
  EXPECT_FALSE(d.contains("suggestion"));
  EXPECT_TRUE(r["stateChanges"].empty());
  h.setBinding("count", 9);
  // count 9 gives sqrt 3 > 1, so go fires on the next tick with no trigger needed, since the
  // expression replaced the tap condition.
  EXPECT_EQ(frame(h, 2)["stateChanges"].size(), 1u);
}

TEST(HandleStateMachine, ActionsThatCannotRunAreDroppedWithANotice) {
  OJson m = sceneManifest();
  auto& burst = m["scene"]["stateMachines"][0]["layers"][0]["states"][1];
  // Both actions target count, a number binding: fireTrigger needs a trigger binding and
  // viewModelChange writes a bool, so each is dropped when burst is entered.
  burst["onEnter"] = OJson::array({{{"kind", "fireTrigger"}, {"binding_id", "count"}},
                                   {{"kind", "viewModelChange"},
                                    {"binding_id", "count"},
                                    {"value", {{"kind", "bool"}, {"value", true}}}}});
  NoticeCapture capture;
  RuntimeHandle h(archiveOf(m));
  frame(h, 0);
  h.trigger("tap");
  frame(h, 1);
  const auto has = [&](const std::string& prefix) {
    return std::any_of(capture.lines.begin(), capture.lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  // Notice lines are matched by prefix; for the second action the reason after the colon is left
  // open.
  EXPECT_TRUE(has("state 'burst' of layer 'base': action dropped — fireTrigger names number binding 'count', not a "
                  "trigger"));
  EXPECT_TRUE(has("state 'burst' of layer 'base': action dropped — viewModelChange: "));
  // Dropped actions leave count at its declared 0.
  EXPECT_EQ(h.getInputs()["count"], 0);
}

}  // namespace
