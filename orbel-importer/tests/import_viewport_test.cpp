// The viewport GLB draws the file as it came, with the scene's nodes at the
// canonical glTF's indices; the diagnostics variant times its phases.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gltf_fixture.h"

namespace orbel::importer {
namespace {

using testing::Bytes;
using testing::GJson;
using testing::GltfBuilder;
using testing::importBytes;

// Assumes a GLB without checking its magic: the JSON chunk's little-endian length is at bytes 12
// to 15 and the JSON starts at byte 20.
GJson glbDocument(const Bytes& glb) {
  const std::uint32_t length = glb[12] | (glb[13] << 8) | (glb[14] << 16) | (std::uint32_t(glb[15]) << 24);
  return GJson::parse(glb.begin() + 20, glb.begin() + 20 + length);
}

TEST(ImportViewport, SceneNodesComeFirstAndADroppedMeshStillShows) {
  GltfBuilder b;
  const int good = b.triangleMesh("Good");
  const int bad = b.triangleMesh("Bad");
  // Index 7 points past the triangle's three vertices, so the importer drops this mesh.
  b.doc["meshes"][static_cast<std::size_t>(bad)]["primitives"][0]["indices"] = b.indices({0, 1, 7});
  // No zfar is given, so the camera is infinite.
  b.push("cameras", GJson{{"type", "perspective"}, {"perspective", {{"yfov", 1.0}, {"znear", 0.1}}}});
  // A GIF picture, which the viewport replaces with a PNG.
  b.push("textures", GJson{{"source", b.image(testing::bytesOf("GIF89a...."), "image/gif")}});
  // With false, Loose is not a scene root, and it is not a child of any scene node either.
  b.node(GJson{{"name", "Loose"}, {"mesh", good}}, false);
  // Child is added before Root, so file order puts Child first.
  const int child = b.node(GJson{{"name", "Child"}, {"mesh", bad}}, false);
  b.node(GJson{{"name", "Root"}, {"children", {child}}, {"camera", 0}, {"mesh", good}});
  const ImportResult r = importBytes(testing::bytesOf(b.gltfText()));

  const GJson view = glbDocument(r.sceneGlb);
  // The scene's nodes in file order (Child before Root), the others after.
  ASSERT_EQ(view["nodes"].size(), 3u);
  EXPECT_EQ(view["nodes"][0]["name"], "Child");
  EXPECT_EQ(view["nodes"][1]["name"], "Root");
  EXPECT_EQ(view["nodes"][2]["name"], "Loose");
  // Root's child is re-indexed to Child's new position, 0.
  EXPECT_EQ(view["nodes"][1]["children"], GJson::array({0}));
  EXPECT_EQ(view["scenes"], GJson::parse(R"([{"nodes": [1]}])"));
  EXPECT_EQ(view["meshes"].size(), 2u);  // the dropped one is drawn too
  EXPECT_EQ(view["buffers"].size(), 1u);
  // The buffer is embedded in the GLB, so it has no uri.
  EXPECT_FALSE(view["buffers"][0].contains("uri"));
  EXPECT_FALSE(view["cameras"][0]["perspective"].contains("zfar"));  // infinite
  EXPECT_TRUE(view["images"][0].contains("bufferView"));
  EXPECT_EQ(view["images"][0]["mimeType"], "image/png");  // a white pixel stands in for the GIF

  // Only the two scene nodes get metadata rows, and their gltfIndex matches their viewport
  // positions 0 and 1.
  const Json& rows = r.metadata["nodes"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "Child");
  EXPECT_EQ(rows[0]["gltfIndex"], 0);
  EXPECT_EQ(rows[1]["name"], "Root");
  EXPECT_EQ(rows[1]["gltfIndex"], 1);
}

TEST(ImportDiagnostics, PhasesAreTimedInOrderAndTheSummaryLeavesTheBytesOut) {
  GltfBuilder b;
  b.node(GJson{{"name", "Tri"}, {"mesh", b.triangleMesh()}});
  ImportOptions options;
  // A fixed seed, so the timed result can be compared byte for byte with importBytes(..., 3).
  options.seed = 3;
  const ImportResult timed = ImportHandle().importWithDiagnostics(b.glb(), options);
  ASSERT_EQ(timed.phases.size(), 3u);
  EXPECT_EQ(timed.phases[0].name, "options");
  EXPECT_EQ(timed.phases[1].name, "pipeline");
  EXPECT_EQ(timed.phases[2].name, "serialise");
  double sum = 0;
  for (const auto& p : timed.phases) {
    EXPECT_GE(p.ms, 0.0);
    sum += p.ms;
  }
  // The total is the sum of the three phase times.
  EXPECT_NEAR(timed.totalMs, sum, 1e-6);
  // Timing the phases must not change the archive bytes.
  EXPECT_EQ(timed.orbBytes, importBytes(b.glb(), 3).orbBytes);

  const Json summary = importSummaryRecord(timed);
  EXPECT_EQ(summary["sourceFormat"], "glb");
  EXPECT_EQ(summary["metadata"], timed.metadata);
  EXPECT_EQ(summary["phases"].size(), 3u);
  EXPECT_TRUE(summary["totalMs"].is_number());
  EXPECT_FALSE(summary.contains("orbBytes"));
  // A plain import carries no timings, but its summary still has a warnings array.
  const Json plain = importSummaryRecord(importBytes(b.glb(), 3));
  EXPECT_FALSE(plain.contains("phases"));
  EXPECT_FALSE(plain.contains("totalMs"));
  EXPECT_TRUE(plain["warnings"].is_array());
}

TEST(ImportArchives, IdentitiesMintedOnReimportNeverRepeatTheScene) {
  GltfBuilder b;
  b.node(GJson{{"name", "Tri"}, {"mesh", b.triangleMesh()}});
  const ImportResult first = importBytes(b.glb(), 5);
  // The first import's archive is imported again with the same seed.
  const ImportResult again = importBytes(first.orbBytes, 5);  // the same seed draws the same sequence
  // No node uid minted on reimport may equal the project id.
  for (const auto& node : again.canonicalManifest["nodes"]) EXPECT_NE(again.metadata["projectId"], node["uid"]);
  EXPECT_NE(again.metadata["projectId"], again.canonicalManifest["datablocks"][0]["uid"]);
}

}  // namespace
}  // namespace orbel::importer
