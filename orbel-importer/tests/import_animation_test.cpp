// Animations become timelines: vector and weight keys as in the file, cubic
// splines with the file's tangents as handles, rotations as Euler axis
// channels that follow the file's motion, and each channel that cannot come
// in dropped alone with its reason.

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gltf_fixture.h"
#include "orbel/core/timeline.h"

namespace orbel::importer {
namespace {

using ::testing::ElementsAre;
using testing::GJson;
using testing::GltfBuilder;
using testing::importBytes;
using testing::messagesWith;

constexpr double kPi = 3.14159265358979323846;

// Unit quaternion in x, y, z, w order for a turn of angle radians; the axis need not be unit
// length since it is divided by len, so axis (0, 0, 2) and pi give (0, 0, 1, 0).
core::Quatd axisAngle(double x, double y, double z, double angle) {
  const double len = std::sqrt(x * x + y * y + z * z);
  const double s = std::sin(angle / 2) / len;
  return {x * s, y * s, z * s, std::cos(angle / 2)};
}

// For unit quaternions this is the cosine of half the turn between them.
double dot(const core::Quatd& a, const core::Quatd& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// Flips b when the dot is negative so the blend takes the shorter way, since q and -q are the same
// rotation. The clamp keeps rounding above 1 out of acos, and near-equal inputs return a rather
// than divide by a near-zero sin(theta).
core::Quatd slerp(const core::Quatd& a, core::Quatd b, double u) {
  double d = dot(a, b);
  if (d < 0) {
    for (double& c : b) c = -c;
    d = -d;
  }
  const double theta = std::acos(std::min(1.0, d));
  if (theta < 1e-9) return a;
  core::Quatd out{};
  for (std::size_t i = 0; i < 4; ++i)
    out[i] = (std::sin((1 - u) * theta) * a[i] + std::sin(u * theta) * b[i]) / std::sin(theta);
  return out;
}

// Angle in radians of the turn from a to b; fabs makes q and -q count as no turn. Identity against
// (0, 0, 1, 0) gives dot 0, so 2 × acos(0) = pi.
double turnBetween(const core::Quatd& a, const core::Quatd& b) { return 2 * std::acos(std::min(1.0, std::fabs(dot(a, b)))); }

// An animated node: one animation holding the given channels.
struct Rig {
  GltfBuilder b;
  int node = 0;
  // The scene's only node carries the triangle mesh; every channel targets it by this index.
  Rig() { node = b.node(GJson{{"name", "Mover"}, {"mesh", b.triangleMesh()}}); }

  void channel(const std::string& path, const std::vector<float>& times, const std::vector<float>& values,
               const char* type, std::size_t components, const char* interpolation = "LINEAR",
               const std::string& animation = "Move") {
    // Input min and max come from the first and last time, so times must be given ascending.
    const int input = b.floats(times, "SCALAR", 1);
    b.doc["accessors"][static_cast<std::size_t>(input)]["min"] = {times.front()};
    b.doc["accessors"][static_cast<std::size_t>(input)]["max"] = {times.back()};
    const int output = b.floats(values, type, components);
    GJson& list = b.list("animations");
    // A new animation starts whenever the name differs from the last one's, so one name given
    // non-consecutively makes separate animations.
    if (list.empty() || list.back()["name"] != animation) list.push_back(GJson{{"name", animation}, {"channels", GJson::array()}, {"samplers", GJson::array()}});
    GJson& anim = list.back();
    anim["samplers"].push_back(GJson{{"input", input}, {"output", output}, {"interpolation", interpolation}});
    // The channel points at the sampler just pushed.
    anim["channels"].push_back(GJson{{"sampler", anim["samplers"].size() - 1}, {"target", {{"node", node}, {"path", path}}}});
  }
};

// Searches every keyed object of the given timeline and returns the first channel with that
// property, or null; the pointer is into r and lives only as long as r.
const Json* channelOf(const ImportResult& r, std::size_t timeline, const std::string& property) {
  for (const auto& object : r.canonicalManifest["timelines"][timeline]["keyedObjects"])
    for (const auto& channel : object["channels"])
      if (channel["property"] == property) return &channel;
  return nullptr;
}

// The node's rotation as the imported axis channels give it at time t.
core::Quatd importedRotation(const ImportResult& r, double t) {
  core::Vec3d euler{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const Json* channel = channelOf(r, 0, std::string("rotation.") + "xyz"[axis]);
    // All three axis channels must exist, as channelOf's result and the sample are used without a
    // null test; each sample's first component is that axis angle, recombined in XYZ order.
    euler[axis] = core::CompiledChannel::compile(*channel).sample(t)->c[0];
  }
  return core::eulerToQuat(euler, core::RotationOrder::Xyz);
}

TEST(ImportAnimations, TranslationScaleAndWeightsKeepTheFileKeys) {
  Rig rig;
  auto& primitive = rig.b.doc["meshes"][0]["primitives"][0];
  // Two morph targets make the weights channel carry two values per key.
  primitive["targets"] = GJson::array({GJson{{"POSITION", rig.b.floats(std::vector<float>(9, 0.f), "VEC3", 3)}},
                                       GJson{{"POSITION", rig.b.floats(std::vector<float>(9, 0.f), "VEC3", 3)}}});
  rig.channel("translation", {0, 1}, {0, 0, 0, 1, 2, 3}, "VEC3", 3, "STEP");
  rig.channel("scale", {0, 2}, {1, 1, 1, 2, 2, 2}, "VEC3", 3);
  // Keys (0, 1) at time 0 and (1, 0) at 0.5, which the asserts below read as separate weights/0
  // and weights/1 channels.
  rig.channel("weights", {0, 0.5}, {0, 1, 1, 0}, "SCALAR", 1);
  const ImportResult r = importBytes(rig.b.glb());
  ASSERT_EQ(r.canonicalManifest["timelines"].size(), 1u);
  const Json& timeline = r.canonicalManifest["timelines"][0];
  // The id is the slug of the animation name "Move".
  EXPECT_EQ(timeline["id"], "move");
  // Duration is the latest key over all channels: ends of 1, 2 and 0.5 give 2.
  EXPECT_EQ(timeline["duration"], 2.0);
  ASSERT_EQ(timeline["keyedObjects"].size(), 1u);
  EXPECT_EQ(timeline["keyedObjects"][0]["target"], "/node/" + r.canonicalManifest["nodes"][0]["uid"].get<std::string>());
  const Json* translation = channelOf(r, 0, "translation");
  ASSERT_NE(translation, nullptr);
  EXPECT_EQ((*translation)["valueKind"], "vec3");
  EXPECT_EQ((*translation)["keyframes"][1], Json::parse(R"({"time": 1.0, "value": {"kind": "vec3", "value": [1.0, 2.0, 3.0]},
                                                             "interpolation": "step"})"));
  EXPECT_EQ((*channelOf(r, 0, "scale"))["keyframes"][0]["interpolation"], "linear");
  const Json* w1 = channelOf(r, 0, "weights/1");
  ASSERT_NE(w1, nullptr);
  EXPECT_EQ((*w1)["keyframes"][0]["value"]["value"], 1.0);
  EXPECT_EQ((*w1)["keyframes"][1]["value"]["value"], 0.0);
  EXPECT_EQ((*channelOf(r, 0, "weights/0"))["keyframes"][1]["value"]["value"], 1.0);
}

TEST(ImportAnimations, CubicSplineKeysKeepTheFileTangentsAsHandles) {
  Rig rig;
  // Per key: in-tangent, value, out-tangent.
  rig.channel("translation", {0, 2, 3},
              {0, 0, 0, 0, 0, 0, 3, 0, 0,  //
               6, 0, 0, 1, 1, 1, 9, 0, 0,  //
               12, 0, 0, 2, 2, 2, 0, 0, 0},
              "VEC3", 3, "CUBICSPLINE");
  const ImportResult r = importBytes(rig.b.glb());
  const Json& keys = (*channelOf(r, 0, "translation"))["keyframes"];
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0]["interpolation"], "spline");
  EXPECT_EQ(keys[0]["tangentMode"], "custom");
  // Key 0's out-tangent is 3 and the gap to key 1 is 2, so the handle sits a third of the gap
  // away, dt 2/3, with dv = 2 × 3 / 3 = 2.
  EXPECT_EQ(keys[0]["tangentOut"], Json::parse(R"({"dt": 0.6666666666666666, "dv": [2.0, 0.0, 0.0]})"));
  // Key 1's in-tangent 6 over the same gap gives dv = −2 × 6 / 3 = −4, with signed zeros for y and
  // z.
  EXPECT_EQ(keys[1]["tangentIn"]["dv"], Json::array({-4.0, -0.0, -0.0}));
  EXPECT_EQ(keys[1]["tangentOut"]["dv"][0], 3.0);  // gap 1 × 9 / 3
  // The last gap is 1, so key 2's in-handle sits at −1/3.
  EXPECT_EQ(keys[2]["tangentIn"]["dt"], -1.0 / 3.0);
  EXPECT_EQ(keys[1]["value"]["value"], Json::array({1.0, 1.0, 1.0}));
  // The Bézier segment is the file's Hermite segment: compare at the middle.
  const auto channel = core::CompiledChannel::compile(*channelOf(r, 0, "translation"));
  // Time 1.0 is the middle of the first segment: p0 0, m0 gap × 3, p1 1, m1 gap × 6 give 0.125 × 6
  // + 0.5 × 1 − 0.125 × 12 = −0.25 on x.
  const double u = 0.5, gap = 2;
  const double hermite = (2 * u * u * u - 3 * u * u + 1) * 0 + (u * u * u - 2 * u * u + u) * gap * 3 +
                         (-2 * u * u * u + 3 * u * u) * 1 + (u * u * u - u * u) * gap * 6;
  EXPECT_NEAR(channel.sample(1.0)->c[0], hermite, 1e-9);
}

TEST(ImportAnimations, ARotationHalfATurnApartGetsKeysUntilEverySpanIsWithinTolerance) {
  Rig rig;
  const core::Quatd a{0, 0, 0, 1};
  // A 0.97π turn between only two keys, so Euler keys at the file keys alone would stray and the
  // importer has to add keys.
  const core::Quatd b = axisAngle(0.6, 0.8, 0.3, 0.97 * kPi);
  rig.channel("rotation", {0, 2},
              {0, 0, 0, 1, static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2]), static_cast<float>(b[3])},
              "VEC4", 4);
  const ImportResult r = importBytes(rig.b.glb());
  EXPECT_TRUE(messagesWith(r, "rotation-approximated").empty());
  const Json* x = channelOf(r, 0, "rotation.x");
  ASSERT_NE(x, nullptr);
  // More than the two file keys, and at most 64 added.
  EXPECT_GT((*x)["keyframes"].size(), 2u);
  EXPECT_LE((*x)["keyframes"].size(), 2u + 64u);
  // The file's motion in single precision, as its floats were written.
  core::Quatd bf{};
  for (std::size_t i = 0; i < 4; ++i) bf[i] = static_cast<float>(b[i]);
  const double norm = std::sqrt(dot(bf, bf));
  for (double& c : bf) c /= norm;
  double worst = 0;
  for (int k = 0; k <= 2000; ++k) {
    const double t = 2.0 * k / 2000;
    // The keys span 2 seconds, so time t is slerp fraction t/2; 2001 samples are checked.
    worst = std::max(worst, turnBetween(importedRotation(r, t), slerp(a, bf, t / 2)));
  }
  // The tolerance, in radians like turnBetween's result, with 1% slack.
  EXPECT_LT(worst, 0.0008726646259971648 * 1.01);
}

TEST(ImportAnimations, RotationsThatNeedMoreThanTheKeyBudgetAreReportedOnce) {
  Rig rig;
  std::vector<float> times;
  std::vector<float> values;
  for (int k = 0; k < 40; ++k) {
    times.push_back(static_cast<float>(k));
    // Keys alternate between a 0.1 rad turn and a 0.95π turn about changing axes, so many spans
    // need inserted keys.
    const auto q = axisAngle(1, (k % 3) - 1.0, 0.5 + (k % 2), (k % 2) ? 0.95 * kPi : 0.1);
    for (double c : q) values.push_back(static_cast<float>(c));
  }
  rig.channel("rotation", times, values, "VEC4", 4, "LINEAR", "Spin");
  const ImportResult r = importBytes(rig.b.glb());
  const auto messages = messagesWith(r, "rotation-approximated");
  // Many spans exceed the tolerance, yet one warning is expected for the animation.
  ASSERT_EQ(messages.size(), 1u);
  const std::string prefix = "Animation \u201CSpin\u201D: a rotation turns up to ";
  ASSERT_EQ(messages[0].rfind(prefix, 0), 0u);
  // The number after the prefix is the worst turn in degrees, which here must exceed 0.05.
  EXPECT_GT(std::stod(messages[0].substr(prefix.size())), 0.05);
  EXPECT_NE(messages[0].find("\u00B0 away from the file between some keys."), std::string::npos);
  // Every file key stays and exactly 64 are added once the budget runs out.
  EXPECT_EQ((*channelOf(r, 0, "rotation.y"))["keyframes"].size(), 40u + 64u);
}

// Cubic-spline rotations become linear Euler keys measured against the
// file's spline motion (components by Hermite, then normalised).
TEST(ImportAnimations, CubicSplineRotationsFollowTheFileSplineWithinTolerance) {
  Rig rig;
  const auto q = axisAngle(0.3, 0.2, 1, 0.8 * kPi);
  const std::vector<double> outTangent = {0.2, 0.6, 0.0, -0.2};
  std::vector<float> values = {0, 0, 0, 0, 0, 0, 0, 1};  // in-tangent, value of key 0
  for (double c : outTangent) values.push_back(static_cast<float>(c));
  for (int i = 0; i < 4; ++i) values.push_back(0);  // in-tangent of key 1
  for (double c : q) values.push_back(static_cast<float>(c));
  for (int i = 0; i < 4; ++i) values.push_back(0);
  rig.channel("rotation", {0, 1}, values, "VEC4", 4, "CUBICSPLINE");
  const ImportResult r = importBytes(rig.b.glb());
  const auto approximated = messagesWith(r, "rotation-approximated");
  EXPECT_EQ((*channelOf(r, 0, "rotation.x"))["keyframes"][0]["interpolation"], "linear");
  double worst = 0;
  for (int k = 0; k <= 1000; ++k) {
    const double u = k / 1000.0;
    // Hermite basis over a gap of 1, so tangents need no scaling; the h11 term is dropped because
    // key 1's in-tangent is zero, and p0 is the identity, hence the w-only term.
    const double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u, h01 = -2 * u * u * u + 3 * u * u;
    core::Quatd file{};
    for (std::size_t c = 0; c < 4; ++c)
      file[c] = h00 * (c == 3 ? 1.0 : 0.0) + h10 * static_cast<float>(outTangent[c]) + h01 * static_cast<float>(q[c]);
    const double len = std::sqrt(dot(file, file));
    for (double& c : file) c /= len;
    worst = std::max(worst, turnBetween(importedRotation(r, u), file));
  }
  // Within tolerance, or the warning names a deviation at least as large as
  // what sampling finds.
  if (approximated.empty()) {
    EXPECT_LT(worst, 0.0008726646259971648 * 1.01);
  } else {
    const std::string prefix = "Animation \u201CMove\u201D: a rotation turns up to ";
    ASSERT_EQ(approximated[0].rfind(prefix, 0), 0u);
    // The sampled worst is converted to degrees; the warning may fall up to 0.01 short of it.
    EXPECT_GE(std::stod(approximated[0].substr(prefix.size())) + 0.01, worst * 180 / kPi);
  }
}

TEST(ImportAnimations, StepRotationsNeedNoInsertedKeys) {
  Rig rig;
  const auto q = axisAngle(0.6, 0.8, 0.3, 0.97 * kPi);
  rig.channel("rotation", {0, 1}, {0, 0, 0, 1, float(q[0]), float(q[1]), float(q[2]), float(q[3])}, "VEC4", 4, "STEP");
  const ImportResult r = importBytes(rig.b.glb());
  const Json& keys = (*channelOf(r, 0, "rotation.z"))["keyframes"];
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]["interpolation"], "step");
  // Step holds key 0 until time 1, so at 0.5 the node is still unturned and at 1 it has the full
  // turn, with no key added however far apart the keys are.
  EXPECT_LT(turnBetween(importedRotation(r, 1.0), q), 1e-6);
  EXPECT_LT(turnBetween(importedRotation(r, 0.5), {0, 0, 0, 1}), 1e-9);
}

TEST(ImportAnimations, ChannelsThatCannotComeInAreDroppedWithTheirReasonAndTheRestStays) {
  struct Case {
    const char* reason;
    // spoil edits the second channel, the translation, and its sampler; the scale channel stays
    // intact.
    std::function<void(Rig&, GJson& channel, GJson& sampler)> spoil;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"it animates \u201C/materials/0/pbrMetallicRoughness/baseColorFactor\u201D through KHR_animation_pointer, which "
       "the importer does not read",
       [](Rig& rig, GJson& c, GJson&) {
         c["target"] = GJson{{"path", "pointer"},
                             {"extensions", {{"KHR_animation_pointer", {{"pointer", "/materials/0/pbrMetallicRoughness/baseColorFactor"}}}}}};
         rig.b.useExtension("KHR_animation_pointer");  // last: it adds a root key, moving `c`
       }},
      {"it names no target node", [](Rig&, GJson& c, GJson&) { c["target"].erase("node"); }},
      {"its target node 1 is not in the scene",
       [](Rig& rig, GJson& c, GJson&) { c["target"]["node"] = rig.b.node(GJson{{"name", "Loose"}}, false); }},
      {"its target path \u201Cshear\u201D is not a node's", [](Rig&, GJson& c, GJson&) { c["target"]["path"] = "shear"; }},
      {"it has no keyframes",
       [](Rig& rig, GJson&, GJson& s) {
         rig.b.doc["accessors"][s["input"].get<std::size_t>()]["count"] = 0;
       }},
      {"its keyframe times could not be read", [](Rig&, GJson&, GJson& s) { s["input"] = 999; }},
      {"its keyframe values could not be read",
       [](Rig& rig, GJson&, GJson& s) { s["output"] = rig.b.floats({0, 0, 1, 1}, "VEC2", 2); }},
      {"its keyframe times hold a value that is not a number",
       [nan](Rig& rig, GJson&, GJson& s) { s["input"] = rig.b.floats({0, nan}, "SCALAR", 1); }},
      {"its keyframe values hold a value that is not a number",
       [nan](Rig& rig, GJson&, GJson& s) { s["output"] = rig.b.floats({0, 0, 0, nan, 0, 0}, "VEC3", 3); }},
      {"its keyframe values do not match its times",
       [](Rig& rig, GJson&, GJson& s) { s["output"] = rig.b.floats({0, 0, 0, 1, 1, 1, 2, 2, 2}, "VEC3", 3); }},
  };
  // A fresh rig per case, so no spoil carries over into the next.
  for (const auto& c : cases) {
    Rig rig;
    rig.channel("scale", {0, 1}, {1, 1, 1, 2, 2, 2}, "VEC3", 3);
    rig.channel("translation", {0, 1}, {0, 0, 0, 1, 1, 1}, "VEC3", 3);
    GJson& anim = rig.b.doc["animations"][0];
    // spoil gets references into doc, so any spoil that adds a root key must do so after its last
    // use of them.
    c.spoil(rig, anim["channels"][1], anim["samplers"][1]);
    const ImportResult r = importBytes(rig.b.glb());
    // Exactly one drop warning, carrying the case's reason.
    EXPECT_THAT(messagesWith(r, "clip-channel-dropped"),
                ElementsAre("Animation \u201CMove\u201D: a channel was not imported (" + std::string(c.reason) +
                            "); the rest of the animation is kept."))
        << c.reason;
    ASSERT_EQ(r.canonicalManifest["timelines"].size(), 1u) << c.reason;
    EXPECT_NE(channelOf(r, 0, "scale"), nullptr) << c.reason;
    // Only the spoiled translation is gone; the timeline and its scale channel remain.
    EXPECT_EQ(channelOf(r, 0, "translation"), nullptr) << c.reason;
  }
}

TEST(ImportAnimations, TimelineIdsAreUniqueSlugs) {
  Rig rig;
  rig.channel("scale", {0, 1}, {1, 1, 1, 2, 2, 2}, "VEC3", 3, "LINEAR", "Walk Cycle");
  // An empty name falls back to "animation_" plus the animation's index, 1 here.
  rig.channel("scale", {0, 1}, {1, 1, 1, 2, 2, 2}, "VEC3", 3, "LINEAR", "");
  // A repeated name, kept in its own animation by Rig::channel, gets a numeric suffix starting at
  // 2.
  rig.channel("scale", {0, 1}, {1, 1, 1, 2, 2, 2}, "VEC3", 3, "LINEAR", "Walk Cycle");
  const ImportResult r = importBytes(rig.b.glb());
  const Json& timelines = r.canonicalManifest["timelines"];
  ASSERT_EQ(timelines.size(), 3u);
  EXPECT_EQ(timelines[0]["id"], "walk_cycle");
  EXPECT_EQ(timelines[0]["name"], "Walk Cycle");
  EXPECT_EQ(timelines[1]["id"], "animation_1");
  EXPECT_EQ(timelines[2]["id"], "walk_cycle_2");
  // Even with the same name, the two timelines get distinct uuids.
  EXPECT_NE(timelines[0]["uuid"], timelines[2]["uuid"]);
}

}  // namespace
}  // namespace orbel::importer
