// Live edits of timelines: the whole list or single channels replaced while
// the scene plays, the next tick sampling the new keys, and the refusals that
// leave the handle as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handle_fixture.h"
#include "orbel/runtime_api/handle.h"

namespace {

using namespace orbel::runtime_api;
using namespace orbel::runtime_api::testing;

// One display tick in nanoseconds at 60 Hz. Tick n is sent as n * kTickNs, and the tests expect
// the clip to be at (n + 1) / 60 s after it, because tick 0 already plays 1/60 s.
constexpr double kTickNs = 1e9 / 60;

// A number keyframe: the value is wrapped as a {kind, value} record rather than a bare number.
OJson key(double time, double value) { return {{"time", time}, {"value", {{"kind", "number"}, {"value", value}}}}; }

// A two-key number channel from `from` at 0 s to `to` at 1 s. The tests expect linear values
// between the keys: 0 → 100 sampled at 0.5 s gives 50.
OJson channel(const std::string& property, double from, double to) {
  return {{"property", property}, {"valueKind", "number"}, {"keyframes", {key(0, from), key(1, to)}}};
}

// A 1 s timeline whose channels all sit on the one keyed object /lights/sun, with its uuid derived
// from a small number through uuidFor.
OJson timeline(const std::string& id, unsigned uuid, OJson channels) {
  return {{"id", id},
          {"uuid", uuidFor(uuid)},
          {"duration", 1},
          {"keyedObjects", {{{"target", "/lights/sun"}, {"channels", std::move(channels)}}}}};
}

// The state machine plays "ramp" (the sun's intensity 0 → 10 and its range
// 1 → 2 over 1 s); "calm" is a second timeline no state plays.
OJson timelines() {
  return OJson::array({timeline("ramp", 1, {channel("intensity", 0, 10), channel("range", 1, 2)}),
                       timeline("calm", 2, {channel("intensity", 3, 3)})});
}

// The minimal manifest plus the number binding "level", both timelines, and one machine whose
// single layer starts in "idle" and has no transitions, so "ramp" plays for the whole test.
OJson sceneManifest() {
  OJson m = minimalManifest();
  m["bindings"] = OJson::array({binding("level", "number", 0)});
  m["timelines"] = timelines();
  const OJson idle = {{"id", "idle"}, {"uuid", uuidFor(10)}, {"clipRef", "ramp"}, {"captureMeta", OJson::object()}};
  const OJson layer = {{"id", "base"}, {"name", "Base"}, {"states", {idle}}, {"transitions", OJson::array()}, {"initialStateId", "idle"}};
  m["scene"]["stateMachines"] = OJson::array({{{"id", "main"}, {"name", "Main"}, {"layers", {layer}}}});
  return m;
}

// Returns the value of the first mutation whose pointer matches. When none does, it records a
// non-fatal failure that dumps the whole list and returns -1, so the test goes on.
double writeIn(const OJson& mutations, const std::string& pointer) {
  for (const auto& m : mutations)
    if (m["pointer"] == pointer) return m["value"].get<double>();
  ADD_FAILURE() << "no " << pointer << " in " << mutations.dump();
  return -1;
}

// Samples "ramp" straight at `seconds`, apart from playback, and reads the sun's property from the
// mutations it answers.
double rampAt(RuntimeHandle& h, const char* property, double seconds) {
  return writeIn(h.evaluateTimelineAt("ramp", seconds), std::string("/lights/sun/") + property);
}

// Edits cross to applyValueEdit as JSON text, as a host would send them.
std::string editOf(const OJson& edit) { return edit.dump(); }

// One `timelineChannels` entry: it replaces the channel with `ch`'s property on `target` in
// timeline `timelineId`.
OJson channelEdit(const std::string& timelineId, const std::string& target, OJson ch) {
  return {{"timelineId", timelineId}, {"target", target}, {"channel", std::move(ch)}};
}

TEST(ValueEditTimelines, WholeListReplacedAndTheNextTickSamplesTheNewKeys) {
  RuntimeHandle h(archiveOf(sceneManifest()));
  // Tick 0 plays 1/60 s of the ramp.
  EXPECT_NEAR(writeIn(h.tick(OJson(0.0)), "/lights/sun/intensity"), 10.0 / 60, 1e-9);

  // Starts from the loaded list, so the ids and their order match and only keys and duration
  // differ.
  OJson list = timelines();
  list[0]["keyedObjects"][0]["channels"][0] = channel("intensity", 0, 100);
  list[0]["duration"] = 2;  // a longer clip: the same keys, held past 1 s
  // On success `applied` names each section taken over, and refusal, slice and message are null.
  const OJson r = h.applyValueEdit(editOf({{"timelines", list}}));
  EXPECT_EQ(r, (OJson{{"ok", true}, {"applied", {"timelines"}}, {"refusal", nullptr}, {"slice", nullptr},
                      {"message", nullptr}}));
  // Tick 1: clip time 2/60 s on the new keys.
  EXPECT_NEAR(writeIn(h.tick(OJson(kTickNs)), "/lights/sun/intensity"), 100.0 * 2 / 60, 1e-9);
  // Intensity now runs 0 → 100 over 1 s, which gives 50 at 0.5 s.
  EXPECT_DOUBLE_EQ(rampAt(h, "intensity", 0.5), 50);
  EXPECT_DOUBLE_EQ(rampAt(h, "intensity", 1.5), 100);  // the new duration holds the last key
  // The range channel is unchanged from the load: 1 → 2 gives 1.5 at 0.5 s.
  EXPECT_DOUBLE_EQ(rampAt(h, "range", 0.5), 1.5);

  // A channel may come and go inside a timeline: only the timeline list is structure.
  list[0]["keyedObjects"][0]["channels"].erase(1);
  // erase(1) drops the range channel. The edit is still accepted, because the timeline ids and
  // order are unchanged.
  EXPECT_EQ(h.applyValueEdit(editOf({{"timelines", list}}))["ok"], true);
  // Only the intensity write is left at 0.5 s.
  EXPECT_EQ(h.evaluateTimelineAt("ramp", 0.5).size(), 1u);
}

TEST(ValueEditTimelines, ChannelsInANewOrderStillWriteTheirOwnProperties) {
  RuntimeHandle h(archiveOf(sceneManifest()));
  // Tick 0 first, so the tick at kTickNs reaches clip time 2/60 s.
  h.tick(OJson(0.0));
  // Range first now, and new channels on a new object: each property keeps
  // its own row, whatever place its channel has in the list.
  OJson list = timelines();
  list[0]["keyedObjects"][0]["channels"] = OJson::array({channel("range", 5, 6), channel("intensity", 0, 10)});
  // /lights/fill appears in no loaded timeline, yet the edit carrying it is accepted.
  list[0]["keyedObjects"].push_back({{"target", "/lights/fill"}, {"channels", {channel("intensity", 7, 7)}}});
  ASSERT_EQ(h.applyValueEdit(editOf({{"timelines", list}}))["ok"], true);
  const OJson m = h.tick(OJson(kTickNs));
  // Intensity 0 → 10 at 2/60 s gives 10 * 2/60, even though its channel is now second in the list.
  EXPECT_NEAR(writeIn(m, "/lights/sun/intensity"), 10.0 * 2 / 60, 1e-9);
  // Range 5 → 6 at 2/60 s gives 5 + 2/60.
  EXPECT_NEAR(writeIn(m, "/lights/sun/range"), 5 + 2.0 / 60, 1e-9);
  EXPECT_DOUBLE_EQ(writeIn(m, "/lights/fill/intensity"), 7);
}

TEST(ValueEditTimelines, SingleChannelsReplacedLeaveTheOthersAsTheyWere) {
  RuntimeHandle h(archiveOf(sceneManifest()));
  h.tick(OJson(0.0));
  // Three entries: two for ramp's intensity and one for calm's.
  const OJson edit = {{"timelineChannels",
                       {channelEdit("ramp", "/lights/sun", channel("intensity", 0, 100)),
                        channelEdit("calm", "/lights/sun", channel("intensity", 7, 7)),
                        // A later entry for the same channel wins.
                        channelEdit("ramp", "/lights/sun", channel("intensity", 0, 60))}}};
  // Goes through the by-name path with the edit as the only positional argument. `applied` names
  // the section once, whatever the number of entries.
  const OJson r = h.call("applyValueEdit", OJson::array({edit}));
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["applied"], OJson::array({"timelineChannels"}));
  // The last ramp entry, 0 → 60, is the one played: at 2/60 s it gives 60 * 2/60 = 2.
  EXPECT_NEAR(writeIn(h.tick(OJson(kTickNs)), "/lights/sun/intensity"), 60.0 * 2 / 60, 1e-9);
  EXPECT_DOUBLE_EQ(rampAt(h, "intensity", 0.5), 30);
  EXPECT_DOUBLE_EQ(rampAt(h, "range", 0.5), 1.5);
  // Calm's intensity is now the constant 7 instead of the loaded 3.
  EXPECT_DOUBLE_EQ(writeIn(h.evaluateTimelineAt("calm", 0.5), "/lights/sun/intensity"), 7);

  // Channel edits build on the handle's current timelines, not on the loaded ones.
  EXPECT_EQ(h.applyValueEdit(editOf({{"timelineChannels", {channelEdit("ramp", "/lights/sun", channel("range", 4, 4))}}}))["ok"],
            true);
  // Still 30 from the previous channel edit, which a rebuild from the loaded timelines would have
  // lost.
  EXPECT_DOUBLE_EQ(rampAt(h, "intensity", 0.5), 30);
  EXPECT_DOUBLE_EQ(rampAt(h, "range", 0.5), 4);
}

TEST(ValueEditTimelines, BindingsAndTimelinesTogetherAreTakenOverTogether) {
  const OJson m = sceneManifest();
  RuntimeHandle h(archiveOf(m));
  // A copy of the loaded bindings, so only the default of "level" changes, to 4.
  OJson bindings = m["bindings"];
  bindings[0]["default"] = {{"kind", "number"}, {"value", 4}};
  OJson list = timelines();
  // Calm's intensity goes from 3 to 9 in the same edit.
  list[1]["keyedObjects"][0]["channels"][0] = channel("intensity", 9, 9);
  OJson r = h.applyValueEdit(editOf({{"bindings", bindings}, {"timelines", list}}));
  EXPECT_EQ(r["ok"], true) << r.dump();
  // Both sections are reported, bindings first.
  EXPECT_EQ(r["applied"], OJson::array({"bindings", "timelines"}));
  EXPECT_EQ(h.getInputs()["level"], 4);
  EXPECT_DOUBLE_EQ(writeIn(h.evaluateTimelineAt("calm", 0), "/lights/sun/intensity"), 9);

  // A refused bindings section takes the timelines down with it.
  bindings[0]["kind"] = "bool";
  // Changing the binding's kind from number to bool is refused as structural, while the timelines
  // section alone (9 → 1) would pass.
  bindings[0]["default"] = {{"kind", "bool"}, {"value", true}};
  list[1]["keyedObjects"][0]["channels"][0] = channel("intensity", 1, 1);
  r = h.applyValueEdit(editOf({{"bindings", bindings}, {"timelines", list}}));
  EXPECT_EQ(r["refusal"], "structural") << r.dump();
  EXPECT_EQ(r["slice"], "bindings");
  // Calm still reads 9, so the valid timelines section was not taken over either.
  EXPECT_DOUBLE_EQ(writeIn(h.evaluateTimelineAt("calm", 0), "/lights/sun/intensity"), 9);
}

TEST(ValueEditTimelines, RefusalsNameTheirSliceAndLeaveTheHandleAsItWas) {
  // Builds a whole-list edit from the loaded list with one change applied to it.
  auto withTimelines = [](auto change) {
    OJson list = timelines();
    change(list);
    return OJson{{"timelines", list}};
  };
  const OJson reordered = withTimelines([](OJson& l) { std::swap(l[0], l[1]); });
  const OJson removed = withTimelines([](OJson& l) { l.erase(1); });
  const OJson added = withTimelines([](OJson& l) { l.push_back(timeline("more", 3, OJson::array())); });
  // A renamed id gets the same refusal and message as an added, removed or reordered timeline.
  const OJson renamed = withTimelines([](OJson& l) { l[1]["id"] = "quiet"; });
  const OJson negative = withTimelines([](OJson& l) { l[0]["duration"] = -1; });
  // A key time given as a string instead of a number.
  const OJson badKey = withTimelines([](OJson& l) { l[0]["keyedObjects"][0]["channels"][0]["keyframes"][0]["time"] = "0"; });
  // A valid channel entry, paired with bad ones below to show that one bad entry refuses the whole
  // edit.
  const OJson ok = channelEdit("ramp", "/lights/sun", channel("intensity", 0, 1));
  struct Case {
    const char* name;
    OJson edit;
    const char* refusal;
    // Null for the "invalid" refusals, which name no slice.
    OJson slice;
    std::string message;  // exact, or the start of it when `prefix`
    bool prefix = false;
  };
  const std::string added_removed = "a timeline was added, removed or reordered";
  const Case cases[] = {
      {"reordered", reordered, "structural", "timelines", added_removed},
      {"removed", removed, "structural", "timelines", added_removed},
      {"added", added, "structural", "timelines", added_removed},
      {"renamed", renamed, "structural", "timelines", added_removed},
      {"both forms", {{"timelines", timelines()}, {"timelineChannels", {ok}}}, "structural", "timelines",
       "an edit carries both the whole timelines and channel edits"},
      {"unknown channel", {{"timelineChannels", {ok, channelEdit("ramp", "/lights/sun", channel("color", 0, 1))}}},
       "structural", "timelines", "the channel 'color' of '/lights/sun' in timeline 'ramp' is not the runtime's"},
      {"unknown target", {{"timelineChannels", {channelEdit("ramp", "/lights/moon", channel("intensity", 0, 1))}}},
       "structural", "timelines", "the channel 'intensity' of '/lights/moon' in timeline 'ramp' is not the runtime's"},
      {"unknown timeline", {{"timelineChannels", {channelEdit("gone", "/lights/sun", channel("intensity", 0, 1))}}},
       "structural", "timelines", "the channel 'intensity' of '/lights/sun' in timeline 'gone' is not the runtime's"},
      {"not a list", {{"timelines", {{"id", "ramp"}}}}, "invalid", nullptr, "timelines: expected an array, got object"},
      {"channels not a list", {{"timelineChannels", "ramp"}}, "invalid", nullptr,
       "timelineChannels: expected an array, got string"},
      {"entry not a record", {{"timelineChannels", {ok, 3}}}, "invalid", nullptr,
       "timelineChannels[1]: expected a record {timelineId, target, channel}, got number"},
      {"no target", {{"timelineChannels", {{{"timelineId", "ramp"}, {"channel", channel("intensity", 0, 1)}}}}},
       "invalid", nullptr, "timelineChannels[0]: `target` must be a string"},
      {"no channel", {{"timelineChannels", {{{"timelineId", "ramp"}, {"target", "/lights/sun"}}}}}, "invalid", nullptr,
       "timelineChannels[0]: `channel` must be a Channel record"},
      {"no property", {{"timelineChannels", {channelEdit("ramp", "/lights/sun", {{"valueKind", "number"}})}}},
       "invalid", nullptr, "timelineChannels[0]: the channel's `property` must be a string"},
      {"negative duration", negative, "invalid", nullptr, "timelines: ", true},
      {"unreadable key", badKey, "invalid", nullptr, "timelines: ", true},
      {"unreadable channel key",
       {{"timelineChannels",
         {channelEdit("ramp", "/lights/sun",
                      {{"property", "intensity"}, {"valueKind", "number"}, {"keyframes", {{{"time", 0}}}}})}}},
       "invalid", nullptr, "timelineChannels: ", true},
  };
  // One handle for every case, so each refusal must leave the loaded timelines in place for the
  // next case.
  RuntimeHandle h(archiveOf(sceneManifest()));
  h.tick(OJson(0.0));
  // Counts ticks after tick 0. Tick n is sent at n * kTickNs and plays clip time (n + 1) / 60.
  std::uint64_t tick = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OJson r = h.applyValueEdit(editOf(c.edit));
    EXPECT_EQ(r["ok"], false);
    // Nothing is applied on a refusal, so the list is empty rather than null.
    EXPECT_EQ(r["applied"], OJson::array());
    EXPECT_EQ(r["refusal"], c.refusal);
    EXPECT_EQ(r["slice"], c.slice);
    // A null message reads as empty, and then fails the comparison.
    const std::string message = r["message"].is_string() ? r["message"].get<std::string>() : "";
    // rfind with position 0 equals 0 only when `message` starts with `c.message`.
    if (c.prefix)
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    else
      EXPECT_EQ(message, c.message);
    // Nothing was taken over: the ramp plays its loaded keys.
    EXPECT_DOUBLE_EQ(rampAt(h, "intensity", 0.5), 5);
    // Calm keeps its loaded constant 3.
    EXPECT_DOUBLE_EQ(writeIn(h.evaluateTimelineAt("calm", 0.5), "/lights/sun/intensity"), 3);
    // For the first case tick = 1, so clip = 2/60 and the expected intensity is 10 * 2/60.
    // Playback keeps advancing across the refusals.
    const double clip = static_cast<double>(tick + 1) / 60;
    EXPECT_NEAR(writeIn(h.tick(OJson(static_cast<double>(tick) * kTickNs)), "/lights/sun/intensity"), 10 * clip, 1e-9);
    ++tick;
  }
  // The duration refusal says what is wrong with the value.
  const OJson r = h.applyValueEdit(editOf(negative));
  // Besides its prefix, the duration refusal carries the offending value -1 in its text.
  EXPECT_NE(r["message"].get<std::string>().find("-1"), std::string::npos) << r.dump();
}

}  // namespace
