// Generators in a playing scene: extrusions built from their children's
// outlines where the children stand, following keyed outlines and value
// edits; and picking that hits what the runtime builds while playing (keyed
// recipes, bends, extrusions).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pointer_scene.h"

namespace orbel::runtime_api::testing {
namespace {

constexpr double kTickNs = 1e9 / 60;
const std::string kSquare = uuidFor(0x601), kHole = uuidFor(0x602), kBall = uuidFor(0x603), kLogoNode = uuidFor(0x604),
                  kSquareNode = uuidFor(0x605), kHoleNode = uuidFor(0x606), kBallNode = uuidFor(0x607);

OJson splineBlock(const std::string& uid, OJson shape) {
  return {{"uid", uid}, {"procedural", {{"type", "spline"}, {"shape", std::move(shape)}}}};
}

OJson placed(const std::string& uid, const std::string& name, const std::string& datablock, OJson translation) {
  return {{"uid", uid}, {"name", name}, {"kind", "mesh"}, {"datablock", datablock}, {"translation", translation}};
}

// "logo" extrudes a 2 × 2 square with a round hole (two spline children),
// and a ball that gives no outline; `extra` lands on the manifest.
OJson logoManifest(OJson extrude, OJson extra = OJson::object()) {
  OJson m = minimalManifest();
  m["datablocks"] = OJson::array({splineBlock(kSquare, {{"type", "rectangle"}, {"width", 2}, {"height", 2}}),
                                  splineBlock(kHole, {{"type", "ellipse"}, {"radius", 0.5}}),
                                  {{"uid", kBall}, {"procedural", {{"type", "sphere"}, {"radius", 0.1}, {"segments", 8}}}}});
  OJson logo = {{"uid", kLogoNode}, {"name", "Logo"}, {"kind", "generator"}, {"generator", "logo"},
                {"children", {1, 2, 3}}};
  m["nodes"] = OJson::array({logo, placed(kSquareNode, "Square", kSquare, {0, 0, 0}),
                             placed(kHoleNode, "Hole", kHole, {0, 0, 0}), placed(kBallNode, "Ball", kBall, {5, 0, 0})});
  OJson generator = {{"id", "logo"}, {"uuid", uuidFor(0x610)}, {"kind", "extrude"}};
  if (!extrude.is_null()) generator["extrude"] = std::move(extrude);
  m["generators"] = OJson::array({generator, {{"id", "plant"}, {"uuid", uuidFor(0x611)}, {"kind", "lsystem"}}});
  for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
  return m;
}

// A 1 s clip, played from the start, that keys `property` of the object at
// `target` from `from` to `to`.
void keyOnPlay(OJson& m, const std::string& target, const char* property, double from, double to) {
  auto key = [](double time, double value) {
    return OJson{{"time", time}, {"value", {{"kind", "number"}, {"value", value}}}};
  };
  const OJson channel = {{"property", property}, {"valueKind", "number"}, {"keyframes", {key(0, from), key(1, to)}}};
  m["timelines"] = OJson::array({{{"id", "grow"},
                                  {"uuid", uuidFor(0x620)},
                                  {"duration", 1},
                                  {"keyedObjects", {{{"target", target}, {"channels", {channel}}}}}}});
  const OJson state = {{"id", "on"}, {"uuid", uuidFor(0x621)}, {"clipRef", "grow"}, {"captureMeta", OJson::object()}};
  m["scene"]["stateMachines"] =
      OJson::array({{{"id", "main"}, {"layers", {{{"id", "base"}, {"states", {state}}, {"initialStateId", "on"}}}}}});
}

const OJson& part(const OJson& geometry, const char* name) {
  for (const OJson& p : geometry["parts"])
    if (p["part"] == name) return p;
  throw std::runtime_error(std::string("no part ") + name);
}

std::vector<float> floatsOf(const OJson& part, const char* key) {
  return floatsFromBase64(part[key].get<std::string>());
}

// The smallest and largest value of component `axis` of a part's positions.
std::pair<float, float> range(const OJson& part, std::size_t axis) {
  const auto p = floatsOf(part, "positions");
  std::pair<float, float> out{INFINITY, -INFINITY};
  for (std::size_t i = axis; i < p.size(); i += 3) out = {std::min(out.first, p[i]), std::max(out.second, p[i])};
  return out;
}

}  // namespace

TEST(Extrusion, GivesItsChildrensOutlinesDepthWhereTheyStand) {
  NoticeCapture notices;
  RuntimeHandle h(archiveOf(logoManifest({{"depth", 0.5}, {"materials", {{"side", "steel"}}}})));
  EXPECT_THAT(notices.lines,
              ::testing::Contains("extrude 'logo': child 'Ball' gives no contours (not a spline or text) — skipped"));
  const OJson rows = h.call("listGenerators", OJson::array());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "logo");
  EXPECT_EQ(rows[0]["node"], kLogoNode);
  EXPECT_EQ(rows[0]["evaluated"], true);
  EXPECT_EQ(rows[0]["revision"], 1);
  EXPECT_EQ(rows[1], (OJson{{"id", "plant"}, {"kind", "lsystem"}, {"evaluated", false}}));

  const OJson g = h.call("generatedGeometry", OJson::array({"logo"}));
  EXPECT_EQ(g["capsMissing"], false);
  EXPECT_EQ(g["triangles"], rows[0]["triangles"]);
  // Materials after the fallbacks: back to the face's (the default), the
  // fillet to the side's.
  std::vector<OJson> materials;
  for (const OJson& p : g["parts"]) materials.push_back(p["material"]);
  EXPECT_EQ(materials, (std::vector<OJson>{nullptr, nullptr, "steel", "steel"}));
  // The face in z = 0, the back 0.5 m behind, the side between; as wide as the square.
  EXPECT_EQ(range(part(g, "face"), 2), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(range(part(g, "back"), 2), std::make_pair(-0.5f, -0.5f));
  EXPECT_EQ(range(part(g, "side"), 2), std::make_pair(-0.5f, 0.0f));
  EXPECT_EQ(range(part(g, "face"), 0), std::make_pair(-1.0f, 1.0f));
  EXPECT_EQ(part(g, "fillet")["triangles"], 0) << "the fillet is off";
  // The circle is a hole: no face triangle has its centre inside it.
  const auto p = floatsOf(part(g, "face"), "positions");
  const auto idx = floatsFromBase64(part(g, "face")["indices"].get<std::string>());
  std::vector<std::uint32_t> indices(idx.size());
  std::memcpy(indices.data(), idx.data(), idx.size() * 4);
  ASSERT_GT(indices.size(), 12u);
  for (std::size_t t = 0; t < indices.size(); t += 3) {
    double cx = 0, cy = 0;
    for (int k = 0; k < 3; ++k) {
      cx += p[3 * indices[t + k]] / 3;
      cy += p[3 * indices[t + k] + 1] / 3;
    }
    ASSERT_GT(std::hypot(cx, cy), 0.45) << "triangle " << t / 3;
  }
}

TEST(Extrusion, FollowsKeyedOutlinesPlacementsAndValueEdits) {
  // The square widens from 2 to 4 m over the clip.
  OJson m = logoManifest({{"depth", 0.5}});
  keyOnPlay(m, "/datablocks/" + kSquare, "procedural/shape/width", 2, 4);
  RuntimeHandle h(archiveOf(m));
  h.tick(0.0);
  h.tick(29 * kTickNs);  // tick 29 keys 2 + 2 × 30 / 60 = 3 m
  const OJson g = h.call("generatedGeometry", OJson::array({"logo"}));
  EXPECT_GT(g["revision"].get<int>(), 1);
  EXPECT_NEAR(range(part(g, "face"), 0).second, 1.5, 1e-5);
  EXPECT_EQ(h.call("generatedGeometry", OJson::array({"logo"}))["revision"], g["revision"]) << "nothing moved since";

  // A value edit of the block takes effect in place; one that adds a
  // generator is structural.
  OJson generators = m["generators"];
  generators[0]["extrude"]["depth"] = 0.25;
  const OJson applied = h.applyValueEdit(OJson{{"generators", generators}}.dump());
  EXPECT_EQ(applied["ok"], true) << applied.dump();
  const OJson thinner = h.call("generatedGeometry", OJson::array({"logo"}));
  EXPECT_EQ(range(part(thinner, "back"), 2).first, -0.25f);
  EXPECT_GT(thinner["revision"], g["revision"]);
  generators.push_back({{"id", "more"}, {"uuid", uuidFor(0x622)}, {"kind", "extrude"}});
  const OJson refused = h.applyValueEdit(OJson{{"generators", generators}}.dump());
  EXPECT_EQ(refused["refusal"], "structural");
  EXPECT_EQ(refused["slice"], "generators");
  EXPECT_EQ(refused["message"], "a generator was added, removed, reordered or changed kind");

  // The square moved 1 m along x: its outline follows it.
  OJson nodes = m["nodes"];
  nodes[1]["translation"] = {1, 0, 0};
  EXPECT_EQ(h.applyValueEdit(OJson{{"nodes", nodes}}.dump())["ok"], true);
  const OJson moved = h.call("generatedGeometry", OJson::array({"logo"}));
  EXPECT_NEAR(range(part(moved, "face"), 0).second, 2.5, 1e-5);
  EXPECT_GT(moved["revision"], thinner["revision"]);
}

TEST(Extrusion, Refusals) {
  NoticeCapture notices;
  RuntimeHandle h(archiveOf(logoManifest(nullptr)));
  EXPECT_THAT(notices.lines, ::testing::Contains("generator 'logo' has no `extrude` block"));
  EXPECT_EQ(h.call("listGenerators", OJson::array())[0]["evaluated"], false);
  const std::pair<OJson, std::string> cases[] = {
      {OJson::array({"logo"}), "generator 'logo' has no `extrude` block"},
      {OJson::array({"plant"}), "generatedGeometry: generator 'plant' is an L-system, which this runtime does not evaluate"},
      {OJson::array({"nothing"}), "generatedGeometry: no generator has the id 'nothing'"},
  };
  for (const auto& [args, message] : cases) {
    const RuntimeError e = raised([&] { h.call("generatedGeometry", args); });
    EXPECT_EQ(e.kind(), "procedural.failed");
    EXPECT_EQ(e.message(), message);
  }
  EXPECT_EQ(raised([&] { h.call("generatedGeometry", OJson::array({1})); }).kind(), "argument.invalid");
  EXPECT_EQ(raised([&] { h.call("listGenerators", OJson::array({1})); }).kind(), "argument.invalid");
}

// --- picking what the runtime builds ------------------------------------------------

namespace {

// The pointer scene's view (20 points a metre at z = 0, the centre at the
// origin) over other nodes.
PointerScene sceneOf(OJson manifest) {
  PointerScene scene;
  for (auto it = manifest.begin(); it != manifest.end(); ++it) scene.manifest[it.key()] = it.value();
  return scene;
}

}  // namespace

TEST(PickingBuiltMeshes, AKeyedSphereIsHitWhereItHasGrown) {
  PointerScene scene = sceneOf(
      {{"datablocks", OJson::array({{{"uid", kBall}, {"procedural", {{"type", "sphere"}, {"radius", 0.5}, {"segments", 24}}}}})},
       {"nodes", OJson::array({placed(kBallNode, "Ball", kBall, {0, 0, 0})})}});
  keyOnPlay(scene.manifest, "/datablocks/" + kBall, "procedural/radius", 0.5, 2.5);
  auto h = scene.open();
  // 1 m right of the centre: outside the 0.5 m ball at rest.
  EXPECT_EQ(h->pick(100, 100)["node"], kBallNode);
  EXPECT_TRUE(h->pick(120, 100).is_null());
  for (int tick = 0; tick <= 30; ++tick) h->tick(tick * kTickNs);  // radius 0.5 + 2 × 31 / 60 ≈ 1.53 m
  EXPECT_EQ(h->pick(120, 100)["node"], kBallNode);
  // From the front the grown ball's surface is 5 − 1.53 m away.
  EXPECT_NEAR(h->pick(100, 100)["distance"].get<double>(), 5 - (0.5 + 2.0 * 31 / 60), 2e-2);
}

TEST(PickingBuiltMeshes, ABentColumnIsHitWhereItIsDrawnBent) {
  const std::string column = uuidFor(0x641), columnNode = uuidFor(0x642), bendNode = uuidFor(0x643);
  auto sceneWith = [&](double strength) {
    return sceneOf(
        {{"datablocks", OJson::array({{{"uid", column},
                                      {"procedural",
                                       {{"type", "cube"}, {"size", {0.2, 2.5, 0.2}}, {"segments", {1, 20, 1}}}}}})},
         {"nodes", OJson::array({{{"uid", columnNode}, {"kind", "mesh"}, {"datablock", column}, {"children", {1}}},
                                 {{"uid", bendNode}, {"kind", "deformer"}, {"deformer", "bend"}}})},
         {"deformers", OJson::array({{{"id", "bend"},
                                      {"uuid", uuidFor(0x644)},
                                      {"params", {{"type", "bend"}, {"strength", strength}}}}})}});
  };
  // Straight, the column's top stands 1.2 m above the centre. Bent a quarter
  // turn toward +X, the column's axis runs on a circle of 1.59 m (the arc of
  // the 2.5 m box) plus the 1.25 m to the box's face that keeps its length:
  // its top lies about 2.8 m to the right and 1.6 m up.
  struct Case {
    double strength, x, y;
    bool hit;
  };
  const Case cases[] = {{0, 100, 76, true}, {0, 148, 68, false}, {90, 100, 76, false}, {90, 148, 68, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.strength) + "° at " + std::to_string(c.x) + ", " + std::to_string(c.y));
    auto h = sceneWith(c.strength).open();
    const OJson hit = h->pick(c.x, c.y);
    EXPECT_EQ(hit.is_object() ? hit["node"] : OJson(), c.hit ? OJson(columnNode) : OJson()) << hit.dump();
  }
}

TEST(PickingBuiltMeshes, AKeyedBendBendsLive) {
  // The column's Bend keyed from 0° to 90° over the second.
  const std::string column = uuidFor(0x671), columnNode = uuidFor(0x672), bendNode = uuidFor(0x673);
  PointerScene scene = sceneOf(
      {{"datablocks",
        OJson::array({{{"uid", column},
                       {"procedural", {{"type", "cube"}, {"size", {0.2, 2.5, 0.2}}, {"segments", {1, 20, 1}}}}}})},
       {"nodes", OJson::array({{{"uid", columnNode}, {"kind", "mesh"}, {"datablock", column}, {"children", {1}}},
                               {{"uid", bendNode}, {"kind", "deformer"}, {"deformer", "bend"}}})},
       {"deformers", OJson::array({{{"id", "bend"}, {"uuid", uuidFor(0x674)}, {"params", {{"type", "bend"}}}}})}});
  keyOnPlay(scene.manifest, "/deformers/bend", "params/strength", 0, 90);
  auto h = scene.open();
  auto rightmost = [&] {
    const auto p = floatsFromBase64(h->call("deformedMesh", OJson::array({columnNode}))["positions"].get<std::string>());
    float right = 0;
    for (std::size_t i = 0; i < p.size(); i += 3) right = std::max(right, p[i]);
    return right;
  };
  EXPECT_FLOAT_EQ(rightmost(), 0.1f) << "straight before the clip plays";
  EXPECT_EQ(h->pick(100, 76)["node"], columnNode);
  std::vector<float> reach;
  std::vector<int> revisions;
  // Tick n samples the clip at (n + 1) / 60 s: tick 58 keys 88.5°, the last
  // tick before the one-second clip starts again.
  for (int tick = 0; tick <= 58; ++tick) {
    h->tick(tick * kTickNs);
    if (tick % 20 == 18) {
      reach.push_back(rightmost());
      revisions.push_back(h->call("deformedMesh", OJson::array({columnNode}))["revision"].get<int>());
    }
  }
  // Further right as the strength grows, a new revision each time.
  EXPECT_TRUE(std::is_sorted(reach.begin(), reach.end())) << reach[0] << " " << reach[1] << " " << reach[2];
  EXPECT_LT(reach[0], reach[2]);
  EXPECT_TRUE(std::is_sorted(revisions.begin(), revisions.end()) && revisions[0] < revisions[2]);
  EXPECT_GT(reach[2], 2.5f) << "nearly a quarter turn";
  EXPECT_TRUE(h->pick(100, 76).is_null());
  EXPECT_EQ(h->pick(148, 68)["node"], columnNode);
}

TEST(PickingBuiltMeshes, AnExtrusionIsHitOnItsGeneratorNode) {
  PointerScene scene = sceneOf(logoManifest({{"depth", 0.5}}));
  auto h = scene.open();
  // The square's face (0.5 m right of the centre), not the hole at the centre.
  EXPECT_EQ(h->pick(115, 100)["node"], kLogoNode);
  EXPECT_NEAR(h->pick(115, 100)["distance"].get<double>(), std::hypot(5.0, 0.75), 1e-4);
  EXPECT_TRUE(h->pick(100, 100).is_null()) << "through the hole";
}

}  // namespace orbel::runtime_api::testing

namespace orbel::runtime_api::testing {

TEST(PickingBuiltMeshes, ADamagedFilesLoopOfParentsEnds) {
  // Two nodes naming each other as children, one hosting a Bend: nothing
  // reaches them from the root, and asking about them comes back.
  const std::string a = uuidFor(0x651), b = uuidFor(0x652), ball = uuidFor(0x653);
  PointerScene scene = sceneOf(
      {{"datablocks", OJson::array({{{"uid", ball}, {"procedural", {{"type", "sphere"}, {"radius", 1}, {"segments", 8}}}}})},
       {"nodes", OJson::array({{{"uid", a}, {"kind", "mesh"}, {"datablock", ball}, {"children", {1}}},
                               {{"uid", b}, {"kind", "deformer"}, {"deformer", "bend"}, {"children", {0}}}})},
       {"deformers", OJson::array({{{"id", "bend"}, {"uuid", uuidFor(0x654)}, {"params", {{"type", "bend"}, {"strength", 45}}}}})}});
  auto h = scene.open();
  EXPECT_TRUE(h->pick(100, 100).is_null()) << "hidden: no root reaches them";
  EXPECT_EQ(h->call("listDeformedNodes", OJson::array()).size(), 1u);
}

}  // namespace orbel::runtime_api::testing

namespace orbel::runtime_api::testing {

TEST(PickingBuiltMeshes, ABendUnderAnExtrusionBendsItsPartsAndIsHitBent) {
  // A 0.2 × 2.5 m rectangle extruded 0.2 m, with a 90° Bend under the
  // generator node: the Bend bends the extrusion, and is no outline itself.
  const std::string bar = uuidFor(0x661), generatorNode = uuidFor(0x662), barNode = uuidFor(0x663),
                    bendNode = uuidFor(0x664);
  PointerScene scene = sceneOf(
      {{"datablocks", OJson::array({{{"uid", bar},
                                     {"procedural",
                                      {{"type", "spline"},
                                       {"shape", {{"type", "rectangle"}, {"width", 0.2}, {"height", 2.5}}},
                                       // Points along the long sides, so the bend has vertices to move.
                                       {"interpolation", {{"mode", "subdivided"}, {"maxLength", 0.1}}}}}}})},
       {"nodes", OJson::array({{{"uid", generatorNode}, {"kind", "generator"}, {"generator", "column"}, {"children", {1, 2}}},
                               placed(barNode, "Bar", bar, {0, 0, 0}),
                               {{"uid", bendNode}, {"kind", "deformer"}, {"deformer", "bend"}}})},
       {"generators", OJson::array({{{"id", "column"},
                                     {"uuid", uuidFor(0x665)},
                                     {"kind", "extrude"},
                                     {"extrude", {{"depth", 0.2}, {"materials", {{"face", "paint"}}}}}}})},
       {"deformers", OJson::array({{{"id", "bend"}, {"uuid", uuidFor(0x666)}, {"params", {{"type", "bend"}, {"strength", 90}}}}})}});
  NoticeCapture notices;
  auto h = scene.open();
  EXPECT_THAT(notices.lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("gives no contours"))));
  EXPECT_EQ(h->call("listDeformedNodes", OJson::array()),
            OJson::array({{{"node", generatorNode}, {"deformers", {"bend"}}}}));
  const OJson bent = h->call("deformedMesh", OJson::array({generatorNode}));
  EXPECT_TRUE(bent["datablock"].is_null());
  // The parts as runs of the bent mesh's triangles, in the extrusion's order.
  const OJson straight = h->call("generatedGeometry", OJson::array({"column"}));
  std::size_t first = 0;
  ASSERT_EQ(bent["parts"].size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(bent["parts"][k]["part"], straight["parts"][k]["part"]);
    EXPECT_EQ(bent["parts"][k]["material"], straight["parts"][k]["material"]);
    EXPECT_EQ(bent["parts"][k]["firstTriangle"], first);
    EXPECT_EQ(bent["parts"][k]["triangles"], straight["parts"][k]["triangles"]);
    first += straight["parts"][k]["triangles"].get<std::size_t>();
  }
  EXPECT_EQ(bent["triangles"], first);
  const auto p = floatsFromBase64(bent["positions"].get<std::string>());
  float right = 0;
  for (std::size_t i = 0; i < p.size(); i += 3) right = std::max(right, p[i]);
  EXPECT_GT(right, 2.5f) << "the top turned toward +X";
  // The box fits the extrusion: 0.2 × 2.5 × 0.2 m, its centre 0.1 m behind the face.
  const OJson fit = h->call("deformerFit", OJson::array({"bend"}));
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(fit["size"][k].get<double>(), (std::array<double, 3>{0.2, 2.5, 0.2})[k], 1e-6) << k;
    EXPECT_NEAR(fit["translation"][k].get<double>(), (std::array<double, 3>{0, 0, -0.1})[k], 1e-6) << k;
  }
  // Hit where it is drawn bent (as the bent column of the test above).
  EXPECT_TRUE(h->pick(100, 76).is_null());
  EXPECT_EQ(h->pick(148, 68)["node"], generatorNode);
}

}  // namespace orbel::runtime_api::testing
