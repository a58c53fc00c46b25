// The Bend deformer: no strength leaves points exactly where they are, a
// quarter turn over the box turns a column's top toward the bend, the three
// modes treat points past the box differently, and the origins and
// keepLength place the neutral line.

#include <gtest/gtest.h>

#include <cmath>

#include "orbel/core/deformer.h"
#include "orbel/core/procedural.h"

using orbel::core::Bend;
using orbel::core::BendParams;
using P = std::array<double, 3>;

namespace {

constexpr double kPi = 3.14159265358979323846;

BendParams params(double strength, const char* mode = "limited", double angle = 0, bool keepLength = false,
                  const char* origin = "bottom") {
  BendParams p;
  p.strength = strength;
  p.mode = mode;
  p.angle = angle;
  p.keepLength = keepLength;
  p.origin = origin;
  return p;
}

void expectNear(const P& a, const P& b, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << what << " component " << i;
}

}  // namespace

TEST(BendDeformer, NoStrengthLeavesThePointsExactlyAsTheyAre) {
  for (const char* mode : {"withinBox", "limited", "unlimited"})
    for (const char* origin : {"bottom", "top", "centerC", "centerS"}) {
      const Bend bend(params(0, mode, 33, true, origin));
      EXPECT_FALSE(bend.active());
      float points[6] = {0.3f, -1.1f, 0.2f, 5.0f, 7.0f, -2.0f};
      float normals[6] = {1, 0, 0, 0, 1, 0};
      bend.apply(points, normals, 2);
      EXPECT_EQ(points[1], -1.1f);
      EXPECT_EQ(points[3], 5.0f);
      EXPECT_EQ(normals[0], 1.0f);
    }
  BendParams off = params(90);
  off.enabled = false;
  EXPECT_FALSE(Bend(off).active()) << "a disabled bend bends nothing";
}

TEST(BendDeformer, AQuarterTurnTurnsTheColumnsTopTowardTheBend) {
  // A 2.5 m column on the axis of a 2.5 m box: its top lies on the axis, so
  // with keepLength off the inner face (d = 1.25) keeps its length.
  const double h = 2.5, d = 1.25, r = h / (kPi / 2);
  P n{0, 1, 0};
  const P top = Bend(params(90)).point({0, 1.25, 0}, &n);
  expectNear(top, {r + d, r + d - 1.25, 0}, "keepLength off");
  expectNear(n, {1, 0, 0}, "the top's normal turns a quarter turn");
  expectNear(Bend(params(90, "limited", 0, true)).point({0, 1.25, 0}), {r, r - 1.25, 0}, "keepLength on");
  expectNear(Bend(params(90, "limited", 180)).point({0, 1.25, 0}), {-(r + d), r + d - 1.25, 0}, "angle 180 bends toward −X");
  // The neutral line keeps its length: half way up it has turned 45°.
  const P mid = Bend(params(90, "limited", 0, true)).point({0, 0, 0});
  expectNear(mid, {r * (1 - std::cos(kPi / 4)), r * std::sin(kPi / 4) - 1.25, 0}, "half way");
  // The bottom stays where it is.
  expectNear(Bend(params(90)).point({0.4, -1.25, 0.1}), {0.4, -1.25, 0.1}, "the start");
}

TEST(BendDeformer, ModesTreatPointsPastTheBoxEachTheirWay) {
  const double r = 2.5 / (kPi / 2), d = 1.25;
  // Limited: one metre above the box continues straight along the bent end (+X).
  expectNear(Bend(params(90, "limited")).point({0, 2.25, 0}), {r + d + 1.0, r + d - 1.25, 0}, "limited past the end");
  expectNear(Bend(params(90, "limited")).point({0, -2, 0}), {0, -2, 0}, "limited before the start");
  // Within the box: a point above it is cut off from the bend.
  expectNear(Bend(params(90, "withinBox")).point({0, 2.25, 0}), {0, 2.25, 0}, "withinBox past the end");
  // Unlimited: the whole axis keeps bending (a full half turn at twice the height).
  const P far = Bend(params(90, "unlimited")).point({0, 3.75, 0});
  expectNear(far, {2 * (r + d), -1.25, 0}, "unlimited");
}

TEST(BendDeformer, CentreOriginsBendBothHalves) {
  const P up = Bend(params(90, "limited", 0, true, "centerC")).point({0, 1.25, 0});
  const P down = Bend(params(90, "limited", 0, true, "centerC")).point({0, -1.25, 0});
  EXPECT_NEAR(up[0], down[0], 1e-12) << "a C: both halves the same way";
  EXPECT_GT(up[0], 0);
  const P sUp = Bend(params(90, "limited", 0, true, "centerS")).point({0, 1.25, 0});
  const P sDown = Bend(params(90, "limited", 0, true, "centerS")).point({0, -1.25, 0});
  EXPECT_NEAR(sUp[0], -sDown[0], 1e-12) << "an S: the lower half the other way";
  EXPECT_NEAR(sUp[1], -sDown[1], 1e-12);
}

TEST(BendDeformer, RecipesReadThroughTheManifestsReader) {
  const Bend bend = Bend::fromRecipe(nlohmann::ordered_json::parse(
      R"({"id": "bend", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "bend", "strength": 90}})"));
  EXPECT_TRUE(bend.active());
  EXPECT_EQ(bend.params().size[1], 2.5);
  EXPECT_EQ(bend.params().mode, "limited");
  try {
    Bend::fromRecipe(nlohmann::ordered_json::parse(
        R"({"id": "bend", "uuid": "6f1c2a9e-8d3b-4e7a-b0c5-1d2e3f405162", "params": {"type": "bend", "keeplength": true}})"));
    ADD_FAILURE() << "a misspelt key was taken";
  } catch (const orbel::core::ProceduralError& e) {
    EXPECT_EQ(std::string(e.what()),
              "deformer parse: unknown field `keeplength`, expected one of `type`, `size`, `alignment`, `mode`, "
              "`strength`, `angle`, `keepLength`, `origin`");
  }
}
