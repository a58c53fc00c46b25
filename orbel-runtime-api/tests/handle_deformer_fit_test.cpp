// A deformer's box fitted to what it bends, through `call` by name; the
// editor helpers on a live handle; and the load notice for objects a
// deformer reaches that stay straight.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "handle_fixture.h"
#include "orbel/core/procedural.h"
#include "orbel/runtime_api/procedural_ops.h"

namespace orbel::runtime_api::testing {
namespace {

// Fixed uuids, each made from its own number: two datablocks, the stand and Block mesh nodes, and
// two deformer nodes.
const std::string kSlab = uuidFor(0x501), kBlock = uuidFor(0x502), kStandNode = uuidFor(0x511),
                  kBlockNode = uuidFor(0x512), kBendNode = uuidFor(0x513), kRootBendNode = uuidFor(0x514);

// Builds a deformer record whose type is always bend. Any other keys the caller passes in params
// are kept.
OJson bend(const char* id, unsigned n, OJson params = OJson::object()) {
  params["type"] = "bend";
  return OJson{{"id", id}, {"uuid", uuidFor(n)}, {"params", std::move(params)}};
}

// A 1 × 2 × 0.5 slab with a unit block beside it (centre x = 2), both under
// a stand that is itself moved and turned in the world (the fit is in the
// stand's space). The Bend under it stands as `bendRotation` turns it.
OJson standScene(OJson bendParams, OJson bendRotation = OJson::array({0, 0, 0, 1})) {
  OJson m = minimalManifest();
  auto cube = [](const std::string& uid, OJson size) {
    return OJson{{"uid", uid}, {"procedural", {{"type", "cube"}, {"size", std::move(size)}, {"segments", {1, 1, 1}}}}};
  };
  m["datablocks"] = OJson::array({cube(kSlab, {1, 2, 0.5}), cube(kBlock, {1, 1, 1})});
  // s = √0.5 makes the quaternion (0, s, 0, s) a 90° turn about Y for the stand.
  const double s = std::sqrt(0.5);
  // children holds indices into this array. Block (1) and the Bend node (2) sit under the stand,
  // while the loose deformer node at 3 stays at the scene root.
  m["nodes"] = OJson::array({
      {{"uid", kStandNode}, {"name", "Stand"}, {"kind", "mesh"}, {"datablock", kSlab},
       {"translation", {10, -3, 4}}, {"rotation", {0, s, 0, s}}, {"children", {1, 2}}},
      {{"uid", kBlockNode}, {"name", "Block"}, {"kind", "mesh"}, {"datablock", kBlock}, {"translation", {2, 0, 0}}},
      {{"uid", kBendNode}, {"kind", "deformer"}, {"deformer", "bend"}, {"translation", {5, 5, 5}},
       {"rotation", std::move(bendRotation)}},
      {{"uid", kRootBendNode}, {"kind", "deformer"}, {"deformer", "loose"}},
  });
  // The loose deformer keeps its default params.
  m["deformers"] = OJson::array({bend("bend", 0x521, std::move(bendParams)), bend("loose", 0x522)});
  return m;
}

// Checks the lengths first, so indexing cannot run past the end, then compares each component
// within 1e-6.
void expectNear(const OJson& got, std::initializer_list<double> want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  std::size_t k = 0;
  for (double w : want) EXPECT_NEAR(got[k++].get<double>(), w, 1e-6) << what << " component " << k - 1;
}

}  // namespace

TEST(DeformerFitHandle, TheBoxFitsTheParentsSubtreeInTheParentsSpace) {
  RuntimeHandle h(archiveOf(standScene(OJson::object())));
  // Bounds: x −0.5 … 2.5, y −1 … 1, z −0.5 … 0.5, whatever the stand's own place.
  const OJson fit = h.call("deformerFit", OJson::array({"bend"}));
  EXPECT_EQ(fit["node"], kBendNode);
  EXPECT_EQ(fit["parent"], kStandNode);
  EXPECT_EQ(fit["alignment"], "posY") << "the recipe's default";
  EXPECT_EQ(fit["axis"], "posY");
  // With posY, the box's height runs along y. The spans are 3 in x, 2 in y and 1 in z, centred at
  // (1, 0, 0) in the stand's space.
  expectNear(fit["size"], {3, 2, 1}, "size");
  expectNear(fit["translation"], {1, 0, 0}, "translation");
  expectNear(fit["rotation"], {0, 0, 0, 1}, "rotation");
  expectNear(fit["scale"], {1, 1, 1}, "scale");
  expectNear(fit["bounds"]["min"], {-0.5, -1, -0.5}, "bounds");

  // The recipe's own alignment, and one asked for in the call.
  RuntimeHandle alongZ(archiveOf(standScene({{"alignment", "posZ"}})));
  // Aligned to +Z, the box's height (its y size) takes the bounds' z span of 1, and its z size
  // takes the y span of 2.
  expectNear(alongZ.call("deformerFit", OJson::array({"bend"}))["size"], {3, 1, 2}, "posZ from the recipe");
  const OJson alongX = h.call("deformerFit", OJson::array({"bend", "negX"}));
  EXPECT_EQ(alongX["axis"], "negX");
  // negX gives the sizes 2, 3, 1: the height takes the x span of 3, while the centre does not
  // move.
  expectNear(alongX["size"], {2, 3, 1}, "negX asked for");
  expectNear(alongX["translation"], {1, 0, 0}, "negX translation");
}

TEST(DeformerFitHandle, AutoKeepsTheDeformersTurnAndFailuresAreDeformerErrors) {
  // Tipped 80° about X (its +Y leans toward +Z) and spun 30° about its own
  // axis: auto lays it along +Z and keeps the spin.
  const double t = 80 * std::acos(-1.0) / 360, u = 30 * std::acos(-1.0) / 360;
  // rotation = about(X, 80°) · about(Y, 30°)
  const OJson tipped = {std::sin(t) * std::cos(u), std::cos(t) * std::sin(u), std::sin(t) * std::sin(u),
                        std::cos(t) * std::cos(u)};
  RuntimeHandle h(archiveOf(standScene({{"alignment", "auto"}}, tipped)));
  const OJson fit = h.call("deformerFit", OJson::array({"bend"}));
  EXPECT_EQ(fit["alignment"], "auto");
  // Tipped 80°, the deformer's axis lies closer to +Z than to +Y, so auto picks posZ.
  EXPECT_EQ(fit["axis"], "posZ");
  // The wanted turn is the same product with 90° in place of 80°.
  const double r = 90 * std::acos(-1.0) / 360;
  const OJson want = {std::sin(r) * std::cos(u), std::cos(r) * std::sin(u), std::sin(r) * std::sin(u),
                      std::cos(r) * std::cos(u)};
  double dot = 0;
  // q and −q are the same rotation, so the check takes |q · want| ≈ 1 rather than comparing
  // components.
  for (int k = 0; k < 4; ++k) dot += fit["rotation"][k].get<double>() * want[k].get<double>();
  EXPECT_NEAR(std::abs(dot), 1.0, 1e-9) << "laid along +Z, still spun 30°: " << fit["rotation"].dump();
  // Size index 1 is the box's height. Laid along +Z, it takes the bounds' z span of 1.
  EXPECT_NEAR(fit["size"][1].get<double>(), 1.0, 1e-9) << "the box's height is the bounds' depth";

  struct Case {
    OJson args;
    const char* kind;
    std::string message;
  };
  // The first three problems lie with the deformer or the alignment and raise deformer.failed. A
  // call with no arguments is an argument.invalid error.
  for (const Case& c : {
           Case{OJson::array({"bend", "diagonal"}), "deformer.failed", "unknown alignment 'diagonal'"},
           Case{OJson::array({"loose"}), "deformer.failed",
                "deformerFit: deformer 'loose' sits under the scene root — it has no parent to fit"},
           Case{OJson::array({"nobody"}), "deformer.failed", "deformerFit: no deformer has the id 'nobody'"},
           Case{OJson::array(), "argument.invalid",
                "deformerFit takes a deformer id and, optionally, an alignment (strings)"},
       }) {
    const RuntimeError e = raised([&] { h.call("deformerFit", c.args); });
    EXPECT_EQ(e.kind(), c.kind) << c.args.dump();
    EXPECT_EQ(e.message(), c.message) << c.args.dump();
  }
}

TEST(DeformerFitHandle, TheEditorHelpersAnswerByNameOnALiveHandle) {
  const OJson scene = standScene({{"strength", 90}});
  RuntimeHandle h(archiveOf(scene));
  // deformDisplayReach takes the scene manifest and a deformer id and lists the mesh nodes it
  // reaches, with their names. Here those are the stand and the Block under it.
  const OJson reach = h.call("deformDisplayReach", OJson::array({scene, "bend"}));
  EXPECT_EQ(reach["reached"], OJson::parse(R"([{"node": ")" + kStandNode + R"(", "name": "Stand"}, {"node": ")" +
                                           kBlockNode + R"(", "name": "Block"}])"));
  // A deformer without a parent reaches nothing, and the answer gives the reason.
  EXPECT_EQ(h.call("deformDisplayReach", OJson::array({scene, "loose"}))["reason"], "no parent");

  // The outline of a Bend with strength 90 comes back bent.
  const OJson outline = h.call("deformerBoxOutline", OJson::array({scene["deformers"][0]}));
  EXPECT_TRUE(outline["bent"].get<bool>());
  // The outline bends as the handle bends a mesh: the top corners of a box
  // sized like the Bend's land where bendDisplayMesh puts them.
  const std::vector<float> corner = {1.25f, 1.25f, 1.25f};
  // Positions travel as base64 of raw 32-bit floats, three per vertex; here there is one vertex.
  const OJson points{
      {"positions", base64Of(reinterpret_cast<const std::uint8_t*>(corner.data()), corner.size() * sizeof(float))}};
  const OJson mesh = h.call("bendDisplayMesh", OJson::array({scene["deformers"][0], points}));
  EXPECT_EQ(mesh["vertices"], 1);
  const auto bent = floatsFromBase64(mesh["positions"].get<std::string>());
  ASSERT_EQ(bent.size(), 3u);
  // Point 2 × 17 + 16 = 50 is the one compared, and its coordinates begin at 3 × 50 in the flat
  // positions list.
  const std::size_t topCorner = 2 * 17 + 16;  // the +X +Z edge's top
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(bent[k], outline["positions"][3 * topCorner + k].get<double>(), 1e-5) << "component " << k;
  // The input had no normals, and none come back.
  EXPECT_FALSE(mesh.contains("normals"));

  // Each row expects deformer.failed with a message that starts with the given text. A record with
  // only an id fails to parse.
  for (const auto& [op, args, message] : {
           std::tuple{"deformerBoxOutline", OJson::array({{{"id", "b"}}}), "deformer parse: "},
           std::tuple{"deformDisplayReach", OJson::array({scene, "nobody"}), "deformDisplayReach: no deformer has the id 'nobody'"},
       }) {
    const RuntimeError e = raised([&] { h.call(op, args); });
    EXPECT_EQ(e.kind(), "deformer.failed") << op;
    EXPECT_THAT(e.message(), ::testing::StartsWith(message)) << op;
  }
  const RuntimeError odd = raised([&] {
    // A positions string that does not hold whole 32-bit floats is an argument error, not a
    // deformer failure.
    h.call("bendDisplayMesh", OJson::array({scene["deformers"][0], {{"positions", "AAAA"}}}));
  });
  EXPECT_EQ(odd.kind(), "argument.invalid");
  EXPECT_THAT(odd.message(), ::testing::HasSubstr("mesh.positions must be base64 text of 32-bit floats"));
}

TEST(DeformerFitHandle, ObjectsThatStayStraightAreNoticedOnceAtLoad) {
  // A stored mesh with a morph target and a skinned one under a stand that
  // two Bends hang under: each is named once, and neither is bent.
  const OJson recipe = {{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}};
  const std::string kFace = uuidFor(0x531), kArm = uuidFor(0x532), kFaceNode = uuidFor(0x533),
                    kArmNode = uuidFor(0x534);
  // Builds both datablocks from the same cube recipe, then alters their primitives. The face gets
  // a morph target, and the arm gets a weights attribute, which makes it skinned.
  core::BuiltDatablock face = core::buildProceduralDatablock(recipe, kFace, "Face");
  core::BuiltDatablock arm = core::buildProceduralDatablock(recipe, kArm, "Arm");
  OJson faceBlock = face.record["datablock"], armBlock = arm.record["datablock"];
  OJson& facePrim = faceBlock["primitives"][0];
  OJson position;
  for (const OJson& a : facePrim["attributes"])
    if (a["semantic"]["kind"] == "position") position = a;
  // A single morph target that holds a copy of the position attribute.
  facePrim["morphTargets"] = OJson::array({OJson::array({position})});
  OJson weights = position;
  // A copy of the position attribute relabelled as weights, set 0.
  weights["semantic"] = {{"kind", "weights"}, {"set", 0}};
  armBlock["primitives"][0]["attributes"].push_back(weights);

  OJson m = standScene({{"strength", 45}});
  m["datablocks"].push_back(faceBlock);
  m["datablocks"].push_back(armBlock);
  // The stand's children become Block, the Bend and the three nodes appended below at 4, 5 and 6.
  // Node 3, the loose deformer, stays at the root.
  m["nodes"][0]["children"] = {1, 2, 4, 5, 6};
  m["nodes"].push_back({{"uid", kFaceNode}, {"name", "Straight face"}, {"kind", "mesh"}, {"datablock", kFace}});
  m["nodes"].push_back({{"uid", kArmNode}, {"name", "Straight arm"}, {"kind", "mesh"}, {"datablock", kArm}});
  m["nodes"].push_back({{"uid", uuidFor(0x535)}, {"kind", "deformer"}, {"deformer", "second"}});
  // A second Bend under the stand, so two deformers reach the straight meshes, yet each notice
  // must appear only once.
  m["deformers"].push_back(bend("second", 0x536, {{"strength", 20}}));

  // The archive is written by hand so the built blobs go in under their own entry names, next to
  // the manifest, a glTF and a 12-byte zero bin.
  const std::string manifest = m.dump(), gltf = minimalGltf().dump(), bin(12, '\0');
  const std::string faceEntry = face.record["entry"], armEntry = arm.record["entry"];
  const std::vector<schema::StoredEntryView> entries = {
      {"manifest.json", schema::asBytes(manifest)}, {"scene.gltf", schema::asBytes(gltf)},
      {"scene.bin", schema::asBytes(bin)},          {faceEntry, face.blob},
      {armEntry, arm.blob}};
  // Made before the handle, so the notices logged during the load are caught in its lines.
  NoticeCapture notices;
  RuntimeHandle h(schema::writeStoredArchive(entries));
  const auto count = [&](const std::string& text) { return std::count(notices.lines.begin(), notices.lines.end(), text); };
  EXPECT_EQ(count("node 'Straight face' is not bent by its deformer: morph targets"), 1);
  EXPECT_EQ(count("node 'Straight arm' is not bent by its deformer: skin"), 1);
  const OJson listed = h.call("listDeformedNodes", OJson::array());
  for (const OJson& row : listed) {
    EXPECT_NE(row["node"], kFaceNode) << "a mesh with morph targets stays straight";
    EXPECT_NE(row["node"], kArmNode) << "a skinned mesh stays straight";
  }
  // Two rows remain once the straight meshes are left out.
  EXPECT_EQ(listed.size(), 2u) << listed.dump();
}

}  // namespace orbel::runtime_api::testing
