// RuntimeHandle::renderSettingsWith: the file's render settings, the values
// clips drive under "/render_settings/..." and the host's overrides, through
// the method and by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "handle_fixture.h"
#include "orbel/runtime_api/handle.h"

namespace {

using namespace orbel::runtime_api;
using namespace orbel::runtime_api::testing;

constexpr double kTickNs = 1e9 / 60;

OJson numberKey(double time, double value) {
  return {{"time", time}, {"value", {{"kind", "number"}, {"value", value}}}};
}

// A 1 s clip, played from the start, driving bloom strength 0 → 1, the fog
// switch 0 → 1, and a saturation of 5 that the range check refuses.
OJson animatedManifest(const OJson& renderSettings) {
  OJson m = minimalManifest();
  if (!renderSettings.is_null()) m["renderSettings"] = renderSettings;
  auto channel = [](const char* property, double from, double to) {
    return OJson{{"property", property}, {"valueKind", "number"}, {"keyframes", {numberKey(0, from), numberKey(1, to)}}};
  };
  m["timelines"] = OJson::array(
      {{{"id", "glow"},
        {"uuid", uuidFor(700)},
        {"duration", 1},
        {"keyedObjects",
         {{{"target", "/render_settings"},
           {"channels", {channel("bloom/strength", 0, 1), channel("fog/enabled", 0, 1),
                         channel("toneMapping/saturation", 5, 5)}}}}}}});
  const OJson state = {{"id", "on"}, {"uuid", uuidFor(701)}, {"clipRef", "glow"}, {"captureMeta", OJson::object()}};
  m["scene"]["stateMachines"] = OJson::array(
      {{{"id", "main"}, {"layers", {{{"id", "base"}, {"states", {state}}, {"initialStateId", "on"}}}}}});
  return m;
}

TEST(HandleRenderSettings, FileValuesThenAnimatedValuesThenOverrides) {
  RuntimeHandle h(archiveOf(animatedManifest({{"fog", {{"density", 0.4}}}})));
  // Before any tick: the file's settings, every option filled in.
  const OJson before = h.renderSettingsWith(nullptr);
  EXPECT_EQ(before["fog"]["density"], 0.4);
  EXPECT_EQ(before["fog"]["enabled"], false);
  EXPECT_EQ(before["bloom"]["strength"], 0.1);
  EXPECT_EQ(before["toneMapping"]["saturation"], 1);

  for (int tick = 0; tick < 30; ++tick) h.tick(OJson(tick * kTickNs));
  const OJson now = h.renderSettingsWith(nullptr);
  EXPECT_NEAR(now["bloom"]["strength"].get<double>(), 0.5, 0.02);
  EXPECT_EQ(now["fog"]["enabled"], true);                // a switch reads the clip's 1 as on
  EXPECT_EQ(now["toneMapping"]["saturation"], 1);        // 5 is out of range: the file's value stays
  EXPECT_EQ(now["fog"]["density"], 0.4);
  EXPECT_EQ(now["qualityPreset"], before["qualityPreset"]);

  // Overrides win over animated values; the same through `call`.
  const OJson over = h.call("renderSettingsWith", OJson::array({{{"bloom", {{"strength", 0.9}}}}}));
  EXPECT_EQ(over["bloom"]["strength"], 0.9);
  EXPECT_EQ(over["fog"]["enabled"], true);
  EXPECT_EQ(h.call("renderSettingsWith", OJson::array()), now);
}

TEST(HandleRenderSettings, NullWhenTheSceneLeavesTheRendererDefaults) {
  RuntimeHandle plain(archiveOf(minimalManifest()));
  EXPECT_TRUE(plain.renderSettingsWith(nullptr).is_null());
  EXPECT_TRUE(plain.call("renderSettingsWith", OJson::array({OJson::object()})).is_null());
  // An override starts from the default table.
  const OJson fog = plain.renderSettingsWith({{"fog", {{"enabled", true}}}});
  EXPECT_EQ(fog["fog"]["enabled"], true);
  EXPECT_EQ(fog["bloom"]["strength"], 0.1);

  // Animated values alone are enough for a record.
  RuntimeHandle animated(archiveOf(animatedManifest(nullptr)));
  animated.tick(OJson(0));
  ASSERT_TRUE(animated.renderSettingsWith(nullptr).is_object());
}

TEST(HandleRenderSettings, RefusesBadOverridesAndChangesNothing) {
  RuntimeHandle h(archiveOf(minimalManifest()));
  struct Case {
    const char* name;
    OJson args;
    const char* kind;
  } cases[] = {
      {"not a record", OJson::array({"fog"}), "argument.invalid"},
      {"two arguments", OJson::array({OJson::object(), OJson::object()}), "argument.invalid"},
      {"unknown option", OJson::array({{{"fogg", 1}}}), "scene.input"},
      {"wrong type", OJson::array({{{"fog", {{"enabled", "yes"}}}}}), "scene.input"},
      {"out of range", OJson::array({{{"toneMapping", {{"saturation", 3}}}}}), "scene.range"},
  };
  for (const Case& c : cases) {
    const RuntimeError e = raised([&] { h.call("renderSettingsWith", c.args); });
    EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
  }
  EXPECT_EQ(raised([&] { h.call("renderSettingsWith", OJson::array({{{"toneMapping", {{"saturation", 3}}}}})); }).message(),
            "toneMapping.saturation = 3 is out of range 0..=2");
  EXPECT_TRUE(h.renderSettingsWith(nullptr).is_null());
  const auto& names = RuntimeHandle::operationNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "renderSettingsWith"), names.end());
}

}  // namespace
