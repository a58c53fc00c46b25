// Lights and cameras on carrier nodes; baked clips as glTF animations.

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "bake_fixture.h"
#include "orbel/core/timeline.h"

namespace orbel::exporter::testing {
namespace {

// Used for the top camera's tilt (-π/2), the default field of view (π/3) and the spot cone limits
// (π/2, default outer π/4).
constexpr double kPi = 3.14159265358979323846;

// Compares component by component within 1e-12 against core::eulerToQuat for the same angles and
// order, so the sign matters too: q and -q describe one rotation but -q fails here. The ASSERT on
// size stops the loop before it indexes a short or missing array.
void expectQuat(const Json& got, const core::Quatd& want) {
  ASSERT_EQ(got.size(), 4u) << got;
  for (std::size_t i = 0; i < 4; ++i) { EXPECT_NEAR(got[i].get<double>(), want[i], 1e-12) << got; }
}

// Two scene nodes, three lights and three cameras. The bulb is parented to Arm (uid 2), main to
// Rig (uid 1), and the rest have no parent. The gaps in the records are what the defaults below
// are checked against: no name on bulb or spot, a null spot range, and a camera with only an id.
SceneFixture lightsAndCameras() {
  SceneFixture s;
  // Children are indices into the manifest's node list, so {1} makes Arm the child of Rig.
  s.addNode(uid(1), "Rig")["children"] = {1};
  s.addNode(uid(2), "Arm");
  s.manifest["lights"] = Json::array({
      Json{{"id", "sun"}, {"name", "Sun"}, {"lightType", "directional"}, {"intensity", 30000}, {"rotation", {-0.5, 0.25, 0}}},
      Json{{"id", "bulb"}, {"lightType", "point"}, {"color", {1, 0.5, 0.25}}, {"intensity", 80}, {"range", 12},
           {"position", {0, 3, 0}}, {"parent", uid(2)}},
      Json{{"id", "spot"}, {"lightType", "spot"}, {"innerConeAngle", 0.2}, {"outerConeAngle", 0.6}, {"range", nullptr}},
  });
  s.manifest["cameras"] = Json::array({
      Json{{"id", "main"}, {"name", "Main"}, {"kind", "perspective"}, {"yfov", 0.9}, {"aspectRatio", 1.5},
           {"znear", 0.1}, {"zfar", 500}, {"position", {0, 1, 5}}, {"rotation", {-0.2, 0.4, 0.1}},
           {"rotationOrder", "yxz"}, {"parent", uid(1)}},
      Json{{"id", "top"}, {"kind", "orthographic"}, {"xmag", 4}, {"ymag", 3}, {"znear", 0}, {"rotation", {-kPi / 2, 0, 0}}},
      Json{{"id", "bare"}},
  });
  return s;
}

TEST(BakeCarriers, OneCarrierNodePerLightAndCamera) {
  const SceneFixture s = lightsAndCameras();
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);

  ASSERT_EQ(gltf["nodes"].size(), 8u);  // 2 scene nodes, 3 lights, 3 cameras
  ASSERT_EQ(out.carrierMap.size(), 6u);
  const char* ids[] = {"sun", "bulb", "spot", "main", "top", "bare"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(out.carrierMap[i].id, ids[i]);
    // Carriers follow the two scene nodes in manifest order, lights before cameras: sun=2, bulb=3,
    // spot=4, main=5, top=6, bare=7.
    EXPECT_EQ(out.carrierMap[i].gltfIndex, i + 2);
  }
  // Roots: the scene's root node, then the carriers with no parent.
  EXPECT_EQ(gltf["scenes"][0]["nodes"], Json::parse("[0, 2, 4, 6, 7]"));
  EXPECT_EQ(gltf["nodes"][0]["children"], Json::parse("[1, 5]"));  // its child, then the parented camera
  EXPECT_EQ(gltf["nodes"][1]["children"], Json::parse("[3]"));     // the bulb under "Arm"

  // Only the lights extension is declared, because cameras are part of core glTF.
  EXPECT_EQ(gltf["extensionsUsed"], Json::parse(R"(["KHR_lights_punctual"])"));
  // Missing fields get defaults: white colour and intensity 1. A missing name writes no name key,
  // and a null range writes no range key.
  EXPECT_EQ(gltf["extensions"]["KHR_lights_punctual"]["lights"], Json::parse(R"([
    {"name": "Sun", "type": "directional", "color": [1, 1, 1], "intensity": 30000},
    {"type": "point", "color": [1, 0.5, 0.25], "intensity": 80, "range": 12},
    {"type": "spot", "color": [1, 1, 1], "intensity": 1, "spot": {"innerConeAngle": 0.2, "outerConeAngle": 0.6}}])"));

  const Json& sun = gltf["nodes"][2];
  EXPECT_EQ(sun["name"], "Sun");
  EXPECT_EQ(sun["extensions"]["KHR_lights_punctual"]["light"], 0);
  // A light record has no rotationOrder, so XYZ order is expected.
  expectQuat(sun["rotation"], core::eulerToQuat({-0.5, 0.25, 0}, core::RotationOrder::Xyz));
  const Json& bulb = gltf["nodes"][3];
  EXPECT_EQ(bulb["name"], "bulb");  // no name: the id
  EXPECT_EQ(bulb["translation"], Json::parse("[0, 3, 0]"));
  EXPECT_FALSE(bulb.contains("rotation"));
  EXPECT_EQ(bulb["extensions"]["KHR_lights_punctual"]["light"], 1);

  const Json& main = gltf["nodes"][5];
  EXPECT_EQ(main["camera"], 0);
  EXPECT_EQ(main["translation"], Json::parse("[0, 1, 5]"));
  // The record's "yxz" is honoured, so its quaternion differs from the XYZ one for the same
  // angles.
  expectQuat(main["rotation"], core::eulerToQuat({-0.2, 0.4, 0.1}, core::RotationOrder::Yxz));
  EXPECT_EQ(gltf["cameras"][0], Json::parse(R"({"name": "Main", "type": "perspective",
    "perspective": {"aspectRatio": 1.5, "yfov": 0.9, "zfar": 500, "znear": 0.1}})"));
  // top gives no order either, so XYZ applies. A -π/2 turn about X swings the camera's -Z view
  // axis onto -Y.
  expectQuat(gltf["nodes"][6]["rotation"], core::eulerToQuat({-kPi / 2, 0, 0}, core::RotationOrder::Xyz));
  // What glTF requires and the record lacks: an orthographic far plane, a
  // perspective field of view and a near plane above 0.
  EXPECT_EQ(gltf["cameras"][1], Json::parse(R"({"type": "orthographic",
    "orthographic": {"xmag": 4, "ymag": 3, "zfar": 1000, "znear": 0}})"));
  // The empty camera becomes perspective with yfov π/3 and znear 0.01. zfar and aspectRatio stay
  // out, which glTF reads as an infinite far plane and the viewport's aspect.
  EXPECT_EQ(gltf["cameras"][2]["type"], "perspective");
  EXPECT_NEAR(gltf["cameras"][2]["perspective"]["yfov"].get<double>(), kPi / 3, 1e-15);
  EXPECT_EQ(gltf["cameras"][2]["perspective"]["znear"], 0.01);
  EXPECT_FALSE(gltf["cameras"][2]["perspective"].contains("zfar"));
  EXPECT_FALSE(gltf["cameras"][2]["perspective"].contains("aspectRatio"));
}

TEST(BakeCarriers, SpotConesAreKeptInsideWhatGltfAllows) {
  SceneFixture s;
  s.manifest["lights"] = Json::array({Json{{"id", "wide"}, {"lightType", "spot"}, {"innerConeAngle", 2}, {"outerConeAngle", 3}},
                                      Json{{"id", "plain"}, {"lightType", "spot"}},
                                      Json{{"id", "dir"}, {"range", 4}}});
  const BakeOutput out = s.bake();
  const Json lights = gltfOf(out)["extensions"]["KHR_lights_punctual"]["lights"];
  // An outer angle of 3 exceeds π/2, so it is brought down to π/2. The given inner angle of 2
  // would then not be below it, so only inner < outer is required.
  EXPECT_NEAR(lights[0]["spot"]["outerConeAngle"].get<double>(), kPi / 2, 1e-15);
  EXPECT_LT(lights[0]["spot"]["innerConeAngle"].get<double>(), lights[0]["spot"]["outerConeAngle"].get<double>());
  // With neither angle given, inner defaults to 0 and outer to π/4.
  EXPECT_EQ(lights[1]["spot"]["innerConeAngle"], 0.0);
  EXPECT_NEAR(lights[1]["spot"]["outerConeAngle"].get<double>(), kPi / 4, 1e-15);
  // A record with no lightType is written as directional.
  EXPECT_EQ(lights[2]["type"], "directional");
  EXPECT_FALSE(lights[2].contains("range"));  // a directional light has none
}

// ---- Baked clips ---------------------------------------------------------

SceneFixture clipScene() {
  SceneFixture s;
  // Mover carries the triangle mesh and Spinner has none. The weights channel below has 2 keys and
  // 2 values, which the validity check accepts only if that mesh has exactly one morph target.
  s.addTriangle(uid(100));
  s.addNode(uid(1), "Mover", uid(100));
  s.addNode(uid(2), "Spinner");
  // The arguments are clip id, target node, path, interpolation, declared key count, key times and
  // flat values. The rotation's first key (0,0,0,2) has length 2. The cubic scale has 2 keys × 3
  // parts (in-tangent, value, out-tangent) × 3 floats = 18 values.
  Json channels = Json::array({
      s.clipChannel("walk", uid(1), "translation", "linear", 2, {0, 1}, {0, 0, 0, 1, 2, 3}),
      s.clipChannel("walk", uid(2), "rotation", "step", 3, {0, 0.5, 1}, {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1}),
      s.clipChannel("walk", uid(1), "weights", "linear", 2, {0, 1}, {0, 1}),
      s.clipChannel("walk", uid(2), "scale", "cubicSpline", 2, {0.25, 2},
                    {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0}),
  });
  // lost has no channels to write. walk's gltfAnimationIndex of 7 does not decide where the
  // animation lands, as the clip map check shows.
  s.manifest["bakedClips"] = Json::array(
      {Json{{"id", "lost"}, {"name", "Lost"}, {"channels", Json::array()}},
       Json{{"id", "walk"}, {"name", "Walk"}, {"gltfAnimationIndex", 7}, {"channels", std::move(channels)}}});
  return s;
}

TEST(BakeClips, EachBakedClipIsOneAnimation) {
  const SceneFixture s = clipScene();
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  ASSERT_EQ(gltf["animations"].size(), 1u);  // the clip whose data was lost has no channels to write
  ASSERT_EQ(out.clipMap.size(), 1u);
  EXPECT_EQ(out.clipMap[0].id, "walk");
  // The index follows output order: lost writes nothing, so walk is animation 0.
  EXPECT_EQ(out.clipMap[0].gltfIndex, 0u);

  const Json& anim = gltf["animations"][0];
  EXPECT_EQ(anim["name"], "Walk");
  ASSERT_EQ(anim["channels"].size(), 4u);
  // Targets are glTF node indices: Mover became node 0 and Spinner node 1.
  EXPECT_EQ(anim["channels"][0]["target"], Json::parse(R"({"node": 0, "path": "translation"})"));
  EXPECT_EQ(anim["channels"][1]["target"], Json::parse(R"({"node": 1, "path": "rotation"})"));
  EXPECT_EQ(anim["channels"][2]["target"], Json::parse(R"({"node": 0, "path": "weights"})"));
  EXPECT_EQ(anim["channels"][3]["target"], Json::parse(R"({"node": 1, "path": "scale"})"));
  // The manifest's lower-case interpolation names map to glTF's upper-case forms, with cubicSpline
  // becoming CUBICSPLINE.
  const char* interpolations[] = {"LINEAR", "STEP", "LINEAR", "CUBICSPLINE"};
  for (std::size_t i = 0; i < 4; ++i) { EXPECT_EQ(anim["samplers"][i]["interpolation"], interpolations[i]); }

  const Json& s0 = anim["samplers"][0];
  // The time accessor carries min and max, here the first and last key times 0 and 1.
  const Json& input = gltf["accessors"][s0["input"].get<std::size_t>()];
  EXPECT_EQ(input["min"], Json::parse("[0]"));
  EXPECT_EQ(input["max"], Json::parse("[1]"));
  EXPECT_EQ(input["count"], 2);
  EXPECT_EQ(accessorFloats(gltf, out.bin, s0["output"]), (std::vector<float>{0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(gltf["accessors"][s0["output"].get<std::size_t>()]["type"], "VEC3");
  // A rotation key of length 2 becomes a unit quaternion, as glTF requires.
  EXPECT_EQ(accessorFloats(gltf, out.bin, anim["samplers"][1]["output"]),
            (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // Weights output is SCALAR: one float per morph target per key.
  EXPECT_EQ(gltf["accessors"][anim["samplers"][2]["output"].get<std::size_t>()]["type"], "SCALAR");
  const Json& cubicIn = gltf["accessors"][anim["samplers"][3]["input"].get<std::size_t>()];
  EXPECT_EQ(cubicIn["min"], Json::parse("[0.25]"));
  EXPECT_EQ(cubicIn["max"], Json::parse("[2]"));
  // The count is in VEC3 elements, not floats: 2 keys × 3 parts = 6.
  EXPECT_EQ(gltf["accessors"][anim["samplers"][3]["output"].get<std::size_t>()]["count"], 6);
  // Animation data is neither vertex nor index data, so none of its buffer views may name a
  // target.
  for (const Json& sampler : anim["samplers"])
    for (const char* key : {"input", "output"})
      EXPECT_FALSE(gltf["bufferViews"][gltf["accessors"][sampler[key].get<std::size_t>()]["bufferView"].get<std::size_t>()]
                       .contains("target"));
}

// uid 9 is no node of the scene, so its only channel is dropped. The clip is left with nothing,
// and neither an animations list nor a clip map entry is made.
TEST(BakeClips, AChannelOnANodeTheSceneLacksAnimatesNothing) {
  SceneFixture s;
  s.addNode(uid(1), "Here");
  s.manifest["bakedClips"] = Json::array(
      {Json{{"id", "ghost"},
            {"channels", Json::array({s.clipChannel("ghost", uid(9), "translation", "linear", 1, {0}, {1, 2, 3})})}}});
  const BakeOutput out = s.bake();
  EXPECT_FALSE(gltfOf(out).contains("animations"));
  EXPECT_TRUE(out.clipMap.empty());
}

TEST(BakeClips, ChannelDataThatDoesNotFit) {
  // Each case builds one channel on the fixture it is given. kind and message must match the
  // thrown bake error exactly.
  struct Case {
    const char* name;
    std::function<Json(SceneFixture&)> channel;
    std::string kind;
    std::string message;
  };
  const Case cases[] = {
      {"no keyframes",
       [](SceneFixture& s) { return s.clipChannel("c", uid(1), "translation", "linear", 0, {}, {}); },
       "bake.invalid-clip-channel", "baked clip `c`: a channel has no keyframes"},
      {"10 times, 12 said",
       [](SceneFixture& s) {
         // 36 values fit 12 VEC3 keys, so only the count of times disagrees with the declared 12.
         return s.clipChannel("c", uid(1), "translation", "linear", 12, std::vector<float>(10, 0.0f),
                              std::vector<float>(36, 0.0f));
       },
       "bake.invalid-clip-channel", "baked clip `c`: input holds 10 times, the channel says 12"},
      {"12 times, 10 said",
       [](SceneFixture& s) {
         // 30 values fit the declared 10 keys, so again only the 12 times disagree.
         return s.clipChannel("c", uid(1), "translation", "linear", 10, std::vector<float>(12, 0.0f),
                              std::vector<float>(30, 0.0f));
       },
       "bake.invalid-clip-channel", "baked clip `c`: input holds 12 times, the channel says 10"},
      {"output not whole per keyframe",
       [](SceneFixture& s) {
         // 5 values over 2 keys would be 2.5 each.
         return s.clipChannel("c", uid(1), "translation", "linear", 2, {0, 1}, {1, 2, 3, 4, 5});
       },
       "bake.invalid-clip-channel", "baked clip `c`: output holds 5 values, not a whole number per 2 keyframes"},
      {"cubic output not whole per keyframe",
       [](SceneFixture& s) { return s.clipChannel("c", uid(1), "scale", "cubicSpline", 2, {0, 1}, std::vector<float>(9, 1)); },
       "bake.invalid-clip-channel", "baked clip `c`: output holds 9 values, not a whole number per 2 keyframes"},
      {"rotation of three numbers",
       [](SceneFixture& s) { return s.clipChannel("c", uid(1), "rotation", "linear", 2, {0, 1}, {0, 0, 0, 0, 0, 0}); },
       "bake.invalid-clip-channel", "baked clip `c`: rotation needs a different value width than 3"},
      {"translation of four numbers",
       [](SceneFixture& s) {
         // One key of 4 values. The width is judged by the path, and translation takes 3.
         return s.clipChannel("c", uid(1), "translation", "step", 1, {0}, {0, 0, 0, 1});
       },
       "bake.invalid-clip-channel", "baked clip `c`: translation needs a different value width than 4"},
      {"weights for two targets on a mesh with one",
       [](SceneFixture& s) { return s.clipChannel("c", uid(1), "weights", "linear", 1, {0}, {0.5, 0.5}); },
       "bake.invalid-clip-channel", "baked clip `c`: weights needs a different value width than 2"},
      {"a missing clip blob",
       [](SceneFixture& s) {
         Json ch = s.clipChannel("c", uid(1), "translation", "linear", 1, {0}, {0, 0, 0});
         // Points the input at a blob the fixture never stored, so the lookup fails under that
         // uri.
         ch["input"]["uri"] = "assets/clips/gone.bin";
         return ch;
       },
       "bake.asset-not-found", "datablock buffer blob `assets/clips/gone.bin` not found in asset source"},
      {"an output range past its blob",
       [](SceneFixture& s) {
         Json ch = s.clipChannel("c", uid(1), "translation", "linear", 1, {0}, {0, 0, 0});
         // The channel's blob is 16 bytes: one 4-byte time, then 12 bytes of translation from
         // offset 4. Asking for 64 bytes from there overruns it.
         ch["output"]["byteLength"] = 64;
         return ch;
       },
       "bake.attribute-out-of-bounds",
       "attribute view out of bounds in blob `assets/clips/c.bin`: need 64 bytes from offset 4, blob is 16 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh fixture with the same mesh-carrying target, so it fails only on its
    // own channel.
    SceneFixture s;
    s.addTriangle(uid(100));
    s.addNode(uid(1), "Target", uid(100));
    // The channel is built on s, where its data blob is kept, and that same fixture bakes.
    s.manifest["bakedClips"] = Json::array({Json{{"id", "c"}, {"channels", Json::array({c.channel(s)})}}});
    expectBakeError([&] { (void)s.bake(); }, c.kind, c.message);
  }
}

}  // namespace
}  // namespace orbel::exporter::testing

namespace orbel::exporter::testing {
namespace {

TEST(BakeClips, KeysGltfCannotHoldStayOutOfTheGltfOnly) {
  SceneFixture s;
  s.addNode(uid(1), "A");
  // translation has two keys at the same time 0.5, and scale starts at -1. rotation is a one-key
  // cubic spline whose 12 floats are in-tangent, value (0,0,0,1) and out-tangent.
  s.manifest["bakedClips"] = Json::array({Json{
      {"id", "odd"},
      {"channels",
       Json::array({s.clipChannel("odd", uid(1), "translation", "linear", 2, {0.5, 0.5}, {0, 0, 0, 1, 1, 1}),
                    s.clipChannel("odd", uid(1), "scale", "linear", 2, {-1, 1}, {1, 1, 1, 2, 2, 2}),
                    s.clipChannel("odd", uid(1), "rotation", "cubicSpline", 1, {0.25},
                                  {9, 9, 9, 9, 0, 0, 0, 1, 9, 9, 9, 9})})}}});
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  const Json& anim = gltf["animations"][0];
  // Repeated and negative key times: left out. A one-key spline: that key's value, held.
  ASSERT_EQ(anim["channels"].size(), 1u);
  EXPECT_EQ(anim["channels"][0]["target"]["path"], "rotation");
  // A single key cannot form a spline, so it is written as STEP holding that key.
  EXPECT_EQ(anim["samplers"][0]["interpolation"], "STEP");
  // Only the middle part of the cubic triple survives; the tangent 9s are gone.
  EXPECT_EQ(accessorFloats(gltf, out.bin, anim["samplers"][0]["output"]), (std::vector<float>{0, 0, 0, 1}));
  // The clip still maps to one animation because one channel is left.
  EXPECT_EQ(out.clipMap.size(), 1u);
}

}  // namespace
}  // namespace orbel::exporter::testing
