// Picking: the hierarchy finds what testing every triangle finds, through node
// transforms, and the camera's rays go where the view's points say.

#include "orbel/core/picking.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbel::core {
namespace {

// The rays in these tests are normalised, so a hit's distance is measured in world units.
constexpr double kPi = 3.14159265358979323846;

// A soup of small random triangles in the cube ±1.
MeshBvh randomSoup(std::mt19937& rng, std::size_t triangles) {
  // Each triangle has a centre anywhere in the cube ±1, and each of its corners lies up to 0.3
  // from it on each axis, so the triangles overlap and cross in every direction.
  std::uniform_real_distribution<float> at(-1.0f, 1.0f), step(-0.3f, 0.3f);
  std::vector<float> positions;
  std::vector<std::uint32_t> indices;
  for (std::size_t t = 0; t < triangles; ++t) {
    const float c[3] = {at(rng), at(rng), at(rng)};
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) positions.push_back(c[a] + step(rng));
      // The index pushed equals the count of indices so far, so each triangle names three fresh
      // vertices and no vertex is shared.
      indices.push_back(static_cast<std::uint32_t>(indices.size()));
    }
  }
  return MeshBvh(std::move(positions), std::move(indices));
}

TEST(MeshBvh, FindsTheSameNearestTriangleAsTestingEveryOne) {
  // A fixed seed makes each run build the same soups and rays, so a failure can be repeated.
  std::mt19937 rng(7);
  for (std::size_t size : {1u, 3u, 5u, 64u, 2000u}) {
    const MeshBvh mesh = randomSoup(rng, size);
    std::uniform_real_distribution<double> at(-1.0, 1.0);
    int hits = 0;
    for (int r = 0; r < 400; ++r) {
      // From around the soup toward a point inside it.
      const Vec3d origin{at(rng) * 3, at(rng) * 3, 4.0};
      // The direction points from the origin, above the soup at z = 4, toward a random point
      // inside the cube ±1, so most rays cross the soup's bounds.
      Vec3d d{at(rng) - origin[0], at(rng) - origin[1], at(rng) - origin[2]};
      const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (double& v : d) v /= n;
      const auto fast = mesh.nearest(origin, d, INFINITY);
      const auto slow = mesh.nearestByTestingAll(origin, d, INFINITY);
      ASSERT_EQ(fast.has_value(), slow.has_value()) << "size " << size << " ray " << r;
      if (!fast) continue;
      ++hits;
      // The two searches must agree on the distance, not only on whether there is a hit.
      EXPECT_DOUBLE_EQ(fast->distance, slow->distance);
    }
    // Only the larger soups must be hit often; a single small triangle can miss most of the 400
    // rays.
    if (size >= 64) {
      EXPECT_GT(hits, 20) << "the rays must meet the soup for the comparison to mean anything";
    }
  }
}

TEST(MeshBvh, AxisAlignedRaysAndFacesSeenFromBehindHit) {
  // One triangle in the plane z = 0, facing +Z.
  const MeshBvh mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  // The ray from below at z = −3 hits at distance 3, so faces are hit from either side.
  const auto front = mesh.nearest({0.25, 0.25, 2}, {0, 0, -1}, INFINITY);
  const auto back = mesh.nearest({0.25, 0.25, -3}, {0, 0, 1}, INFINITY);
  ASSERT_TRUE(front && back);
  EXPECT_DOUBLE_EQ(front->distance, 2.0);
  EXPECT_DOUBLE_EQ(back->distance, 3.0);
  EXPECT_FALSE(mesh.nearest({0.25, 0.25, 2}, {0, 0, 1}, INFINITY));      // pointing away
  EXPECT_FALSE(mesh.nearest({0.25, 0.25, 2}, {0, 0, -1}, 1.5));          // beyond the limit
  EXPECT_FALSE(mesh.nearest({0.75, 0.75, 2}, {0, 0, -1}, INFINITY));     // beside it
  EXPECT_FALSE(mesh.nearest({-1, 0.25, 0}, {1, 0, 0}, INFINITY));        // along its plane
}

TEST(MeshBvh, TrianglesNamingMissingVerticesAreLeftOut) {
  // Only three vertices exist (indices 0 to 2), so the second triangle's index 9 leaves that
  // triangle out.
  const MeshBvh mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 9});
  EXPECT_EQ(mesh.triangleCount(), 1u);
}

TEST(Transforms, ComposeInvertAndMoveTogether) {
  const double s = std::sqrt(0.5);
  const Mat4d m = composeTransform({1, 2, 3}, {0, s, 0, s}, {2, 2, 2});  // 90° about Y, doubled
  // Scaling (1, 0, 0) by 2 gives (2, 0, 0). A quarter turn about Y takes it to (0, 0, −2), and the
  // move by (1, 2, 3) gives (1, 2, 1).
  const Vec3d p = transformPoint(m, {1, 0, 0});
  EXPECT_NEAR(p[0], 1, 1e-12);
  EXPECT_NEAR(p[1], 2, 1e-12);
  EXPECT_NEAR(p[2], 1, 1e-12);
  const auto inverse = inverseTransform(m);
  ASSERT_TRUE(inverse);
  const Vec3d back = transformPoint(*inverse, p);
  EXPECT_NEAR(back[0], 1, 1e-12);
  EXPECT_NEAR(back[1], 0, 1e-12);
  EXPECT_NEAR(back[2], 0, 1e-12);
  // A zero scale on Y makes the matrix singular, so no inverse is returned.
  EXPECT_FALSE(inverseTransform(composeTransform({0, 0, 0}, {0, 0, 0, 1}, {1, 0, 1})));
}

TEST(ViewRays, PointsOfTheViewMapOntoTheCamerasFrustum) {
  ViewCamera camera;
  camera.position = {0, 0, 5};
  camera.yfov = kPi / 2;
  const ViewSize view{400, 200};  // twice as wide as high
  struct Case {
    double x, y;
    Vec3d through;  // where the ray crosses z = 0
  };
  // At 5 m from the camera a 90° field of view spans ±5 vertically and, twice as wide, ±10 across.
  // The view's y grows downward, so the top-left pixel maps to (−10, 5).
  for (const Case& c : {Case{200, 100, {0, 0, 0}}, Case{0, 0, {-10, 5, 0}}, Case{400, 200, {10, -5, 0}}}) {
    const Ray ray = viewRay(camera, view, c.x, c.y);
    // t solves origin z + t · direction z = 0, the crossing with the plane z = 0.
    const double t = -ray.origin[2] / ray.direction[2];
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(ray.origin[a] + ray.direction[a] * t, c.through[a], 1e-9);
  }
  camera.orthographic = true;
  camera.ymag = 2;
  // ymag 2 gives a half height of 2 and, at twice the width, a half width of 4. So the top-left
  // ray starts at (−4, 2) and runs straight down −Z.
  const Ray ortho = viewRay(camera, view, 0, 0);
  EXPECT_NEAR(ortho.origin[0], -4, 1e-12);
  EXPECT_NEAR(ortho.origin[1], 2, 1e-12);
  EXPECT_NEAR(ortho.direction[2], -1, 1e-12);
}

// A scene of one triangle datablock drawn by two nodes, one under a scaled
// parent; the blob comes from a lookup as the archive would give it.
TEST(PickScene, LinkedDuplicatesShareOneMeshAndFollowTheirParents) {
  // The blob holds 36 bytes for three f32 positions, then 6 bytes for three u16 indices.
  std::vector<std::uint8_t> blob(9 * 4 + 3 * 2);
  const float corners[9] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
  const std::uint16_t order[3] = {0, 1, 2};
  std::memcpy(blob.data(), corners, sizeof corners);
  std::memcpy(blob.data() + 36, order, sizeof order);
  const std::string uri = "assets/datablocks/tri.bin";
  const nlohmann::ordered_json manifest = {
      {"datablocks",
       {{{"uid", "tri"},
         {"primitives",
          {{{"attributes",
             {{{"semantic", {{"kind", "position"}}},
               {"componentType", "f32"},
               {"elementType", "vec3"},
               {"count", 3},
               {"data", {{"uri", uri}, {"byteOffset", 0}, {"byteLength", 36}}}}}},
            {"indices", {{"componentType", "u16"}, {"count", 3}, {"data", {{"uri", uri}, {"byteOffset", 36}, {"byteLength", 6}}}}}}}}},
        {{"uid", "lost"},
         {"primitives",
          {{{"attributes",
             {{{"semantic", {{"kind", "position"}}},
               {"componentType", "f32"},
               {"elementType", "vec3"},
               {"count", 3},
               {"data", {{"uri", "assets/datablocks/lost.bin"}, {"byteLength", 36}}}}}}}}}}}},
      {"nodes",
       {{{"uid", "near"}, {"translation", {0, 0, 1}}, {"datablock", "tri"}},
        {{"uid", "parent"}, {"translation", {5, 0, 0}}, {"scale", {2, 2, 2}}, {"children", {2}}},
        {{"uid", "far"}, {"translation", {0, 0, -1}}, {"datablock", "tri"}},
        {{"uid", "ghost"}, {"datablock", "lost"}}}}};
  std::vector<std::string> notices;
  const PickScene scene = PickScene::build(
      manifest, [&](std::string_view u) { return u == uri ? &blob : nullptr; }, notices);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("datablock 'lost' cannot be picked: ", 0), 0u) << notices[0];
  // There are two triangles, one for each node that draws "tri" (near and far).
  EXPECT_EQ(scene.triangleCount(), 2u);

  // The near node lifts the triangle to z = 1, so a ray from z = 10 travels 9.
  const auto near = scene.nearestAlong({{0, 0, 10}, {0, 0, -1}});
  ASSERT_TRUE(near);
  EXPECT_EQ(scene.nodes()[near->node].uid, "near");
  EXPECT_DOUBLE_EQ(near->distance, 9.0);
  // The far node sits at z = −2 in the world, its triangle twice as big.
  const auto far = scene.nearestAlong({{6.5, -1.5, 10}, {0, 0, -1}});
  ASSERT_TRUE(far);
  EXPECT_EQ(scene.nodes()[far->node].uid, "far");
  // From z = 10 down to the far triangle at z = −2 is 12. The parent's scale of 2 widens the
  // triangle around x = 5, so (6.5, −1.5) falls inside it.
  EXPECT_DOUBLE_EQ(far->distance, 12.0);
  EXPECT_EQ(scene.nodes()[far->node].path, "/node/far");
  EXPECT_EQ(scene.nodes()[*scene.nodes()[far->node].parent].uid, "parent");
  const auto brute = scene.nearestByTestingAll({{6.5, -1.5, 10}, {0, 0, -1}});
  ASSERT_TRUE(brute);
  EXPECT_EQ(brute->node, far->node);
  // At y = 0 the near triangle spans x within ±0.5 and the far one spans x from 4 to 6, so a ray
  // at x = 3 meets neither.
  EXPECT_EQ(scene.hitsAlong({{3, 0, 10}, {0, 0, -1}}).size(), 0u);
}

// Many small objects: the tree over their boxes finds what testing every
// object finds, nearest first and all along the ray.
TEST(PickScene, ManyObjectsGiveTheSameHitsAsTestingEveryObject) {
  // This datablock has positions only and no index data.
  std::vector<std::uint8_t> blob(36);
  const float corners[9] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
  std::memcpy(blob.data(), corners, sizeof corners);
  const std::string uri = "assets/datablocks/tri.bin";
  nlohmann::ordered_json manifest = {
      {"datablocks",
       {{{"uid", "tri"},
         {"primitives",
          {{{"attributes",
             {{{"semantic", {{"kind", "position"}}},
               {"componentType", "f32"},
               {"elementType", "vec3"},
               {"count", 3},
               {"data", {{"uri", uri}, {"byteOffset", 0}, {"byteLength", 36}}}}}}}}}}}},
      {"nodes", nlohmann::ordered_json::array()}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> at(-5, 5);
  for (int i = 0; i < 300; ++i)
    manifest["nodes"].push_back({{"uid", "n" + std::to_string(i)},
                                 {"translation", {at(rng), at(rng), at(rng)}},
                                 {"rotation", {at(rng), at(rng), at(rng), at(rng)}},
                                 {"visible", i % 7 != 0},
                                 {"datablock", "tri"}});
  std::vector<std::string> notices;
  const PickScene scene = PickScene::build(
      manifest, [&](std::string_view u) { return u == uri ? &blob : nullptr; }, notices);
  int hits = 0;
  for (int r = 0; r < 500; ++r) {
    // Rays start at z = 20 with x and y within ±15 and aim at a random point in the cube ±5 where
    // the objects lie.
    Ray ray{{at(rng) * 3, at(rng) * 3, 20}, {}};
    Vec3d d{at(rng) - ray.origin[0], at(rng) - ray.origin[1], at(rng) - ray.origin[2]};
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a) ray.direction[a] = d[a] / n;
    const auto fast = scene.nearestAlong(ray);
    const auto slow = scene.nearestByTestingAll(ray);
    ASSERT_EQ(fast.has_value(), slow.has_value()) << "ray " << r;
    if (!fast) continue;
    ++hits;
    EXPECT_EQ(fast->node, slow->node);
    EXPECT_DOUBLE_EQ(fast->distance, slow->distance);
    // The check relies on node indices following the manifest order, since no node has children.
    EXPECT_NE(fast->node % 7, 0u) << "a hidden object was hit";
    const auto all = scene.hitsAlong(ray);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().node, fast->node);
    // hitsAlong returns every hit sorted by distance, and its first hit must be the nearest one.
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].distance, all[i].distance);
  }
  // At least 50 of the 500 rays must hit, so the comparisons above test real hits.
  EXPECT_GT(hits, 50);
}

}  // namespace
}  // namespace orbel::core
