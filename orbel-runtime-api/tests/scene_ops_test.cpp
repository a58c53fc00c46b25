// The scene-content operations by name: answers, the core's refusals with
// their kinds, and argument checks.
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orbel/runtime_api/scene_ops.h"
#include "orbel/runtime_api/schema_ops.h"

namespace orbel::runtime_api {
namespace {

using Json = nlohmann::ordered_json;

Json call(std::string_view op, const Json& args) { return Json::parse(sceneCall(op, args.dump())); }

struct Refusal {
  std::string kind;
  std::string message;
};

Refusal refusal(std::string_view op, const std::string& argsText) {
  try {
    sceneCall(op, argsText);
  } catch (const BoundaryError& e) {
    return {e.kind(), e.message()};
  }
  ADD_FAILURE() << op << " " << argsText << " was not refused";
  return {};
}

TEST(SceneOps, AnswersLightsCamerasAndMaterials) {
  EXPECT_NEAR(call("lightRange", {"point", 30000}).get<double>(), 27.83, 0.01);
  EXPECT_DOUBLE_EQ(call("lightRange", {"spot", 0}).get<double>(), 0.01);
  EXPECT_TRUE(call("lightRange", {"directional", 5}).is_null());

  const Json sun = call("defaultLight", Json::array());
  EXPECT_EQ(sun["id"], "sun");
  EXPECT_EQ(sun["intensity"], 30000);
  EXPECT_TRUE(call("isDefaultLight", Json::array({sun})).get<bool>());

  const Json xyz = call("cameraOrientation", Json::array({{{"id", "a"}, {"rotation", {0.3, 1.2, 0}}}}));
  const Json yxz = call("cameraOrientation", Json::array({{{"id", "a"}, {"rotation", {0.3, 1.2, 0}}, {"rotationOrder", "yxz"}}}));
  ASSERT_EQ(xyz.size(), 4u);
  double diff = 0;
  for (std::size_t i = 0; i < 4; ++i) diff += std::abs(xyz[i].get<double>() - yxz[i].get<double>());
  EXPECT_GT(diff, 1e-3);

  const Json flat = call("effectiveMaterial", Json::array({Json{{"id", "m"}}}));
  EXPECT_EQ(flat["baseColor"], Json({1, 1, 1, 1}));
  EXPECT_EQ(flat["roughness"], 0.5);

  const Json broken = {{"id", "m"}, {"nodes", {{"mix1", {{"type", "mix"}, {"links", {{"bg", "ghost"}}}}}}}};
  EXPECT_EQ(call("materialGraphProblem", Json::array({broken})), "'mix1' links input 'bg' to 'ghost', which is not a node of the material");
  EXPECT_TRUE(call("materialGraphProblem", Json::array({Json{{"id", "m"}}})).is_null());
  EXPECT_EQ(call("materialGraphKey", {broken, "mesh"}), call("materialGraphKey", {broken, "mesh"}));
  EXPECT_NE(call("materialGraphKey", {broken, "mesh"}), call("materialGraphKey", {broken, "instanced"}));
}

TEST(SceneOps, RefusalsCarryTheirKinds) {
  struct Case {
    const char* op;
    const char* args;
    const char* kind;
    const char* message;
  } cases[] = {
      {"lightRange", R"(["torch", 1])", "scene.unknown", "unknown light type 'torch'"},
      {"toneCurve", R"(["SEPIA", 8])", "scene.unknown", "unknown tone mapping operator 'SEPIA'"},
      {"lightRange", R"(["point"])", "argument.invalid", "lightRange: takes 2 arguments, got 1"},
      {"lightRange", R"(["point", "bright"])", "argument.invalid", "lightRange: argument 2 must be a number"},
      {"toneCurve", R"(["LINEAR", -1])", "argument.invalid",
       "toneCurve: argument 2 must be a whole number from 0 to 65536"},
      {"materialGraphKey", R"([{"id": "m"}, "cloud"])", "argument.invalid",
       "materialGraphKey: unknown material family 'cloud' (mesh, generated or instanced)"},
      {"teleport", "[]", "argument.invalid", "teleport: no such scene operation"},
      {"defaultLight", "{", "argument.invalid", "defaultLight: the arguments are not JSON text"},
      {"defaultLight", "{}", "argument.invalid", "defaultLight: the arguments must be a JSON list"},
  };
  for (const auto& c : cases) {
    const Refusal r = refusal(c.op, c.args);
    EXPECT_EQ(r.kind, c.kind) << c.op << " " << c.args;
    EXPECT_EQ(r.message, c.message) << c.op << " " << c.args;
  }
}

TEST(SceneOps, EveryOperationIsListedOnce) {
  const auto names = sceneOperationNames();
  EXPECT_GE(names.size(), 20u);
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
}

}  // namespace
}  // namespace orbel::runtime_api
