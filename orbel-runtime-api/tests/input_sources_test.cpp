// Host sources (scroll position and speed mapped onto number inputs), host
// pictures for image inputs, and live edits of input defaults, through the
// runtime handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "handle_fixture.h"
#include "orbel/runtime_api/handle.h"
#include "orbel/runtime_api/handle_clock.h"
#include "orbel/schema/manifest.h"

namespace {

using namespace orbel::runtime_api;
using namespace orbel::runtime_api::testing;

// The bindings are listed in this order, and the edit tests reach them by index: 0 boost (0 to 1),
// 1 progress, 2 mode, 3 photo, 4 tap, 5 fed, 6 title (at most 4 characters).
OJson sourcesScene() {
  OJson m = minimalManifest();
  m["bindings"] = OJson::array({
      binding("boost", "number", 0, {{"min", 0}, {"max", 1}}),
      binding("progress", "number", 0),
      binding("mode", "enum", "slow", {{"options", {"slow", "fast"}}}),
      binding("photo", "image", nullptr),
      binding("tap", "trigger", nullptr),
      binding("fed", "number", 0),
      binding("title", "string", "hi", {{"maxLength", 4}}),
  });
  // The input node for fed takes its value from value node k, so the handle treats fed as
  // computed. It refuses to bind a source to fed, and a new default for fed shows only after
  // reset.
  m["bindingsGraph"] = OJson{
      {"nodes",
       {{"input_fed", {{"type", "input"}, {"input", "fed"}, {"links", {{"value", {{"node", "k"}, {"port", "out"}}}}}}},
        {"k", {{"type", "value"}}}}}};
  return m;
}

// Each test builds its own handle, so binds and pictures do not carry over between tests.
RuntimeHandle sourcesHandle() { return RuntimeHandle(archiveOf(sourcesScene())); }

double inputNumber(RuntimeHandle& h, const char* name) { return h.getInputs()[name].get<double>(); }

// Runs tick n at its own nominal time.
void tickAt(RuntimeHandle& h, std::uint64_t n) { h.tick(nominalTickNs(n)); }

TEST(HostSources, BindRefusalsNameTheProblemAndBindNothing) {
  RuntimeHandle h = sourcesHandle();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    OJson source;
    OJson mapping;
    std::string message;
  };
  // The mapping is linear: s in `from` [a, b] becomes t = (s - a) / (b - a), clamped to 0..1, and
  // then lands on `to`. An empty `from` such as [1, 1] would divide by zero. Both ends of `to`
  // must lie within the input's min and max, in either order, so [1, -0.5] fails on -0.5.
  const std::vector<Case> cases = {
      {"nope", "scroll-speed", nullptr, "bind input: \"nope\" is not an input of the scene"},
      {"mode", "scroll-speed", nullptr, "bind input: \"mode\" is a enum input — a source writes a number"},
      {"photo", "scroll-position", nullptr, "bind input: \"photo\" is a image input — a source writes a number"},
      {"fed", "scroll-speed", nullptr, "bind input: \"fed\" is computed — its expression sets it every tick"},
      {"boost", "scroll-zoom", nullptr,
       "bind input: \"boost\" names no host source \"scroll-zoom\" — a source is scroll-speed or scroll-position"},
      {"boost", 3, nullptr, "bind input: \"boost\" names no host source 3 — a source is scroll-speed or scroll-position"},
      {"boost", "scroll-speed", {{"from", {1, 1}}}, "bind input: \"boost\" maps from an empty range [1, 1]"},
      {"progress", "scroll-position", {{"from", {0.5, 0.5}}}, "bind input: \"progress\" maps from an empty range [0.5, 0.5]"},
      {"boost", "scroll-speed", {{"from", {0, nan}}}, "bind input: \"boost\" maps with a number that is not finite"},
      {"boost", "scroll-speed", {{"to", {0, 2}}}, "bind input: \"boost\" maps onto [0, 2], outside its range (0 to 1)"},
      {"boost", "scroll-speed", {{"to", {1, -0.5}}}, "bind input: \"boost\" maps onto [1, -0.5], outside its range (0 to 1)"},
      {"boost", "scroll-speed", "fast", "bind input: \"boost\" takes a mapping object with `from` and `to`, got \"fast\""},
      {"boost", "scroll-speed", {{"from", {0}}},
       "bind input: \"boost\" maps with `from` [0] — a range is [a, b], two numbers"},
      {"boost", "scroll-speed", {{"scale", 2}},
       "bind input: \"boost\" has a mapping with an unknown field `scale` — it takes `from` and `to`"},
  };
  // One handle serves every case, so a refusal that bound anything would show up in boundInputs or
  // readsScroll in the same or a later case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RuntimeError e = raised([&] { h.bindInput(c.name, c.source, c.mapping); });
    EXPECT_EQ(e.kind(), "input.bind");
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(h.boundInputs(), OJson::array());
    EXPECT_FALSE(h.readsScroll());
  }
}

TEST(HostSources, TiesTakeTheSourcesDefaultRangesAndOwnTheirInput) {
  RuntimeHandle h = sourcesHandle();
  h.bindInput("progress", "scroll-position", OJson{{"to", {10, 0}}});
  h.bindInput("boost", "scroll-speed", nullptr);
  EXPECT_TRUE(h.readsScroll());
  // Ranges left unset take defaults: scroll-speed maps from [0, 2], scroll-position from [0, 1],
  // and `to` becomes [0, 1]. The list shows boost before progress, though progress was bound
  // first.
  EXPECT_EQ(h.boundInputs(),
            (OJson::array({{{"input", "boost"}, {"source", "scroll-speed"}, {"from", {0.0, 2.0}}, {"to", {0.0, 1.0}}},
                           {{"input", "progress"}, {"source", "scroll-position"}, {"from", {0.0, 1.0}}, {"to", {10.0, 0.0}}}})));

  // While bound, the host's own writes are refused, alone or in a batch.
  const RuntimeError e = raised([&] { h.setBinding("boost", 1); });
  // While a source owns an input, a direct write throws. A batch write reports the same code under
  // rejected and applies nothing.
  EXPECT_EQ(e.kind(), "tick.binding.bound-to-source");
  EXPECT_EQ(e.message(),
            "binding \"boost\" is bound to the host source scroll-speed — unbind_input it to write it yourself");
  const OJson report = h.setInputs(OJson{{"boost", 0.5}}, OJson::object());
  EXPECT_EQ(report["rejected"][0]["code"], "tick.binding.bound-to-source");
  EXPECT_EQ(report["applied"], OJson::array());

  // Binding again replaces the tie.
  h.bindInput("boost", "scroll-position", OJson{{"from", {0.2, 0.4}}});
  // The replacement keeps a single entry for boost, with its own `from` and the default `to`.
  EXPECT_EQ(h.boundInputs()[0], (OJson{{"input", "boost"}, {"source", "scroll-position"}, {"from", {0.2, 0.4}}, {"to", {0.0, 1.0}}}));

  // unbindInput returns true only when it removed a tie; a second call, or an unknown name,
  // returns false.
  EXPECT_TRUE(h.unbindInput("boost"));
  EXPECT_FALSE(h.unbindInput("boost"));
  EXPECT_FALSE(h.unbindInput("nope"));
  // readsScroll stays true while any input is still tied, as progress is until the unbind below.
  EXPECT_TRUE(h.readsScroll());
  EXPECT_NO_THROW(h.setBinding("boost", 1));
  EXPECT_TRUE(h.unbindInput("progress"));
  EXPECT_FALSE(h.readsScroll());
  EXPECT_EQ(h.boundInputs(), OJson::array());
}

// Scrolls one window height in 0.5 s, one report per tick, then stops.
TEST(HostSources, ScrollSpeedMapsOntoTheInputAndFallsToRestATenthOfASecondAfterTheLastReport) {
  RuntimeHandle h = sourcesHandle();
  h.bindInput("boost", "scroll-speed", nullptr);
  // The offset grows by 600 / 30 = 20 px per tick of 1/60 s. That is 1,200 px, or 2 window
  // heights, a second, and since scroll-speed maps from [0, 2], boost reads 1.
  const double extent = 600;
  for (std::uint64_t i = 0; i <= 30; ++i) {
    h.scroll(static_cast<double>(i) * extent / 30, extent, 0, 2000);
    // A report is timed at the last tick run before it, so the reports before ticks 0 and 1 both
    // fall at time 0.
    tickAt(h, i);
    // Two reports share time 0 (before the first tick); from tick 7 on the
    // queue holds only reports a tick apart: 2 heights a second.
    if (i >= 7) {
      EXPECT_NEAR(inputNumber(h, "boost"), 1.0, 1e-6) << "tick " << i;
    }
  }
  // The last report is timed at tick 29; its neighbours age out by tick 35.
  for (std::uint64_t i = 31; i <= 34; ++i) {
    tickAt(h, i);
    EXPECT_NEAR(inputNumber(h, "boost"), 1.0, 1e-6) << "tick " << i;
  }
  // The last report was timed at tick 29. Six ticks on, 6 / 60 = 0.1 s later, the speed drops to
  // rest.
  tickAt(h, 35);
  EXPECT_EQ(inputNumber(h, "boost"), 0.0);

  // Half the speed maps to half the range; scrolling up counts alike.
  for (std::uint64_t i = 36; i <= 50; ++i) {
    // Here the offset falls by 600 / 60 = 10 px per tick, which is 600 px or one height a second.
    // That is a speed of 1 in [0, 2], so boost reads 0.5. The first report's jump from 600 to -360
    // has aged out by tick 50.
    h.scroll(-static_cast<double>(i) * extent / 60, extent, 0, 2000);
    tickAt(h, i);
  }
  EXPECT_NEAR(inputNumber(h, "boost"), 0.5, 1e-6);

  // resume forgets the history: the next reports start from rest.
  h.resume();
  h.scroll(-51 * extent / 60, extent, 0, 2000);
  tickAt(h, 51);
  EXPECT_EQ(inputNumber(h, "boost"), 0.0);
  h.scroll(-52 * extent / 60, extent, 0, 2000);
  tickAt(h, 52);
  EXPECT_NEAR(inputNumber(h, "boost"), 0.5, 1e-6);
}

// Both reports are timed at tick 0, so no time separates them, and the handle reports rest instead
// of dividing the 500 px by zero.
TEST(HostSources, SeveralReportsBetweenTwoTicksGiveNoSpeedRatherThanADivisionByZero) {
  RuntimeHandle h = sourcesHandle();
  h.bindInput("boost", "scroll-speed", nullptr);
  tickAt(h, 0);
  h.scroll(0, 100, 0, 10);
  h.scroll(500, 100, 0, 10);
  tickAt(h, 1);
  EXPECT_EQ(inputNumber(h, "boost"), 0.0);
}

TEST(HostSources, ScrollPositionRunsFromTheSceneEnteringToItLeavingTheWindow) {
  // Window 100 high, scene 200 high at page position 500: s = (offset - 400) / 300.
  struct Case {
    double offset;
    OJson mapping;
    double expected;
  };
  // Offsets below 400 or above 700 clamp to 0 and 1. With from [0.5, 0.25] and to [2, 4], offset
  // 512.5 gives s = 0.375, t = (0.375 - 0.5) / (0.25 - 0.5) = 0.5, and 2 + 0.5 × 2 = 3. Offset 400
  // gives t = 2, clamped to 1, so 4. Offset 700 gives t = -2, clamped to 0, so 2.
  const std::vector<Case> cases = {
      {400, nullptr, 0},      {550, nullptr, 0.5},     {700, nullptr, 1},      {0, nullptr, 0},
      {2000, nullptr, 1},     {550, {{"to", {10, 0}}}, 5}, {512.5, {{"from", {0.5, 0.25}}, {"to", {2, 4}}}, 3},
      {400, {{"from", {0.5, 0.25}}, {"to", {2, 4}}}, 4},     {700, {{"from", {0.5, 0.25}}, {"to", {2, 4}}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + c.mapping.dump());
    RuntimeHandle h = sourcesHandle();
    h.bindInput("progress", "scroll-position", c.mapping);
    h.scroll(c.offset, 100, 500, 200);
    EXPECT_EQ(inputNumber(h, "progress"), 0.0);  // seen from the next tick on
    tickAt(h, 0);
    EXPECT_NEAR(inputNumber(h, "progress"), c.expected, 1e-12);
  }
}

TEST(HostSources, ScrollRefusesValuesThatAreNoPageFrame) {
  RuntimeHandle h = sourcesHandle();
  h.bindInput("progress", "scroll-position", nullptr);
  // This good frame at offset 550 gives s = (550 - 400) / 300 = 0.5, which the refusals below must
  // not replace.
  h.scroll(550, 100, 500, 200);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double offset, extent, top, height;
    std::string message;
  };
  // Non-finite values are named as NaN, Infinity or -Infinity. extent must be above 0 and
  // sceneHeight 0 or more, so extent + sceneHeight, the divisor of the scroll position, is never
  // 0.
  const std::vector<Case> cases = {
      {std::nan(""), 100, 0, 0, "scroll: every value must be a finite number (got offset NaN)"},
      {0, inf, 0, 0, "scroll: every value must be a finite number (got extent Infinity)"},
      {0, 100, -inf, 0, "scroll: every value must be a finite number (got sceneTop -Infinity)"},
      {0, 0, 0, 10, "scroll: the window's height must be above 0 and the scene's height 0 or more (got extent 0, sceneHeight 10)"},
      {0, -5, 0, 10, "scroll: the window's height must be above 0 and the scene's height 0 or more (got extent -5, sceneHeight 10)"},
      {0, 100, 0, -1, "scroll: the window's height must be above 0 and the scene's height 0 or more (got extent 100, sceneHeight -1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RuntimeError e = raised([&] { h.scroll(c.offset, c.extent, c.top, c.height); });
    EXPECT_EQ(e.kind(), "input.scroll");
    EXPECT_EQ(e.message(), c.message);
  }
  tickAt(h, 0);
  EXPECT_NEAR(inputNumber(h, "progress"), 0.5, 1e-12);  // the last good frame
  // A scene of height 0 is a frame too.
  EXPECT_NO_THROW(h.scroll(0, 100, 0, 0));
}

TEST(HostPictures, SetImageChecksTheInputAndTheSizeAndCountsRevisions) {
  RuntimeHandle h = sourcesHandle();
  struct Case {
    std::string name;
    OJson width, height;
    std::string message;
  };
  // Every size refusal ends with this rule. Width and height must each be whole numbers from 1 to
  // 2048, and the message quotes them as given, so 10.5 and the string "10" show as written.
  const std::string rule = " px — a picture is 1…2048 px a side, downscale it first";
  const std::vector<Case> cases = {
      {"nope", 10, 10, "the scene has no input 'nope'"},
      {"boost", 10, 10, "input 'boost' is a number input, not an image one"},
      {"photo", 4096, 100, "image input 'photo': 4096 × 100" + rule},
      {"photo", 100, 2049, "image input 'photo': 100 × 2049" + rule},
      {"photo", 0, 10, "image input 'photo': 0 × 10" + rule},
      {"photo", -3, 10, "image input 'photo': -3 × 10" + rule},
      {"photo", 10.5, 10, "image input 'photo': 10.5 × 10" + rule},
      {"photo", "10", 10, "image input 'photo': \"10\" × 10" + rule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RuntimeError e = raised([&] { h.setImage(c.name, c.width, c.height); });
    EXPECT_EQ(e.kind(), "image.input");
    EXPECT_EQ(e.message(), c.message);
  }
  // No refusal above changed the picture: it is still empty at revision 0, and the input reads
  // null.
  const OJson empty = {{"status", "empty"}, {"revision", 0}, {"width", nullptr}, {"height", nullptr}, {"reason", nullptr}};
  EXPECT_EQ(h.imageInput("photo"), empty);
  EXPECT_TRUE(h.getInputs()["photo"].is_null());

  // setImage returns the new revision count, 1 and then 2. The input then reads a hostImage record
  // with the latest size.
  EXPECT_EQ(h.setImage("photo", 2048, 2048), 1u);
  EXPECT_EQ(h.setImage("photo", 1, 640), 2u);
  EXPECT_EQ(h.imageInput("photo"),
            (OJson{{"status", "loaded"}, {"revision", 2}, {"width", 1}, {"height", 640}, {"reason", nullptr}}));
  EXPECT_EQ(h.getInputs()["photo"], (OJson{{"hostImage", "photo"}, {"revision", 2}, {"width", 1}, {"height", 640}}));
  EXPECT_EQ(raised([&] { h.imageInput("tap"); }).message(), "input 'tap' is a trigger input, not an image one");
}

TEST(HostPictures, LoadingFailingAndClearingLeaveNoPictureAndFailuresAreNoticedOnce) {
  NoticeCapture notices;
  RuntimeHandle h = sourcesHandle();
  h.setImage("photo", 10, 20);
  // Loading keeps the revision at 1 but drops the size, and the input reads null while it lasts.
  h.imageLoading("photo");
  EXPECT_EQ(h.imageInput("photo"),
            (OJson{{"status", "loading"}, {"revision", 1}, {"width", nullptr}, {"height", nullptr}, {"reason", nullptr}}));
  EXPECT_TRUE(h.getInputs()["photo"].is_null());

  h.imageFailed("photo", "404 from cdn.example");
  // The same failure reported twice is noticed only once, as the count of 1 below shows.
  h.imageFailed("photo", "404 from cdn.example");
  EXPECT_EQ(h.imageInput("photo"), (OJson{{"status", "failed"},
                                          {"revision", 1},
                                          {"width", nullptr},
                                          {"height", nullptr},
                                          {"reason", "404 from cdn.example"}}));
  EXPECT_EQ(std::count(notices.lines.begin(), notices.lines.end(),
                       "image input 'photo' failed: 404 from cdn.example — the placeholder stays"),
            1);

  // A failure does not count a revision, so the next picture is revision 2; clearing then returns
  // the input to empty.
  EXPECT_EQ(h.setImage("photo", 5, 5), 2u);
  h.clearImage("photo");
  EXPECT_EQ(h.imageInput("photo")["status"], "empty");
  EXPECT_TRUE(h.getInputs()["photo"].is_null());

  // The picture calls refuse other inputs alike.
  for (const auto& call : std::vector<std::function<void()>>{[&] { h.imageLoading("mode"); },
                                                             [&] { h.imageFailed("mode", "x"); },
                                                             [&] { h.clearImage("mode"); }}) {
    const RuntimeError e = raised(call);
    EXPECT_EQ(e.kind(), "image.input");
    EXPECT_EQ(e.message(), "input 'mode' is a enum input, not an image one");
  }

  // reset empties the picture; revisions keep growing afterwards.
  h.setImage("photo", 5, 5);
  h.reset(0);
  EXPECT_EQ(h.imageInput("photo")["status"], "empty");
  EXPECT_EQ(h.setImage("photo", 5, 5), 4u);
}

TEST(HostPictures, ThePictureReachesTheTickAtTheNextTick) {
  OJson m = sourcesScene();
  std::vector<std::string> notices;
  // SceneInputs is used here without a handle, to show that setImage only stages the picture: the
  // live value and the status change at deliver.
  SceneInputs inputs = SceneInputs::compile(orbel::schema::parseManifest(m.dump()), notices);
  const std::size_t photo = *inputs.indexOf("photo");
  inputs.setImage("photo", 4, 3);
  EXPECT_EQ(inputs.live(photo), (OJson{{"kind", "image"}, {"value", nullptr}}));
  EXPECT_EQ(inputs.imageStatus(photo), ImageStatus::Empty);
  inputs.deliver();
  EXPECT_EQ(inputs.live(photo),
            (OJson{{"kind", "image"}, {"value", {{"hostImage", "photo"}, {"revision", 1}, {"width", 4}, {"height", 3}}}}));
  EXPECT_EQ(inputs.imageStatus(photo), ImageStatus::Loaded);
  // A failure also waits for deliver; once it is delivered, the live value is null again.
  inputs.imageFailed("photo", "decoder gave up");
  inputs.deliver();
  EXPECT_EQ(inputs.imageStatus(photo), ImageStatus::Failed);
  EXPECT_EQ(inputs.live(photo), (OJson{{"kind", "image"}, {"value", nullptr}}));
  // resetToDefaults empties the status without a deliver.
  inputs.resetToDefaults();
  EXPECT_EQ(inputs.imageStatus(photo), ImageStatus::Empty);
}

TEST(HostInputCalls, OperationsByNameCheckTheirArguments) {
  RuntimeHandle h = sourcesHandle();
  struct Case {
    std::string op;
    OJson args;
    std::string message;
  };
  // Each message names the operation and counts or types what it got; a single argument reads "1
  // argument".
  const std::vector<Case> cases = {
      {"bindInput", {"boost"}, "bindInput takes an input name, a source and an optional mapping, got 1 argument"},
      {"bindInput", {1, "scroll-speed"}, "bindInput takes an input name (a string), got number"},
      {"scroll", {1, 2, 3}, "scroll takes offset, extent, sceneTop and sceneHeight, got 3 arguments"},
      {"scroll", {1, "2", 3, 4}, "scroll takes four numbers (offset, extent, sceneTop, sceneHeight), got string"},
      {"setImage", {"photo", 1}, "setImage takes an input name, a width and a height, got 2 arguments"},
      {"imageFailed", {"photo", 404}, "imageFailed takes a reason (a string), got number"},
      {"applyValueEdit", {3}, "applyValueEdit takes an edit (JSON text), got number"},
      {"readsScroll", {1}, "readsScroll takes no arguments, got 1 argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + c.args.dump());
    const RuntimeError e = raised([&] { h.call(c.op, c.args); });
    EXPECT_EQ(e.kind(), "argument.invalid");
    EXPECT_EQ(e.message(), c.message);
  }
  // A call that takes no arguments accepts null as its argument list.
  EXPECT_EQ(h.call("readsScroll", nullptr), false);

  // bindInput answers null, setImage its revision count, and unbindInput whether it removed a tie.
  EXPECT_EQ(h.call("bindInput", {"boost", "scroll-position", {{"to", {1, 0}}}}), OJson());
  EXPECT_EQ(h.call("boundInputs", nullptr)[0]["to"], OJson::array({1.0, 0.0}));
  EXPECT_EQ(h.call("readsScroll", nullptr), true);
  EXPECT_EQ(h.call("scroll", {0, 100, 0, 100}), OJson());
  EXPECT_EQ(h.call("unbindInput", {"boost"}), true);
  EXPECT_EQ(h.call("setImage", {"photo", 8, 8}), 1);
  EXPECT_EQ(h.call("imageFailed", {"photo", "gone"}), OJson());
  EXPECT_EQ(h.call("imageInput", {"photo"})["status"], "failed");
  // applyValueEdit accepts the edit either as an object or as JSON text.
  EXPECT_EQ(h.call("applyValueEdit", OJson::array({OJson::object()}))["ok"], true);
  EXPECT_EQ(h.call("applyValueEdit", {"{}"})["ok"], true);
}

// --- live edits of defaults -----------------------------------------------------

OJson bindingsOf(const OJson& manifest) { return manifest["bindings"]; }

// Builds an edit that holds only the bindings section.
OJson editWith(const OJson& bindings) { return OJson{{"bindings", bindings}}; }

TEST(ValueEdits, RefusalsLeaveTheHandleAsItWas) {
  const OJson scene = sourcesScene();
  const OJson b = bindingsOf(scene);
  // Returns an edit with one field of binding i replaced and the rest as loaded.
  auto changed = [&](std::size_t i, const char* key, OJson value) {
    OJson copy = b;
    copy[i][key] = std::move(value);
    return editWith(copy);
  };
  OJson added = b;
  added.push_back(binding("extra", "bool", false));
  OJson removed = b;
  // erase drops the last binding, title.
  removed.erase(removed.size() - 1);
  OJson reordered = b;
  // swap puts progress before boost.
  std::swap(reordered[0], reordered[1]);
  OJson badField = b;
  // The record format refuses an unknown field as invalid, not as a structural change.
  badField[0]["colour"] = "red";

  const std::string structuralMessage = "an input was added, removed, reordered or changed other than its default";
  struct Case {
    std::string what;
    std::string edit;
    std::string refusal;
    OJson slice;
    std::string message;  // empty: only checked to be non-empty
  };
  // Invalid refusals carry no slice, while structural ones name the section, bindings. Any change
  // to an input other than its default counts as structural, including a range or an id.
  const std::vector<Case> cases = {
      {"no JSON", "{\"bindings\": [", "invalid", nullptr, ""},
      {"no object", "[1]", "invalid", nullptr, "an edit is an object of manifest sections, got array"},
      {"unknown section", R"({"widgets": []})", "invalid", nullptr,
       "an edit has no section `widgets`; it replaces generators, effectors, fields, timelines, timelineChannels, "
       "nodes, datablocks, materialOverrides, bindingsGraph, bindings, deformers"},
      {"section not applied yet", R"({"effectors": []})", "invalid", nullptr,
       "this build does not apply live edits of `effectors` yet — build a new archive and handle for the change"},
      {"bindings no array", R"({"bindings": {}})", "invalid", nullptr, "bindings: expected an array, got object"},
      {"record the format refuses", editWith(badField).dump(), "invalid", nullptr, ""},
      {"added", editWith(added).dump(), "structural", "bindings", structuralMessage},
      {"removed", editWith(removed).dump(), "structural", "bindings", structuralMessage},
      {"reordered", editWith(reordered).dump(), "structural", "bindings", structuralMessage},
      {"kind changed", changed(1, "kind", "bool").dump(), "structural", "bindings", structuralMessage},
      {"range changed", changed(0, "max", 2).dump(), "structural", "bindings", structuralMessage},
      {"renamed", changed(1, "id", "progress2").dump(), "structural", "bindings", structuralMessage},
      {"default out of range", changed(0, "default", {{"kind", "number"}, {"value", 2}}).dump(), "invalid", nullptr,
       "view-model binding 'boost' has a default the binding refuses: 2 is outside the range of binding \"boost\" (0 to 1)"},
      {"default of another kind", changed(1, "default", {{"kind", "bool"}, {"value", true}}).dump(), "invalid", nullptr,
       "view-model binding 'progress' has a default the binding refuses: {\"kind\":\"bool\",\"value\":true} is not a number"},
      {"default no variant", changed(2, "default", {{"kind", "enum"}, {"value", "medium"}}).dump(), "invalid", nullptr,
       "view-model binding 'mode' has a default the binding refuses: \"medium\" is not a variant of enum binding \"mode\" (slow, fast)"},
      {"default too long", changed(6, "default", {{"kind", "string"}, {"value", "hello"}}).dump(), "invalid", nullptr,
       "view-model binding 'title' has a default the binding refuses: the text for binding \"title\" is 5 characters long — it holds at most 4"},
      {"image default with a picture",
       changed(3, "default", {{"kind", "image"}, {"value", {{"hostImage", "photo"}, {"revision", 1}, {"width", 1}, {"height", 1}}}})
           .dump(),
       "invalid", nullptr, ""},
      {"a good default beside a bad section", OJson{{"bindings", b}, {"effectors", OJson::array()}}.dump(), "invalid",
       nullptr, "this build does not apply live edits of `effectors` yet — build a new archive and handle for the change"},
  };
  // The host sets progress before the edits, so a refusal that reset the inputs would show in the
  // comparison.
  RuntimeHandle h(archiveOf(scene));
  h.setBinding("progress", 0.25);
  const OJson inputsBefore = h.getInputs();
  const OJson listBefore = h.listBindings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OJson r = h.applyValueEdit(c.edit);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["refusal"], c.refusal);
    EXPECT_EQ(r["slice"], c.slice);
    EXPECT_EQ(r["applied"], OJson::array());
    ASSERT_TRUE(r["message"].is_string());
    if (c.message.empty()) {
      EXPECT_FALSE(r["message"].get<std::string>().empty());
    } else {
      EXPECT_EQ(r["message"], c.message);
    }
    // A refused edit moves neither the live inputs nor the binding list.
    EXPECT_EQ(h.getInputs(), inputsBefore);
    EXPECT_EQ(h.listBindings(), listBefore);
  }
  // Nothing of the refused edits stuck: a default edit still compares with the
  // loaded records.
  OJson good = b;
  // A new default for progress is still accepted after all the refusals.
  good[1]["default"] = OJson{{"kind", "number"}, {"value", 7}};
  EXPECT_EQ(h.applyValueEdit(editWith(good).dump())["ok"], true);
}

TEST(ValueEdits, ANewDefaultIsTakenByInputsThatStillHoldTheirDefaultAndByReset) {
  const OJson scene = sourcesScene();
  RuntimeHandle h(archiveOf(scene));
  // The host moves boost off its default, so boost keeps its value under the edit.
  h.setBinding("boost", 0.25);
  OJson b = bindingsOf(scene);
  b[0]["default"] = OJson{{"kind", "number"}, {"value", 0.5}};
  b[1]["default"] = OJson{{"kind", "number"}, {"value", 3}};
  b[2]["default"] = OJson{{"kind", "enum"}, {"value", "fast"}};
  b[5]["default"] = OJson{{"kind", "number"}, {"value", 9}};  // computed: a fallback only

  // A taken edit lists its sections under applied and leaves refusal, slice and message null.
  const OJson r = h.applyValueEdit(editWith(b).dump());
  EXPECT_EQ(r, (OJson{{"ok", true}, {"applied", {"bindings"}}, {"refusal", nullptr}, {"slice", nullptr}, {"message", nullptr}}));
  OJson inputs = h.getInputs();
  EXPECT_EQ(inputs["boost"], 0.25);  // the host's own value stays
  // progress and mode still held their defaults, so they take the new ones. fed is computed and
  // stays at 0 until reset.
  EXPECT_EQ(inputs["progress"], 3.0);
  EXPECT_EQ(inputs["mode"], "fast");
  EXPECT_EQ(inputs["fed"], 0.0);
  // reset takes every input to its new default: boost to 0.5, and fed to its fallback of 9.
  h.reset(0);
  inputs = h.getInputs();
  EXPECT_EQ(inputs["boost"], 0.5);
  EXPECT_EQ(inputs["fed"], 9.0);

  // The same section again changes nothing and is still taken.
  EXPECT_EQ(h.applyValueEdit(editWith(b).dump())["ok"], true);
  // An empty edit is also taken, with an empty applied list.
  EXPECT_EQ(h.applyValueEdit("{}"), (OJson{{"ok", true}, {"applied", OJson::array()}, {"refusal", nullptr},
                                          {"slice", nullptr}, {"message", nullptr}}));
}

}  // namespace
