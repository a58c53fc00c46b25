// RuntimeHandle: loading with its error kinds and messages, the frame records,
// the clock through the handle, disposal and the notice log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "handle_fixture.h"
#include "orbel/runtime_api/handle.h"

namespace {

using namespace orbel::runtime_api;
using namespace orbel::runtime_api::testing;
namespace schema = orbel::schema;

// Each case builds an archive that the constructor refuses. The message is compared whole, except
// for "not a zip", where the text after the prefix comes from the archive reader and is only
// checked to be non-empty.
TEST(RuntimeHandleLoad, RefusalsCarryTheirKindAndExactMessage) {
  OJson gltfLong = minimalGltf();
  // The minimal buffer entry holds 12 bytes, as the expected message shows, so declaring 64 makes
  // the declared length outrun the entry.
  gltfLong["buffers"][0]["byteLength"] = 64;
  OJson viewPast = minimalGltf();
  // An offset of 4 plus the view's 12 bytes gives 16, past the 12-byte buffer, which the message
  // reports as "(4 + 12 > 12 bytes)".
  viewPast["bufferViews"][0]["byteOffset"] = 4;
  OJson accessorPast = minimalGltf();
  // Two elements read 24 bytes against a 12-byte view, so one element of this accessor spans 12
  // bytes.
  accessorPast["accessors"][0]["count"] = 2;
  OJson badView = minimalGltf();
  // Index 3 names a buffer view that the minimal document does not have.
  badView["accessors"][0]["bufferView"] = 3;
  OJson badType = minimalGltf();
  badType["accessors"][0]["type"] = "VEC7";
  OJson minAboveMax = minimalManifest();
  // A min of 2 above a max of 1 is refused with both bounds in the message.
  minAboveMax["bindings"] = OJson::array({binding("speed", "number", 1, {{"min", 2}, {"max", 1}})});
  OJson defaultOutside = minimalManifest();
  defaultOutside["bindings"] = OJson::array({binding("speed", "number", 5, {{"min", 0}, {"max", 1}})});
  OJson defaultTooLong = minimalManifest();
  defaultTooLong["bindings"] = OJson::array({binding("title", "string", "abcd", {{"maxLength", 3}})});
  OJson defaultNewline = minimalManifest();
  defaultNewline["bindings"] = OJson::array({binding("title", "string", "a\nb")});
  OJson defaultWrongKind = minimalManifest();
  defaultWrongKind["bindings"] = OJson::array({binding("flag", "bool", 1)});
  // The default is replaced after binding() builds it, so its kind disagrees with the declared
  // "bool". The expected message quotes this object in its serialized form.
  defaultWrongKind["bindings"][0]["default"] = OJson{{"kind", "number"}, {"value", 1}};

  // Five ASCII bytes that do not form a zip archive.
  const schema::Bytes notZip = {'h', 'e', 'l', 'l', 'o'};
  const std::string m = minimalManifest().dump();
  // An archive holding only the manifest, so the missing scene.gltf is what gets reported.
  const std::vector<schema::StoredEntryView> noGltfEntries = {{"manifest.json", schema::asBytes(m)}};
  const schema::Bytes noGltf = schema::writeStoredArchive(noGltfEntries);

  struct Case {
    const char* what;
    schema::Bytes archive;
    std::string kind;
    std::string message;  // a prefix when `prefixOnly`
    bool prefixOnly = false;
  };
  const std::vector<Case> cases = {
      {"not a zip", notZip, "load.archive", "failed to open .orb archive: ", true},
      {"no scene.gltf", noGltf, "load.archive",
       "failed to open .orb archive: missing required entry in .orb archive: scene.gltf"},
      {"buffer longer than its entry", archiveOf(minimalManifest(), gltfLong), "load.scene",
       "the scene's 3D content is damaged: buffers[0] declares 64 bytes but its entry holds 12"},
      {"view past its buffer", archiveOf(minimalManifest(), viewPast), "load.scene",
       "the scene's 3D content is damaged: bufferViews[0] runs past the end of buffers[0] (4 + 12 > 12 bytes)"},
      {"accessor past its view", archiveOf(minimalManifest(), accessorPast), "load.scene",
       "the scene's 3D content is damaged: accessors[0] reads 2 elements past the end of bufferViews[0] (24 > 12 "
       "bytes)"},
      {"accessor names a missing view", archiveOf(minimalManifest(), badView), "load.scene",
       "the scene's 3D content is damaged: accessors[0] names a buffer view the document does not have"},
      {"accessor of unknown type", archiveOf(minimalManifest(), badType), "load.scene",
       "the scene's 3D content is damaged: accessors[0] has an unknown `type`"},
      {"min above max", archiveOf(minAboveMax), "load.binding", "view-model binding 'speed' declares min 2 above max 1"},
      {"default out of range", archiveOf(defaultOutside), "load.binding",
       "view-model binding 'speed' has a default the binding refuses: 5 is outside the range of binding \"speed\" (0 "
       "to 1)"},
      {"default too long", archiveOf(defaultTooLong), "load.binding",
       "view-model binding 'title' has a default the binding refuses: the text for binding \"title\" is 4 characters "
       "long — it holds at most 3"},
      {"default with a line break", archiveOf(defaultNewline), "load.binding",
       "view-model binding 'title' has a default the binding refuses: binding \"title\" is a single line — the text "
       "has a line break"},
      {"default of another kind", archiveOf(defaultWrongKind), "load.binding",
       "view-model binding 'flag' has a default the binding refuses: {\"kind\":\"number\",\"value\":1} is not a bool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // As used here, raised yields the RuntimeError thrown by the lambda, so the refusal comes from
    // constructing the handle itself.
    const RuntimeError e = raised([&] { RuntimeHandle h(c.archive); });
    EXPECT_EQ(e.kind(), c.kind);
    if (c.prefixOnly) {
      // rfind with position 0 looks only at the start, so it returns 0 exactly when the message
      // begins with the prefix.
      EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << e.message();
      EXPECT_GT(e.message().size(), c.message.size());
    } else {
      EXPECT_EQ(e.message(), c.message);
    }
    // The payload repeats the kind and the message as a two-key object, so a host that reads only
    // the payload sees the same refusal.
    EXPECT_EQ(e.payload(), (OJson{{"kind", c.kind}, {"message", e.message()}}));
  }
}

// The accessor without a bufferView declares 1000 elements and still loads, and the VEC3 accessor
// reads within the 12-byte strided view. Loading succeeds, and the minimal manifest declares no
// bindings, hence the empty list.
TEST(RuntimeHandleLoad, AnAccessorWithoutAViewAndAStridedViewLoad) {
  OJson gltf = minimalGltf();
  gltf["bufferViews"][0]["byteStride"] = 12;
  gltf["accessors"].push_back({{"componentType", 5126}, {"count", 1000}, {"type", "SCALAR"}});
  gltf["accessors"].push_back({{"bufferView", 0}, {"componentType", 5126}, {"count", 1}, {"type", "VEC3"}});
  RuntimeHandle h(archiveOf(minimalManifest(), gltf));
  EXPECT_EQ(h.listBindings(), OJson::array());
}

// Both handles load the same archive, yet each notice appears once in the capture. writeNotice
// returns true the first time a text is written and false for a repeat.
TEST(RuntimeHandleLoad, LoadNoticesAreWrittenOncePerModule) {
  NoticeCapture capture;
  OJson m = minimalManifest();
  m["orbelRuntimeVersion"] = "0.73.1";  // newer, but it parses
  // An enum binding with no options produces the second expected notice.
  m["bindings"] = OJson::array({binding("mode_once", "enum", "anything")});
  const schema::Bytes archive = archiveOf(m);
  RuntimeHandle first(archive);
  RuntimeHandle second(archive);
  const std::vector<std::string> expected = {
      "this file was written by Orbel format 0.73.1; this build reads format 0.72.0 — part of the scene may not "
      "show; update Orbel",
      "enum binding 'mode_once' declares no options — any slug is accepted; declare its variants"};
  EXPECT_EQ(capture.lines, expected);
  EXPECT_TRUE(writeNotice("a notice only this test writes"));
  EXPECT_FALSE(writeNotice("a notice only this test writes"));
}

// The keys are compared as an ordered list, so reordering the record's keys fails this test.
TEST(RuntimeHandleFrame, TickWithDiagnosticsReturnsTheWholeRecord) {
  RuntimeHandle h(archiveOf(minimalManifest()));
  const OJson r = h.tickWithDiagnostics(0);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"mutations", "diagnostics", "clipProgress", "layerClipProgress", "events",
                                            "stateChanges"}));
  EXPECT_TRUE(r["mutations"].is_array());
  EXPECT_TRUE(r["diagnostics"].is_array());
  EXPECT_TRUE(r["clipProgress"].is_number());
  EXPECT_TRUE(r["layerClipProgress"].is_array());
  EXPECT_TRUE(r["events"].is_array());
  EXPECT_TRUE(r["stateChanges"].is_array());
  // A plain tick returns an array rather than the whole record. A reading of 16,666,667 ns is
  // about one 60 Hz frame.
  EXPECT_TRUE(h.tick(16'666'667).is_array());
}

TEST(RuntimeHandleFrame, SceneTimeFollowsTheClockReadingsOfAnyNumberShape) {
  struct Case {
    const char* what;
    std::vector<OJson> readings;
    double sceneTime;
  };
  const double nan = std::nan("");
  // Each case starts a fresh handle at scene time 0, and its first tick always gives 1/60. For
  // example, with readings -5 and then 1e9, the -5 counts as 0 and the first tick gives 1/60. The
  // 1 s gap then adds 60/60, for 61/60. Two equal readings add nothing. Readings of 1e300 and the
  // largest uint64 give the same time, so readings past the unsigned range saturate.
  const std::vector<Case> cases = {
      {"first call", {OJson(123456789)}, 1.0 / 60},
      {"negative first reading counts as 0", {OJson(-5), OJson(1'000'000'000)}, 61.0 / 60},
      {"NaN counts as 0", {OJson(nan), OJson(500'000'000.0)}, 31.0 / 60},
      {"same reading twice", {OJson(7), OJson(7)}, 1.0 / 60},
      {"5 s later runs 60 ticks but the scene time is the clock's", {OJson(0), OJson(5'000'000'000ULL)}, 301.0 / 60},
      {"a reading past 2^64 saturates", {OJson(0), OJson(1e300)}, (1106804644422.0 + 1) / 60},
      {"the largest unsigned reading", {OJson(0), OJson(std::numeric_limits<std::uint64_t>::max())},
       (1106804644422.0 + 1) / 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeHandle h(archiveOf(minimalManifest()));
    EXPECT_EQ(h.sceneTime(), 0.0);
    for (const OJson& r : c.readings) h.tick(r);
    EXPECT_DOUBLE_EQ(h.sceneTime(), c.sceneTime);
  }
}

// String, null, array and boolean readings are each refused as argument.invalid. The message
// starts with a fixed prefix followed by a description of the value given.
TEST(RuntimeHandleFrame, AClockReadingMustBeANumber) {
  RuntimeHandle h(archiveOf(minimalManifest()));
  for (const OJson& bad : {OJson("12"), OJson(nullptr), OJson::array({1}), OJson(true)}) {
    const RuntimeError e = raised([&] { h.tickWithDiagnostics(bad); });
    EXPECT_EQ(e.kind(), "argument.invalid");
    EXPECT_EQ(e.message().rfind("tickWithDiagnostics takes a host clock reading in nanoseconds (a number), got ", 0),
              0u);
  }
  EXPECT_EQ(h.sceneTime(), 0.0);  // the refused calls ran nothing
}

TEST(RuntimeHandleFrame, ResetReturnsInputsToDefaultsAndRestartsAtTickZero) {
  OJson m = minimalManifest();
  m["bindings"] = OJson::array({binding("speed", "number", 0.5)});
  RuntimeHandle h(archiveOf(m));
  h.tick(0);
  h.setBinding("speed", 2);
  h.tick(1'000'000'000);
  EXPECT_EQ(h.getInputs()["speed"], 2.0);
  h.reset(3'000'000'000ULL);
  EXPECT_EQ(h.sceneTime(), 0.0);
  EXPECT_EQ(h.getInputs()["speed"], 0.5);
  h.tick(3'000'000'000ULL);
  EXPECT_DOUBLE_EQ(h.sceneTime(), 1.0 / 60);
}

// After dispose, every operation except dispose is sent through call and must be refused with the
// same kind and message. dispose itself may be called again without throwing.
TEST(RuntimeHandleLife, EveryCallAfterDisposeIsRefused) {
  OJson m = minimalManifest();
  m["bindings"] = OJson::array({binding("speed", "number", 0.5), binding("tap", "trigger", nullptr)});
  RuntimeHandle h(archiveOf(m));
  h.tick(0);
  h.dispose();
  EXPECT_TRUE(h.disposed());
  // These calls carry well-formed arguments, so a refusal cannot be blamed on argument checks.
  const std::vector<std::pair<std::string, OJson>> calls = {
      {"tick", {0}},
      {"tickWithDiagnostics", {0}},
      {"advance", {0, "[]"}},
      {"reset", {0}},
      {"resume", OJson::array()},
      {"requestFullFrame", OJson::array()},
      {"setChangedOnly", {true}},
      {"sceneTime", OJson::array()},
      {"setBinding", {"speed", 1}},
      {"setInputs", {{{"speed", 1}}}},
      {"getInputs", OJson::array()},
      {"listBindings", OJson::array()},
      {"trigger", {"tap"}},
      {"bindInput", {"speed", "scroll-speed"}},
      {"unbindInput", {"speed"}},
      {"boundInputs", OJson::array()},
      {"scroll", {0, 100, 0, 50}},
      {"readsScroll", OJson::array()},
      {"setImage", {"photo", 10, 10}},
      {"imageLoading", {"photo"}},
      {"imageFailed", {"photo", "gone"}},
      {"clearImage", {"photo"}},
      {"imageInput", {"photo"}},
      {"applyValueEdit", {"{}"}},
      {"currentState", OJson::array()},
      {"layerCount", OJson::array()},
      {"layerId", {0}},
      {"layerName", {0}},
      {"layerCurrentState", {0}},
      {"evaluateTimelineAt", {"spin", 0}},
      {"keyframesInWindow", {"spin", 0, 0, 1}},
      {"bakedClipChannelCount", {"wave"}},
      {"bakedClipChannelInfo", {"wave", 0}},
      {"renderSettingsWith", OJson::array()},
      {"setViewport", {100, 100}},
      {"pointer", {"down", 1, 1}},
      {"pick", {1, 1}},
      {"dispatchUserAction", {"click", ""}},
      {"dragAxes", OJson::array()},
  };
  // Every other operation (procedural geometry, the bindings graph, the catalogue, audio) is
  // refused before its arguments are read, so no arguments are needed to ask.
  std::vector<std::pair<std::string, OJson>> every = calls;
  // Any operation name that is neither in calls nor dispose is added with empty arguments, so
  // operations outside the list are covered too.
  for (std::string_view op : RuntimeHandle::operationNames()) {
    const bool listed = std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return c.first == op; });
    if (!listed && op != "dispose") every.emplace_back(std::string(op), OJson::array());
  }
  // The +1 accounts for dispose. The sizes match only if calls has no duplicates and names nothing
  // outside operationNames.
  EXPECT_EQ(every.size() + 1, RuntimeHandle::operationNames().size());  // all but dispose
  for (const auto& [op, args] : every) {
    SCOPED_TRACE(op);
    const RuntimeError e = raised([&] { h.call(op, args); });
    EXPECT_EQ(e.kind(), "handle.disposed");
    EXPECT_EQ(e.message(), "RuntimeHandle has been disposed; construct a new one for a fresh session");
  }
  EXPECT_NO_THROW(h.dispose());
}

// Each case is refused as argument.invalid with an exact message. Afterwards getInputs still
// reports the default and the scene time is still 0, so the refused calls changed nothing.
TEST(RuntimeHandleCall, UnknownOperationsAndWrongArgumentsAreRefusedWithoutEffect) {
  OJson m = minimalManifest();
  m["bindings"] = OJson::array({binding("speed", "number", 0.5)});
  RuntimeHandle h(archiveOf(m));
  struct Case {
    std::string op;
    OJson args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fly", OJson::array(), "RuntimeHandle has no operation \"fly\""},
      {"tick", OJson::array(), "tick takes a clock reading, got 0 arguments"},
      {"tick", {1, 2}, "tick takes a clock reading, got 2 arguments"},
      {"setBinding", {"speed"}, "setBinding takes a name and a value, got 1 argument"},
      {"setBinding", {3, 1}, "setBinding takes an input name (a string), got number"},
      {"setChangedOnly", {1}, "setChangedOnly takes a boolean, got number"},
      {"getInputs", OJson::object(), "the arguments of an operation are an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    const RuntimeError e = raised([&] { h.call(c.op, c.args); });
    EXPECT_EQ(e.kind(), "argument.invalid");
    EXPECT_EQ(e.message(), c.message);
  }
  // A null argument value is accepted as no arguments, while the object in the last case was
  // refused.
  EXPECT_EQ(h.call("getInputs", OJson()), (OJson{{"speed", 0.5}}));
  EXPECT_EQ(h.sceneTime(), 0.0);
}

}  // namespace
