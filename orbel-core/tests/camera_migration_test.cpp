// Camera rotation keys of files before 0.53.0 made continuous when read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "orbel/core/timeline.h"

using namespace orbel::core;

namespace {

using Json = TimelineJson;
constexpr double kPi = 3.14159265358979323846;

Json key(double time, Json value) { return {{"time", time}, {"value", {{"kind", "number"}, {"value", value}}}}; }

// One keyed object with axis channels: per axis its key values (empty: no
// channel), keys one second apart.
Json axisChannels(const std::vector<std::vector<double>>& axes) {
  Json channels = Json::array();
  for (std::size_t a = 0; a < 3; ++a) {
    if (axes[a].empty()) continue;
    Json keys = Json::array();
    for (std::size_t k = 0; k < axes[a].size(); ++k) keys.push_back(key(static_cast<double>(k), axes[a][k]));
    channels.push_back({{"property", std::string("rotation.") + static_cast<char>('x' + a)},
                        {"valueKind", "number"},
                        {"keyframes", keys}});
  }
  return channels;
}

Json manifestWith(const std::string& version, const std::string& target, Json channels,
                  const std::string& order = "xyz") {
  return {{"orbelRuntimeVersion", version},
          {"cameras", {{{"id", "cam"}, {"rotationOrder", order}}}},
          {"timelines",
           {{{"id", "t"}, {"duration", 2}, {"keyedObjects", {{{"target", target}, {"channels", channels}}}}}}}};
}

// The key values per channel after reading.
std::vector<std::vector<double>> keysOf(const Json& manifest) {
  std::vector<std::vector<double>> out;
  for (const auto& ch : manifest["timelines"][0]["keyedObjects"][0]["channels"]) {
    out.emplace_back();
    for (const auto& k : ch["keyframes"]) {
      const Json& v = k["value"]["value"];
      if (v.is_array())
        for (const auto& c : v) out.back().push_back(c.get<double>());
      else
        out.back().push_back(v.get<double>());
    }
  }
  return out;
}

void expectNear(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t c = 0; c < got.size(); ++c) {
    ASSERT_EQ(got[c].size(), want[c].size()) << "channel " << c;
    for (std::size_t k = 0; k < got[c].size(); ++k) EXPECT_NEAR(got[c][k], want[c][k], 1e-9) << c << "/" << k;
  }
}

// A pose past the pole, as a decomposition gives it back: xyz order
// (0.1, 1.7, 0.2) reads (0.1 - π, π - 1.7, 0.2 - π).
const double kFlipX = 0.1 - kPi, kFlipY = kPi - 1.7, kFlipZ = 0.2 - kPi;

TEST(CameraRotationMigration, OlderFilesTakeTheNearestEquivalentAngles) {
  struct Case {
    const char* name;
    std::string version;
    std::vector<std::vector<double>> axes;  // per axis key values as stored
    std::vector<std::vector<double>> want;  // per channel after reading
  };
  const std::vector<Case> cases = {
      {"a lone axis wraps by a whole turn", "0.52.0", {{}, {3.0, -3.0, 3.1}, {}}, {{3.0, -3.0 + 2 * kPi, 3.1}}},
      {"over the pole: the other solution continues the turn", "0.52.0",
       {{0.1, kFlipX}, {1.4, kFlipY}, {0.2, kFlipZ}}, {{0.1, 0.1}, {1.4, 1.7}, {0.2, 0.2}}},
      {"0.53.0 and later keep their keys", "0.53.0", {{}, {3.0, -3.0}, {}}, {{3.0, -3.0}}},
      {"a version that does not read counts as older", "", {{}, {3.0, -3.0}, {}}, {{3.0, -3.0 + 2 * kPi}}},
      {"an angle beyond π: already continuous", "0.52.0", {{}, {3.0, -3.0, 3.5}, {}}, {{3.0, -3.0, 3.5}}},
      {"no axis within π/2: not a decomposition", "0.52.0", {{2.0, -3.0}, {2.0, 3.0}, {2.0, 3.0}},
       {{2.0, -3.0}, {2.0, 3.0}, {2.0, 3.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json m = manifestWith(c.version, "/cameras/cam", axisChannels(c.axes));
    migrateCameraRotationKeys(m);
    expectNear(keysOf(m), c.want);
    const Json once = m;
    migrateCameraRotationKeys(m);
    EXPECT_EQ(m, once);  // a second read changes nothing more
  }
}

TEST(CameraRotationMigration, OnlyCamerasAndTheirOwnOrder) {
  // A light keeps its keys: only cameras were stored decomposed.
  Json light = manifestWith("0.52.0", "/lights/key", axisChannels({{}, {3.0, -3.0}, {}}));
  migrateCameraRotationKeys(light);
  expectNear(keysOf(light), {{3.0, -3.0}});

  // yxz turns about x in the middle: (1.7, 0.1, 0.2) reads (π - 1.7, 0.1 - π, 0.2 - π).
  const std::vector<std::vector<double>> yxz = {{1.4, kPi - 1.7}, {0.1, 0.1 - kPi}, {0.2, 0.2 - kPi}};
  Json m = manifestWith("0.52.0", "/cameras/cam", axisChannels(yxz), "yxz");
  migrateCameraRotationKeys(m);
  expectNear(keysOf(m), {{1.4, 1.7}, {0.1, 0.1}, {0.2, 0.2}});
}

TEST(CameraRotationMigration, AWholeVectorChannelIsFilteredLikeThreeAxes) {
  Json keys = Json::array({key(0, {0.1, 1.4, 0.2}), key(1, {kFlipX, kFlipY, kFlipZ})});
  Json channels = {{{"property", "rotation"}, {"valueKind", "vec3"}, {"keyframes", keys}}};
  Json m = manifestWith("0.52.0", "/cameras/cam", channels);
  migrateCameraRotationKeys(m);
  expectNear(keysOf(m), {{0.1, 1.4, 0.2, 0.1, 1.7, 0.2}});
  // The pose of each key stays: both read the same turn.
  const Quatd before = eulerToQuat(Vec3d{kFlipX, kFlipY, kFlipZ}, RotationOrder::Xyz);
  const Quatd after = eulerToQuat(Vec3d{0.1, 1.7, 0.2}, RotationOrder::Xyz);
  const double dot = before[0] * after[0] + before[1] * after[1] + before[2] * after[2] + before[3] * after[3];
  EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12);
}

}  // namespace
