// The bindings graph: compiling (kinds, problems, order, phases), running
// each node kind, wire checks and the move of older routes into the graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "orbel/core/bindings_graph.h"
#include "orbel/core/catalogue.h"

namespace orbel::core {
namespace {

using J = GraphJson;

// Builds a manifest with one point light "key" of intensity 5 and one node "n1". The tests lean on
// these: "/lights/key" is the property target everywhere, and its intensity of 5 is the base that
// a property read returns. The given bindings become the scene's inputs and the given nodes the
// graph.
J scene(J bindings, J nodes) {
  return J{{"bindings", std::move(bindings)},
           {"lights", J::array({{{"id", "key"}, {"lightType", "point"}, {"intensity", 5}, {"color", {1, 1, 1}}}})},
           {"nodes", J::array({{{"uid", "n1"}, {"translation", {0, 0, 0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}}})},
           {"bindingsGraph", {{"nodes", std::move(nodes)}}}};
}

// Builds a binding record whose default value record repeats the kind. The Rig constructor reads
// that "default" to seed the input's starting value.
J input(const std::string& id, const std::string& kind, J value) {
  return J{{"id", id}, {"kind", kind}, {"default", {{"kind", kind}, {"value", value}}}};
}

// Builds the source end of a wire: the node and its output port. It is placed in a node's "links"
// map under the destination pin's name.
J link(const std::string& node, const std::string& port) { return J{{"node", node}, {"port", port}}; }

// A host with settable inputs and sounds that records what the graph writes.
class Rig : public GraphHost {
 public:
  // manifest_ is declared before catalogue_, so it is already built when the catalogue reads it.
  // scene_ and graph are only assigned in the body, once both exist, because compiling needs the
  // scene view.
  explicit Rig(J manifest) : manifest_(std::move(manifest)), catalogue_(PropertyCatalogue::build(manifest_)) {
    scene_ = graphSceneOf(manifest_, catalogue_);
    graph = BindingsGraph::compile(manifest_, scene_);
    // Pairs scene input i with bindings record i by position, so the two lists must be in the same
    // order. Trigger inputs also get an entry here, but input() never reads it.
    for (std::size_t i = 0; i < scene_.inputs.size(); ++i)
      values[scene_.inputs[i].id] = GraphValue::fromValueRecord(manifest_["bindings"][i]["default"]);
  }
  // One tick: phase A, then phase B.
  void tick() {
    // Writes are cleared each tick, so wrote() shows only this tick's output. A property the graph
    // skipped this tick reads null rather than an old value.
    writes.clear();
    graph.runPhaseA(*this);
    graph.runPhaseB(*this);
    // Cleared after both phases, so a trigger fires for exactly one tick. The tests set firing
    // again before each tick that should fire.
    firing.clear();
  }
  // Returns null JSON for a pointer not written this tick, which lets tests check that nothing was
  // written.
  J wrote(const std::string& pointer) const {
    auto it = writes.find(pointer);
    return it == writes.end() ? J() : it->second.toJson();
  }
  std::vector<std::string> problemMessages() const {
    std::vector<std::string> out;
    for (const auto& p : graph.problems()) out.push_back(p.message);
    return out;
  }

  // A trigger is rebuilt on every read from the firing set, with c[0] set to 1 while firing and 0
  // otherwise. Every other kind reads the seeded or computed value; values.at throws for an id
  // never seeded.
  GraphValue input(std::size_t i) const override {
    const std::string& id = scene_.inputs[i].id;
    if (scene_.inputs[i].kind == GraphKind::Trigger) {
      GraphValue t;
      t.kind = GraphKind::Trigger;
      t.has = true;
      t.c[0] = firing.count(id) ? 1 : 0;
      return t;
    }
    return values.at(id);
  }
  bool fired(std::size_t i) const override { return firing.count(scene_.inputs[i].id) > 0; }
  // The graph gives an index into its own list of audio variable names. A name missing from sounds
  // reads 0, not an error.
  double audio(std::size_t v) const override {
    auto it = sounds.find(graph.audioVariables()[v]);
    return it == sounds.end() ? 0.0 : it->second;
  }
  // A property pin reads the catalogue's base value, never what the graph wrote. This is why a
  // property read wired back into its own row is no loop. A pointer with no base gives an empty
  // GraphValue.
  GraphValue property(std::size_t p) const override {
    auto base = catalogue_.baseOf(graph.properties()[p]);
    return base ? GraphValue::fromJson(*base) : GraphValue{};
  }
  // Only values that carry a result are stored. A computed input that yields nothing keeps its
  // previous value.
  void writeComputed(std::size_t i, const GraphValue& v) override {
    if (v.has) values[scene_.inputs[i].id] = v;
  }
  void writeProperty(std::size_t p, const GraphValue& v) override { writes[graph.properties()[p]] = v; }
  void notice(const std::string& text) override { notices.push_back(text); }
  // The two leading strings are dropped; only the message lands in notices, beside plain notices.
  void diagnostic(const std::string&, const std::string&, const std::string& message) override {
    notices.push_back(message);
  }

  BindingsGraph graph;
  std::map<std::string, GraphValue> values;
  std::set<std::string> firing;
  std::map<std::string, double> sounds;
  std::map<std::string, GraphValue> writes;
  std::vector<std::string> notices;

 private:
  J manifest_;
  PropertyCatalogue catalogue_;
  GraphScene scene_;
};

// Range with default input span: 0.5 × 1000 = 500, then 0.25 × 1000 = 250.
TEST(BindingsGraphRun, AnInputDrivesALightsIntensityThroughARange) {
  Rig rig(scene(J::array({input("level", "number", 0.5)}),
                {{"level", {{"type", "input"}, {"input", "level"}}},
                 {"map", {{"type", "range"}, {"inputs", {{"outMin", 0}, {"outMax", 1000}}}, {"links", {{"value", link("level", "value")}}}}},
                 {"lamp", {{"type", "property"}, {"target", "/lights/key"}, {"ports", {"intensity"}},
                           {"links", {{"intensity", link("map", "out")}}}}}}));
  // messages[0] is only evaluated when the assertion fails, that is when problems is not empty.
  ASSERT_TRUE(rig.graph.problems().empty()) << rig.problemMessages()[0];
  rig.tick();
  EXPECT_EQ(rig.wrote("/lights/key/intensity"), 500.0);
  rig.values["level"] = GraphValue::number(0.25);
  rig.tick();
  EXPECT_EQ(rig.wrote("/lights/key/intensity"), 250.0);
}

// x = 2 → times 3 = 6 → clamp 0..10 keeps 6. Then x = 7 → 21 → clamped to 10. The records are
// listed back to front, so any record-order execution would fail here.
TEST(BindingsGraphRun, AChainOfNodesRunsInDependencyOrderWhateverTheRecordOrder) {
  // Written back to front: the property first, the input last.
  Rig rig(scene(J::array({input("x", "number", 2)}),
                {{"lamp", {{"type", "property"}, {"target", "/lights/key"}, {"ports", {"range"}},
                           {"links", {{"range", link("clamp", "out")}}}}},
                 {"clamp", {{"type", "clamp"}, {"inputs", {{"min", 0}, {"max", 10}}}, {"links", {{"value", link("times", "out")}}}}},
                 {"times", {{"type", "math"}, {"inputs", {{"op", "mul"}, {"b", 3}}}, {"links", {{"a", link("x", "value")}}}}},
                 {"x", {{"type", "input"}, {"input", "x"}}}}));
  rig.tick();
  EXPECT_EQ(rig.wrote("/lights/key/range"), 6.0);
  rig.values["x"] = GraphValue::number(7);
  rig.tick();
  EXPECT_EQ(rig.wrote("/lights/key/range"), 10.0);
}

// The stopper's cycle starts and ends on the same node, and its message spells the same path.
TEST(BindingsGraphCompile, ALoopOfTwoFormulasStopsTheLoadWithTheLoopNamed) {
  Rig rig(scene(J::array(), {{"a", {{"type", "formula"}, {"inputs", {{"expression", "x + 1"}}}, {"links", {{"x", link("b", "out")}}}}},
                             {"b", {{"type", "formula"}, {"inputs", {{"expression", "y * 2"}}}, {"links", {{"y", link("a", "out")}}}}}}));
  const GraphProblem* stop = rig.graph.loadStopper();
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->message, "This loop cannot run: a → b → a. A value cannot depend on itself.");
  EXPECT_EQ(stop->cycle, (std::vector<std::string>{"a", "b", "a"}));
}

// lamp.intensity is read as the base 5, doubled to 10 and written back. Each tick reads the base
// again, so the value stays 10 and does not grow.
TEST(BindingsGraphCompile, APropertyReadWiredBackIntoTheSameRowIsNoLoop) {
  Rig rig(scene(J::array(), {{"lamp", {{"type", "property"}, {"target", "/lights/key"}, {"ports", {"intensity"}},
                                        {"links", {{"intensity", link("double", "out")}}}}},
                             {"double", {{"type", "math"}, {"inputs", {{"op", "mul"}, {"b", 2}}}, {"links", {{"a", link("lamp", "intensity")}}}}}}));
  EXPECT_EQ(rig.graph.loadStopper(), nullptr);
  rig.tick();
  EXPECT_EQ(rig.wrote("/lights/key/intensity"), 10.0);
}

// A message matches when a problem text starts with it (rfind at 0). Some texts are checked only
// up to a point, such as the parse error's detail. stops states whether the problem must also be
// the load stopper.
TEST(BindingsGraphCompile, ProblemsThatStopTheLoadAndThoseThatDoNot) {
  struct Case {
    const char* name;
    J nodes;
    std::string message;
    bool stops;
  };
  // Shared inputs: "speed" is the near miss that the did-you-mean suggests, "photo" is an image
  // input, and "mode" becomes a computed input in one case.
  const J in = J::array({input("speed", "number", 1), input("photo", "image", nullptr), input("mode", "number", 0)});
  const std::vector<Case> cases = {
      {"two wires into one property",
       {{"v", {{"type", "value"}, {"inputs", {{"value", 1}}}}},
        {"p1", {{"type", "property"}, {"target", "/lights/key"}, {"links", {{"intensity", link("v", "out")}}}}},
        {"p2", {{"type", "property"}, {"target", "/lights/key"}, {"links", {{"intensity", link("v", "out")}}}}}},
       "'intensity' already gets a wire from p1. One property takes one wire.", true},
      {"a computed input fed from a property",
       {{"lamp", {{"type", "property"}, {"target", "/lights/key"}, {"ports", {"intensity"}}}},
        {"mode", {{"type", "input"}, {"input", "mode"}, {"links", {{"value", link("lamp", "intensity")}}}}}},
       "The state machine reads this input before the frame's properties are known. Feed it from inputs and sounds only.",
       true},
      {"an input node naming a missing input",
       {{"i", {{"type", "input"}, {"input", "sped"}}}}, "names 'sped', which is no input of this scene (did you mean 'speed'?)",
       false},
      {"a wire into an image input",
       {{"v", {{"type", "value"}}}, {"i", {{"type", "input"}, {"input", "photo"}, {"links", {{"value", link("v", "out")}}}}}},
       "An image input comes from the app — the graph does not compute it.", false},
      {"a formula that does not parse",
       {{"f", {{"type", "formula"}, {"inputs", {{"expression", "1 +"}}}}}}, "the formula does not parse: ", false},
      {"a spring without mass",
       {{"s", {{"type", "smooth"}, {"inputs", {{"mode", "spring"}, {"mass", 0}}}}}}, "A spring's mass must be above 0.", false},
      {"an unknown smooth mode",
       {{"s", {{"type", "smooth"}, {"inputs", {{"mode", "wobble"}}}}}},
       "Unknown Smooth mode “wobble” — it jumps; use tween, spring or stepped.", false},
      {"a property node whose object is gone",
       {{"p", {{"type", "property"}, {"target", "/lights/gone"}, {"ports", {"intensity"}}}}},
       "“/lights/gone” is gone from the scene: its wires write nothing and its pins read no value.", false},
      {"a row the object lacks",
       {{"p", {{"type", "property"}, {"target", "/lights/key"}, {"ports", {"wattage"}}}}},
       "'wattage' is not a property of this scene — written unchecked", false},
      {"a link from a missing node",
       {{"c", {{"type", "clamp"}, {"links", {{"value", link("ghost", "out")}}}}}},
       "is wired from 'ghost.out', which does not exist. The wire is skipped.", false},
      {"a formula name nothing feeds",
       {{"f", {{"type", "formula"}, {"inputs", {{"expression", "bindings.speed * 2"}}}}}},
       "Unknown name “bindings.speed” — no pin is wired to it, so it gives no value. Wire the input “speed” into it.", false},
      {"a wire that needs a converter",
       {{"v", {{"type", "value"}, {"inputs", {{"kind", "vec3"}, {"value", {1, 2, 3}}}}}},
        {"c", {{"type", "clamp"}, {"links", {{"value", link("v", "out")}}}}}},
       "This wire needs a length node. Length turns a vector into how long it is.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(scene(in, c.nodes));
    // Guards messages[0] below, which is printed when no message matches.
    ASSERT_FALSE(rig.graph.problems().empty());
    const auto messages = rig.problemMessages();
    const bool found = std::any_of(messages.begin(), messages.end(),
                                   [&](const std::string& m) { return m.rfind(c.message, 0) == 0; });
    EXPECT_TRUE(found) << messages[0];
    // Only the double property wire and the property-fed computed input are expected to stop the
    // load; every other problem lets it go on.
    EXPECT_EQ(rig.graph.loadStopper() != nullptr, c.stops);
  }
}

// One node fed constants, read after a tick.
J runNode(const J& node, const std::string& port = "out", int ticks = 1) {
  // A lone node "n" with no links, so each pin comes from its "inputs" constants. The result is
  // read from the graph's value table at the given port after the given number of ticks.
  Rig rig(scene(J::array(), {{"n", node}}));
  for (int i = 0; i < ticks; ++i) rig.tick();
  return rig.graph.values()["n"][port];
}

TEST(BindingsGraphNodes, EdgeCasesOfEachKind) {
  // When inMin equals inMax the input span is empty and the result is outMin (3). Without
  // clamping, 2 maps past outMax: 2 × 10 = 20, which fits defaults of inMin 0, inMax 1 and outMin
  // 0.
  EXPECT_EQ(runNode({{"type", "range"}, {"inputs", {{"value", 5}, {"inMin", 1}, {"inMax", 1}, {"outMin", 3}}}}), 3.0);
  EXPECT_EQ(runNode({{"type", "range"}, {"inputs", {{"value", 2}, {"outMax", 10}, {"clamp", false}}}}), 20.0);
  // These numbers fit a default of four steps: 0.6 × 4 = 2.4 gives index 2 and fraction 0.4. 1.0
  // stays in the last step (index 3, fraction 1) instead of opening a fifth, -1 clamps to fraction
  // 0, and a count of 0 gives index 0.
  EXPECT_EQ(runNode({{"type", "steps"}, {"inputs", {{"value", 0.6}}}}, "index"), 2.0);
  EXPECT_NEAR(runNode({{"type", "steps"}, {"inputs", {{"value", 0.6}}}}, "fraction").get<double>(), 0.4, 1e-12);
  EXPECT_EQ(runNode({{"type", "steps"}, {"inputs", {{"value", 1.0}}}}, "index"), 3.0);
  EXPECT_EQ(runNode({{"type", "steps"}, {"inputs", {{"value", 1.0}}}}, "fraction"), 1.0);
  EXPECT_EQ(runNode({{"type", "steps"}, {"inputs", {{"value", -1.0}}}}, "fraction"), 0.0);
  EXPECT_EQ(runNode({{"type", "steps"}, {"inputs", {{"value", 0.7}, {"count", 0}}}}, "index"), 0.0);
  // With min above max, min wins (1). Division is per component, and dividing by a zero component
  // gives 0.
  EXPECT_EQ(runNode({{"type", "clamp"}, {"inputs", {{"value", 5}, {"min", 1}, {"max", 0}}}}), 1.0);
  EXPECT_EQ(runNode({{"type", "math"}, {"inputs", {{"op", "div"}, {"a", {1, 2, 3}}, {"b", {1, 0, 3}}}}}),
            J::array({1.0, 0.0, 1.0}));
  EXPECT_EQ(runNode({{"type", "math"}, {"inputs", {{"op", "add"}, {"a", 1}, {"b", 2}}}}), 3.0);
  // "{a}" is replaced by the pin value, and group "space" puts a space between thousands. A
  // doubled brace writes a literal brace, and true prints "on".
  EXPECT_EQ(runNode({{"type", "text_format"}, {"inputs", {{"template", "{a} points"}, {"a", 12}}}}), "12 points");
  EXPECT_EQ(runNode({{"type", "text_format"}, {"inputs", {{"template", "{a} points"}, {"a", 5000}, {"group", "space"}}}}),
            "5 000 points");
  EXPECT_EQ(runNode({{"type", "text_format"}, {"inputs", {{"template", "{{{a}}}"}, {"a", true}}}}), "{on}");
  EXPECT_EQ(runNode({{"type", "luminance"}, {"inputs", {{"value", {1, 1, 1}}}}}), 1.0);
  // parse_number accepts a decimal comma; text that is no number gives null. The time node reads 0
  // on its first tick and adds 1/60 per tick, so three ticks give 2/60.
  EXPECT_EQ(runNode({{"type", "threshold"}, {"inputs", {{"value", 0.5}}}}), true);
  EXPECT_EQ(runNode({{"type", "parse_number"}, {"inputs", {{"value", "3,5"}}}}), 3.5);
  EXPECT_TRUE(runNode({{"type", "parse_number"}, {"inputs", {{"value", "three"}}}}).is_null());
  EXPECT_EQ(runNode({{"type", "time"}}, "seconds", 3), 2.0 / 60.0);
  EXPECT_EQ(runNode({{"type", "formula"}, {"inputs", {{"expression", "2 * pi"}}}}), 2 * 3.141592653589793);
  // A comparison gives no value at out, so the port reads null.
  EXPECT_TRUE(runNode({{"type", "formula"}, {"inputs", {{"expression", "1 > 0"}}}}).is_null());
}

// Angles in, rotation out, then back: the same 10, 20, 30 within 1e-9.
TEST(BindingsGraphNodes, AnglesToRotationAndBackAgree) {
  Rig rig(scene(J::array(), {{"q", {{"type", "angles_to_rotation"}, {"inputs", {{"x", 10}, {"y", 20}, {"z", 30}}}}},
                             {"a", {{"type", "rotation_to_angles"}, {"links", {{"rotation", link("q", "out")}}}}}}));
  rig.tick();
  const J v = rig.graph.values()["a"];
  EXPECT_NEAR(v["x"].get<double>(), 10, 1e-9);
  EXPECT_NEAR(v["y"].get<double>(), 20, 1e-9);
  EXPECT_NEAR(v["z"].get<double>(), 30, 1e-9);
}

// At 1/60 s per tick, 0.3 s is 18 ticks. After 9 the output is at 0.5, and after 18 it lands
// exactly on 1.
TEST(BindingsGraphNodes, ATweenOfPointThreeSecondsIsHalfWayAfterNineTicks) {
  Rig rig(scene(J::array({input("t", "number", 0)}),
                {{"t", {{"type", "input"}, {"input", "t"}}},
                 {"s", {{"type", "smooth"}, {"inputs", {{"duration", 0.3}}}, {"links", {{"value", link("t", "value")}}}}}}));
  rig.tick();  // starts at its input: no glide from 0
  EXPECT_EQ(rig.graph.values()["s"]["out"], 0.0);
  rig.values["t"] = GraphValue::number(1);
  for (int i = 0; i < 9; ++i) rig.tick();
  EXPECT_NEAR(rig.graph.values()["s"]["out"].get<double>(), 0.5, 1e-9);
  for (int i = 0; i < 9; ++i) rig.tick();
  EXPECT_EQ(rig.graph.values()["s"]["out"], 1.0);
}

// "up" drives both a counter and a toggle, so the two see the same trigger on the same tick.
TEST(BindingsGraphNodes, ACounterWhoseCountAndResetFireTogetherReadsZero) {
  Rig rig(scene(J::array({input("up", "trigger", nullptr), input("zero", "trigger", nullptr)}),
                {{"up", {{"type", "input"}, {"input", "up"}}},
                 {"zero", {{"type", "input"}, {"input", "zero"}}},
                 {"c", {{"type", "counter"}, {"links", {{"count", link("up", "value")}, {"reset", link("zero", "value")}}}}},
                 {"t", {{"type", "toggle"}, {"links", {{"flip", link("up", "value")}}}}}}));
  rig.firing = {"up"};
  rig.tick();
  rig.firing = {"up"};
  rig.tick();
  // Two fires: the count is 2 and the toggle has flipped twice, back to false.
  EXPECT_EQ(rig.graph.values()["c"]["out"], 2.0);
  EXPECT_EQ(rig.graph.values()["t"]["out"], false);
  rig.firing = {"up", "zero"};
  rig.tick();
  // When count and reset fire together, reset wins and the count reads 0, not 1.
  EXPECT_EQ(rig.graph.values()["c"]["out"], 0.0);
  // reset() clears node state. The tick after it has no firing, so the toggle reads its starting
  // false.
  rig.graph.reset();
  rig.tick();
  EXPECT_EQ(rig.graph.values()["t"]["out"], false);
}

// The formula names bindings.speed, but no pin is wired to it. Its out has no value, so the lamp's
// intensity is never written.
TEST(BindingsGraphNodes, AFormulaReadingAnUnwiredInputWritesNothing) {
  Rig rig(scene(J::array({input("speed", "number", 2)}),
                {{"f", {{"type", "formula"}, {"inputs", {{"expression", "bindings.speed * 2"}}}}},
                 {"lamp", {{"type", "property"}, {"target", "/lights/key"}, {"links", {{"intensity", link("f", "out")}}}}}}));
  rig.tick();
  EXPECT_TRUE(rig.wrote("/lights/key/intensity").is_null());
}

// Phase A computes boost from speed 2 plus the kick 0.5, giving 2.5, and stores it through
// writeComputed. Phase B is never run here.
TEST(BindingsGraphPhases, AComputedInputIsWorkedOutFromInputsAndSoundsBeforeTheLayers) {
  J manifest = scene(J::array({input("speed", "number", 2), input("boost", "number", 0)}),
                     {{"speed", {{"type", "input"}, {"input", "speed"}}},
                      {"kick", {{"type", "sound_probe"}, {"inputs", {{"sound", "music"}, {"probe", "kick"}}}}},
                      {"f", {{"type", "formula"}, {"inputs", {{"expression", "bindings.speed + audio.music.kick"}}},
                             {"links", {{"bindings.speed", link("speed", "value")}, {"audio.music.kick", link("kick", "out")}}}}},
                      {"boost", {{"type", "input"}, {"input", "boost"}, {"links", {{"value", link("f", "out")}}}}}});
  Rig rig(manifest);
  ASSERT_TRUE(rig.graph.problems().empty()) << rig.problemMessages()[0];
  // boost is the second binding, so the computed input list holds index 1.
  EXPECT_EQ(rig.graph.computedInputs(), std::vector<std::size_t>{1});
  // The sound probe with sound "music" and probe "kick" reads the audio variable under this name.
  rig.sounds["audio.music.kick"] = 0.5;
  rig.graph.runPhaseA(rig);
  EXPECT_EQ(rig.values["boost"].toJson(), 2.5);
}

// The first argument is the source kind and the second the pin kind. Null means the wire is
// allowed; otherwise the result names a converter node or gives a reason.
TEST(BindingsGraphWires, KindProblemsNameTheConverterOrTheReason) {
  EXPECT_TRUE(graphKindProblem("number", "vec3").is_null());
  EXPECT_TRUE(graphKindProblem("trigger", "bool").is_null());
  EXPECT_EQ(graphKindProblem("vec3", "number")["converter"], "length");
  EXPECT_EQ(graphKindProblem("color", "number")["converter"], "luminance");
  EXPECT_EQ(graphKindProblem("number", "bool")["converter"], "threshold");
  EXPECT_EQ(graphKindProblem("string", "number")["converter"], "parse_number");
  EXPECT_EQ(graphKindProblem("vec3", "quat")["reason"], "This pin needs a rotation. Use Angles → Rotation.");
  EXPECT_EQ(graphKindProblem("trigger", "number")["reason"],
            "This pin needs a number. A trigger goes only into a trigger pin (Toggle, Counter).");
}

// Arguments: the manifest, then source node and port, then destination node and port.
TEST(BindingsGraphWires, LinkChecksRefuseLoopsSelfFeedsAndSecondWires) {
  const J m = scene(J::array({input("speed", "number", 1)}),
                    {{"a", {{"type", "math"}}},
                     {"b", {{"type", "math"}, {"links", {{"a", link("a", "out")}}}}},
                     {"speed", {{"type", "input"}, {"input", "speed"}}},
                     {"lamp", {{"type", "property"}, {"target", "/lights/key"}, {"links", {{"intensity", link("b", "out")}}}}}});
  // b.a already has a wire from a, yet wiring speed into it is no problem. Only a property pin
  // refuses a second wire.
  EXPECT_TRUE(graphLinkProblem(m, "speed", "value", "a", "b").is_null());
  // a already feeds b, so wiring b.out into a would close a loop.
  EXPECT_EQ(graphLinkProblem(m, "b", "out", "a", "a")["reason"],
            "This wire makes a loop: b → a. A value cannot depend on itself.");
  EXPECT_EQ(graphLinkProblem(m, "a", "out", "a", "b")["reason"], "A node does not feed itself.");
  EXPECT_EQ(graphLinkProblem(m, "a", "nope", "b", "b")["reason"], "'a' has no output 'nope'");
  EXPECT_EQ(graphLinkProblem(m, "a", "out", "b", "zz")["reason"], "'b' has no input 'zz'");
  EXPECT_EQ(graphLinkProblem(m, "a", "out", "lamp", "intensity")["reason"],
            "'intensity' already gets a wire from b. One property takes one wire.");
}

TEST(BindingsGraphMigration, RoutesAndComputedFormulasMoveIntoTheGraph) {
  J m = scene(J::array({input("level", "number", 0.5), input("double", "number", 0)}), J::object());
  // Removed so the migration starts from a scene without a graph.
  m.erase("bindingsGraph");
  m["bindings"][1]["computed"] = "bindings.level * 2";
  m["dataBindings"] = J::array({{{"id", "dim"}, {"source", {{"kind", "viewModel"}, {"bindingId", "level"}}},
                                 {"target", "/lights/key/intensity"}, {"transitionKind", "immediate"}},
                                {{"id", "slide"}, {"source", {{"kind", "expression"}, {"ast", "bindings.double + 1"}}},
                                 {"target", "/node/n1/translation.x"}, {"transitionKind", "tween"},
                                 {"transitionParams", {{"duration", 0.5}}}}});
  std::vector<std::string> notices;
  // A computed formula becomes a formula node feeding its input. A viewModel route becomes a wire
  // from that input's node, and an expression route with a tween becomes a smooth node feeding the
  // property.
  const J out = migrateBindingsGraph(m, &notices);
  const J& nodes = out["bindingsGraph"]["nodes"];
  EXPECT_EQ(nodes["computed_double"]["type"], "formula");
  EXPECT_EQ(nodes["input_double"]["links"]["value"]["node"], "computed_double");
  EXPECT_FALSE(out["bindings"][1].contains("computed"));
  EXPECT_EQ(nodes["property_key"]["links"]["intensity"]["node"], "input_level");
  EXPECT_EQ(nodes["smooth_slide"]["inputs"]["mode"], "tween");
  EXPECT_EQ(nodes["property_n1"]["links"]["translation/x"]["node"], "smooth_slide");
  EXPECT_EQ(out["dataBindings"], m["dataBindings"]);  // the list stays as written
  ASSERT_FALSE(notices.empty());
  // The dot axis form in a target is read as a slash axis, and a notice says so.
  EXPECT_EQ(notices[0], "data binding target '/node/n1/translation.x' uses the dot axis form — read as '/node/n1/translation/x'");

  // The migrated manifest runs: level 0.5 goes straight to intensity, and the computed double
  // gives 0.5 × 2 = 1.
  Rig rig(out);
  ASSERT_EQ(rig.graph.loadStopper(), nullptr);
  rig.tick();
  EXPECT_EQ(rig.wrote("/lights/key/intensity"), 0.5);
  EXPECT_EQ(rig.values["double"].toJson(), 1.0);
}

}  // namespace
}  // namespace orbel::core
