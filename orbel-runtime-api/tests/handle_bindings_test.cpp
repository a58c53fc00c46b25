// The bindings graph, the property catalogue and audio input through a
// running handle: the tick's two phases, load refusals, older files, live
// edits and the host's sound feed.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "handle_fixture.h"

namespace orbel::runtime_api {
namespace {

using namespace orbel::runtime_api::testing;

// Builds the reference a graph link uses: the source node's name and one of its output ports.
OJson link(const std::string& node, const std::string& port) { return OJson{{"node", node}, {"port", port}}; }

// Builds a manifest with one number binding, level, defaulting to 0.5, and a point light key of
// intensity 5. A null graphNodes leaves out the bindingsGraph section, so the scene loads without
// a graph.
OJson lightScene(OJson graphNodes, OJson bindings = OJson::array({binding("level", "number", 0.5)})) {
  OJson m = minimalManifest();
  m["bindings"] = std::move(bindings);
  m["lights"] = OJson::array({{{"id", "key"}, {"lightType", "point"}, {"intensity", 5.0}}});
  if (!graphNodes.is_null()) m["bindingsGraph"] = {{"nodes", std::move(graphNodes)}};
  return m;
}

// Wires the input level into a range node with output 0…1000, which feeds a property node that
// writes the light's intensity. Level 0.5 writes 500 and 0.25 writes 250, as the tests below
// expect.
OJson remapGraph() {
  return {{"level", {{"type", "input"}, {"input", "level"}}},
          {"map", {{"type", "range"}, {"inputs", {{"outMin", 0}, {"outMax", 1000}}}, {"links", {{"value", link("level", "value")}}}}},
          {"lamp", {{"type", "property"}, {"target", "/lights/key"}, {"ports", {"intensity"}},
                    {"links", {{"intensity", link("map", "out")}}}}}};
}

// Returns the value of the first mutation whose pointer matches, or null when the tick wrote
// nothing there. A missing write therefore fails the comparison instead of throwing.
OJson valueAt(const OJson& mutations, const std::string& pointer) {
  for (const OJson& m : mutations)
    if (m["pointer"] == pointer) return m["value"];
  return nullptr;
}

TEST(HandleBindings, AnInputDrivesALightThroughARemapInTheTick) {
  RuntimeHandle h(archiveOf(lightScene(remapGraph())));
  // The first tick, at 0 ns, already evaluates the graph from the binding's default of 0.5.
  EXPECT_EQ(valueAt(h.tick(0), "/lights/key/intensity"), 500.0);
  h.setBinding("level", 0.25);
  // A binding set between ticks takes effect on the next tick. 16'666'667 ns is the nominal time
  // of tick 1.
  EXPECT_EQ(valueAt(h.tick(16'666'667), "/lights/key/intensity"), 250.0);
  // After the tick, the property read and the range node's own output port agree with the
  // mutation.
  EXPECT_EQ(h.call("readProperty", OJson::array({"/lights/key/intensity"})), 250.0);
  EXPECT_EQ(h.call("graphValues", OJson::array())["map"]["out"], 250.0);
}

TEST(HandleBindings, ALoopRefusesTheLoadWithItsMessage) {
  const OJson loop = {{"a", {{"type", "formula"}, {"inputs", {{"expression", "x + 1"}}}, {"links", {{"x", link("b", "out")}}}}},
                      {"b", {{"type", "formula"}, {"inputs", {{"expression", "y"}}}, {"links", {{"y", link("a", "out")}}}}}};
  // Two formula nodes that feed each other form a cycle. raised captures the RuntimeError the
  // constructor throws, so no handle survives.
  const RuntimeError e = raised([&] { RuntimeHandle h(archiveOf(lightScene(loop))); });
  EXPECT_EQ(e.kind(), "load.graph");
  // The message starts at node a and walks the cycle back to it.
  EXPECT_EQ(e.message(), "bindings graph: a: This loop cannot run: a → b → a. A value cannot depend on itself.");
}

TEST(HandleBindings, AnOlderDataBindingsFilePlaysAsItsGraph) {
  OJson older = lightScene(nullptr);
  // The older dataBindings form writes one expression straight to a target pointer. level * 1000
  // gives the same numbers as the range 0…1000 in remapGraph.
  older["dataBindings"] = OJson::array({{{"id", "dim"},
                                         {"source", {{"kind", "expression"}, {"ast", "bindings.level * 1000"}}},
                                         {"target", "/lights/key/intensity"}}});
  RuntimeHandle migrated(archiveOf(older));
  RuntimeHandle graph(archiveOf(lightScene(remapGraph())));
  for (double level : {0.5, 0.1, 0.9}) {
    migrated.setBinding("level", level);
    graph.setBinding("level", level);
    // Each level also sets the tick time in nanoseconds. Both handles get the same time and
    // binding, so their intensity writes must match.
    const std::uint64_t ns = static_cast<std::uint64_t>(level * 1e9);
    EXPECT_EQ(valueAt(migrated.tick(ns), "/lights/key/intensity"), valueAt(graph.tick(ns), "/lights/key/intensity"));
  }
}

TEST(HandleBindings, AComputedInputIsReadOnlyAndTheStateMachineSeesItsValue) {
  // f multiplies level by 4 and feeds the input node twice, which is also declared as a binding
  // defaulting to 0.
  OJson m = lightScene(OJson{{"level", {{"type", "input"}, {"input", "level"}}},
                             {"f", {{"type", "formula"}, {"inputs", {{"expression", "bindings.level * 4"}}},
                                    {"links", {{"bindings.level", link("level", "value")}}}}},
                             {"twice", {{"type", "input"}, {"input", "twice"}, {"links", {{"value", link("f", "out")}}}}}},
                       OJson::array({binding("level", "number", 0.5), binding("twice", "number", 0)}));
  RuntimeHandle h(archiveOf(m));
  // An input node whose value port has a link is computed: the handle lists it and refuses host
  // writes to it with tick.binding.computed.
  EXPECT_EQ(h.call("graphComputedInputs", OJson::array()), OJson::array({"twice"}));
  EXPECT_EQ(raised([&] { h.setBinding("twice", 1); }).kind(), "tick.binding.computed");
  h.tick(0);
  // The tick writes the computed value back into the inputs: 0.5 * 4 = 2.
  EXPECT_EQ(h.getInputs()["twice"], 2.0);
}

TEST(HandleBindings, LiveEditsTakeNewValuesAndRefuseNewShapes) {
  RuntimeHandle h(archiveOf(lightScene(remapGraph())));
  h.tick(0);
  OJson graph = {{"nodes", remapGraph()}};
  // Changing a constant input keeps the wiring as it is, so the live edit is taken. outMax 100
  // maps level 0.5 to 50 on the next tick.
  graph["nodes"]["map"]["inputs"]["outMax"] = 100;
  const OJson ok = h.applyValueEdit(OJson{{"bindingsGraph", graph}}.dump());
  EXPECT_EQ(ok["ok"], true) << ok.dump();
  EXPECT_EQ(valueAt(h.tick(16'666'667), "/lights/key/intensity"), 50.0);

  OJson cut = graph;
  // Removing the lamp's links changes the wiring. A live edit refuses that as structural and names
  // the slice it came from.
  cut["nodes"]["lamp"].erase("links");
  const OJson refused = h.applyValueEdit(OJson{{"bindingsGraph", cut}}.dump());
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["refusal"], "structural");
  EXPECT_EQ(refused["slice"], "bindingsGraph");
  EXPECT_EQ(refused["message"], "a wire was drawn or cut");
}

TEST(HandleBindings, EvaluateGraphAtRestUsesShownKeysAndMovesNothing) {
  OJson nodes = remapGraph();
  // twice reads the lamp's intensity port, so its output follows whatever value that port holds.
  nodes["twice"] = {{"type", "math"}, {"inputs", {{"op", "mul"}, {"b", 2}}}, {"links", {{"a", link("lamp", "intensity")}}}};
  RuntimeHandle h(archiveOf(lightScene(nodes)));
  // The only argument is a list of [pointer, value] pairs that sets what the graph reads at those
  // keys. With intensity shown as 7, twice gives 14, while the graph's own write to the light is
  // still the range output of 500.
  const OJson at = h.call("evaluateGraph", OJson::array({OJson::array({OJson::array({"/lights/key/intensity", 7})})}));
  EXPECT_EQ(at["values"]["twice"]["out"], 14.0);
  EXPECT_EQ(at["writes"][0]["pointer"], "/lights/key/intensity");
  EXPECT_EQ(at["writes"][0]["value"], 500.0);
  // A shown key must point at a property value. An unknown light path raises an error that quotes
  // the pointer.
  const RuntimeError e = raised([&] { h.call("evaluateGraph", OJson::array({OJson::array({OJson::array({"/lights/nope", 1})})})); });
  EXPECT_EQ(e.message(), "the graph at rest left out the shown key on '/lights/nope': not a property value");
}

TEST(HandleBindings, TheCatalogueOfTheSceneAnswersOnTheHandle) {
  RuntimeHandle h(archiveOf(lightScene(nullptr)));
  const OJson entry = h.call("propertyAt", OJson::array({"/lights/key/intensity"}));
  // The catalogue answers even without a graph: the base is the manifest's value, and the unit of
  // intensity is cd.
  EXPECT_EQ(entry["base"], 5.0);
  EXPECT_EQ(entry["unit"], "cd");
  // propertyBases answers each pointer in order, with null for a path that no light has.
  EXPECT_EQ(h.call("propertyBases", OJson::array({OJson::array({"/lights/key/intensity", "/lights/none/intensity"})})),
            OJson::array({5.0, nullptr}));
  // Each of these names must appear in the static operationNames list.
  for (const char* op : {"propertyCatalogue", "graphValues", "evaluateGraph", "readProperty", "beginAudio", "appendAudio",
                         "endAudio", "resetAudio", "setAudioTime"})
    EXPECT_NE(std::find(RuntimeHandle::operationNames().begin(), RuntimeHandle::operationNames().end(), op),
              RuntimeHandle::operationNames().end())
        << op;
}

TEST(HandleBindings, AFedSineDrivesAProbeAndTheGraphThatReadsIt) {
  // The sound_probe node reads probe tone of the sound input music. The probe itself is declared
  // on a sound effector with a 500–2000 Hz band.
  OJson m = lightScene(OJson{{"kick", {{"type", "sound_probe"}, {"inputs", {{"sound", "music"}, {"probe", "tone"}}}}},
                             {"lamp", {{"type", "property"}, {"target", "/lights/key"}, {"links", {{"intensity", link("kick", "out")}}}}}});
  m["effectors"] = OJson::array({{{"id", "beat"},
                                  {"uuid", uuidFor(900)},
                                  {"params", {{"type", "sound"}, {"sound", {{"probes", OJson::array({{{"id", "tone"}, {"lowHz", 500}, {"highHz", 2000}}})}}}}}}});
  RuntimeHandle h(archiveOf(m));
  // The arguments are the input name, the sample rate, the channel count and the kind. 'track' is
  // accepted here, and 'file' is refused below.
  h.call("beginAudio", OJson::array({"music", 48000, 1, "track"}));
  OJson samples = OJson::array();
  // One second of a 1000 Hz sine at 48 kHz, which falls inside the probe's band.
  for (int i = 0; i < 48000; ++i) samples.push_back(std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
  h.call("appendAudio", OJson::array({"music", 0, samples}));
  h.call("endAudio", OJson::array({"music"}));
  // The arguments are the input name, a time of 0.5 and a third number. With 1.0 the probe reads
  // about 1, and with 0.0 the intensity written is exactly 0.
  h.call("setAudioTime", OJson::array({"music", 0.5, 1.0}));
  const OJson out = h.tick(0);
  EXPECT_NEAR(valueAt(out, "/lights/key/intensity").get<double>(), 1.0, 0.02);
  // The probe's value is also published under audio.<input>.<probe>.
  EXPECT_NEAR(h.call("audioValues", OJson::array())["audio.music.tone"].get<double>(), 1.0, 0.02);
  h.call("setAudioTime", OJson::array({"music", 0.5, 0.0}));
  EXPECT_EQ(valueAt(h.tick(16'666'667), "/lights/key/intensity"), 0.0);
  // Naming an input that was never begun raises audio.input, and beginning with an unknown kind
  // raises audio.kind.
  EXPECT_EQ(raised([&] { h.call("setAudioTime", OJson::array({"drums", 0, 1})); }).kind(), "audio.input");
  EXPECT_EQ(raised([&] { h.call("beginAudio", OJson::array({"music", 48000, 1, "file"})); }).kind(), "audio.kind");
}

TEST(HandleBindings, TheStatelessOperationsAnswerByNameOnAHandle) {
  RuntimeHandle h(archiveOf(lightScene(remapGraph())));
  // A name the handle has itself keeps the handle's meaning (the scene's catalogue).
  EXPECT_EQ(h.call("propertyAt", OJson::array({"/lights/key/intensity"}))["base"], 5.0);
  // Stateless operations also answer by name on a handle. graphKindProblem explains why one value
  // kind cannot feed a node of another kind, and it rejects an unknown kind name as an argument
  // error.
  EXPECT_EQ(h.call("graphKindProblem", OJson::array({"string", "vec3"}))["reason"],
            "A text does not go into this node: it works with a vector.");
  EXPECT_EQ(raised([&] { h.call("graphKindProblem", OJson::array({"string", "nope"})); }).kind(), "argument.invalid");

  const OJson lights = lightScene(nullptr)["lights"];
  // sceneCatalogueNew returns an id for a standalone catalogue built from the given sections. Each
  // later call passes that id back.
  const OJson id = h.call("sceneCatalogueNew", OJson::array({{{"lights", lights}}}));
  EXPECT_EQ(h.call("sceneCatalogueBases", OJson::array({id, OJson::array({"/lights/key/intensity"})})), OJson::array({5.0}));
  OJson brighter = lights[0];
  brighter["intensity"] = 9;
  // An update is a list of changes, each naming a section, an index and a replacement. The answer
  // 'rebuilt' comes with the new base of 9.
  EXPECT_EQ(h.call("sceneCatalogueUpdate", OJson::array({id, OJson::array({{{"section", "lights"}, {"at", 0}, {"value", brighter}}})})),
            "rebuilt");
  EXPECT_EQ(h.call("sceneCatalogueBases", OJson::array({id, OJson::array({"/lights/key/intensity"})})), OJson::array({9.0}));
  // An object in place of the list is refused with catalogue.refused.
  const RuntimeError refused = raised([&] { h.call("sceneCatalogueUpdate", OJson::array({id, OJson::object()})); });
  EXPECT_EQ(refused.kind(), "catalogue.refused");
  EXPECT_EQ(refused.message(), "SceneCatalogue.update: expected a list of changes");
  // Freeing returns true the first time and false for an id that is already freed.
  EXPECT_EQ(h.call("sceneCatalogueFree", OJson::array({id})), true);
  EXPECT_EQ(h.call("sceneCatalogueFree", OJson::array({id})), false);

  // After dispose, any call raises handle.disposed.
  h.dispose();
  EXPECT_EQ(raised([&] { h.call("catalogueSections", OJson::array()); }).kind(), "handle.disposed");
}

TEST(HandleBindings, StateMachineConditionsReadProbeVariables) {
  OJson m = lightScene(nullptr);
  m["effectors"] = OJson::array({{{"id", "beat"},
                                  {"uuid", uuidFor(900)},
                                  {"params", {{"type", "sound"}, {"sound", {{"probes", OJson::array({{{"id", "tone"}, {"lowHz", 500}, {"highHz", 2000}}})}}}}}}});
  // Builds a state record with no clip. Each uuid comes from its own number, so every entity
  // differs.
  auto state = [](const char* id, unsigned n) {
    return OJson{{"id", id}, {"uuid", uuidFor(n)}, {"clipRef", nullptr}, {"captureMeta", OJson::object()}};
  };
  // Wraps expression source as the single condition of a transition.
  auto when = [](const char* ast) { return OJson::array({{{"kind", "expression"}, {"ast", ast}}}); };
  // quiet goes to loud when the probe reads above 0.5, and loud goes back when it drops below 0.1.
  // Values between the two thresholds change nothing.
  const OJson layer = {
      {"id", "base"},
      {"states", {state("quiet", 910), state("loud", 911)}},
      {"transitions",
       {{{"id", "up"}, {"uuid", uuidFor(912)}, {"from", "quiet"}, {"to", "loud"}, {"when", when("audio.music.tone > 0.5")}},
        {{"id", "down"}, {"uuid", uuidFor(913)}, {"from", "loud"}, {"to", "quiet"}, {"when", when("audio.music.tone < 0.1")}}}},
      {"initialStateId", "quiet"}};
  // The state machines are placed under scene.stateMachines in the manifest.
  m["scene"]["stateMachines"] = OJson::array({{{"id", "main"}, {"layers", {layer}}}});
  RuntimeHandle h(archiveOf(m));
  h.tick(0);
  EXPECT_EQ(h.currentState(), "quiet");  // nothing fed: the probe hears silence

  h.call("beginAudio", OJson::array({"music", 48000, 1, "track"}));
  OJson samples = OJson::array();
  for (int i = 0; i < 48000; ++i) samples.push_back(std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
  h.call("appendAudio", OJson::array({"music", 0, samples}));
  // Unlike the earlier test, this one never calls endAudio, yet the appended samples still reach
  // the probe.
  h.call("setAudioTime", OJson::array({"music", 0.5, 1.0}));
  h.tick(16'666'667);
  EXPECT_EQ(h.currentState(), "loud");
  // Setting the third number to 0 drops the probe below 0.1, so the down transition fires on the
  // next tick.
  h.call("setAudioTime", OJson::array({"music", 0.5, 0.0}));
  h.tick(33'333'333);
  EXPECT_EQ(h.currentState(), "quiet");
}

}  // namespace
}  // namespace orbel::runtime_api
