// RuntimeHandle's timeline read-outs for editors: a clip's writes at a time
// (timelines and baked clips), the keys of a channel in a window, the channel
// list of baked clips, their refusals and argument checks through `call`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "handle_fixture.h"
#include "orbel/runtime_api/handle.h"

namespace {

using namespace orbel::runtime_api;
using namespace orbel::runtime_api::testing;

constexpr const char* kWheel = "0000000000000000000000000A";

std::string floatBytes(std::initializer_list<float> values) {
  std::string out;
  for (float f : values) {
    char b[4];
    std::memcpy(b, &f, 4);
    out.append(b, 4);  // little-endian on every target this builds for
  }
  return out;
}

OJson key(double time, double value, const char* interpolation = "linear") {
  return {{"time", time}, {"value", {{"kind", "number"}, {"value", value}}}, {"interpolation", interpolation}};
}

// A reference into the clip blob: `length` bytes from `offset`.
OJson blobRef(std::size_t offset, std::size_t length) {
  return {{"uri", "assets/clips/wave.bin"}, {"byteOffset", offset}, {"byteLength", length}};
}

// "spin" (2 s): the wheel rises 0 → 4 linearly, the sun steps 1 → 5 at 1 s.
// Baked "wave": the wheel's translation (2 keys) and the weights of a node
// the manifest does not list; "lost" has no channels, "broken" names a blob
// the archive lacks.
struct Scene {
  OJson manifest = minimalManifest();
  std::string clipBlob;

  Scene() {
    manifest["nodes"] = OJson::array({{{"uid", kWheel}, {"name", "Wheel"}, {"kind", "mesh"}}});
    manifest["timelines"] = OJson::array(
        {{{"id", "spin"},
          {"uuid", uuidFor(1)},
          {"duration", 2},
          {"keyedObjects",
           {{{"target", std::string("/node/") + kWheel},
             {"channels", {{{"property", "translation.y"}, {"valueKind", "number"}, {"keyframes", {key(0, 0), key(2, 4)}}}}}},
            {{"target", "/lights/sun"},
             {"channels",
              {{{"property", "intensity"}, {"valueKind", "number"}, {"keyframes", {key(0, 1, "step"), key(1, 5)}}}}}}}}}});
    // Times, then translations, then the weights channel's times and values.
    clipBlob = floatBytes({0, 2}) + floatBytes({0, 0, 0, 2, 4, 6}) + floatBytes({0, 1, 2}) + floatBytes({0, 1, 0.5f});
    const OJson translation = {{"target", kWheel}, {"path", "translation"}, {"interpolation", "linear"},
                               {"input", blobRef(0, 8)},  {"output", blobRef(8, 24)},  {"count", 2}};
    const OJson weights = {{"target", "0000000000000000000000000B"}, {"path", "weights"}, {"interpolation", "step"},
                           {"input", blobRef(32, 12)},  {"output", blobRef(44, 12)},  {"count", 3}};
    OJson broken = translation;
    broken["input"]["uri"] = "assets/clips/gone.bin";
    manifest["bakedClips"] =
        OJson::array({{{"id", "wave"}, {"duration", 2}, {"channels", {translation, weights}}},
                      {{"id", "lost"}, {"duration", 1}, {"channels", OJson::array()}},
                      {{"id", "broken"}, {"duration", 1}, {"channels", {broken}}}});
  }

  orbel::schema::Bytes archive(const OJson& gltf = minimalGltf()) const {
    const std::string m = manifest.dump(), g = gltf.dump(), bin(12, '\0');
    std::vector<orbel::schema::StoredEntryView> entries = {{"manifest.json", orbel::schema::asBytes(m)},
                                                           {"scene.gltf", orbel::schema::asBytes(g)},
                                                           {"scene.bin", orbel::schema::asBytes(bin)},
                                                           {"assets/clips/wave.bin", orbel::schema::asBytes(clipBlob)}};
    return orbel::schema::writeStoredArchive(entries);
  }
};

void expectNumbers(const OJson& got, std::vector<double> want) {
  ASSERT_TRUE(got.is_array()) << got.dump();
  ASSERT_EQ(got.size(), want.size()) << got.dump();
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i].get<double>(), want[i], 1e-6) << got.dump();
}

const OJson& valueAt(const OJson& writes, const std::string& pointer) {
  static const OJson none;
  for (const OJson& w : writes)
    if (w["pointer"] == pointer) return w["value"];
  ADD_FAILURE() << "no write to " << pointer << " in " << writes.dump();
  return none;
}

TEST(HandleTimelines, EvaluateTimelineAtSamplesTimelinesAndBakedClipsInsideTheirLength) {
  Scene s;
  RuntimeHandle h(s.archive());
  const std::string wheel = std::string("/node/") + kWheel;
  struct Case {
    const char* id;
    double seconds;
    double wheelY;     // spin: translation/1
    double intensity;  // spin: the sun
  };
  // Times past either end are clamped to the clip; a step holds until the next key.
  for (const Case& c : {Case{"spin", 0.5, 1, 1}, Case{"spin", 1, 2, 5}, Case{"spin", 7, 4, 5}, Case{"spin", -3, 0, 1}}) {
    SCOPED_TRACE(c.seconds);
    const OJson writes = h.evaluateTimelineAt(c.id, c.seconds);
    ASSERT_EQ(writes.size(), 2u) << writes.dump();
    EXPECT_DOUBLE_EQ(valueAt(writes, wheel + "/translation/1").get<double>(), c.wheelY);
    EXPECT_DOUBLE_EQ(valueAt(writes, "/lights/sun/intensity").get<double>(), c.intensity);
  }
  // A baked clip gives its glTF writes; the same through `call`.
  const OJson baked = h.call("evaluateTimelineAt", {"wave", 1});
  expectNumbers(valueAt(baked, wheel + "/translation"), {1, 2, 3});
  expectNumbers(h.evaluateTimelineAt("wave", 9)[0]["value"], {2, 4, 6});
  // Clips whose data is lost or damaged give nothing.
  EXPECT_EQ(h.evaluateTimelineAt("lost", 0.5), OJson::array());
  EXPECT_EQ(h.evaluateTimelineAt("broken", 0.5), OJson::array());
}

// A camera keyed by an older editor past the pole reads continuous angles:
// the second key stored as (0.1 - π, π - 1.7, 0.2 - π) plays as (0.1, 1.7, 0.2).
TEST(HandleTimelines, OlderCameraRotationKeysPlayTheShortWay) {
  const double pi = 3.14159265358979323846;
  const double stored[2][3] = {{0.1, 1.4, 0.2}, {0.1 - pi, pi - 1.7, 0.2 - pi}};
  OJson channels = OJson::array();
  for (int a = 0; a < 3; ++a)
    channels.push_back({{"property", std::string("rotation.") + static_cast<char>('x' + a)},
                        {"valueKind", "number"},
                        {"keyframes", {key(0, stored[0][a]), key(1, stored[1][a])}}});
  for (const char* version : {"0.52.0", "0.72.0"}) {
    SCOPED_TRACE(version);
    OJson m = minimalManifest();
    m["orbelRuntimeVersion"] = version;
    m["cameras"] = OJson::array({{{"id", "cam"}, {"name", "Cam"}}});
    m["timelines"] = OJson::array({{{"id", "orbit"}, {"uuid", uuidFor(3)}, {"duration", 1},
                                    {"keyedObjects", {{{"target", "/cameras/cam"}, {"channels", channels}}}}}});
    RuntimeHandle h(archiveOf(m));
    const OJson rotation = valueAt(h.evaluateTimelineAt("orbit", 1), "/cameras/cam/rotation");
    if (std::string(version) == "0.52.0")
      expectNumbers(rotation, {0.1, 1.7, 0.2});
    else
      expectNumbers(rotation, {stored[1][0], stored[1][1], stored[1][2]});  // newer files play as keyed
  }
}

// A state plays a baked clip of an older import like a timeline; a state
// whose baked clip lost its data plays nothing and the scene goes on.
TEST(HandleTimelines, StatesPlayBakedClips) {
  Scene s;
  auto state = [](const char* id, const char* clip, unsigned n) {
    return OJson{{"id", id}, {"uuid", uuidFor(n)}, {"clipRef", clip}, {"captureMeta", OJson::object()}};
  };
  s.manifest["scene"]["stateMachines"] = OJson::array(
      {{{"id", "main"},
        {"layers",
         {{{"id", "base"}, {"states", {state("play", "wave", 11), state("still", "lost", 12)}}, {"initialStateId", "play"}}}}}});
  RuntimeHandle h(s.archive());
  const std::string translation = std::string("/node/") + kWheel + "/translation";
  const OJson first = h.tick(0);
  const OJson later = h.tick(1'000'000'000);  // about a second of clip time later
  const double y0 = valueAt(first, translation)[1].get<double>();
  const double y1 = valueAt(later, translation)[1].get<double>();
  EXPECT_GE(y0, 0.0);
  EXPECT_LT(y0, 0.1);
  EXPECT_GT(y1, 1.9);  // the clip raises y by 4 over 2 s
  EXPECT_LT(y1, 2.1);
  EXPECT_EQ(h.currentState(), "play");
}

// Baked clips a state cannot play are said once at load, each with its
// reason; without a glTF buffer no baked clip plays.
TEST(HandleTimelines, BakedClipsThatCannotPlayAreNotices) {
  Scene s;
  auto state = [](const char* id, const char* clip, unsigned n) {
    return OJson{{"id", id}, {"uuid", uuidFor(n)}, {"clipRef", clip}, {"captureMeta", OJson::object()}};
  };
  s.manifest["bakedClips"][1]["name"] = "Walk cycle";
  s.manifest["scene"]["stateMachines"] = OJson::array(
      {{{"id", "main"},
        {"layers",
         {{{"id", "base"},
           {"states", {state("play", "wave", 21), state("still", "lost", 22), state("odd", "broken", 23)}},
           {"initialStateId", "play"}}}}}});
  const std::string translation = std::string("/node/") + kWheel + "/translation";
  {
    NoticeCapture capture;
    RuntimeHandle h(s.archive());
    const std::string lost =
        "clipRef 'lost': the clip has no keyframes in this file (an older version lost them when saving); import the "
        "source file again (Walk cycle)";
    // The reason after the prefix is the blob reader's own.
    const std::string broken = "clipRef 'broken': BakedClipSampler construction failed: channel 0: ";
    EXPECT_NE(std::find(capture.lines.begin(), capture.lines.end(), lost), capture.lines.end())
        << ::testing::PrintToString(capture.lines);
    EXPECT_EQ(std::count_if(capture.lines.begin(), capture.lines.end(),
                            [&](const std::string& l) { return l.rfind(broken, 0) == 0; }),
              1)
        << ::testing::PrintToString(capture.lines);
    EXPECT_EQ(valueAt(h.tick(0), translation).size(), 3u);  // "wave" plays
  }
  OJson bare = minimalGltf();
  for (const char* key : {"buffers", "bufferViews", "accessors"}) bare.erase(key);
  NoticeCapture capture;
  RuntimeHandle h(s.archive(bare));
  for (const std::string& line :
       {std::string("baked_clips declared (3 clips) but glTF buffer blob unavailable — animations will not play. "
                    "Verify .orb archive includes scene.bin."),
        std::string("clipRef 'wave' references baked clip but no glTF context available, no-op")})
    EXPECT_NE(std::find(capture.lines.begin(), capture.lines.end(), line), capture.lines.end())
        << line << "\n" << ::testing::PrintToString(capture.lines);
  EXPECT_EQ(h.tick(0), OJson::array());  // nothing to play
  EXPECT_EQ(h.currentState(), "play");
}

TEST(HandleTimelines, KeyframesInWindowReadsBakedAndTimelineChannels) {
  Scene s;
  RuntimeHandle h(s.archive());
  struct Case {
    const char* clip;
    std::size_t channel;
    double from, to;
    std::vector<double> times;
  };
  const Case cases[] = {
      {"wave", 0, 0, 2, {0, 2}},         // both ends inclusive
      {"wave", 0, 0.5, 2, {2}},
      {"wave", 1, 0.5, 1.5, {1}},
      {"wave", 0, 3, 1, {}},             // an empty window
      {"spin", 1, 0, 0.5, {0}},          // a timeline's channels in file order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " " + std::to_string(c.channel) + " " + std::to_string(c.from));
    const OJson keys = h.keyframesInWindow(c.clip, c.channel, c.from, c.to);
    ASSERT_EQ(keys.size(), c.times.size()) << keys.dump();
    for (std::size_t i = 0; i < c.times.size(); ++i) EXPECT_DOUBLE_EQ(keys[i]["time"].get<double>(), c.times[i]);
  }
  expectNumbers(h.call("keyframesInWindow", {"wave", 0, 1.5, 2})[0]["value"], {2, 4, 6});
  EXPECT_EQ(h.keyframesInWindow("spin", 1, 0, 0)[0]["value"], 1);
  expectNumbers(h.keyframesInWindow("wave", 1, 2, 2)[0]["value"], {0.5});
}

TEST(HandleTimelines, BakedClipChannelsAndTheirInfo) {
  Scene s;
  RuntimeHandle h(s.archive());
  EXPECT_EQ(h.bakedClipChannelCount("wave"), 2u);
  EXPECT_EQ(h.bakedClipChannelCount("lost"), 0u);
  EXPECT_EQ(h.bakedClipChannelCount("broken"), 0u);
  EXPECT_EQ(h.call("bakedClipChannelCount", {"wave"}), 2);

  const OJson info = h.call("bakedClipChannelInfo", {"wave", 0});
  EXPECT_EQ(info, (OJson{{"targetNodeIndex", 0},
                         {"targetNodeName", "Wheel"},
                         {"property", "translation"},
                         {"valueKind", "vec3"},
                         {"keyframeCount", 2}}));
  // A node the manifest does not list has no index and no name.
  const OJson weights = h.bakedClipChannelInfo("wave", 1);
  EXPECT_TRUE(weights["targetNodeIndex"].is_null());
  EXPECT_EQ(weights["targetNodeName"], "");
  EXPECT_EQ(weights["property"], "weights");
  EXPECT_EQ(weights["valueKind"], "number");
  EXPECT_EQ(weights["keyframeCount"], 3);
}

TEST(HandleTimelines, UnknownClipsAndChannelsPastTheEndAreRefusedByKind) {
  Scene s;
  RuntimeHandle h(s.archive());
  struct Case {
    const char* op;
    OJson args;
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {"evaluateTimelineAt", {"nope", 0}, "timeline.unknown", "evaluate_timeline_at: unknown timeline_id 'nope'"},
      {"keyframesInWindow", {"nope", 0, 0, 1}, "timeline.unknown", "keyframes_in_window: unknown clip_id 'nope'"},
      {"keyframesInWindow", {"wave", 2, 0, 1}, "timeline.range", "keyframes_in_window: animation index 2 out of range"},
      {"keyframesInWindow", {"spin", 5, 0, 1}, "timeline.range", "keyframes_in_window: animation index 5 out of range"},
      {"keyframesInWindow", {"lost", 0, 0, 1}, "timeline.range", "keyframes_in_window: animation index 0 out of range"},
      {"bakedClipChannelCount", {"spin"}, "timeline.unknown", "baked_clip_channel_count: unknown clip_id 'spin'"},
      {"bakedClipChannelInfo", {"nope", 0}, "timeline.unknown", "baked_clip_channel_info: unknown clip_id 'nope'"},
      {"bakedClipChannelInfo", {"wave", 2}, "timeline.range", "baked_clip_channel_info: channel index 2 out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + std::string(" ") + c.args.dump());
    const RuntimeError e = raised([&] { h.call(c.op, c.args); });
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.message(), c.message);
  }
}

TEST(HandleTimelines, CallRefusesArgumentsOfTheWrongShape) {
  Scene s;
  RuntimeHandle h(s.archive());
  struct Case {
    const char* op;
    OJson args;
    const char* message;
  };
  const Case cases[] = {
      {"evaluateTimelineAt", {"spin"}, "evaluateTimelineAt takes a timeline id and a time, got 1 argument"},
      {"evaluateTimelineAt", {1, 0}, "evaluateTimelineAt takes a clip id (a string), got number"},
      {"evaluateTimelineAt", {"spin", "0.5"}, "evaluateTimelineAt takes a time in seconds (a number), got string"},
      {"keyframesInWindow", {"wave", 0, 1}, "keyframesInWindow takes a clip id, a channel index and a window (from, to), got 3 arguments"},
      {"keyframesInWindow", {"wave", -1, 0, 1}, "keyframesInWindow takes a channel index (a whole number 0 or more), got -1"},
      {"keyframesInWindow", {"wave", 0.5, 0, 1}, "keyframesInWindow takes a channel index (a whole number 0 or more), got 0.5"},
      {"keyframesInWindow", {"wave", 0, nullptr, 1}, "keyframesInWindow takes the window's start in seconds (a number), got null"},
      {"keyframesInWindow", {"wave", 0, 0, true}, "keyframesInWindow takes the window's end in seconds (a number), got boolean"},
      {"bakedClipChannelCount", OJson::array(), "bakedClipChannelCount takes a clip id, got 0 arguments"},
      {"bakedClipChannelInfo", {"wave", "0"}, "bakedClipChannelInfo takes a channel index (a whole number 0 or more), got string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + std::string(" ") + c.args.dump());
    const RuntimeError e = raised([&] { h.call(c.op, c.args); });
    EXPECT_EQ(e.kind(), "argument.invalid");
    EXPECT_EQ(e.message(), c.message);
  }
  // A whole number written as a float is an index; a huge one is past the end.
  EXPECT_EQ(h.call("bakedClipChannelInfo", {"wave", 1.0})["property"], "weights");
  EXPECT_EQ(raised([&] { h.call("bakedClipChannelInfo", {"wave", 1e300}); }).kind(), "timeline.range");
  const auto& names = RuntimeHandle::operationNames();
  for (const char* op : {"evaluateTimelineAt", "keyframesInWindow", "bakedClipChannelCount", "bakedClipChannelInfo"})
    EXPECT_NE(std::find(names.begin(), names.end(), op), names.end()) << op;
}

}  // namespace
