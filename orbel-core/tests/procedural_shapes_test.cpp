// Procedural solids and splines: defaults and limits with their vertex and
// triangle counts, clamps, refusals, outward winding, spline interpolation
// modes, fillet profiles and the stored blob.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orbel/core/procedural.h"
#include "orbel/schema/geometry.h"

using orbel::core::ProceduralError;
using orbel::core::ProceduralErrorKind;
using orbel::core::ProceduralJson;
using orbel::core::ProceduralMesh;
using Json = ProceduralJson;

namespace {

// Normalises first, because buildRecipeMesh is given the normalised record; this lets tests pass
// raw recipes.
ProceduralMesh build(const Json& recipe) {
  return orbel::core::buildRecipeMesh(orbel::core::normalizeRecipe(recipe));
}

std::string refusal(const Json& recipe) {
  // Returns the refusal's message after checking that its kind is Failed, or "(accepted)" when
  // normalisation succeeds, so an accepted recipe shows up as a mismatched string.
  try {
    orbel::core::normalizeRecipe(recipe);
  } catch (const ProceduralError& e) {
    EXPECT_EQ(e.kind(), ProceduralErrorKind::Failed);
    return e.what();
  }
  return "(accepted)";
}

// Every triangle with an area faces away from the centre, and its corners'
// normals lean the same way (or, at the sharp corners of a stepped profile,
// where one vertex serves two faces, at least not against it).
void expectOutward(const ProceduralMesh& m, const std::string& what, bool sharpCorners = false) {
  // Counts the triangles that had an area, so the final check fails if every triangle was skipped.
  std::size_t checked = 0;
  for (std::size_t t = 0; t < m.triangleCount(); ++t) {
    // p holds the three corners and c their centroid.
    double p[3][3], c[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) {
        p[k][a] = m.positions[3 * m.indices[3 * t + k] + a];
        c[a] += p[k][a] / 3;
      }
    const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    // n = e1 × e2; its length is twice the triangle's area and its direction follows the winding.
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Triangles with no area have no direction to test.
    if (area < 1e-12) continue;
    ++checked;
    // n · c > 0 means the face points away from the origin, which each tested solid is centred on.
    ASSERT_GT(n[0] * c[0] + n[1] * c[1] + n[2] * c[2], 0) << what << " triangle " << t;
    for (int k = 0; k < 3; ++k) {
      const float* vn = &m.normals[3 * m.indices[3 * t + k]];
      // along is the dot of the stored vertex normal with the face normal. With sharpCorners, a
      // normal perpendicular to one of its faces is allowed, within −1e-9.
      const double along = vn[0] * n[0] + vn[1] * n[1] + vn[2] * n[2];
      if (sharpCorners) ASSERT_GE(along, -1e-9) << what << " triangle " << t << " corner " << k;
      else ASSERT_GT(along, 0) << what << " triangle " << t << " corner " << k;
    }
  }
  EXPECT_GT(checked, 0u) << what;
}

}  // namespace

// Each case checks the mesh's counts together with the sizes of its attribute arrays.
TEST(ProceduralSolids, DefaultsAndLimitsBuildTheStatedCounts) {
  struct Case {
    const char* what;
    Json recipe;
    std::size_t vertices, triangles;
  };
  // The sphere counts fit w vertices at each pole plus w + 1 on each inner ring: 24 around with 11
  // inner rings gives 24 + 25 · 11 + 24 = 323 vertices and 2 · 24 · 11 = 528 triangles. Likewise,
  // 1000 clamped to 256 gives 256 + 257 · 127 + 256 = 33151. Polyhedra give each face its own
  // vertices: an icosahedron at 64 has 20 · 64² = 81920 triangles and 20 · 2145 vertices.
  const Case cases[] = {
      {"sphere default", orbel::core::proceduralDefaults()["sphere"], 323, 528},
      {"cube default", orbel::core::proceduralDefaults()["cube"], 24, 12},
      {"plane default", orbel::core::proceduralDefaults()["plane"], 121, 200},
      {"sphere segments 2 builds as 3", {{"type", "sphere"}, {"radius", 1}, {"segments", 2}}, 10, 6},
      {"sphere at its top limit", {{"type", "sphere"}, {"radius", 1}, {"segments", 1000}}, 33151, 65024},
      {"hemisphere", {{"type", "sphere"}, {"radius", 1}, {"segments", 8}, {"topology", "hemisphere"}}, 26, 24},
      {"icosahedron 100 builds as 64",
       {{"type", "sphere"}, {"radius", 1}, {"segments", 100}, {"topology", "icosahedron"}}, 42900, 81920},
      {"tetrahedron", {{"type", "sphere"}, {"radius", 1}, {"segments", 0}, {"topology", "tetrahedron"}}, 12, 4},
      {"octahedron", {{"type", "sphere"}, {"radius", 1}, {"segments", 2}, {"topology", "octahedron"}}, 48, 32},
      {"hexahedron", {{"type", "sphere"}, {"radius", 1}, {"segments", 3}, {"topology", "hexahedron"}}, 96, 108},
      {"cube segments clamped and rounded",
       {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {200, 0.4, 2.6}}}, 1228, 1612},
      {"plane segments clamped", {{"type", "plane"}, {"size", {1, 1}}, {"segments", {300, 0}}}, 514, 512},
      {"rounded cube, quarter circle in 3 bands",
       {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}, {"fillet", {{"enabled", true}}}}, 216, 300},
  };
  // The clamped cube's counts fit segments (100, 1, 3): 4 · (100 + 3 + 300) = 1612 triangles and 2
  // · (101 · 2 + 2 · 4 + 4 · 101) = 1228 vertices. The plane's (256, 1) gives 257 · 2 = 514
  // vertices and 2 · 256 = 512 triangles.
  for (const auto& c : cases) {
    const ProceduralMesh m = build(c.recipe);
    EXPECT_EQ(m.vertexCount(), c.vertices) << c.what;
    EXPECT_EQ(m.triangleCount(), c.triangles) << c.what;
    // Each vertex carries three normal floats like its position and two uv values, and every index
    // must name an existing vertex.
    EXPECT_EQ(m.normals.size(), m.positions.size()) << c.what;
    EXPECT_EQ(m.uvs.size(), m.vertexCount() * 2) << c.what;
    for (std::uint32_t i : m.indices) ASSERT_LT(i, m.vertexCount()) << c.what;
  }
}

TEST(ProceduralSolids, EverySolidWindsOutwardWithMatchingNormals) {
  const Json recipes[] = {
      {{"type", "sphere"}, {"radius", 0.5}, {"segments", 24}},
      {{"type", "sphere"}, {"radius", 0.5}, {"segments", 7}, {"topology", "hemisphere"}},
      {{"type", "sphere"}, {"radius", 2}, {"segments", 3}, {"topology", "tetrahedron"}},
      {{"type", "sphere"}, {"radius", 2}, {"segments", 3}, {"topology", "octahedron"}},
      {{"type", "sphere"}, {"radius", 2}, {"segments", 3}, {"topology", "icosahedron"}},
      {{"type", "sphere"}, {"radius", 2}, {"segments", 4}, {"topology", "hexahedron"}},
      {{"type", "cube"}, {"size", {1, 2, 3}}, {"segments", {2, 3, 4}}},
      {{"type", "cube"}, {"size", {1, 0.2, 1}}, {"segments", {2, 2, 2}}, {"fillet", {{"enabled", true}, {"radius", 0.3}}}},
      {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}},
       {"fillet", {{"enabled", true}, {"radius", 0.2}, {"segments", 4}, {"profile", orbel::core::bevelPresets()[3]["profile"]}}}},
      {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}},
       {"fillet", {{"enabled", true}, {"radius", 0.2}, {"segments", 5}, {"profile", orbel::core::bevelPresets()[0]["profile"]}}}},
  };
  // Recipes whose JSON text contains "step" are checked with sharpCorners, as a stepped profile
  // shares a vertex between two faces.
  for (const auto& r : recipes) expectOutward(build(r), r.dump(), r.dump().find("step") != std::string::npos);
}

TEST(ProceduralSolids, SpheresLieOnTheirRadiusAndPlanesFaceTheirAxis) {
  for (const char* topology : {"standard", "icosahedron", "hexahedron"}) {
    // Every vertex must lie at radius 1.5 within 1e-5, whichever topology placed it.
    const ProceduralMesh m = build({{"type", "sphere"}, {"radius", 1.5}, {"segments", 6}, {"topology", topology}});
    for (std::size_t v = 0; v < m.vertexCount(); ++v) {
      const float* p = &m.positions[3 * v];
      ASSERT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.5, 1e-5) << topology;
    }
  }
  struct Plane {
    const char* orientation;
    int axis;
    float sign;
  };
  // axis is the coordinate index the plane faces along and sign its direction; every normal must
  // equal sign on that axis and every position must be 0 on it.
  for (const Plane& p : {Plane{"posX", 0, 1}, Plane{"negY", 1, -1}, Plane{"posZ", 2, 1}, Plane{"negZ", 2, -1}}) {
    const ProceduralMesh m =
        build({{"type", "plane"}, {"size", {2, 1}}, {"segments", {2, 1}}, {"orientation", p.orientation}});
    for (std::size_t v = 0; v < m.vertexCount(); ++v) {
      EXPECT_EQ(m.normals[3 * v + p.axis], p.sign) << p.orientation;
      EXPECT_EQ(m.positions[3 * v + p.axis], 0.0f) << p.orientation;
    }
    // Counter-clockwise seen from the side it faces.
    const float* a = &m.positions[3 * m.indices[0]];
    const float* b = &m.positions[3 * m.indices[1]];
    const float* c = &m.positions[3 * m.indices[2]];
    // The first triangle's normal (b − a) × (c − a) must point along the facing direction, which
    // holds when the triangle is counter-clockwise seen from that side.
    const double n[3] = {(b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]),
                         (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]),
                         (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])};
    EXPECT_GT(n[p.axis] * p.sign, 0) << p.orientation;
  }
}

TEST(ProceduralSolids, ARoundedCubeKeepsItsExtentsAndItsRoundingIsStoppedAtHalfTheThinnestSide) {
  const Json n = orbel::core::normalizeRecipe(
      {{"type", "cube"}, {"size", {1, 0.2, 1}}, {"segments", {1, 1, 1}}, {"fillet", {{"enabled", true}, {"radius", 0.3}}}});
  // The y size 0.2 stops the requested radius 0.3 at 0.1, half the thinnest side.
  EXPECT_DOUBLE_EQ(n["fillet"]["radius"].get<double>(), 0.1);
  const ProceduralMesh m = orbel::core::buildRecipeMesh(n);
  // hi collects the largest absolute coordinate per axis. These must equal the half sizes 0.5, 0.1
  // and 0.5, so the rounding stays inside the box.
  float hi[3] = {0, 0, 0};
  for (std::size_t v = 0; v < m.vertexCount(); ++v)
    for (int a = 0; a < 3; ++a) hi[a] = std::max(hi[a], std::abs(m.positions[3 * v + a]));
  EXPECT_NEAR(hi[0], 0.5, 1e-6);
  EXPECT_NEAR(hi[1], 0.1, 1e-6);
  EXPECT_NEAR(hi[2], 0.5, 1e-6);
  // A corner of the quarter-circle rounding lies on the sphere about the inner corner.
  const ProceduralMesh round = build(
      {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}, {"fillet", {{"enabled", true}, {"radius", 0.2}}}});
  for (std::size_t v = 0; v < round.vertexCount(); ++v) {
    const float* p = &round.positions[3 * v];
    double d2 = 0;
    for (int a = 0; a < 3; ++a) {
      // The inner box has half size 0.5 − 0.2 = 0.3. outside is how far a coordinate lies past it,
      // so d2 is the squared distance to that box; for example, a face vertex at (0.5, 0.1, 0)
      // gives 0.2.
      const double outside = std::max(0.0, std::abs(p[a]) - 0.3);
      d2 += outside * outside;
    }
    // No vertex lies farther from the inner box than the radius 0.2.
    ASSERT_LE(std::sqrt(d2), 0.2 + 1e-6);
  }
}

TEST(ProceduralRecipes, ValuesOutOfRangeAreClampedAndFractionsRound) {
  struct Case {
    const char* what;
    Json recipe;
    const char* pointer;
    Json expected;
  };
  // Worked clamps: radius 0 rises to 0.001 and 1e300 falls to 10000; 24.6 rounds to 25. A
  // rectangle's rounding of 3 is stopped at 0.2, half its height 0.4. The profile tangent (−3, 0)
  // comes back as (−1, 0).
  const Case cases[] = {
      {"tiny radius", {{"type", "sphere"}, {"radius", 0}, {"segments", 8}}, "/radius", 0.001},
      {"huge radius", {{"type", "sphere"}, {"radius", 1e300}, {"segments", 8}}, "/radius", 10000.0},
      {"fraction rounds", {{"type", "sphere"}, {"radius", 1}, {"segments", 24.6}}, "/segments", 25},
      {"huge fraction", {{"type", "sphere"}, {"radius", 1}, {"segments", 1e300}}, "/segments", 256},
      {"polyhedron range", {{"type", "sphere"}, {"radius", 1}, {"segments", 0}, {"topology", "octahedron"}}, "/segments", 1},
      {"fillet segments", {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}, {"fillet", {{"segments", 99}}}},
       "/fillet/segments", 64},
      {"polygon sides", {{"type", "spline"}, {"shape", {{"type", "polygon"}, {"radius", 1}, {"sides", 1}}}}, "/shape/sides", 3},
      {"star points", {{"type", "spline"}, {"shape", {{"type", "star"}, {"inner", 1}, {"outer", 2}, {"points", 900}}}},
       "/shape/points", 256},
      {"spline angle", {{"type", "spline"}, {"shape", {{"type", "ellipse"}, {"radius", 1}}}, {"interpolation", {{"angle", 0}}}},
       "/interpolation/angle", 0.1},
      {"text tracking", {{"type", "text"}, {"text", "a"}, {"font", "01HZX3K9Q7M2N4P6R8S0T1V3W5"}, {"tracking", 20}},
       "/tracking", 10.0},
      {"text line spacing", {{"type", "text"}, {"text", "a"}, {"font", "01HZX3K9Q7M2N4P6R8S0T1V3W5"}, {"lineSpacing", -2}},
       "/lineSpacing", 0.0},
      {"rectangle rounding", {{"type", "spline"}, {"shape", {{"type", "rectangle"}, {"width", 1}, {"height", 0.4}, {"rounding", 3}}}},
       "/shape/rounding", 0.2},
      {"profile point", {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}},
                         {"fillet", {{"profile", {{"points", {{{"x", -1}, {"y", 2}}, {{"x", 1}, {"y", 0}, {"tangentIn", {-3, 0}}}}}}}}}},
       "/fillet/profile/points/1/tangentIn", Json::array({-1.0, 0.0})},
  };
  // Each case reads the one field its JSON pointer names from the normalised record.
  for (const auto& c : cases)
    EXPECT_EQ(orbel::core::normalizeRecipe(c.recipe).at(Json::json_pointer(c.pointer)), c.expected) << c.what;
}

TEST(ProceduralRecipes, DefaultsNormaliseToThemselvesAndLimitsListEveryRange) {
  const Json defaults = orbel::core::proceduralDefaults();
  for (const auto& [key, recipe] : defaults.items()) {
    // Normalising adds the optional fields as null, so the cube's fillet profile and the ellipse's
    // radiusY are expected as null and everything else unchanged.
    Json expected = recipe;
    if (key == "cube") expected["fillet"]["profile"] = nullptr;
    if (key == "ellipse") expected["shape"]["radiusY"] = nullptr;
    EXPECT_EQ(orbel::core::normalizeRecipe(recipe), expected) << key;
  }
  const Json limits = orbel::core::proceduralLimits();
  EXPECT_EQ(limits["minSize"], 0.001);
  EXPECT_EQ(limits["maxSize"], 10000.0);
  EXPECT_EQ(limits["sphereSegments"], Json({{"min", 3}, {"max", 256}}));
  EXPECT_EQ(limits["textTracking"], Json({{"min", -1.0}, {"max", 10.0}}));
  // The limits record holds fifteen ranges, of which only four are read here.
  EXPECT_EQ(limits.size(), 15u);
}

TEST(ProceduralRecipes, RecipesThatDoNotParseAreRefusedWithTheReadersWords) {
  EXPECT_EQ(refusal({{"type", "sphere"}, {"radius", 1}, {"segments", 8}, {"colour", {1, 0, 0}}}),
            "recipe parse: unknown field `colour`, expected one of `type`, `radius`, `segments`, `topology`");
  EXPECT_EQ(refusal({{"type", "cone"}}),
            "recipe parse: unknown variant `cone`, expected one of `sphere`, `cube`, `plane`, `spline`, `text`");
  EXPECT_EQ(refusal({{"type", "sphere"}, {"radius", 1}}), "recipe parse: missing field `segments`");
  // The last refusal is checked by its prefix only: rfind from position 0 returns 0 just when the
  // message starts with it.
  EXPECT_EQ(refusal({{"type", "plane"}, {"size", "big"}, {"segments", {1, 1}}}).rfind("recipe parse: invalid type", 0), 0u);
}

TEST(ProceduralSplines, InterpolationModesPlaceTheirPoints) {
  auto points = [](Json shape, Json interpolation) {
    // Returns the first loop of the normalised spline's outline as flat x, y pairs.
    const Json r = orbel::core::normalizeRecipe({{"type", "spline"}, {"shape", shape}, {"interpolation", interpolation}});
    return orbel::core::splineOutline(r).loops.at(0);
  };
  const Json circle = {{"type", "ellipse"}, {"radius", 0.5}};
  EXPECT_EQ(points(circle, Json::object()).size() / 2, 36u) << "adaptive at 5°";
  // The counts fit a circle of four key points: mode none keeps those 4, natural with 8 points
  // gives 4 × 8 = 32, and uniform with 5 gives 4 × 5 = 20.
  EXPECT_EQ(points(circle, {{"mode", "none"}}).size() / 2, 4u);
  EXPECT_EQ(points(circle, {{"mode", "natural"}, {"points", 8}}).size() / 2, 32u);
  EXPECT_EQ(points(circle, {{"mode", "uniform"}, {"points", 5}}).size() / 2, 20u);
  // An ellipse without radiusY is a circle of its radius, starting on +Y.
  const auto loop = points(circle, Json::object());
  EXPECT_DOUBLE_EQ(loop[0], 0.0);
  EXPECT_DOUBLE_EQ(loop[1], 0.5);
  for (std::size_t i = 0; i < loop.size(); i += 2) ASSERT_NEAR(std::hypot(loop[i], loop[i + 1]), 0.5, 1e-12);
  // The corners of a rectangle stay whatever the angle.
  for (double angle : {0.1, 45.0, 90.0}) {
    const auto rect = points({{"type", "rectangle"}, {"width", 1}, {"height", 2}}, {{"angle", angle}});
    ASSERT_EQ(rect.size(), 8u);
    // The corners come back unchanged, in the order top-left, bottom-left, bottom-right,
    // top-right, for every angle.
    EXPECT_EQ(std::vector<double>(rect.begin(), rect.end()), (std::vector<double>{-0.5, 1, -0.5, -1, 0.5, -1, 0.5, 1}));
  }
  // Subdivided: a 1 × 1 square in pieces of at most 0.05.
  EXPECT_EQ(points({{"type", "rectangle"}, {"width", 1}, {"height", 1}}, {{"mode", "subdivided"}, {"maxLength", 0.05}}).size() / 2,
            80u);
  // A hostile maxLength is coarsened to the loop budget rather than filling memory.
  EXPECT_LE(points({{"type", "rectangle"}, {"width", 10000}, {"height", 10000}}, {{"mode", "subdivided"}, {"maxLength", 0}}).size() / 2,
            65536u);
  const auto star = points({{"type", "star"}, {"inner", 0.25}, {"outer", 0.5}, {"points", 5}}, Json::object());
  // Five star points alternate outer and inner radius, ten in all, and the first lies at y 0.5, on
  // the outer radius.
  ASSERT_EQ(star.size() / 2, 10u);
  EXPECT_DOUBLE_EQ(star[1], 0.5);
  // A square with rounding 0.1 and 45° steps keeps two points per corner, 8 in all.
  const auto rounded = points({{"type", "polygon"}, {"radius", 1}, {"sides", 4}, {"rounding", 0.1}}, {{"angle", 45}});
  EXPECT_EQ(rounded.size() / 2, 8u) << "each 90° corner turns within one 90° step";
}

TEST(ProceduralSplines, ContourOutlineGivesClosedSegmentPairsAndRefusesSolids) {
  const Json outline = orbel::core::contourOutline(orbel::core::proceduralDefaults()["star"]);
  // Positions carry x, y, z for each of the 16 points. Indices list the 16 segments as pairs, and
  // the last pair, (15, 0), closes the loop.
  EXPECT_EQ(outline["positions"].size(), 16u * 3);
  ASSERT_EQ(outline["indices"].size(), 32u);
  EXPECT_EQ(outline["indices"][30], 15);
  EXPECT_EQ(outline["indices"][31], 0);
  // Solids have no contour, so contourOutline throws for a sphere.
  EXPECT_THROW(orbel::core::contourOutline(orbel::core::proceduralDefaults()["sphere"]), ProceduralError);
}

TEST(ProceduralBevels, PresetsSampleTheirCornersAndBadProfilesAreReshaped) {
  const Json presets = orbel::core::bevelPresets();
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets[3]["id"], "steps");
  EXPECT_EQ(presets[3]["minSegments"], 4);
  const Json steps = orbel::core::sampleBevelProfile(presets[3]["profile"], 4);
  // Sampled with 4 segments, the steps preset gives five corner points unchanged, so reshaped is
  // false.
  EXPECT_EQ(steps["points"], Json::parse("[[0,1],[0.5,1],[0.5,0.5],[1,0.5],[1,0]]"));
  EXPECT_EQ(steps["reshaped"], false);
  // A null profile samples the quarter circle; with 2 segments its middle point is at 45°, (√0.5,
  // √0.5).
  const Json circle = orbel::core::sampleBevelProfile(nullptr, 2);
  EXPECT_NEAR(circle["points"][1][0].get<double>(), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(circle["points"][1][1].get<double>(), std::sqrt(0.5), 1e-15);
  // The round preset is the quarter circle to within its Bezier error.
  const Json round = orbel::core::sampleBevelProfile(presets[0]["profile"], 8);
  for (const auto& p : round["points"]) EXPECT_NEAR(std::hypot(p[0].get<double>(), p[1].get<double>()), 1.0, 3e-4);
  // This profile drops to y 0.2 and climbs back to 0.8, so it is reshaped, and its samples are
  // checked never to rise.
  const Json rising = orbel::core::sampleBevelProfile(
      Json::parse(R"({"points": [{"x": 0, "y": 1, "interpolation": "linear"}, {"x": 0.5, "y": 0.2, "interpolation": "linear"},
                                 {"x": 0.7, "y": 0.8, "interpolation": "linear"}, {"x": 1, "y": 0}]})"),
      3);
  EXPECT_EQ(rising["reshaped"], true);
  for (std::size_t i = 1; i < rising["points"].size(); ++i)
    EXPECT_LE(rising["points"][i][1].get<double>(), rising["points"][i - 1][1].get<double>());
  std::vector<std::string> notices;
  // A profile rising from y 0 to 1 is reshaped during normalisation and reported with one notice.
  orbel::core::normalizeRecipe(
      Json::parse(R"({"type": "cube", "size": [1, 1, 1], "segments": [1, 1, 1], "fillet": {"enabled": true,
        "profile": {"points": [{"x": 0, "y": 0, "interpolation": "linear"}, {"x": 1, "y": 1}]}}})"),
      &notices);
  EXPECT_THAT(notices, ::testing::ElementsAre("fillet profile reshaped to be buildable: y kept in [0, 1] and never rising"));
}

TEST(ProceduralBlob, StatsHashTheBuiltBytesAndTheDatablockReadsBack) {
  const Json sphere = orbel::core::proceduralDefaults()["sphere"];
  const Json stats = orbel::core::proceduralStats(sphere);
  EXPECT_EQ(stats["vertices"], 323);
  EXPECT_EQ(stats["triangles"], 528);
  // The size fits 32 bytes per vertex and 12 per triangle, the latter being three 4-byte indices.
  EXPECT_EQ(stats["blobBytes"], 323 * 32 + 528 * 12);
  EXPECT_EQ(stats["hashes"]["blob"].get<std::string>().size(), 16u);
  // The same recipe gives the same stats record.
  EXPECT_EQ(orbel::core::proceduralStats(sphere), stats);
  Json bigger = sphere;
  bigger["radius"] = 0.6;
  const Json other = orbel::core::proceduralStats(bigger);
  // A larger radius changes the positions hash but leaves the indices hash alone, so each
  // attribute is hashed on its own.
  EXPECT_NE(other["hashes"]["positions"], stats["hashes"]["positions"]);
  EXPECT_EQ(other["hashes"]["indices"], stats["hashes"]["indices"]);
  EXPECT_EQ(orbel::core::proceduralStats(orbel::core::proceduralDefaults()["ellipse"])["outlinePoints"], 36);

  const std::string uid = "0190a6c2-7d4e-7a1b-9c3d-5e6f7a8b9c0d";
  // The record points at an entry file named after the uid, and its blob must be the very bytes
  // the stats measured and hashed.
  const auto built = orbel::core::buildProceduralDatablock(sphere, uid, "Ball");
  EXPECT_EQ(built.record["entry"], "assets/datablocks/" + uid + ".bin");
  const Json& prim = built.record["datablock"]["primitives"][0];
  EXPECT_EQ(built.blob.size(), stats["blobBytes"].get<std::size_t>());
  EXPECT_EQ(orbel::core::fnv1aHex(built.blob.data(), built.blob.size()), stats["hashes"]["blob"]);
  // Reading the first attribute back from the blob gives exactly the built positions, and the
  // indices read back the same way.
  const auto positions = orbel::schema::readAttribute(built.blob, prim["attributes"][0]);
  const ProceduralMesh mesh = build(sphere);
  EXPECT_EQ(positions, mesh.positions);
  EXPECT_EQ(orbel::schema::readIndices(built.blob, prim["indices"]), mesh.indices);
  try {
    // A uid that is neither a canonical UUID nor a ULID is refused with this message; reaching the
    // next line fails the test.
    orbel::core::buildProceduralDatablock(sphere, "sphere-1", "Ball");
    ADD_FAILURE() << "a uid that is not minted was taken";
  } catch (const ProceduralError& e) {
    EXPECT_EQ(std::string(e.what()), "uid: 'sphere-1' must be a canonical hyphenated UUID or a canonical ULID");
  }
}

TEST(ProceduralExtrude, TheSpecIsCompletedAndItsFilletStoppedByTheDepth) {
  const Json both = orbel::core::extrudeNormalize({{"fillet", {{"enabled", true}, {"radius", 0.05}}}});
  // The default depth is 0.02; with both edges rounded, radius 0.05 is stopped at half of it,
  // 0.01.
  EXPECT_DOUBLE_EQ(both["depth"].get<double>(), 0.02);
  EXPECT_DOUBLE_EQ(both["fillet"]["radius"].get<double>(), 0.01);
  const Json one = orbel::core::extrudeNormalize({{"back", false}, {"fillet", {{"enabled", true}, {"radius", 0.05}}}});
  // With no back, the one rounding may take the full depth 0.02.
  EXPECT_DOUBLE_EQ(one["fillet"]["radius"].get<double>(), 0.02);
  const Json flat = orbel::core::extrudeNormalize({{"depth", 0}, {"subdivisions", 1000}});
  EXPECT_EQ(flat["depth"], 0.0);
  // subdivisions 1000 is clamped to 256, and all four material slots default to null.
  EXPECT_EQ(flat["subdivisions"], 256);
  EXPECT_EQ(flat["materials"], Json({{"face", nullptr}, {"back", nullptr}, {"side", nullptr}, {"fillet", nullptr}}));
  // An unknown key refuses the whole spec.
  EXPECT_THROW(orbel::core::extrudeNormalize({{"sides", 2}}), ProceduralError);
}
