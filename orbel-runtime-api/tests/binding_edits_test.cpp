// Editing helpers for inputs: what reads an input, renaming an input and
// renaming a variant of an enum input across the places of a manifest.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/runtime_api/binding_edits.h"
#include "orbel/runtime_api/schema_ops.h"

namespace {

using namespace orbel::runtime_api;
using OJson = nlohmann::ordered_json;

// Value records as the manifest writes them, a kind with a value, used for defaults, comparisons
// and actions.
OJson numberValue(double v) { return OJson{{"kind", "number"}, {"value", v}}; }
OJson enumValue(const char* v) { return OJson{{"kind", "enum"}, {"value", v}}; }

// One place of each kind reads `speed`; `speedy` (whose name starts with
// `speed`) and quoted text that spells `bindings.speed` must never change with it.
OJson sceneManifest() {
  // The machine reads inputs in each kind of place: expression time sources, enter and exit
  // actions, comparisons, expression conditions, rule conditions and a layer's transition. The run
  // state's time source does not parse, and the transition's expression condition reads speedy
  // while bindings.speed appears there only inside quotes.
  OJson machine = {
      {"id", "main"},
      {"states",
       {{{"id", "idle"},
         {"timeSource", {{"kind", "expression"}, {"ast", "bindings.speed * 2 + max(bindings.speed, bindings.speedy)"}}},
         {"onEnter", {{{"kind", "viewModelChange"}, {"binding_id", "speed"}, {"value", numberValue(1)}}}}},
        {{"id", "run"},
         {"timeSource", {{"kind", "expression"}, {"ast", "bindings.speed + ("}}},
         {"onExit", {{{"kind", "fireTrigger"}, {"binding_id", "tap"}}}}}}},
      {"transitions",
       {{{"id", "t1"},
         {"from", "idle"},
         {"to", "run"},
         {"when",
          {{{"kind", "comparison"}, {"bindingId", "speed"}, {"op", "gt"}, {"value", numberValue(0.5)}},
           {{"kind", "expression"}, {"ast", "bindings.speedy > 1 && 'bindings.speed' == 'x'"}}}}},
        {{"id", "t2"},
         {"from", "run"},
         {"to", "idle"},
         {"when",
          {{{"kind", "fired"}, {"bindingId", "tap"}},
           {{"kind", "comparison"}, {"bindingId", "mode"}, {"op", "eq"}, {"value", enumValue("fast")}},
           {{"kind", "comparison"}, {"bindingId", "level"}, {"op", "eq"}, {"value", enumValue("fast")}}}},
         {"actions", {{{"kind", "viewModelChange"}, {"binding_id", "mode"}, {"value", enumValue("slow")}},
                      {{"kind", "viewModelChange"}, {"binding_id", "mode"}, {"value", enumValue("fast")}}}}}}},
      {"rules",
       {{{"id", "r1"},
         {"conditions",
          {{{"kind", {{"type", "range"}, {"bindingId", "speed"}, {"min", 0}, {"max", 1}}}, {"target", "run"}},
           {{"kind", {{"type", "comparison"}, {"bindingId", "mode"}, {"op", "eq"}, {"value", enumValue("fast")}}}},
           {{"kind", {{"type", "default"}}}}}}}}},
      {"layers",
       {{{"id", "upper"},
         {"transitions",
          {{{"id", "t3"},
            {"from", "a"},
            {"to", "b"},
            {"when",
             {{{"kind", "expression"},
               {"ast", "bindings.mode == 'fast' || 'fast' != bindings.mode || bindings.level == 'fast'"}}}}}}}}}}};
  // total, at index 5, reads speed and speedy in its computed expression. level shares the variant
  // fast with mode, so variant renames must stay with mode.
  OJson bindings = {
      {{"id", "speed"}, {"kind", "number"}, {"default", numberValue(0)}},
      {{"id", "speedy"}, {"kind", "number"}, {"default", numberValue(0)}},
      {{"id", "mode"},
       {"kind", "enum"},
       {"options", {"slow", "fast"}},
       {"default", enumValue("fast")},
       {"settings", {{"optionLabels", {{"slow", "Slow"}, {"fast", "Fast"}}}}}},
      {{"id", "level"}, {"kind", "enum"}, {"options", {"fast", "slow"}}, {"default", enumValue("fast")}},
      {{"id", "tap"}, {"kind", "trigger"}, {"default", {{"kind", "trigger"}}}},
      {{"id", "total"}, {"kind", "number"}, {"default", numberValue(0)}, {"computed", "bindings.speed + bindings.speedy"}},
  };
  // Graph nodes read inputs through an input field, through expression text and through input keys
  // spelled as input paths; f's link key names speedy.
  OJson graph = {
      {"nodes",
       {{"input_speed", {{"type", "input"}, {"input", "speed"}}},
        {"input_speedy", {{"type", "input"}, {"input", "speedy"}}},
        {"f",
         {{"type", "formula"},
          {"inputs", {{"expression", "bindings.speed + bindings.speedy"}, {"bindings.speed", 2}}},
          {"links", {{"bindings.speedy", {{"node", "input_speedy"}, {"port", "value"}}}}}}},
        {"g", {{"type", "formula"}, {"inputs", {{"expression", "bindings.speedy * 3"}}}}}}}};
  // l2 maps axes to inputs with x left null. l3's event_id only shares the name speed: it names an
  // event and must never be listed or renamed.
  OJson listeners = {
      {{"id", "l1"}, {"userAction", {{"kind", "drag"}}}, {"action", {{"kind", "dragValue"}, {"binding_id", "speed"}, {"axis", "x"}, {"per_view", 1}}}},
      {{"id", "l2"},
       {"userAction", {{"kind", "click"}}},
       {"action", {{"kind", "pointerWorld"}, {"bindings", {{"x", nullptr}, {"y", "speed"}}}}}},
      {{"id", "l3"}, {"userAction", {{"kind", "click"}}}, {"action", {{"kind", "reportEvent"}, {"event_id", "speed"}}}},
  };
  // Bindings, the graph and the listeners sit at the top level, beside the scene that holds the
  // machine.
  return OJson{{"manifestVersion", 7},
               {"scene", {{"stateMachines", {machine}}}},
               {"bindings", bindings},
               {"bindingsGraph", graph},
               {"listeners", listeners}};
}

// bindingReferences takes and returns JSON text; this round trip yields the array of paths.
OJson references(const OJson& manifest, const std::string& id) {
  return OJson::parse(bindingReferences(manifest.dump(), id));
}

// Returns the BoundaryError the call throws. If nothing is thrown, the failure is recorded and an
// error of kind none is returned, so the case's own checks fail as well.
BoundaryError refused(const std::function<void()>& call) {
  try {
    call();
  } catch (const BoundaryError& e) {
    return e;
  }
  ADD_FAILURE() << "expected a refusal";
  return BoundaryError("none", "none");
}

// Expected paths for speed. Arrays compare element by element, so the order is part of the result;
// the unparsable time source of states[1] is not among them.
const OJson kSpeedPlaces = {
    "scene.stateMachines[0].transitions[0].when[0]",
    "scene.stateMachines[0].states[0].timeSource",
    "scene.stateMachines[0].states[0].onEnter[0]",
    "scene.stateMachines[0].rules[0].conditions[0]",
    "listeners[0].action",
    "listeners[1].action",
    "bindings[5].computed",
    "bindingsGraph.nodes.input_speed",
    "bindingsGraph.nodes.f",
};

TEST(BindingReferences, ListEveryPlaceThatReadsTheInputAndNoOther) {
  // speedy adds the graph node g and the expression that only quotes bindings.speed; tap is found
  // in a fired condition and an onExit action.
  const OJson m = sceneManifest();
  EXPECT_EQ(references(m, "speed"), kSpeedPlaces);
  EXPECT_EQ(references(m, "speedy"), (OJson{"scene.stateMachines[0].transitions[0].when[1]",
                                            "scene.stateMachines[0].states[0].timeSource", "bindings[5].computed",
                                            "bindingsGraph.nodes.input_speedy", "bindingsGraph.nodes.f",
                                            "bindingsGraph.nodes.g"}));
  EXPECT_EQ(references(m, "mode"),
            (OJson{"scene.stateMachines[0].transitions[1].when[1]", "scene.stateMachines[0].transitions[1].actions[0]",
                   "scene.stateMachines[0].transitions[1].actions[1]", "scene.stateMachines[0].rules[0].conditions[1]",
                   "scene.stateMachines[0].layers[0].transitions[0].when[0]"}));
  EXPECT_EQ(references(m, "tap"), (OJson{"scene.stateMachines[0].transitions[1].when[0]",
                                         "scene.stateMachines[0].states[1].onExit[0]"}));
  // An input the scene does not declare is searched all the same.
  EXPECT_EQ(references(m, "ghost"), OJson::array());
  // A manifest with no sections gives an empty list rather than a refusal.
  EXPECT_EQ(references(OJson::object(), "speed"), OJson::array());
}

TEST(RenameBinding, RenamesEveryReadingPlaceAndOnlyWholeInputNames) {
  const OJson before = sceneManifest();
  // Every place in kSpeedPlaces takes the new name, while speedy, quoted text, the event id and
  // the graph's link key stay.
  const OJson m = OJson::parse(renameBinding(before.dump(), "speed", "pace"));
  const OJson& sm = m["scene"]["stateMachines"][0];
  EXPECT_EQ(m["bindings"][0]["id"], "pace");
  EXPECT_EQ(m["bindings"][1]["id"], "speedy");
  EXPECT_EQ(sm["states"][0]["timeSource"]["ast"], "bindings.pace * 2 + max(bindings.pace, bindings.speedy)");
  EXPECT_EQ(sm["states"][0]["onEnter"][0]["binding_id"], "pace");
  EXPECT_EQ(sm["transitions"][0]["when"][0]["bindingId"], "pace");
  // bindings.speed inside a quoted string is text, not a read, so it keeps its spelling.
  EXPECT_EQ(sm["transitions"][0]["when"][1]["ast"], "bindings.speedy > 1 && 'bindings.speed' == 'x'");
  EXPECT_EQ(sm["rules"][0]["conditions"][0]["kind"]["bindingId"], "pace");
  EXPECT_EQ(m["bindings"][5]["computed"], "bindings.pace + bindings.speedy");
  EXPECT_EQ(m["listeners"][0]["action"]["binding_id"], "pace");
  // Only the string entry of the axis map is renamed; the null entry stays null.
  EXPECT_EQ(m["listeners"][1]["action"]["bindings"], (OJson{{"x", nullptr}, {"y", "pace"}}));
  EXPECT_EQ(m["listeners"][2]["action"]["event_id"], "speed");  // an event, not the input
  EXPECT_EQ(m["bindingsGraph"]["nodes"]["input_speed"]["input"], "pace");
  // The input key spelled bindings.speed is renamed along with the expression that reads it.
  EXPECT_EQ(m["bindingsGraph"]["nodes"]["f"]["inputs"],
            (OJson{{"expression", "bindings.pace + bindings.speedy"}, {"bindings.pace", 2}}));
  // The links are keyed by speedy, so renaming speed leaves them as they were.
  EXPECT_EQ(m["bindingsGraph"]["nodes"]["f"]["links"], before["bindingsGraph"]["nodes"]["f"]["links"]);
  EXPECT_EQ(m["bindingsGraph"]["nodes"]["g"], before["bindingsGraph"]["nodes"]["g"]);
  // A text that does not parse cannot be told apart token by token: it stays.
  EXPECT_EQ(sm["states"][1]["timeSource"]["ast"], "bindings.speed + (");

  // The renamed input is read in exactly the places the old name was.
  EXPECT_EQ(references(m, "pace"), kSpeedPlaces);
  EXPECT_EQ(references(m, "speed"), OJson::array());
  // Renaming back restores the manifest.
  EXPECT_EQ(OJson::parse(renameBinding(m.dump(), "pace", "speed")), before);
  // The same name changes nothing.
  EXPECT_EQ(OJson::parse(renameBinding(before.dump(), "speed", "speed")), before);
}

// p is a prefix of pos, and pos is read by component. A rename must touch whole input names only
// and keep the .x and .y that follow.
TEST(RenameBinding, RenamesAComponentReadAndAnInputNamedLikeAPrefix) {
  OJson m = {{"bindings", {{{"id", "pos"}, {"kind", "vec3"}}, {{"id", "p"}, {"kind", "number"}}}},
             {"scene",
              {{"stateMachines",
                {{{"states", {{{"id", "s"}, {"timeSource", {{"kind", "expression"}, {"ast", "bindings.pos.x+bindings.p*bindings.pos.y"}}}}}}}}}}}};
  const OJson renamed = OJson::parse(renameBinding(m.dump(), "p", "q"));
  EXPECT_EQ(renamed["scene"]["stateMachines"][0]["states"][0]["timeSource"]["ast"],
            "bindings.pos.x+bindings.q*bindings.pos.y");
  const OJson renamed2 = OJson::parse(renameBinding(m.dump(), "pos", "where"));
  EXPECT_EQ(renamed2["scene"]["stateMachines"][0]["states"][0]["timeSource"]["ast"],
            "bindings.where.x+bindings.p*bindings.where.y");
}

// Each refusal is a BoundaryError of kind binding.edit with an exact message, except the parse
// failure, whose text after the fixed prefix comes from the JSON parser.
TEST(BindingEdits, RefusalsNameTheProblem) {
  const std::string m = sceneManifest().dump();
  struct Case {
    std::string what;
    std::function<void()> call;
    std::string message;
  };
  // The refused slugs include upper case, the empty string and punctuation; a number input has no
  // variants at all.
  const std::vector<Case> cases = {
      {"rename to no slug", [&] { renameBinding(m, "speed", "Pace"); }, "invalid slug: Pace"},
      {"rename to empty", [&] { renameBinding(m, "speed", ""); }, "invalid slug: "},
      {"rename a missing input", [&] { renameBinding(m, "ghost", "pace"); }, "no binding with slug ghost"},
      {"rename onto a taken name", [&] { renameBinding(m, "speed", "speedy"); },
       "slug speedy is already used by a binding entry"},
      {"variant of a missing input", [&] { renameEnumVariant(m, "ghost", "fast", "quick"); }, "no binding with slug ghost"},
      {"variant to no slug", [&] { renameEnumVariant(m, "mode", "fast", "Quick!"); }, "invalid slug: Quick!"},
      {"missing variant", [&] { renameEnumVariant(m, "mode", "medium", "quick"); }, "input mode has no variant medium"},
      {"variant of a number", [&] { renameEnumVariant(m, "speed", "fast", "quick"); }, "input speed has no variant fast"},
      {"taken variant", [&] { renameEnumVariant(m, "mode", "fast", "slow"); }, "input mode already has a variant slow"},
      {"no JSON", [&] { bindingReferences("{\"bindings\": [", "speed"); }, ""},
      {"no object", [&] { renameBinding("[]", "speed", "pace"); }, "the manifest is a JSON object, got array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BoundaryError e = refused(c.call);
    EXPECT_EQ(e.kind(), "binding.edit");
    if (c.message.empty()) {
      // rfind with position 0 can only match at the start, so this is a starts-with check.
      EXPECT_EQ(e.message().rfind("the manifest is no JSON text: ", 0), 0u) << e.message();
    } else {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(RenameEnumVariant, RenamesTheVariantWhereverItIsComparedWithThatInput) {
  const OJson before = sceneManifest();
  // Only mode's variant changes: its options, its default, its optionLabels key, the values
  // compared with or set on mode, and quoted text compared with bindings.mode on either side. The
  // label Fast is kept.
  const OJson m = OJson::parse(renameEnumVariant(before.dump(), "mode", "fast", "quick"));
  const OJson& sm = m["scene"]["stateMachines"][0];
  const OJson& mode = m["bindings"][2];
  EXPECT_EQ(mode["options"], (OJson{"slow", "quick"}));
  EXPECT_EQ(mode["default"], enumValue("quick"));
  EXPECT_EQ(mode["settings"]["optionLabels"], (OJson{{"slow", "Slow"}, {"quick", "Fast"}}));
  EXPECT_EQ(sm["transitions"][1]["when"][1]["value"], enumValue("quick"));
  // An action setting mode to the other variant keeps slow.
  EXPECT_EQ(sm["transitions"][1]["actions"][0]["value"], enumValue("slow"));
  EXPECT_EQ(sm["transitions"][1]["actions"][1]["value"], enumValue("quick"));
  EXPECT_EQ(sm["rules"][0]["conditions"][1]["kind"]["value"], enumValue("quick"));
  EXPECT_EQ(sm["layers"][0]["transitions"][0]["when"][0]["ast"],
            "bindings.mode == 'quick' || 'quick' != bindings.mode || bindings.level == 'fast'");
  // Another input with a variant of the same name keeps it.
  EXPECT_EQ(m["bindings"][3], before["bindings"][3]);
  // level's comparison with fast is left as it was.
  EXPECT_EQ(sm["transitions"][1]["when"][2], before["scene"]["stateMachines"][0]["transitions"][1]["when"][2]);

  // Renaming back restores the manifest, and renaming a variant to its own name changes nothing.
  EXPECT_EQ(OJson::parse(renameEnumVariant(m.dump(), "mode", "quick", "fast")), before);
  EXPECT_EQ(OJson::parse(renameEnumVariant(before.dump(), "mode", "fast", "fast")), before);
}

}  // namespace
