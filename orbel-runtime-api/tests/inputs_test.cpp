// Scene inputs: compiling `bindings` with its load checks, every refusal of a
// write, batches, triggers and when writes become visible to a tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handle_fixture.h"
#include "orbel/runtime_api/inputs.h"
#include "orbel/schema/manifest.h"

namespace {

using namespace orbel::runtime_api;
using namespace orbel::runtime_api::testing;

// Compiles bindings the way a handle does: from the fully parsed manifest.
SceneInputs compiled(const OJson& bindings, std::vector<std::string>* notices = nullptr,
                     OJson graphNodes = OJson::object()) {
  // Starts from the fixture's manifest and replaces only its bindings, so each test's scenes
  // differ in their binding records alone.
  OJson m = minimalManifest();
  m["bindings"] = bindings;
  // An empty node object adds no bindingsGraph key, so with the default argument no input is fed
  // by the graph and none is computed.
  if (!graphNodes.empty()) m["bindingsGraph"] = OJson{{"nodes", graphNodes}};
  // The manifest is dumped and parsed again so that compile receives the same parsed form that
  // parseManifest gives a handle, not the raw JSON built here.
  const OJson parsed = orbel::schema::parseManifest(m.dump());
  std::vector<std::string> sink;
  // Load notices go to the caller's vector when one is passed; otherwise they land in a local
  // vector that is thrown away.
  return SceneInputs::compile(parsed, notices ? *notices : sink);
}

// One binding of every kind, plus variants: a full range, a lower bound only, an enum with no
// options, a capped string and a multiline one. The order matters because the listing test reads
// rows 6 (mode) and 12 (fed).
OJson everyKind() {
  return OJson::array({
      binding("progress", "number", 0, {{"min", 0}, {"max", 1}}),
      binding("above", "number", 5, {{"min", 2}}),
      binding("flag", "bool", false),
      binding("pos", "vec3", OJson::array({0, 0, 0})),
      binding("rot", "quat", OJson::array({0, 0, 0, 1})),
      binding("tint", "color", OJson{{"r", 1}, {"g", 1}, {"b", 1}}),
      binding("mode", "enum", "slow", {{"options", {"slow", "fast"}}}),
      binding("anyslug", "enum", "x"),
      binding("title", "string", "", {{"maxLength", 5}}),
      binding("notes", "string", "", {{"multiline", true}}),
      binding("tap", "trigger", nullptr),
      binding("photo", "image", nullptr),
      binding("fed", "number", 0),
  });
}

// An input node for "fed" whose value link comes from port out of node k. Passing this graph to
// compiled is what makes the listing report "fed" as computed.
OJson feedsFed() {
  return OJson{{"input_fed", {{"type", "input"}, {"input", "fed"}, {"links", {{"value", {{"node", "k"}, {"port", "out"}}}}}}},
               {"k", {{"type", "value"}}}};
}

// Every refused write must throw with its own kind and message and leave every value exactly as it
// was.
TEST(SceneInputs, WritesThatBreakARuleAreRefusedAndChangeNothing) {
  SceneInputs inputs = compiled(everyKind(), nullptr, feedsFed());
  // Snapshot taken once. Each case compares against it, which proves that no refusal left a
  // partial write behind.
  const OJson before = inputs.getInputs();
  struct Case {
    std::string name;
    OJson value;
    std::string code;
    std::string message;
  };
  const std::string mismatch = "tick.binding.type-mismatch";
  // The range check has no tolerance, so 1.0000001 against a max of 1 is refused. A min-only range
  // prints "(at least 2)". The 24-byte title counts as 6 characters, not 24 bytes, and a lone "\r"
  // counts as a line break too.
  const std::vector<Case> cases = {
      {"nope", 1, "tick.binding.unknown", "unknown binding: \"nope\""},
      {"fed", 1, "tick.binding.computed",
       "binding \"fed\" is computed — its expression sets it every tick; it cannot be written"},
      {"photo", 1, "tick.binding.image",
       "binding \"photo\" is an image input — the app sets it with set_image / image_loading / image_failed"},
      {"progress", "1", mismatch, "type mismatch for binding \"progress\": expected a number, got a string"},
      {"progress", nullptr, mismatch, "type mismatch for binding \"progress\": expected a number, got null"},
      {"progress", 1.0000001, "tick.binding.range", "1.0000001 is outside the range of binding \"progress\" (0 to 1)"},
      {"progress", -0.5, "tick.binding.range", "-0.5 is outside the range of binding \"progress\" (0 to 1)"},
      {"above", 1, "tick.binding.range", "1 is outside the range of binding \"above\" (at least 2)"},
      {"flag", 1, mismatch, "type mismatch for binding \"flag\": expected a boolean, got a number"},
      {"pos", {1, 2}, mismatch, "type mismatch for binding \"pos\": expected an array of 3 numbers, got an array of 2 numbers"},
      {"pos", {1, "a", 3}, mismatch,
       "type mismatch for binding \"pos\": expected an array of 3 numbers, got an array holding something other than "
       "finite numbers"},
      {"rot", {0, 0, 0}, mismatch,
       "type mismatch for binding \"rot\": expected an array of 4 numbers [x, y, z, w], got an array of 3 numbers"},
      {"tint", {1, 0}, mismatch,
       "type mismatch for binding \"tint\": expected an array of 3 or 4 numbers (RGB or RGBA), got an array of 2 numbers"},
      {"tint", OJson{{"r", 1}}, mismatch,
       "type mismatch for binding \"tint\": expected an array of 3 or 4 numbers (RGB or RGBA), got an object"},
      {"mode", "medium", "tick.binding.unknown-variant", "\"medium\" is not a variant of enum binding \"mode\" (slow, fast)"},
      {"mode", 3, mismatch, "type mismatch for binding \"mode\": expected a string naming one of its variants, got a number"},
      {"anyslug", "Not A Slug", "tick.binding.unknown-variant",
       "\"Not A Slug\" is not a variant of enum binding \"anyslug\" (any slug)"},
      {"title", "abcdef", "tick.binding.length", "the text for binding \"title\" is 6 characters long — it holds at most 5"},
      {"title", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
       "tick.binding.length", "the text for binding \"title\" is 6 characters long — it holds at most 5"},
      {"title", "a\r\nb", "tick.binding.newline", "binding \"title\" is a single line — the text has a line break"},
      {"title", "a\rb", "tick.binding.newline", "binding \"title\" is a single line — the text has a line break"},
      {"tap", true, mismatch,
       "type mismatch for binding \"tap\": expected no value (a trigger is fired, not written), got a boolean"},
  };
  // One SceneInputs serves every case. That is sound only because each refusal changes nothing,
  // which the last check in the loop confirms.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " = " + c.value.dump());
    // The lambda defers the call so that raised can catch what setBinding throws.
    const RuntimeError e = raised([&] { inputs.setBinding(c.name, c.value); });
    EXPECT_EQ(e.kind(), c.code);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(inputs.getInputs(), before);
  }
}

// Accepted values are normalised to their kind's record, are visible to getInputs at once, and
// reach live only when deliver runs.
TEST(SceneInputs, AcceptedWritesStoreTheValueOfTheInputsKind) {
  struct Case {
    std::string name;
    OJson value;
    // Numbers are stored as doubles, and a colour is stored as an object with r, g, b and an
    // optional a.
    OJson stored;    // the `Value` record the tick reads
    // The read-back form can differ from the stored one: a colour reads back as a flat array, not
    // an object.
    OJson readBack;  // what getInputs shows
  };
  // Twenty bytes making five characters. That is exactly maxLength 5, so the write is accepted,
  // while the six-character case above is refused.
  const std::string smile5 = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
  // Integer input widens to double (0 becomes 0.0), and a multiline string turns "\r\n" into "\n"
  // for both the stored and the read-back value.
  const std::vector<Case> cases = {
      {"progress", 1.0, {{"kind", "number"}, {"value", 1.0}}, 1.0},
      {"progress", 0, {{"kind", "number"}, {"value", 0.0}}, 0.0},
      {"flag", true, {{"kind", "bool"}, {"value", true}}, true},
      {"pos", {1, 2, 3}, {{"kind", "vec3"}, {"value", {1.0, 2.0, 3.0}}}, {1.0, 2.0, 3.0}},
      {"rot", {0, 0, 1, 0}, {{"kind", "quat"}, {"value", {0.0, 0.0, 1.0, 0.0}}}, {0.0, 0.0, 1.0, 0.0}},
      {"tint", {0.25, 0.5, 0.75}, {{"kind", "color"}, {"value", {{"r", 0.25}, {"g", 0.5}, {"b", 0.75}}}}, {0.25, 0.5, 0.75}},
      {"tint", {0.25, 0.5, 0.75, 0.5},
       {{"kind", "color"}, {"value", {{"r", 0.25}, {"g", 0.5}, {"b", 0.75}, {"a", 0.5}}}},
       {0.25, 0.5, 0.75, 0.5}},
      {"mode", "fast", {{"kind", "enum"}, {"value", "fast"}}, "fast"},
      {"anyslug", "whatever_2", {{"kind", "enum"}, {"value", "whatever_2"}}, "whatever_2"},
      {"title", smile5, {{"kind", "string"}, {"value", smile5}}, smile5},
      {"notes", "a\r\nb", {{"kind", "string"}, {"value", "a\nb"}}, "a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " = " + c.value.dump());
    // A fresh SceneInputs per case, so defaultValue really is the declared default and not a value
    // left by an earlier case.
    SceneInputs inputs = compiled(everyKind());
    // The dereference assumes indexOf finds the name, which holds because every case names a
    // binding in everyKind.
    const std::size_t i = *inputs.indexOf(c.name);
    const OJson defaultValue = inputs.live(i);
    inputs.setBinding(c.name, c.value);
    EXPECT_EQ(inputs.getInputs()[c.name], c.readBack);
    // The pending write is already shown by getInputs, but live keeps the old value until deliver.
    EXPECT_EQ(inputs.live(i), defaultValue);  // not before the next tick
    inputs.deliver();
    EXPECT_EQ(inputs.live(i), c.stored);
  }
}

// Single writes and batches queue together and are applied in the order they were called, with the
// last write to a name winning.
TEST(SceneInputs, WritesBetweenTicksLandInCallOrderAtTheNextTick) {
  SceneInputs inputs = compiled(everyKind());
  const std::size_t progress = *inputs.indexOf("progress");
  inputs.setBinding("progress", 0.25);
  // An empty options object makes a lenient batch.
  inputs.setInputs(OJson{{"progress", 0.5}, {"flag", true}}, OJson::object());
  inputs.setBinding("progress", 0.75);
  // None of the three writes has reached live yet, so it still holds the default 0.
  EXPECT_EQ(inputs.live(progress)["value"], 0.0);
  inputs.deliver();
  // The queue holds 0.25, then 0.5 from the batch, then 0.75, and is applied in that order, so
  // 0.75 is the result.
  EXPECT_EQ(inputs.live(progress)["value"], 0.75);
  EXPECT_EQ(inputs.live(*inputs.indexOf("flag"))["value"], true);
  // The reset changes live and getInputs at once, with no deliver needed. It also discards
  // whatever is queued.
  inputs.resetToDefaults();
  EXPECT_EQ(inputs.live(progress)["value"], 0.0);
  EXPECT_EQ(inputs.getInputs()["progress"], 0.0);
}

TEST(SceneInputs, ListsAndReadsEveryInputInBindingsOrder) {
  SceneInputs inputs = compiled(everyKind(), nullptr, feedsFed());
  const OJson rows = inputs.listBindings();
  // One row per declared binding, 13 in all, including the computed and image inputs.
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[6], (OJson{{"name", "mode"}, {"kind", "enum"}, {"options", {"slow", "fast"}}, {"computed", false}}));
  // A non-enum lists an empty options array. Only the graph-fed "fed" reports computed true.
  EXPECT_EQ(rows[12], (OJson{{"name", "fed"}, {"kind", "number"}, {"options", OJson::array()}, {"computed", true}}));
  const OJson values = inputs.getInputs();
  std::vector<std::string> names;
  // Collecting the keys in iteration order shows that getInputs keeps declaration order, not
  // alphabetical order.
  for (auto it = values.begin(); it != values.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"progress", "above", "flag", "pos", "rot", "tint", "mode", "anyslug",
                                             "title", "notes", "tap", "photo", "fed"}));
  // The colour default was declared as an r, g, b object but reads back as a three-number array,
  // with no alpha.
  EXPECT_EQ(values["tint"], OJson::array({1.0, 1.0, 1.0}));
  EXPECT_EQ(values["rot"], OJson::array({0.0, 0.0, 0.0, 1.0}));
  // A trigger with nothing queued reads false. An image input with no picture reads null.
  EXPECT_EQ(values["tap"], false);
  EXPECT_TRUE(values["photo"].is_null());
}

OJson batchScene() {
  // A number, a trigger and a string: small enough that each report's untouched list can be
  // spelled out in full.
  return OJson::array({binding("speed", "number", 1), binding("tap", "trigger", nullptr), binding("label", "string", "")});
}

// A batch report sorts every declared or given name into applied, rejected, unknown or untouched.
// Strict mode writes nothing if any name is rejected or unknown.
TEST(SceneInputs, BatchesReportEveryNameAndStrictBatchesWriteAllOrNothing) {
  struct Case {
    const char* what;
    OJson values;
    bool strict;
    OJson report;
    OJson after;
  };
  // A trigger named in a batch gets its own code and is rejected, not reported as a type mismatch.
  const OJson tapRejected = OJson::array(
      {{{"name", "tap"}, {"code", "tick.binding.trigger"}, {"message", "\"tap\" is a trigger — a batch sets values, it fires nothing"}}});
  // Untouched holds declared names that were not written: names absent from the batch, and in
  // strict mode valid names that were blocked. A name whose value was refused counts as rejected,
  // not untouched. Applied names follow bindings order, not batch order.
  const std::vector<Case> cases = {
      {"lenient mixed batch", {{"speed", 2}, {"tap", true}, {"nope", 1}}, false,
       {{"applied", {"speed"}}, {"rejected", tapRejected}, {"unknown", {"nope"}}, {"untouched", {"label"}}},
       {{"speed", 2.0}, {"label", ""}}},
      {"strict mixed batch", {{"speed", 2}, {"tap", true}, {"nope", 1}}, true,
       {{"applied", OJson::array()}, {"rejected", tapRejected}, {"unknown", {"nope"}}, {"untouched", {"speed", "label"}}},
       {{"speed", 1.0}, {"label", ""}}},
      {"strict batch with only an unknown name", {{"label", "hi"}, {"zzz", 1}}, true,
       {{"applied", OJson::array()}, {"rejected", OJson::array()}, {"unknown", {"zzz"}}, {"untouched", {"speed", "tap", "label"}}},
       {{"speed", 1.0}, {"label", ""}}},
      {"strict clean batch, written in bindings order", {{"label", "hi"}, {"speed", 3}}, true,
       {{"applied", {"speed", "label"}}, {"rejected", OJson::array()}, {"unknown", OJson::array()}, {"untouched", {"tap"}}},
       {{"speed", 3.0}, {"label", "hi"}}},
      {"lenient refused value", {{"speed", "fast"}, {"label", "x"}}, false,
       {{"applied", {"label"}},
        {"rejected",
         {{{"name", "speed"}, {"code", "tick.binding.type-mismatch"},
           {"message", "type mismatch for binding \"speed\": expected a number, got a string"}}}},
        {"unknown", OJson::array()},
        {"untouched", {"tap"}}},
       {{"speed", 1.0}, {"label", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneInputs inputs = compiled(batchScene());
    // The strict flag travels in the options object passed as the second argument.
    EXPECT_EQ(inputs.setInputs(c.values, OJson{{"strict", c.strict}}), c.report);
    const OJson now = inputs.getInputs();
    EXPECT_EQ(now["speed"], c.after["speed"]);
    EXPECT_EQ(now["label"], c.after["label"]);
    // Even a batch that names "tap" leaves it unqueued.
    EXPECT_EQ(now["tap"], false);  // a batch fires nothing
  }
  // A fresh scene for the shape checks, so the earlier cases' writes don't matter.
  SceneInputs inputs = compiled(batchScene());
  // An array, a string and null are each refused as a whole. The message ends with the JSON type
  // name of the given value.
  for (const OJson& bad : {OJson::array({1}), OJson("speed"), OJson(nullptr)}) {
    const RuntimeError e = raised([&] { inputs.setInputs(bad, OJson::object()); });
    EXPECT_EQ(e.kind(), "inputs.batch");
    EXPECT_EQ(e.message(), std::string("setInputs takes an object of input names and values, got ") + bad.type_name());
  }
}

// A fire is queued by trigger, becomes fired at deliver and stays fired until clearFired.
TEST(SceneInputs, ATriggerIsOnForExactlyTheNextTick) {
  SceneInputs inputs = compiled(batchScene());
  const std::size_t tap = *inputs.indexOf("tap");
  inputs.trigger("tap");
  // Pending fires are a flag, not a count, so two calls still light one tick.
  inputs.trigger("tap");  // twice before a tick still fires one tick
  // fired reports the delivered state only, while getInputs already shows the queued fire as true.
  EXPECT_FALSE(inputs.fired(tap));
  EXPECT_EQ(inputs.getInputs()["tap"], true);
  // tick 1
  inputs.deliver();
  EXPECT_TRUE(inputs.fired(tap));
  // Delivery consumes the queued fire, so getInputs reads false while fired stays true for the
  // rest of the tick.
  EXPECT_EQ(inputs.getInputs()["tap"], false);
  // clearFired stands for the end of the tick. Without it the trigger would still read fired.
  inputs.clearFired();
  EXPECT_FALSE(inputs.fired(tap));
  // tick 2
  inputs.deliver();
  // Nothing was queued since tick 1, so tick 2 does not fire.
  EXPECT_FALSE(inputs.fired(tap));
  inputs.clearFired();
  // a fire queued and then a reset: gone
  inputs.trigger("tap");
  // The reset drops the queued fire before it is delivered.
  inputs.resetToDefaults();
  inputs.deliver();
  EXPECT_FALSE(inputs.fired(tap));

  struct Case {
    std::string name, kind, message;
  };
  // An unknown name is called an event. A known non-trigger input is refused, and its kind is
  // named in the message.
  const std::vector<Case> refusals = {
      {"nope", "tick.trigger.unknown", "unknown event: \"nope\""},
      {"speed", "tick.trigger.not-a-trigger", "input \"speed\" is not a trigger (kind: number)"},
      {"label", "tick.trigger.not-a-trigger", "input \"label\" is not a trigger (kind: string)"},
  };
  // This reuses the scene from the sequence above. Refused fires throw before any state changes.
  for (const Case& c : refusals) {
    const RuntimeError e = raised([&] { inputs.trigger(c.name); });
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.message(), c.message);
  }
}

TEST(SceneInputs, LoadChecksThatDoNotStopTheSceneBecomeNotices) {
  // A picture record, used below as an image default. The load check reports it because an image
  // input must start with no picture.
  const OJson picture = OJson{{"hostImage", "photo"}, {"revision", 1}, {"width", 2}, {"height", 2}};
  struct Case {
    const char* what;
    OJson record;
    std::vector<std::string> notices;
  };
  // maxLength must be 1 to 1024, so 0 and 2000 both give a notice. A step must be above 0 and sit
  // on a number binding, so a bool with 0.5 gets the same message. The last case expects no
  // notices.
  const std::vector<Case> cases = {
      {"range on a bool", binding("b", "bool", false, {{"min", 0}}),
       {"view-model binding 'b' declares min / max but is a bool binding — only a number has a range"}},
      {"maxLength 0", binding("s", "string", "", {{"maxLength", 0}}),
       {"view-model binding 's' declares maxLength 0 — a string holds 1 to 1024 characters"}},
      {"maxLength 2000", binding("s", "string", "", {{"maxLength", 2000}}),
       {"view-model binding 's' declares maxLength 2000 — a string holds 1 to 1024 characters"}},
      {"multiline on a number", binding("n", "number", 0, {{"multiline", true}}),
       {"view-model binding 'n' declares maxLength / multiline but is a number binding — only a string has them"}},
      {"options on a number", binding("n", "number", 0, {{"options", {"a"}}}),
       {"view-model binding 'n' declares options but is a number binding — only an enum has variants"}},
      {"default not an option", binding("e", "enum", "zzz", {{"options", {"a", "b"}}}),
       {"view-model binding 'e' default \"zzz\" is not one of its options (a, b)"}},
      {"option twice", binding("e", "enum", "a", {{"options", {"a", "b", "a"}}}),
       {"view-model binding 'e' lists option 'a' twice"}},
      {"enum without options", binding("e", "enum", "a"),
       {"enum binding 'e' declares no options — any slug is accepted; declare its variants"}},
      {"image default with a picture", binding("photo", "image", picture),
       {"view-model binding 'photo' is an image input with default "
        "{\"kind\":\"image\",\"value\":{\"hostImage\":\"photo\",\"revision\":1,\"width\":2,\"height\":2}} — its default "
        "is no picture ({\"kind\":\"image\"})"}},
      {"string with a number default",
       [] {
         // Replacing the default with a number-kind record gives a string binding whose default
         // has the wrong kind.
         OJson b = binding("s", "string", "");
         b["default"] = OJson{{"kind", "number"}, {"value", 3}};
         return b;
       }(),
       {"view-model binding 's' is a string binding with default {\"kind\":\"number\",\"value\":3} — its default is a "
        "string"}},
      {"step 0", binding("n", "number", 0, {{"settings", {{"step", 0}}}}),
       {"view-model binding 'n' declares settings.step 0 — a step is above 0, on a number binding"}},
      {"step on a bool", binding("b", "bool", false, {{"settings", {{"step", 0.5}}}}),
       {"view-model binding 'b' declares settings.step 0.5 — a step is above 0, on a number binding"}},
      {"label for no option", binding("e", "enum", "a", {{"options", {"a"}}, {"settings", {{"optionLabels", {{"a", "A"}, {"c", "C"}}}}}}),
       {"view-model binding 'e' labels 'c' in settings.optionLabels, which is not one of its options"}},
      {"clean number", binding("n", "number", 0.5, {{"min", 0}, {"max", 1}, {"settings", {{"step", 0.1}}}}), {}},
  };
  // Each check only adds a notice. The binding is still compiled, which the size check confirms.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> notices;
    const SceneInputs inputs = compiled(OJson::array({c.record}), &notices);
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(inputs.size(), 1u);
  }
  // A computed input whose default is of another kind plays with the kind's zero.
  std::vector<std::string> notices;
  // A number input with a bool default. feedsFed makes it computed, so the mismatch leads to a
  // notice rather than a refusal.
  OJson fed = binding("fed", "number", 0);
  fed["default"] = OJson{{"kind", "bool"}, {"value", true}};
  const SceneInputs inputs = compiled(OJson::array({fed}), &notices, feedsFed());
  EXPECT_EQ(notices, std::vector<std::string>{
                         "view-model binding 'fed' is computed and its default {\"kind\":\"bool\",\"value\":true} is not a number"});
  // The live value is number zero, not the bool default, so the tick reads a value of the input's
  // own kind.
  EXPECT_EQ(inputs.live(0), (OJson{{"kind", "number"}, {"value", 0.0}}));
}

}  // namespace
