// orbel session on an animated scene: timelines sampled for editors, the
// state machine's queries, and state changes as a host script plays it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_test_support.h"

namespace {

using namespace orbel::cli::testing;

using Json = nlohmann::ordered_json;

// "swell" (1 s, loop): the sun's intensity 0 → 10 on automatic spline
// handles, its range held at 7 by one key. "steps" (1 s): intensity 1, then
// 5 from 1 s. States: a plays swell and moves to b when it ends (no
// conditions, no exit time); b plays steps and moves to c on `tap`.
std::string animatedArchive() {
  const Json manifest = Json::parse(R"j({
    "manifestVersion": 7, "orbelRuntimeVersion": "0.72.0",
    "bindings": [{"id": "tap", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0101", "kind": "trigger",
                  "default": {"kind": "trigger"}}],
    "timelines": [
      {"id": "swell", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0102", "duration": 1, "loopMode": "loop",
       "keyedObjects": [{"target": "/lights/sun", "channels": [
         {"property": "intensity", "valueKind": "number", "keyframes": [
           {"time": 0, "value": {"kind": "number", "value": 0}, "interpolation": "spline"},
           {"time": 1, "value": {"kind": "number", "value": 10}, "interpolation": "spline"}]},
         {"property": "range", "valueKind": "number", "keyframes": [
           {"time": 0, "value": {"kind": "number", "value": 7}}]}]}]},
      {"id": "steps", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0103", "duration": 1,
       "keyedObjects": [{"target": "/lights/sun", "channels": [
         {"property": "intensity", "valueKind": "number", "keyframes": [
           {"time": 0, "value": {"kind": "number", "value": 1}, "interpolation": "step"},
           {"time": 1, "value": {"kind": "number", "value": 5}, "interpolation": "step"}]}]}]}],
    "scene": {"stateMachines": [{"id": "main", "name": "Main", "layers": [{
      "id": "base", "name": "Base", "initialStateId": "a",
      "states": [
        {"id": "a", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0111", "clipRef": "swell", "captureMeta": {}},
        {"id": "b", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0112", "clipRef": "steps", "captureMeta": {}},
        {"id": "c", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0113", "clipRef": null, "captureMeta": {}}],
      "transitions": [
        {"id": "ended", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0121", "from": "a", "to": "b", "when": []},
        {"id": "tapped", "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0122", "from": "b", "to": "c",
         "when": [{"kind": "fired", "bindingId": "tap"}]}]}]}]}})j");
  return sceneArchiveOf(manifest);
}

double written(const Json& mutations, const std::string& pointer) {
  for (const auto& m : mutations)
    if (m["pointer"] == pointer) return m["value"].get<double>();
  ADD_FAILURE() << "no " << pointer << " in " << mutations.dump();
  return -1;
}

TEST(SessionAnimationCli, TimelinesAndTheStateMachineAnswerThroughTheSession) {
  ScratchDir dir;
  const std::string archive = dir.write("scene.orb", animatedArchive());
  const std::vector<std::string> requests = {
      R"j({"op": "evaluateTimelineAt", "args": ["swell", 0.5]})j",
      R"j({"op": "evaluateTimelineAt", "args": ["swell", 3]})j",
      R"j({"op": "evaluateTimelineAt", "args": ["steps", 0.999]})j",
      R"j({"op": "evaluateTimelineAt", "args": ["steps", 1]})j",
      R"j({"op": "currentState"})j",
      R"j({"op": "layerCount"})j",
      R"j({"op": "layerId", "args": [0]})j",
      R"j({"op": "layerName", "args": [0]})j",
      R"j({"op": "layerCurrentState", "args": [1]})j",
      // The first frame starts the clock; one second later the swell has
      // reached its end once.
      R"j({"op": "advance", "args": [0, "[{\"deltaMs\": 0}, {\"deltaMs\": 1000}]"]})j",
      R"j({"op": "currentState"})j",
      R"j({"op": "advance", "args": [1000000000, "[{\"inputs\": {\"triggers\": [\"tap\"]}, \"deltaMs\": 17}, {\"deltaMs\": 17}]"]})j",
      R"j({"op": "layerCurrentState", "args": [0]})j",
      R"j({"op": "evaluateTimelineAt", "args": ["nothing", 0]})j",
  };
  std::string input;
  for (const auto& r : requests) input += r + "\n";
  const Outcome r = runCli({"session", archive}, input);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), requests.size()) << r.out;
  std::vector<Json> answers;
  for (const auto& line : lines) answers.push_back(Json::parse(line));

  // Automatic handles on two keys: both ends flat, the middle halfway.
  EXPECT_DOUBLE_EQ(written(answers[0]["ok"], "/lights/sun/intensity"), 5);
  EXPECT_DOUBLE_EQ(written(answers[0]["ok"], "/lights/sun/range"), 7);  // one key: its value at every time
  EXPECT_DOUBLE_EQ(written(answers[1]["ok"], "/lights/sun/intensity"), 10);  // clamped to the clip
  EXPECT_DOUBLE_EQ(written(answers[1]["ok"], "/lights/sun/range"), 7);
  EXPECT_DOUBLE_EQ(written(answers[2]["ok"], "/lights/sun/intensity"), 1);
  EXPECT_DOUBLE_EQ(written(answers[3]["ok"], "/lights/sun/intensity"), 5);  // a step at the next key's time
  EXPECT_EQ(answers[4], Json::parse(R"({"ok":"a"})"));
  EXPECT_EQ(answers[5], Json::parse(R"({"ok":1})"));
  EXPECT_EQ(answers[6], Json::parse(R"({"ok":"base"})"));
  EXPECT_EQ(answers[7], Json::parse(R"({"ok":"Base"})"));
  EXPECT_EQ(answers[8], Json::parse(R"({"ok":null})"));  // no such layer

  const Json& second = answers[9]["ok"];
  ASSERT_EQ(second["stateChanges"].size(), 1u) << second.dump();
  EXPECT_EQ(second["stateChanges"][0],
            Json::parse(R"({"layerIndex":0,"layerId":"base","from":"a","to":"b","transition":"ended"})"));
  EXPECT_EQ(answers[10], Json::parse(R"({"ok":"b"})"));

  // The trigger holds for one tick: b moves to c once.
  const Json& tapped = answers[11]["ok"];
  ASSERT_EQ(tapped["stateChanges"].size(), 1u) << tapped.dump();
  EXPECT_EQ(tapped["stateChanges"][0]["transition"], "tapped");
  EXPECT_EQ(answers[12], Json::parse(R"({"ok":"c"})"));
  EXPECT_EQ(answers[13]["error"]["kind"], "timeline.unknown");
  EXPECT_EQ(answers[13]["error"]["message"], "evaluate_timeline_at: unknown timeline_id 'nothing'");
}

}  // namespace
