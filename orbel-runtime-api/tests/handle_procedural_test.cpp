// Procedural meshes on the runtime handle: built on load, handed out as
// bytes, rebuilt with a new revision when a value edit changes a recipe,
// hit by picking, and the stateless operations reached by name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "handle_fixture.h"
#include "orbel/core/procedural.h"
#include "orbel/runtime_api/procedural_ops.h"

namespace orbel::runtime_api::testing {
namespace {

// Each id comes from uuidFor with its own number, so the three recipes, the floor and the two
// nodes never share a uid in these tests.
const std::string kBall = uuidFor(0x301), kCrate = uuidFor(0x302), kOutline = uuidFor(0x303), kFloor = uuidFor(0x304);
const std::string kBallNode = uuidFor(0x311), kCrateNode = uuidFor(0x312);

// Two solid recipes each hung on a mesh node (the ball at the origin, the crate 3 m along +X) and
// a star recipe that no node uses; edits below start from a fresh copy of this scene, not from the
// handle.
OJson recipeScene() {
  OJson m = minimalManifest();
  m["datablocks"] = OJson::array({
      {{"uid", kBall}, {"name", "Ball"}, {"procedural", {{"type", "sphere"}, {"radius", 0.5}, {"segments", 24}}}},
      {{"uid", kCrate}, {"name", "Crate"}, {"procedural", {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}}}},
      {{"uid", kOutline}, {"name", "Star"}, {"procedural", orbel::core::proceduralDefaults()["star"]}},
  });
  // Builds a mesh node record that points at a datablock by uid and carries the given translation.
  auto node = [](const std::string& uid, const std::string& datablock, OJson translation) {
    return OJson{{"uid", uid}, {"kind", "mesh"}, {"translation", translation}, {"datablock", datablock}};
  };
  m["nodes"] = OJson::array({node(kBallNode, kBall, {0, 0, 0}), node(kCrateNode, kCrate, {3, 0, 0})});
  return m;
}

// Encodes the floats' raw bytes in host order; the handle's base64 fields must hold exactly these
// bytes for the comparisons below to pass.
std::string base64Floats(const std::vector<float>& v) {
  return base64Of(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(float));
}

}  // namespace

TEST(ProceduralHandle, PlayersBuildEverySolidRecipeOnLoad) {
  RuntimeHandle h(archiveOf(recipeScene()));
  // One row per node whose datablock holds a solid recipe, in node order, with revisions starting
  // at 1 on load.
  const OJson rows = h.call("listParametricNodes", OJson::array());
  ASSERT_EQ(rows.size(), 2u) << "the star is a contour: it draws nothing by itself";
  EXPECT_EQ(rows[0], (OJson{{"node", kBallNode}, {"datablock", kBall}, {"type", "sphere"}, {"revision", 1}}));
  const OJson mesh = h.call("parametricMesh", OJson::array({kBall}));
  EXPECT_EQ(mesh["vertices"], 323);
  EXPECT_EQ(mesh["triangles"], 528);
  // Building the same recipe through normalizeRecipe and buildRecipeMesh must give byte-identical
  // arrays, so the handle hands out the built mesh unchanged.
  const auto built =
      orbel::core::buildRecipeMesh(orbel::core::normalizeRecipe(recipeScene()["datablocks"][0]["procedural"]));
  EXPECT_EQ(mesh["positions"], base64Floats(built.positions));
  EXPECT_EQ(mesh["normals"], base64Floats(built.normals));
  EXPECT_EQ(mesh["uvs"], base64Floats(built.uvs));
  // Indices are checked by length only: 528 triangles × 3 indices × 4 bytes is 6336 bytes, which
  // base64 turns into (6336 + 2) / 3 * 4 = 8448 characters.
  EXPECT_EQ(mesh["indices"].get<std::string>().size(), (528u * 3 * 4 + 2) / 3 * 4);
  // Asking for the mesh of a contour recipe raises an error rather than returning an empty mesh.
  const RuntimeError e = raised([&] { h.call("parametricMesh", OJson::array({kOutline})); });
  EXPECT_EQ(e.kind(), "procedural.failed");
}

TEST(ProceduralHandle, AValueEditOfARecipeRebuildsItsMeshUnderANewRevision) {
  RuntimeHandle h(archiveOf(recipeScene()));
  const OJson before = h.call("parametricMesh", OJson::array({kBall}));
  // The edit resends the whole datablocks array with only the ball's radius changed, so the crate
  // and star entries match what was loaded.
  OJson blocks = recipeScene()["datablocks"];
  blocks[0]["procedural"]["radius"] = 0.8;
  const OJson result = h.applyValueEdit(OJson{{"datablocks", blocks}}.dump());
  ASSERT_TRUE(result["ok"].get<bool>()) << result.dump();
  EXPECT_THAT(result["applied"], ::testing::Contains("datablocks"));
  const OJson after = h.call("parametricMesh", OJson::array({kBall}));
  EXPECT_EQ(after["revision"], 2);
  // Radius alone leaves the segment count, and so the vertex count, unchanged; only positions
  // move.
  EXPECT_EQ(after["vertices"], before["vertices"]);
  EXPECT_NE(after["positions"], before["positions"]);
  // The revision map is compared whole: the edited ball goes to 2, the untouched crate stays at 1,
  // and the star, which builds no solid, has no entry.
  EXPECT_EQ(h.call("parametricRevisions", OJson::array()), (OJson{{kBall, 2}, {kCrate, 1}}));

  // A recipe that changes kind is structure: the host builds a new handle.
  OJson kind = recipeScene()["datablocks"];
  kind[1]["procedural"] = orbel::core::proceduralDefaults()["plane"];
  const OJson refused = h.applyValueEdit(OJson{{"datablocks", kind}}.dump());
  EXPECT_EQ(refused["refusal"], "structural");
  EXPECT_EQ(refused["message"], "the parametric datablocks are not the runtime's");
  // The crate's revision stays 1, so a structural refusal leaves the handle as it was.
  EXPECT_EQ(h.call("parametricRevisions", OJson::array())[kCrate], 1);
}

TEST(ProceduralHandle, PickingHitsAProceduralSolid) {
  RuntimeHandle h(archiveOf(recipeScene()));
  // A host camera 5 m along +Z looking down −Z, 90° over 200 points.
  h.setViewport(200, 200, OJson{{"position", {0, 0, 5}}, {"rotation", {0, 0, 0, 1}}, {"yfov", std::acos(-1.0) / 2}});
  const OJson ball = h.pick(100, 100);
  ASSERT_FALSE(ball.is_null());
  EXPECT_EQ(ball["node"], kBallNode);
  // The centre ray runs straight down −Z and meets the ball's front at z = 0.5, 4.5 m from the
  // camera; the tolerance is looser than the crate's because the sphere is a tessellated
  // approximation of radius 0.5.
  EXPECT_NEAR(ball["distance"].get<double>(), 4.5, 1e-3);
  // 60 points right of the centre is x = 3 at z = 0, so the ray meets the
  // crate's face (z = 0.5, 4.5 m ahead) at x = 2.7, along the slanted ray.
  const OJson crate = h.pick(160, 100);
  ASSERT_FALSE(crate.is_null());
  EXPECT_EQ(crate["node"], kCrateNode);
  // hypot(2.7, 4.5) ≈ 5.248; x = 2.7 lies inside the crate's 2.5..3.5 span, and the flat face lets
  // the distance be checked to 1e-6.
  EXPECT_NEAR(crate["distance"].get<double>(), std::hypot(2.7, 4.5), 1e-6);
}

TEST(ProceduralHandle, AMeshOverTheLiveBudgetIsNoticedOnLoad) {
  NoticeCapture notices;
  OJson m = minimalManifest();
  m["datablocks"] = OJson::array(
      {{{"uid", kFloor}, {"procedural", {{"type", "plane"}, {"size", {1, 1}}, {"segments", {256, 256}}}}}});
  RuntimeHandle h(archiveOf(m));
  EXPECT_THAT(notices.lines, ::testing::Contains("datablock '" + kFloor +
                                                 "' builds 66049 vertices (> 65536 live budget) — animated changes "
                                                 "rebuild at most every 15 ticks"));
}

TEST(ProceduralHandle, TheStatelessOperationsAnswerByNameOnTheHandle) {
  RuntimeHandle h(archiveOf(minimalManifest()));
  // Every name the procedural module lists must also be reachable through the handle's call
  // dispatch.
  for (std::string_view name : proceduralOperationNames())
    EXPECT_THAT(RuntimeHandle::operationNames(), ::testing::Contains(name));
  EXPECT_EQ(h.call("proceduralLimits", OJson::array())["planeSegments"]["max"], 256);
  // The default cube recipe reports 12 triangles, two per face.
  const OJson stats = h.call("proceduralStats", OJson::array({orbel::core::proceduralDefaults()["cube"]}));
  EXPECT_EQ(stats["triangles"], 12);
  const OJson built = h.call("buildProceduralDatablock",
                             OJson::array({orbel::core::proceduralDefaults()["plane"], kFloor, "Floor"}));
  EXPECT_EQ(built["entry"], "assets/datablocks/" + kFloor + ".bin");
  ASSERT_EQ(built["files"].size(), 1u);
  // The expected length counts 121 vertices of 32 bytes and 200 triangles of 12 bytes, 6272 bytes,
  // which base64 turns into (6272 + 2) / 3 * 4 = 8364 characters.
  EXPECT_EQ(built["files"][0]["base64"].get<std::string>().size(), (121u * 32 + 200 * 12 + 2) / 3 * 4);
  // A recipe as JSON text reads the same as the record.
  EXPECT_EQ(h.call("proceduralNormalize", OJson::array({R"({"type": "sphere", "radius": 2, "segments": 2})"}))["segments"], 3);
  struct Refusal {
    const char* op;
    OJson args;
    const char* kind;
    const char* message;
  };
  // Each row pairs a call with the exact error kind and message it must raise: an unknown recipe
  // field, a uid that is neither UUID nor ULID, a sample count of 0 outside 1..4096, and an extra
  // argument to a no-argument operation.
  const Refusal refusals[] = {
      {"proceduralNormalize", OJson::array({{{"type", "sphere"}, {"radius", 1}, {"segments", 8}, {"colour", 1}}}),
       "procedural.failed", "recipe parse: unknown field `colour`, expected one of `type`, `radius`, `segments`, `topology`"},
      {"buildProceduralDatablock", OJson::array({orbel::core::proceduralDefaults()["plane"], "floor", "Floor"}),
       "procedural.failed", "uid: 'floor' must be a canonical hyphenated UUID or a canonical ULID"},
      {"sampleBevelProfile", OJson::array({nullptr, 0}), "argument.invalid",
       "sampleBevelProfile: argument 2 must be a whole number from 1 to 4096"},
      {"proceduralDefaults", OJson::array({1}), "argument.invalid", "proceduralDefaults: takes 0 arguments, got 1"},
  };
  for (const auto& r : refusals) {
    const RuntimeError e = raised([&] { h.call(r.op, r.args); });
    EXPECT_EQ(e.kind(), r.kind) << r.op;
    EXPECT_EQ(e.message(), r.message) << r.op;
  }
  // After dispose even the stateless operations, which need no scene, are refused with
  // handle.disposed.
  h.dispose();
  EXPECT_EQ(raised([&] { h.call("proceduralLimits", OJson::array()); }).kind(), "handle.disposed");
}

}  // namespace orbel::runtime_api::testing

namespace orbel::runtime_api::testing {
namespace {

const std::string kColumn = uuidFor(0x321), kColumnNode = uuidFor(0x322), kBendNode = uuidFor(0x323),
                  kLooseBend = uuidFor(0x324);

// A 2.5 m column with a Bend hosted by its child (the box on the column) and
// a second Bend under the scene root, which bends nothing.
OJson bentScene(double strength) {
  OJson m = minimalManifest();
  m["datablocks"] = OJson::array(
      {{{"uid", kColumn}, {"procedural", {{"type", "cube"}, {"size", {0.2, 2.5, 0.2}}, {"segments", {1, 10, 1}}}}}});
  // The column node lists child index 1, the bend deformer node, which is how that Bend reaches
  // the column; the loose deformer node is nobody's child.
  m["nodes"] = OJson::array({
      {{"uid", kColumnNode}, {"kind", "mesh"}, {"datablock", kColumn}, {"children", {1}}},
      {{"uid", kBendNode}, {"kind", "deformer"}, {"deformer", "bend"}},
      {{"uid", kLooseBend}, {"kind", "deformer"}, {"deformer", "loose"}},
  });
  // Deformer params are keyed by id, and each deformer node's "deformer" field names one of these
  // ids.
  auto bend = [](const char* id, unsigned n, double s) {
    return OJson{{"id", id}, {"uuid", uuidFor(n)}, {"params", {{"type", "bend"}, {"strength", s}}}};
  };
  // The loose Bend gets a fixed strength of 45, so only the hosted Bend's strength follows the
  // argument.
  m["deformers"] = OJson::array({bend("bend", 0x331, strength), bend("loose", 0x332, 45)});
  return m;
}

}  // namespace

TEST(DeformerHandle, ABendTurnsTheColumnItsNodeHangsUnder) {
  RuntimeHandle h(archiveOf(bentScene(90)));
  // Only the column appears, with the hosted Bend; the loose one's non-zero strength makes nothing
  // deformed.
  EXPECT_EQ(h.call("listDeformedNodes", OJson::array()),
            OJson::parse(R"([{"node": ")" + kColumnNode + R"(", "deformers": ["bend"]}])"));
  const OJson bent = h.call("deformedMesh", OJson::array({kColumnNode}));
  EXPECT_EQ(bent["deformers"], OJson::array({"bend"}));
  const auto positions = floatsFromBase64(bent["positions"].get<std::string>());
  float maxX = -1e9f;
  // Positions are packed x, y, z, so every third float from index 0 is an x coordinate.
  for (std::size_t i = 0; i < positions.size(); i += 3) maxX = std::max(maxX, positions[i]);
  // The top turned a quarter turn toward +X: its face stands at R + d, with
  // R = 2.5 / (π / 2) and d = 1.25 (the box's inner face keeps its length).
  EXPECT_NEAR(maxX, 2.5 / (std::acos(-1.0) / 2) + 1.25, 1e-4);
}

TEST(DeformerHandle, TheBentMeshIsRecomputedOnlyWhenTheDeformerChanges) {
  RuntimeHandle h(archiveOf(bentScene(90)));
  const OJson first = h.call("deformedMesh", OJson::array({kColumnNode}));
  EXPECT_EQ(first["revision"], 1);
  // A second request with nothing changed comes back at the same revision.
  EXPECT_EQ(h.call("deformedMesh", OJson::array({kColumnNode}))["revision"], 1) << "nothing changed";
  // A strength of 0 leaves the mesh exactly as the recipe builds it.
  const OJson edit = h.applyValueEdit(OJson{{"deformers", bentScene(0)["deformers"]}}.dump());
  ASSERT_TRUE(edit["ok"].get<bool>()) << edit.dump();
  const OJson straight = h.call("deformedMesh", OJson::array({kColumnNode}));
  EXPECT_EQ(straight["revision"], 2);
  // Zero strength must reproduce the undeformed recipe's positions byte for byte.
  EXPECT_EQ(straight["positions"], h.call("parametricMesh", OJson::array({kColumn}))["positions"]);
  // A deformer of another kind, or one more, is structure.
  OJson more = bentScene(0)["deformers"];
  // Appending a copy of the first entry under a new id changes the deformer count, which the value
  // edit refuses with the structural message.
  more.push_back(more[0]);
  more[2]["id"] = "extra";
  EXPECT_EQ(h.applyValueEdit(OJson{{"deformers", more}}.dump())["message"],
            "a deformer was added, removed, reordered or changed kind");
  // A node uid the handle does not know raises deformer.failed rather than returning null.
  EXPECT_EQ(raised([&] { h.call("deformedMesh", OJson::array({"nobody"})); }).kind(), "deformer.failed");
}

}  // namespace orbel::runtime_api::testing

namespace orbel::runtime_api::testing {

TEST(ProceduralHandle, TextOperationsTakeTheFontsBytes) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  // The text operations receive the font only as base64 bytes passed as an argument, so the file
  // is read whole here.
  const std::vector<std::uint8_t> font((std::istreambuf_iterator<char>(in)), {});
  const std::string font64 = base64Of(font.data(), font.size());
  RuntimeHandle h(archiveOf(minimalManifest()));
  EXPECT_EQ(h.call("fontInfo", OJson::array({font64}))["family"], "DejaVu Sans");
  // The text includes a character the font lacks, so measuring lists it under "missing" while
  // still producing a width.
  const OJson recipe = {{"type", "text"}, {"text", "Hi 漢"}, {"font", "01HZX3K9Q7M2N4P6R8S0T1V3W5"}};
  const OJson measured = h.call("textMeasure", OJson::array({recipe, font64}));
  EXPECT_EQ(measured["missing"], OJson::array({"漢"}));
  EXPECT_GT(measured["width"].get<double>(), 0.2);
  // More than 20 index entries show that the glyphs the font does have were still outlined.
  EXPECT_GT(h.call("contourOutline", OJson::array({recipe, font64}))["indices"].size(), 20u);
  // Bytes that are not a font fail with text.failed and a message naming the font argument.
  const RuntimeError bad = raised([&] { h.call("textMeasure", OJson::array({recipe, "bm90IGEgZm9udA=="})); });
  EXPECT_EQ(bad.kind(), "text.failed");
  EXPECT_EQ(bad.message(), "font: the bytes are not a TrueType or OpenType font");
}

}  // namespace orbel::runtime_api::testing
