// Compiled clips from a manifest: pointers in their normal form, whole-number
// properties, channels that cannot be read, and the editor queries.

#include <gtest/gtest.h>

#include "orbel/core/timeline.h"

namespace orbel::core {
namespace {

using Json = nlohmann::ordered_json;

// "move" lists nine channels. "bad" has an unknown value kind, and "empty" has no keys. "still"
// has no loopMode, and "broken" has a negative duration.
const char* kClips = R"({"timelines":[
  {"id":"move","uuid":"u1","duration":2,"loopMode":"pingPong","keyedObjects":[
    {"target":"/node/n1","channels":[
      {"property":"translation.y","valueKind":"number","keyframes":[{"time":0,"value":0},{"time":2,"value":4}]},
      {"property":"scale","valueKind":"vec3","keyframes":[{"time":0,"value":[1,1,1]},{"time":2,"value":[3,1,1]}]},
      {"property":"weights/2","valueKind":"number","keyframes":[{"time":0,"value":0},{"time":1,"value":1},{"time":2,"value":0.5}]},
      {"property":"visible","valueKind":"bool","keyframes":[{"time":0,"value":true},{"time":2,"value":false}]},
      {"property":"bad","valueKind":"sparkle","keyframes":[]},
      {"property":"empty","valueKind":"number","keyframes":[]}]},
    {"target":"/lights/sun","channels":[
      {"property":"color.g","valueKind":"number","keyframes":[{"time":0,"value":0.5}]}]},
    {"target":"/generators/tree","channels":[
      {"property":"values/octaves","valueKind":"number","keyframes":[{"time":0,"value":0},{"time":1,"value":10}]},
      {"property":"procedural/radius","valueKind":"number","keyframes":[{"time":0,"value":0},{"time":1,"value":10}]}]}]},
  {"id":"still","uuid":"u2","duration":0,"keyedObjects":[]},
  {"id":"broken","uuid":"u3","duration":-1}
]})";

// Only the tree's values/octaves is a whole-number property, with range 0..8; every other property
// is a plain number.
CompiledTimelines compiled(std::vector<std::string>& notices) {
  WholeNumberLookup whole = [](std::string_view target, std::string_view property) -> std::optional<WholeRange> {
    if (target == "/generators/tree" && property == "values/octaves") return WholeRange{0, 8};
    return std::nullopt;
  };
  return compileTimelines(Json::parse(kClips), notices, whole);
}

TEST(TimelineCompile, ClipsNoticesAndLookups) {
  std::vector<std::string> notices;
  const CompiledTimelines tl = compiled(notices);
  ASSERT_EQ(tl.timelines.size(), 3u);
  // Only the unknown kind and the negative duration raise notices; the keyless "empty" channel
  // raises none.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "timeline 'move': the channel 'bad' of '/node/n1' was left out: unknown value kind 'sparkle'");
  EXPECT_EQ(notices[1], "timeline 'broken': a timeline's duration is -1 seconds; it must be 0 or more");
  // find returns the timeline's position in manifest order.
  EXPECT_EQ(tl.find("still"), std::optional<std::size_t>(1));
  EXPECT_FALSE(tl.find("nope").has_value());
  EXPECT_DOUBLE_EQ(tl.duration(0), 2.0);
  // The broken timeline and an index past the end both report a duration of 0.
  EXPECT_DOUBLE_EQ(tl.duration(2), 0.0);
  EXPECT_DOUBLE_EQ(tl.duration(99), 0.0);
  EXPECT_EQ(tl.timelines[0].loopMode, LoopMode::PingPong);
  // "still" gives no loopMode and compiles as Loop.
  EXPECT_EQ(tl.timelines[1].loopMode, LoopMode::Loop);
  // Eight of the nine channels are kept: "bad" is dropped and "empty" stays.
  EXPECT_EQ(tl.timelines[0].channels.size(), 8u);
}

TEST(TimelineCompile, SampleWritesNormalPointers) {
  std::vector<std::string> notices;
  const CompiledTimelines tl = compiled(notices);
  PointerWrites out;
  // Time 0.5 is a quarter of move's two seconds, while the tree's keys span 0..1, so those reach
  // halfway.
  tl.sample(0, 0.5, out);
  // The "empty" channel writes nothing, so there are seven writes. Dotted components become
  // indexes: translation.y becomes translation/1 and color.g becomes color/1. The single-key color
  // holds its value.
  const PointerWrites want{
      {"/node/n1/translation/1", Json(1.0)},
      {"/node/n1/scale", Json::parse("[1.5,1.0,1.0]")},
      {"/node/n1/weights/2", Json(0.5)},
      {"/node/n1/visible", Json(true)},  // u = 0.25: before the middle, the first key
      {"/lights/sun/color/1", Json(0.5)},
      {"/generators/tree/values/octaves", Json(5.0)},
      {"/generators/tree/procedural/radius", Json(5.0)},
  };
  ASSERT_EQ(out.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(out[i].first, want[i].first) << i;
    EXPECT_EQ(out[i].second, want[i].second) << i;
  }
}

TEST(TimelineCompile, WholeNumberPropertiesRoundIntoRange) {
  std::vector<std::string> notices;
  const CompiledTimelines tl = compiled(notices);
  struct Case { double t, octaves, radius; };
  // Octaves (range 0..8) are 10t rounded and kept at most 8; radius is a plain number.
  for (Case k : {Case{0.44, 4, 4.4}, Case{0.46, 5, 4.6}, Case{0.95, 8, 9.5}, Case{1.0, 8, 10}}) {
    PointerWrites out;
    tl.sample(0, k.t, out);
    // Writes 5 and 6 are the tree's octaves and radius, following manifest order.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_DOUBLE_EQ(out[5].second.get<double>(), k.octaves) << k.t;
    EXPECT_NEAR(out[6].second.get<double>(), k.radius, 1e-12) << k.t;
  }
}

TEST(TimelineCompile, EvaluateTimelineAt) {
  std::vector<std::string> notices;
  const CompiledTimelines tl = compiled(notices);
  const Json at = evaluateTimelineAt(tl, "move", 2.0);
  ASSERT_EQ(at.size(), 7u);
  // At the end, translation.y reaches its last key value, 4.
  EXPECT_EQ(at[0], Json::parse(R"({"pointer":"/node/n1/translation/1","value":4.0})"));
  // Past the end reads the end.
  EXPECT_EQ(evaluateTimelineAt(tl, "move", 50.0), at);
  // A timeline with no keyed objects gives an empty array, not an error.
  EXPECT_EQ(evaluateTimelineAt(tl, "still", 1.0), Json::array());
  try {
    evaluateTimelineAt(tl, "ghost", 0.0);
    ADD_FAILURE();
  } catch (const TimelineError& e) {
    EXPECT_STREQ(e.what(), "evaluate_timeline_at: unknown timeline_id 'ghost'");
  }
}

TEST(TimelineCompile, KeyframesInWindow) {
  std::vector<std::string> notices;
  const CompiledTimelines tl = compiled(notices);
  // Channel 2 is weights/2 with keys at 0, 1 and 2; the window is inclusive at both ends.
  EXPECT_EQ(keyframesInWindow(tl, "move", 2, 0.5, 2.0),
            Json::parse(R"([{"time":1.0,"value":1.0},{"time":2.0,"value":0.5}])"));
  // A window after the last key, or one whose start is later than its end, gives an empty array
  // instead of throwing.
  EXPECT_EQ(keyframesInWindow(tl, "move", 2, 3.0, 4.0), Json::array());
  EXPECT_EQ(keyframesInWindow(tl, "move", 2, 2.0, 0.0), Json::array());
  struct Case { const char* clip; std::size_t channel; const char* message; };
  for (Case k : {Case{"ghost", 0, "keyframes_in_window: unknown clip_id 'ghost'"},
                 Case{"move", 8, "keyframes_in_window: animation index 8 out of range"}}) {
    try {
      keyframesInWindow(tl, k.clip, k.channel, 0, 1);
      ADD_FAILURE() << k.message;
    } catch (const TimelineError& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
  }
}

TEST(TimelineCompile, ManifestWithoutTimelines) {
  std::vector<std::string> notices;
  // A missing timelines key and a timelines value that is an object both give no timelines and no
  // notice.
  EXPECT_TRUE(compileTimelines(Json::object(), notices).timelines.empty());
  EXPECT_TRUE(compileTimelines(Json::parse(R"({"timelines":{}})"), notices).timelines.empty());
  EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace orbel::core
