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

// Arguments are sent as text and the answer text is parsed back. Brace lists such as {"point",
// 30000} become two-element JSON arrays, which is the argument list.
Json call(std::string_view op, const Json& args) { return Json::parse(sceneCall(op, args.dump())); }

struct Refusal {
  std::string kind;
  std::string message;
};

// Returns the kind and message of the BoundaryError. A call that succeeds records a failure and
// returns empty strings, so the caller's comparisons fail as well.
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
  // A point light at 30000 must reach about 27.83 (within 0.01). A spot light at 0 still gets
  // exactly 0.01, and a directional light has no range, so the answer is null.
  EXPECT_NEAR(call("lightRange", {"point", 30000}).get<double>(), 27.83, 0.01);
  EXPECT_DOUBLE_EQ(call("lightRange", {"spot", 0}).get<double>(), 0.01);
  EXPECT_TRUE(call("lightRange", {"directional", 5}).is_null());

  // The light that defaultLight returns must be recognised when it is fed back to isDefaultLight.
  const Json sun = call("defaultLight", Json::array());
  EXPECT_EQ(sun["id"], "sun");
  EXPECT_EQ(sun["intensity"], 30000);
  EXPECT_TRUE(call("isDefaultLight", Json::array({sun})).get<bool>());

  // The same rotation is given once with no order and once with "yxz". A summed absolute
  // difference above 1e-3 across the four answer numbers shows that the order changes the result.
  const Json xyz = call("cameraOrientation", Json::array({{{"id", "a"}, {"rotation", {0.3, 1.2, 0}}}}));
  const Json yxz = call("cameraOrientation", Json::array({{{"id", "a"}, {"rotation", {0.3, 1.2, 0}}, {"rotationOrder", "yxz"}}}));
  ASSERT_EQ(xyz.size(), 4u);
  double diff = 0;
  for (std::size_t i = 0; i < 4; ++i) diff += std::abs(xyz[i].get<double>() - yxz[i].get<double>());
  EXPECT_GT(diff, 1e-3);

  // A material with only an id gets a white base colour and roughness 0.5.
  const Json flat = call("effectiveMaterial", Json::array({Json{{"id", "m"}}}));
  EXPECT_EQ(flat["baseColor"], Json({1, 1, 1, 1}));
  EXPECT_EQ(flat["roughness"], 0.5);

  // Input bg of mix1 names "ghost", which is no node, so the problem text names the node, the
  // input and the missing target. A material with no nodes has no problem and answers null.
  const Json broken = {{"id", "m"}, {"nodes", {{"mix1", {{"type", "mix"}, {"links", {{"bg", "ghost"}}}}}}}};
  EXPECT_EQ(call("materialGraphProblem", Json::array({broken})), "'mix1' links input 'bg' to 'ghost', which is not a node of the material");
  EXPECT_TRUE(call("materialGraphProblem", Json::array({Json{{"id", "m"}}})).is_null());
  // The key must be the same for the same input and must differ between the mesh and instanced
  // families.
  EXPECT_EQ(call("materialGraphKey", {broken, "mesh"}), call("materialGraphKey", {broken, "mesh"}));
  EXPECT_NE(call("materialGraphKey", {broken, "mesh"}), call("materialGraphKey", {broken, "instanced"}));
}

TEST(SceneOps, AnswersPicturesAndSwatches) {
  // A 2×3 RGBA PNG header, as numbers and as base64.
  const Json png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                    0, 0, 0, 2, 0, 0, 0, 3, 8, 6, 0, 0, 0};
  // The header is sent as a list of byte numbers; the base64 text below must read to the same
  // info.
  const Json info = call("imageInfo", Json::array({png}));
  EXPECT_EQ(info["format"], "png");
  EXPECT_EQ(info["width"], 2);
  EXPECT_EQ(info["height"], 3);
  EXPECT_EQ(info["channels"], 4);
  EXPECT_EQ(call("imageInfo", {"iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAYAAAA="}), info);

  const Json image = {{"type", "orbel_image"}, {"inputs", {{"texture", {{"texture", 0}}}}}};
  // One image node on texture 0 feeds both baseColor and normal. The test expects tangents to be
  // needed and a single srgb swatch image for texture 0.
  const Json material = {{"id", "m"}, {"nodes", {{"img", image}}}, {"links", {{"baseColor", "img"}, {"normal", "img"}}}};
  EXPECT_TRUE(call("materialNeedsTangents", Json::array({material})).get<bool>());
  EXPECT_EQ(call("materialSwatchImages", Json::array({material})), Json::parse(R"([{"texture":0,"srgb":true}])"));
  // Swatch strips are keyed by texture index as text; with size 2 the two samples come back as
  // given.
  const Json swatch = call("materialSwatch", {material, 2, {{"0", {{1, 0, 0}, {0, 1, 0}}}}});
  EXPECT_EQ(swatch, Json::parse("[[1,0,0],[0,1,0]]"));
  EXPECT_EQ(call("materialPackageInfo", {material, "mesh"})["status"], "missing");
  EXPECT_EQ(call("sequenceMemoryBytes", {{{"frames", {0, 0}}}, {{"textures", {{{"width", 4}, {"height", 2}}}}}}), 32);
  // An override node whose texture input names a hostImage is listed as a slot under material,
  // node and input name.
  const Json manifest = {{"materialOverrides", {{{"id", "m"}, {"nodes", {{"p", {{"type", "orbel_image"}, {"inputs", {{"texture", {{"hostImage", "photo"}}}}}}}}}}}}};
  EXPECT_EQ(call("imageSlots", Json::array({manifest})),
            Json::parse(R"([{"material":"m","node":"p","input":"photo"}])"));
}

// Argument-check messages start with the operation's name and kind argument.invalid. Refusals from
// the core (scene.unknown for names it does not know, scene.input for bad data) carry no prefix.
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
      {"imageInfo", R"([[82, 73, 70, 70]])", "scene.input", "the picture is not PNG or JPEG"},
      {"imageInfo", R"([[255, 216, 255], "a.jpg"])", "scene.input",
       "a.jpg is truncated: its JPEG header ends before the frame header"},
      {"imageInfo", R"([[256]])", "argument.invalid",
       "imageInfo: argument 1 must be bytes (a list of numbers 0 to 255, or base64 text)"},
      {"imageInfo", R"(["not*base64"])", "argument.invalid", "imageInfo: argument 1 is not base64 text"},
      {"materialSwatch", R"([{"id": "m"}, 16, {"0": []}])", "scene.input",
       "swatch strips: texture 0 needs a list of [r, g, b] samples"},
      {"teleport", "[]", "argument.invalid", "teleport: no such scene operation"},
      {"defaultLight", "{", "argument.invalid", "defaultLight: the arguments are not JSON text"},
      {"defaultLight", "{}", "argument.invalid", "defaultLight: the arguments must be a JSON list"},
  };
  // Each case is checked for both kind and exact message, and a case that is not refused fails
  // through refusal().
  for (const auto& c : cases) {
    const Refusal r = refusal(c.op, c.args);
    EXPECT_EQ(r.kind, c.kind) << c.op << " " << c.args;
    EXPECT_EQ(r.message, c.message) << c.op << " " << c.args;
  }
}

// Every pair of names is compared, so any duplicate fails; at least 20 operations must be listed.
TEST(SceneOps, EveryOperationIsListedOnce) {
  const auto names = sceneOperationNames();
  EXPECT_GE(names.size(), 20u);
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
}

}  // namespace
}  // namespace orbel::runtime_api
