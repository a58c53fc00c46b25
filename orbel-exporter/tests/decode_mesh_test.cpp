// decodeDatablockMesh: what an editor needs to draw one datablock.

#include <gtest/gtest.h>

#include "bake_fixture.h"

namespace orbel::exporter::testing {
namespace {

// Turns a JSON number array into floats so it can be compared with the fixture's kPositions,
// kNormals and kUvs vectors.
std::vector<float> floatsOf(const Json& list) { return list.get<std::vector<float>>(); }

TEST(DecodeDatablockMesh, TheTriangleWithItsMaterial) {
  SceneFixture s;
  // Image 0 and texture 0 let the material's baseColorTexture {texture: 0} resolve to a picture.
  // The expected baseColorImage below drops this uri's leading "./".
  s.manifest["images"] = Json::array({Json{{"uri", "./assets/textures/wood.png"}, {"mimeType", "image/png"}}});
  s.manifest["textures"] = Json::array({Json{{"source", 0}}});
  const Json paint = {{"id", "paint"}, {"baseColor", {1, 0, 0, 1}}, {"baseColorTexture", {{"texture", 0}}}};
  s.manifest["materialOverrides"].push_back(paint);
  s.addTriangle(uid(100), "paint");
  const std::string uri = "assets/datablocks/" + uid(100) + ".bin";
  // Appends COLOR_0 to the datablock's blob as normalized u8 vec3. Each 255 decodes to 1 and each
  // vec3 gains an alpha of 1, so three vertices give the twelve floats expected below.
  s.manifest["datablocks"][0]["primitives"][0]["attributes"].push_back(SceneFixture::attribute(
      {{"kind", "color"}, {"set", 0}}, "u8", "vec3", 3, s.append(uri, Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255}), true));

  const Json record = BakeHandle().decodeDatablockMesh(s.manifest, uid(100), s.assets());
  EXPECT_EQ(record["uid"], uid(100));
  EXPECT_EQ(record["name"], "Triangle");
  EXPECT_TRUE(record["procedural"].is_null());
  ASSERT_EQ(record["primitives"].size(), 1u);
  const Json& p = record["primitives"][0];
  EXPECT_EQ(p["topology"], "triangles");
  EXPECT_EQ(p["material"], "paint");
  EXPECT_EQ(p["materialRecord"], paint);
  EXPECT_EQ(p["baseColorImage"], "assets/textures/wood.png");
  EXPECT_EQ(p["vertexCount"], 3);
  EXPECT_EQ(floatsOf(p["positions"]), kPositions);
  EXPECT_EQ(floatsOf(p["normals"]), kNormals);
  EXPECT_EQ(floatsOf(p["texcoords"]), kUvs);
  // No set-1 texture coordinates were added, so texcoords1 is empty.
  EXPECT_TRUE(p["texcoords1"].empty());
  EXPECT_EQ(floatsOf(p["colors"]), (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1}));
  EXPECT_EQ(p["indices"], Json::parse("[0, 1, 2]"));
}

TEST(DecodeDatablockMesh, AMinimalManifestAndADefaultMaterial) {
  SceneFixture s;
  s.addTriangle(uid(100));
  // With indices erased, the decoded primitive's indices must be null.
  s.manifest["datablocks"][0]["primitives"][0].erase("indices");
  // The manifest keeps only datablocks, so there are no material, image or texture tables to look
  // up.
  const Json minimal = {{"datablocks", s.manifest["datablocks"]}};
  const Json record = decodeDatablockMesh(minimal, uid(100), s.assets());
  const Json& p = record["primitives"][0];
  EXPECT_TRUE(p["material"].is_null());
  EXPECT_TRUE(p["materialRecord"].is_null());
  EXPECT_TRUE(p["indices"].is_null());
  EXPECT_EQ(floatsOf(p["positions"]), kPositions);
}

TEST(DecodeDatablockMesh, AProceduralDatablockGivesItsRecipeAndMaterialOnly) {
  SceneFixture s;
  s.manifest["materialOverrides"].push_back(Json{{"id", "skin"}});
  const Json recipe = {{"type", "sphere"}, {"radius", 1}, {"segments", 16}};
  s.addProcedural(uid(100), recipe)["primitives"][0]["material"] = "skin";
  // An empty asset source is enough here: a procedural datablock carries a recipe, so no blob is
  // read and the primitive has no vertices.
  const Json record = decodeDatablockMesh(s.manifest, uid(100), {});
  EXPECT_EQ(record["procedural"], recipe);
  ASSERT_EQ(record["primitives"].size(), 1u);
  EXPECT_EQ(record["primitives"][0]["material"], "skin");
  EXPECT_EQ(record["primitives"][0]["vertexCount"], 0);
  EXPECT_TRUE(record["primitives"][0]["positions"].empty());
}

TEST(DecodeDatablockMesh, ErrorsLikeTheBake) {
  SceneFixture s;
  s.addTriangle(uid(100));
  // uid(5) is not among the manifest's datablocks.
  expectBakeError([&] { (void)decodeDatablockMesh(s.manifest, uid(5), s.assets()); }, "bake.unknown-datablock",
                  "unknown datablock UID `" + uid(5) + "`");
  // The manifest is valid but the asset source is empty, so the datablock's buffer blob cannot be
  // found.
  expectBakeError([&] { (void)decodeDatablockMesh(s.manifest, uid(100), {}); }, "bake.asset-not-found",
                  "datablock buffer blob `assets/datablocks/" + uid(100) + ".bin` not found in asset source");
  // Moves attribute 0 past the end of the 140-byte blob. The 36 bytes it needs match three f32
  // vec3 vertices.
  s.manifest["datablocks"][0]["primitives"][0]["attributes"][0]["data"]["byteOffset"] = 200;
  expectBakeError([&] { (void)decodeDatablockMesh(s.manifest, uid(100), s.assets()); },
                  "bake.attribute-out-of-bounds",
                  "attribute view out of bounds in blob `assets/datablocks/" + uid(100) +
                      ".bin`: need 36 bytes from offset 200, blob is 140 bytes");
  // byteOffset is still 200, yet the expected error is about the position type, so the type check
  // has to run before the bounds check.
  s.manifest["datablocks"][0]["primitives"][0]["attributes"][0]["componentType"] = "u16";
  expectBakeError([&] { (void)decodeDatablockMesh(s.manifest, uid(100), s.assets()); }, "bake.invalid-position",
                  "POSITION attribute must be f32 vec3 to compute mandatory min/max");
}

}  // namespace
}  // namespace orbel::exporter::testing
