// What the editor shows of a Bend: its box outline bent as the mesh is, the
// objects it reaches and why some stay straight, and the box fitted along
// each parent axis.

#include <gtest/gtest.h>

#include <cmath>

#include "orbel/core/deformer.h"
#include "orbel/core/picking.h"
#include "orbel/core/procedural.h"

using orbel::core::Bend;
using orbel::core::BendParams;
using OJson = nlohmann::ordered_json;
using V = std::array<double, 3>;
using Q = std::array<double, 4>;

namespace {

constexpr double kPi = 3.14159265358979323846;

OJson bendRecord(double strength, double angle = 0, bool enabled = true) {
  return OJson{{"id", "bend"},
               {"uuid", "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162"},
               {"enabled", enabled},
               {"params", {{"type", "bend"}, {"strength", strength}, {"angle", angle}}}};
}

V pointAt(const OJson& outline, std::size_t i) {
  const auto& p = outline["positions"];
  return {p[3 * i].get<double>(), p[3 * i + 1].get<double>(), p[3 * i + 2].get<double>()};
}

// v turned by q (x, y, z, w), as picking turns directions.
V rotate(const Q& q, const V& v) {
  return orbel::core::transformDirection(orbel::core::composeTransform({0, 0, 0}, q, {1, 1, 1}), v);
}

Q about(const V& axis, double degrees) {
  const double h = degrees * kPi / 360;
  return {axis[0] * std::sin(h), axis[1] * std::sin(h), axis[2] * std::sin(h), std::cos(h)};
}

Q times(const Q& a, const Q& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

void expectSameRotation(const Q& a, const Q& b, const std::string& what) {
  // q and −q are one rotation.
  const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  EXPECT_NEAR(std::abs(dot), 1.0, 1e-12) << what;
}

}  // namespace

TEST(DeformerBoxOutline, AStraightOrDisabledBendDrawsThePlainBox) {
  for (const OJson& record : {bendRecord(0, 45), bendRecord(90, 0, false)}) {
    const OJson outline = orbel::core::deformerBoxOutline(record);
    EXPECT_FALSE(outline["bent"].get<bool>()) << record.dump();
    // Four edges along Y of 17 points each, joined by the bottom and top rings.
    ASSERT_EQ(outline["positions"].size(), 4u * 17 * 3);
    ASSERT_EQ(outline["indices"].size(), (4u * 16 + 8) * 2);
    const double corners[4][2] = {{-1.25, -1.25}, {1.25, -1.25}, {1.25, 1.25}, {-1.25, 1.25}};
    for (std::size_t e = 0; e < 4; ++e)
      for (std::size_t k = 0; k <= 16; ++k) {
        const V p = pointAt(outline, e * 17 + k);
        EXPECT_EQ(p, (V{corners[e][0], -1.25 + 2.5 * static_cast<double>(k) / 16, corners[e][1]}))
            << "edge " << e << " point " << k;
      }
    // Every segment joins neighbours on one edge or one corner to the next along a ring.
    const auto& idx = outline["indices"];
    for (std::size_t s = 0; s < idx.size(); s += 2) {
      const V a = pointAt(outline, idx[s]), b = pointAt(outline, idx[s + 1]);
      const int same = (a[0] == b[0]) + (a[1] == b[1]) + (a[2] == b[2]);
      EXPECT_EQ(same, 2) << "segment " << s / 2 << " runs along one box axis";
    }
  }
}

TEST(DeformerBoxOutline, AQuarterTurnLaysTheTopFaceTowardTheBend) {
  // 90° over 2.5 m: the top face turns to face +X and stands at R + d, where
  // the inner face (d = 1.25) keeps its length; angle 180 mirrors it to −X.
  const double r = 2.5 / (kPi / 2), d = 1.25;
  for (const auto& [angle, side] : {std::pair{0.0, 1.0}, std::pair{180.0, -1.0}}) {
    const OJson outline = orbel::core::deformerBoxOutline(bendRecord(90, angle));
    EXPECT_TRUE(outline["bent"].get<bool>());
    double lowest = 1e9, highest = -1e9;
    for (std::size_t e = 0; e < 4; ++e) {
      const V top = pointAt(outline, e * 17 + 16);
      EXPECT_NEAR(top[0], side * (r + d), 1e-9) << "angle " << angle << " edge " << e;
      lowest = std::min(lowest, top[1]);
      highest = std::max(highest, top[1]);
      const V bottom = pointAt(outline, e * 17);
      EXPECT_NEAR(bottom[1], -1.25, 1e-12) << "the bottom stays";
      // Along the edge the points leave the straight line toward the bend.
      const V mid = pointAt(outline, e * 17 + 8);
      EXPECT_GT(side * mid[0], side * bottom[0] + 0.1) << "angle " << angle << " edge " << e;
    }
    EXPECT_NEAR(highest - lowest, 2.5, 1e-9) << "the top face stands upright, as wide as the box";
  }
}

namespace {

// A stand with a plain mesh and a ball under it, next to a face with morph
// targets, a skinned arm, a cloner and an L-system; a Bend hangs under the
// stand and a second one under the scene root.
OJson reachScene(bool enabled) {
  auto attribute = [](const char* kind) { return OJson{{"semantic", {{"kind", kind}, {"set", 0}}}}; };
  OJson m;
  m["datablocks"] = OJson::array({
      {{"uid", "plain"}, {"primitives", {{{"attributes", {attribute("position")}}}}}},
      {{"uid", "face"}, {"primitives", {{{"attributes", {attribute("position")}}, {"morphTargets", {OJson::array()}}}}}},
      {{"uid", "arm"}, {"primitives", {{{"attributes", {attribute("position"), attribute("joints"), attribute("weights")}}}}}},
      {{"uid", "ball"}, {"procedural", {{"type", "sphere"}, {"radius", 0.5}, {"segments", 8}}}},
      {{"uid", "star"}, {"procedural", {{"type", "spline"}, {"shape", {{"type", "star"}}}}}},
  });
  m["generators"] = OJson::array({{{"id", "ring"}, {"kind", "cloner"}}, {{"id", "plant"}}});
  m["deformers"] = OJson::array({bendRecord(45, 0, enabled), bendRecord(45)});
  m["deformers"][1]["id"] = "loose";
  auto node = [](const char* uid, const char* name, const char* key, const char* value) {
    return OJson{{"uid", uid}, {"name", name}, {"kind", "mesh"}, {key, value}};
  };
  m["nodes"] = OJson::array({
      node("n-stand", "Stand", "datablock", "plain"), node("n-face", "Face", "datablock", "face"),
      node("n-arm", "Arm", "datablock", "arm"),       node("n-ring", "Ring", "generator", "ring"),
      node("n-bend", "Bend", "deformer", "bend"),     node("n-plant", "Plant", "generator", "plant"),
      node("n-ball", "Ball", "datablock", "ball"),    node("n-loose", "Loose", "deformer", "loose"),
      node("n-star", "Star", "datablock", "star"),    node("n-away", "Away", "datablock", "plain"),
  });
  m["nodes"][0]["children"] = {1, 2, 3, 4, 5, 8};
  m["nodes"][3]["children"] = {6};
  return m;
}

}  // namespace

TEST(DeformDisplayReach, TheParentsSubtreeIsBentSaveWhatStaysStraight) {
  const OJson reach = orbel::core::deformDisplayReach(reachScene(true), "bend");
  EXPECT_EQ(reach["node"], "n-bend");
  EXPECT_EQ(reach["parent"], "n-stand");
  EXPECT_TRUE(reach["reason"].is_null());
  // The ball under the cloner node is a mesh of its own; the star outline draws nothing; "Away" is elsewhere.
  EXPECT_EQ(reach["reached"], OJson::parse(R"([{"node": "n-stand", "name": "Stand"}, {"node": "n-ball", "name": "Ball"}])"));
  EXPECT_EQ(reach["unbent"], OJson::parse(R"([
      {"node": "n-face", "name": "Face", "reason": "morph targets"},
      {"node": "n-arm", "name": "Arm", "reason": "skin"},
      {"node": "n-ring", "name": "Ring", "reason": "cloner"},
      {"node": "n-plant", "name": "Plant", "reason": "L-system"}])"));

  const OJson off = orbel::core::deformDisplayReach(reachScene(false), "bend");
  EXPECT_EQ(off["reason"], "disabled");
  EXPECT_TRUE(off["reached"].empty());
  ASSERT_EQ(off["unbent"].size(), 6u);
  EXPECT_EQ(off["unbent"][0], OJson::parse(R"({"node": "n-stand", "name": "Stand", "reason": "disabled"})"));
  EXPECT_EQ(off["unbent"][1]["reason"], "morph targets") << "a reason of its own still holds";

  const OJson loose = orbel::core::deformDisplayReach(reachScene(true), "loose");
  EXPECT_EQ(loose["reason"], "no parent");
  EXPECT_TRUE(loose["parent"].is_null());
  EXPECT_TRUE(loose["reached"].empty());
  EXPECT_TRUE(loose["unbent"].empty());

  try {
    orbel::core::deformDisplayReach(reachScene(true), "nobody");
    ADD_FAILURE() << "an unknown deformer was taken";
  } catch (const orbel::core::ProceduralError& e) {
    EXPECT_STREQ(e.what(), "deformDisplayReach: no deformer has the id 'nobody'");
  }
}

TEST(DeformerFit, TheBoxLiesAlongTheNamedAxisAroundTheBounds) {
  const V lo{-1, 0, -0.5}, hi{3, 2, 0.5};  // 4 × 2 × 1 around (1, 1, 0)
  const Q turned = about({0, 0, 1}, 30);    // whatever the deformer stood at
  struct Case {
    const char* alignment;
    V up;
    V size;
  };
  for (const Case& c : {Case{"posX", {1, 0, 0}, {2, 4, 1}}, Case{"negX", {-1, 0, 0}, {2, 4, 1}},
                        Case{"posY", {0, 1, 0}, {4, 2, 1}}, Case{"negY", {0, -1, 0}, {4, 2, 1}},
                        Case{"posZ", {0, 0, 1}, {4, 1, 2}}, Case{"negZ", {0, 0, -1}, {4, 1, 2}}}) {
    const auto fit = orbel::core::fitDeformerBox(lo, hi, c.alignment, turned);
    EXPECT_EQ(fit.axis, c.alignment);
    EXPECT_EQ(fit.size, c.size) << c.alignment;
    EXPECT_EQ(fit.translation, (V{1, 1, 0})) << c.alignment;
    const V up = rotate(fit.rotation, {0, 1, 0});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(up[k], c.up[k], 1e-12) << c.alignment << " +Y component " << k;
  }
}

TEST(DeformerFit, AutoTakesTheNearestAxisAndKeepsTheDeformersOwnTurn) {
  const V lo{-1, 0, -0.5}, hi{3, 2, 0.5};
  // Tipped 30° off +Y, turned 40° about its own axis: it stands up along +Y
  // and keeps the 40°.
  const Q spin = about({0, 1, 0}, 40);
  const auto upright = orbel::core::fitDeformerBox(lo, hi, "auto", times(about({0, 0, 1}, 30), spin));
  EXPECT_EQ(upright.axis, "posY");
  expectSameRotation(upright.rotation, spin, "the turn about the axis stays");
  const double c = std::cos(40 * kPi / 180), s = std::sin(40 * kPi / 180);
  EXPECT_NEAR(upright.size[0], 4 * c + 1 * s, 1e-12) << "the turned box spans the bounds";
  EXPECT_NEAR(upright.size[1], 2, 1e-12);
  EXPECT_NEAR(upright.size[2], 4 * s + 1 * c, 1e-12);
  // Tipped 100° about Z, its +Y points mostly along −X.
  const auto sideways = orbel::core::fitDeformerBox(lo, hi, "auto", about({0, 0, 1}, 100));
  EXPECT_EQ(sideways.axis, "negX");
  expectSameRotation(sideways.rotation, about({0, 0, 1}, 90), "the shortest turn onto −X");
  EXPECT_NEAR(sideways.size[1], 4, 1e-12);

  try {
    orbel::core::fitDeformerBox(lo, hi, "diagonal", spin);
    ADD_FAILURE() << "an unknown alignment was taken";
  } catch (const orbel::core::ProceduralError& e) {
    EXPECT_STREQ(e.what(), "unknown alignment 'diagonal'");
  }
}

TEST(DeformerFit, ARotationReadsBackOutOfAScaledTransform) {
  const Q q = times(about({0, 0, 1}, 130), about({1, 0, 0}, -70));
  // Columns: the rotated axes scaled by 2, 3 and 0.5, then a translation.
  std::array<double, 16> m{};
  const double scale[3] = {2, 3, 0.5};
  for (int k = 0; k < 3; ++k) {
    V e{0, 0, 0};
    e[k] = 1;
    const V r = rotate(q, e);
    for (int j = 0; j < 3; ++j) m[4 * k + j] = r[j] * scale[k];
  }
  m[12] = 5, m[13] = -1, m[14] = 2, m[15] = 1;
  expectSameRotation(orbel::core::rotationOfTransform(m), q, "scale taken out");
}
