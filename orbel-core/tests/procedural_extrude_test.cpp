// Extrusion: filled regions with holes and nested islands, crossing
// outlines, the refused-outline path, flat fills, rounded edges stopped by
// the depth, walls facing out, the material fallbacks, and the bounds on
// the points and crossings the tessellator is given.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <string>

#include "orbel/core/procedural.h"

using orbel::core::ExtrudedMesh;
using orbel::core::Outline;
using orbel::core::ProceduralMesh;
using Json = orbel::core::ProceduralJson;

namespace {

// Returns the four corners as flat x, y pairs. By default they run counter-clockwise seen from +Z:
// square(0, 0, 0.5) gives (−0.5, −0.5), (0.5, −0.5), (0.5, 0.5), (−0.5, 0.5). With clockwise set,
// it walks the same corners the other way round.
std::vector<double> square(double cx, double cy, double half, bool clockwise = false) {
  std::vector<double> p = {cx - half, cy - half, cx + half, cy - half, cx + half, cy + half, cx - half, cy + half};
  if (clockwise) p = {cx - half, cy - half, cx - half, cy + half, cx + half, cy + half, cx + half, cy - half};
  return p;
}

// Signed area seen from +Z of a part's triangles.
double areaFromFront(const ProceduralMesh& m) {
  // Each triangle adds half the z component of (q − p) × (r − p), so counter-clockwise triangles
  // count positive and clockwise ones negative. Z coordinates are ignored, so a cap wound to face
  // −Z sums to minus its area.
  double a = 0.0;
  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    const float* p = &m.positions[3 * m.indices[t]];
    const float* q = &m.positions[3 * m.indices[t + 1]];
    const float* r = &m.positions[3 * m.indices[t + 2]];
    a += ((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])) / 2.0;
  }
  return a;
}

// Completes the spec through extrudeNormalize first, so each test passes only the keys it cares
// about and gets the defaults for the rest.
ExtrudedMesh extrude(const Outline& o, const Json& spec) {
  return orbel::core::extrudeOutlines(o, orbel::core::extrudeNormalize(spec));
}

}  // namespace

TEST(Extrusion, ASquareGetsItsFaceBackAndFourWalls) {
  // An empty spec takes every default; the back sitting at z = −0.02 below shows the default
  // depth.
  const ExtrudedMesh m = extrude({{square(0, 0, 0.5)}}, Json::object());
  EXPECT_EQ(m.face.triangleCount(), 2u);
  EXPECT_NEAR(areaFromFront(m.face), 1.0, 1e-6);
  EXPECT_NEAR(areaFromFront(m.back), -1.0, 1e-6) << "the back looks at −Z";
  for (std::size_t v = 0; v < m.back.vertexCount(); ++v) EXPECT_FLOAT_EQ(m.back.positions[3 * v + 2], -0.02f);
  // Four walls of two triangles each.
  EXPECT_EQ(m.side.triangleCount(), 8u);
  EXPECT_EQ(m.fillet.triangleCount(), 0u);
  EXPECT_FALSE(m.capsMissing);
  // Every wall triangle faces away from the axis.
  for (std::size_t t = 0; t < m.side.indices.size(); t += 3) {
    // n is the x, y part of the wall normal (q − p) × (r − p). Its dot with the sum of the three
    // corners (three times the centroid) is positive only when the normal points away from the Z
    // axis, which works because the square is centred on it.
    const float* p = &m.side.positions[3 * m.side.indices[t]];
    const float* q = &m.side.positions[3 * m.side.indices[t + 1]];
    const float* r = &m.side.positions[3 * m.side.indices[t + 2]];
    const double n[2] = {(q[1] - p[1]) * (r[2] - p[2]) - (q[2] - p[2]) * (r[1] - p[1]),
                         (q[2] - p[2]) * (r[0] - p[0]) - (q[0] - p[0]) * (r[2] - p[2])};
    EXPECT_GT(n[0] * (p[0] + q[0] + r[0]) + n[1] * (p[1] + q[1] + r[1]), 0) << "triangle " << t / 3;
  }
  const Json subdivided = Json{{"subdivisions", 4}};
  // Four subdivisions turn each wall's two triangles into eight: 4 walls × 8 = 32.
  EXPECT_EQ(extrude({{square(0, 0, 0.5)}}, subdivided).side.triangleCount(), 32u);
}

TEST(Extrusion, NestedHolesFillByEvenOddWhateverTheirDirection) {
  // A 4 × 4 plate, a 2 × 2 hole in it and a 1 × 1 island in the hole.
  for (bool clockwiseHole : {false, true}) {
    // Even-odd filling gives 16 − 4 + 1 = 13, the plate less the hole plus the island, and the
    // loop checks that the hole wound either way gives the same area.
    const Outline o{{square(0, 0, 2), square(0, 0, 1, clockwiseHole), square(0, 0, 0.5)}};
    const ExtrudedMesh m = extrude(o, Json::object());
    EXPECT_NEAR(areaFromFront(m.face), 16.0 - 4.0 + 1.0, 1e-5) << clockwiseHole;
    // Three loops of four walls each.
    EXPECT_EQ(m.side.triangleCount(), 24u);
  }
}

TEST(Extrusion, ACrossingOutlineIsSplitWhereItCrossesItself) {
  // A bow tie: two triangles of area 1 meeting at (1, 1).
  const ExtrudedMesh m = extrude({{{0, 0, 2, 2, 2, 0, 0, 2}}}, Json{{"depth", 0}});
  EXPECT_FALSE(m.capsMissing);
  // The magnitude is taken so the check does not depend on which way the split lobes are wound.
  EXPECT_NEAR(std::abs(areaFromFront(m.face)), 2.0, 1e-6);
  EXPECT_EQ(m.face.vertexCount(), 5u) << "the crossing point joins the four given";
}

TEST(Extrusion, OutlinesTheTessellatorRefusesLeaveTheCapsOut) {
  // An x of 1e200 is beyond what the tessellator takes, so it refuses: both caps stay empty and
  // capsMissing reports it.
  const ExtrudedMesh m = extrude({{{0, 0, 1e200, 0, 1e200, 1, 0, 1}}}, Json::object());
  EXPECT_TRUE(m.capsMissing);
  EXPECT_EQ(m.face.triangleCount(), 0u);
  EXPECT_EQ(m.back.triangleCount(), 0u);
  // The notice names the extrusion it is built for.
  EXPECT_EQ(orbel::core::capsMissingNotice("sign"),
            "extrude 'sign': a contour could not be triangulated — its caps are missing");
}

TEST(Extrusion, DepthZeroIsAFlatFillWhateverTheFilletSays) {
  // With depth 0 there is nothing for walls or roundings to span, so the enabled fillet builds
  // nothing and both caps lie at z = 0.
  const ExtrudedMesh m = extrude({{square(0, 0, 0.5)}}, Json{{"depth", 0}, {"fillet", {{"enabled", true}}}});
  EXPECT_EQ(m.face.triangleCount(), 2u);
  EXPECT_EQ(m.back.triangleCount(), 2u);
  EXPECT_EQ(m.side.triangleCount() + m.fillet.triangleCount(), 0u);
  for (const auto* part : {&m.face, &m.back})
    for (std::size_t v = 0; v < part->vertexCount(); ++v) EXPECT_EQ(part->positions[3 * v + 2], 0.0f);
}

TEST(Extrusion, BothEdgesRoundedStopTheRadiusAtHalfTheDepth) {
  // With both edges rounded and depth 0.02, each rounding may take at most half the depth, so
  // radius 0.05 is stopped at 0.01.
  const ExtrudedMesh m =
      extrude({{square(0, 0, 0.5)}}, Json{{"depth", 0.02}, {"fillet", {{"enabled", true}, {"radius", 0.05}}}});
  // The face is inset by the stopped radius 0.01 (its corners along the miter).
  for (std::size_t v = 0; v < m.face.vertexCount(); ++v) EXPECT_NEAR(std::abs(m.face.positions[3 * v]), 0.49, 1e-6);
  // lo starts at 0 and hi below any vertex, so the checks show the fillet reaches down to the back
  // at −0.02 and that its highest point is the front at 0.
  float lo = 0, hi = -1;
  for (std::size_t v = 0; v < m.fillet.vertexCount(); ++v) {
    lo = std::min(lo, m.fillet.positions[3 * v + 2]);
    hi = std::max(hi, m.fillet.positions[3 * v + 2]);
  }
  EXPECT_FLOAT_EQ(lo, -0.02f);
  EXPECT_FLOAT_EQ(hi, 0.0f);
  // Two roundings of 0.01 use the full depth 0.02, so no straight wall is left.
  EXPECT_EQ(m.side.triangleCount(), 0u) << "the two roundings take the whole depth";
  // 4 edges × 3 bands × 2 triangles, front and back.
  EXPECT_EQ(m.fillet.triangleCount(), 48u);
  // Without a back, only the front is rounded. Radius 0.05 fits in depth 0.1, giving 24 fillet
  // triangles for the front alone and a straight wall of 8 triangles behind it.
  const ExtrudedMesh frontOnly = extrude(
      {{square(0, 0, 0.5)}}, Json{{"depth", 0.1}, {"back", false}, {"fillet", {{"enabled", true}, {"radius", 0.05}}}});
  EXPECT_EQ(frontOnly.fillet.triangleCount(), 24u);
  EXPECT_EQ(frontOnly.side.triangleCount(), 8u);
  // The back cap keeps the outline's x of ±0.5 because it has no rounding to inset it.
  for (std::size_t v = 0; v < frontOnly.back.vertexCount(); ++v)
    EXPECT_NEAR(std::abs(frontOnly.back.positions[3 * v]), 0.5, 1e-6) << "an unrounded back keeps the outline";
}

TEST(Extrusion, EmptyMaterialSlotsFallBack) {
  struct Case {
    Json materials, expected;
  };
  // The three cases show the fallbacks. The fillet takes the side's material and the side takes
  // the face's. Face and back stay null when only the side is given. A face-only spec fills every
  // slot. Slots given explicitly are kept.
  const Case cases[] = {
      {{{"side", "steel"}}, {{"face", nullptr}, {"back", nullptr}, {"side", "steel"}, {"fillet", "steel"}}},
      {{{"face", "paint"}}, {{"face", "paint"}, {"back", "paint"}, {"side", "paint"}, {"fillet", "paint"}}},
      {{{"face", "paint"}, {"back", "felt"}, {"fillet", "gold"}},
       {{"face", "paint"}, {"back", "felt"}, {"side", "paint"}, {"fillet", "gold"}}},
  };
  // Each spec holds only materials and is normalised before extrudeMaterials reads it; dump()
  // names the failing case.
  for (const auto& c : cases)
    EXPECT_EQ(orbel::core::extrudeMaterials(orbel::core::extrudeNormalize({{"materials", c.materials}})), c.expected)
        << c.materials.dump();
}

TEST(Extrusion, SplineContoursExtrude) {
  const Json star = orbel::core::normalizeRecipe(orbel::core::proceduralDefaults()["star"]);
  // The default star's outline has 16 points: 14 cap triangles, and 16 walls × 2 = 32 wall
  // triangles.
  const ExtrudedMesh m = extrude(orbel::core::splineOutline(star), Json::object());
  EXPECT_EQ(m.face.triangleCount(), 14u) << "a 16-point outline fills with n − 2 triangles";
  EXPECT_EQ(m.side.triangleCount(), 32u);
}

TEST(Extrusion, OutlinesOverThePointBoundLeaveTheCapsOutAndTheFinestSplineStaysUnder) {
  // A circle of one point more than the tessellator is given.
  const std::size_t n = orbel::core::kMaxOutlinePoints + 1;
  std::vector<double> circle;
  circle.reserve(2 * n);
  for (std::size_t k = 0; k < n; ++k) {
    const double a = 2 * 3.141592653589793 * static_cast<double>(k) / static_cast<double>(n);
    circle.insert(circle.end(), {std::cos(a), std::sin(a)});
  }
  // Depth 0 means only the caps are tried, and the point bound refuses them.
  const ExtrudedMesh over = extrude({{circle}}, {{"depth", 0.0}});
  EXPECT_TRUE(over.capsMissing);
  EXPECT_EQ(over.face.triangleCount(), 0u);
  // The most points a spline recipe can flatten to: 256 sides, each corner an
  // arc of 256 points.
  const Json finest = orbel::core::normalizeRecipe(
      {{"type", "spline"},
       {"shape", {{"type", "polygon"}, {"radius", 1.0}, {"sides", 100000}, {"rounding", 0.01}}},
       {"interpolation", {{"mode", "natural"}, {"points", 100000}}}});
  const Outline spline = orbel::core::splineOutline(finest);
  ASSERT_EQ(spline.loops.size(), 1u);
  // These two checks pin the finest spline's point count above 256² and at or below
  // kMaxOutlinePoints.
  EXPECT_GT(spline.loops[0].size() / 2, 256u * 256u);
  EXPECT_LE(spline.loops[0].size() / 2, orbel::core::kMaxOutlinePoints);
  const ExtrudedMesh fine = extrude(spline, {{"depth", 0.0}});
  EXPECT_FALSE(fine.capsMissing);
  EXPECT_EQ(fine.face.triangleCount(), spline.loops[0].size() / 2 - 2) << "a convex outline fills with n − 2 triangles";
}

TEST(Extrusion, OutlinesCrossingTooOftenLeaveTheCapsOutAndKeepTheirWalls) {
  // A star polygon {n/((n−1)/2)}: each edge crosses every other but its
  // neighbours, n(n − 3)/2 crossings in all.
  auto star = [](std::size_t n) {
    std::vector<double> p;
    for (std::size_t k = 0; k < n; ++k) {
      // Vertex k sits at angle index k·m mod n, with m = (n − 1)/2. For odd n, m and n share no
      // factor, so every point is visited once; for example n = 11, m = 5 gives 0, 5, 10, 4, 9 and
      // so on.
      const double a = 2 * 3.141592653589793 * static_cast<double>(k * ((n - 1) / 2) % n) / static_cast<double>(n);
      p.insert(p.end(), {std::cos(a), std::sin(a)});
    }
    return Outline{{p}};
  };
  // 183 · 180 / 2 = 16470 crossings, which the next line checks is over kMaxOutlineCrossings.
  const std::size_t n = 183;
  ASSERT_GT(n * (n - 3) / 2, orbel::core::kMaxOutlineCrossings);
  const ExtrudedMesh over = extrude(star(n), Json::object());
  EXPECT_TRUE(over.capsMissing);
  EXPECT_EQ(over.face.triangleCount(), 0u);
  // One wall of two triangles per edge, 2 · 183 in all, built even though the caps were refused.
  EXPECT_EQ(over.side.triangleCount(), 2 * n) << "the walls stay";
  // Eleven points give 11 · 8 / 2 = 44 crossings, few enough for the caps to be built.
  const ExtrudedMesh few = extrude(star(11), Json::object());
  EXPECT_FALSE(few.capsMissing);
  EXPECT_GT(few.face.triangleCount(), 0u);
}
