// The model path: what each glTF record becomes, and the warning that names
// whatever could not come in.

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gltf_fixture.h"
#include "orbel/schema/archive_reader.h"
#include "orbel/schema/geometry.h"
#include "orbel/schema/manifest.h"
#include "orbel/schema/uid.h"

namespace orbel::importer {
namespace {

using ::testing::ElementsAre;
using testing::Bytes;
using testing::codesOf;
using testing::GJson;
using testing::GltfBuilder;
using testing::importBytes;
using testing::messagesWith;

// Child is a mesh node under Parent; Parent carries a matrix that must split into translation,
// rotation and scale; a third node belongs to no scene and is not imported.
TEST(ImportNodes, HierarchyTransformsAndIdentitiesComeIn) {
  GltfBuilder b;
  const int mesh = b.triangleMesh("Tri");
  // false keeps Child out of the scene's root list, so it is reached only through Parent.
  const int child = b.node(GJson{{"name", "Child"}, {"mesh", mesh}, {"translation", {1, 2, 3}}}, false);
  // A matrix: translate (4, 5, 6), turn a quarter about Z, scale 2.
  const GJson matrix = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 4, 5, 6, 1};
  // Read column by column, the matrix sends X to (0,2,0) and Y to (-2,0,0). Those lengths give
  // scale 2, X turning onto +Y is +90° about Z, and the last column is the translation (4,5,6).
  b.node(GJson{{"name", "Parent"}, {"children", {child}}, {"matrix", matrix}});
  b.node(GJson{{"name", "Elsewhere"}}, false);  // in no scene
  const ImportResult r = importBytes(b.glb());

  const Json& nodes = r.canonicalManifest["nodes"];
  // Only the two nodes reachable from the scene come in; "Elsewhere" is left out.
  ASSERT_EQ(nodes.size(), 2u);
  // Here the manifest nodes follow the glTF node order, as the gltfIndex rows below confirm.
  EXPECT_EQ(nodes[0]["name"], "Child");
  EXPECT_EQ(nodes[0]["kind"], "mesh");
  EXPECT_EQ(nodes[0]["translation"], Json::array({1.0, 2.0, 3.0}));
  EXPECT_EQ(nodes[1]["name"], "Parent");
  EXPECT_EQ(nodes[1]["kind"], "group");
  // children holds manifest indices, so Parent's only child is Child at index 0.
  EXPECT_EQ(nodes[1]["children"], Json::array({0}));
  EXPECT_EQ(nodes[1]["translation"], Json::array({4.0, 5.0, 6.0}));
  // Values decomposed from a matrix carry rounding error, so they are compared within 1e-12.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(nodes[1]["scale"][i].get<double>(), 2.0, 1e-12);
  const double h = std::sqrt(0.5);
  // The quaternion (x, y, z, w) of a quarter turn about Z is (0, 0, sin 45°, cos 45°), and both of
  // those equal √0.5.
  const std::vector<double> quarterZ = {0, 0, h, h};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(nodes[1]["rotation"][i].get<double>(), quarterZ[i], 1e-12);
  for (const auto& node : nodes) {
    // Every node gets a minted uid and starts visible.
    EXPECT_TRUE(schema::isMintedUid(node["uid"].get<std::string>()));
    EXPECT_EQ(node["visible"], true);
  }

  // The metadata rows link nodes by uid: Child's parentId is Parent's uid, and the root's parentId
  // is null.
  const Json& rows = r.metadata["nodes"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], nodes[0]["uid"]);
  EXPECT_EQ(rows[0]["parentId"], nodes[1]["uid"]);
  EXPECT_TRUE(rows[1]["parentId"].is_null());
  EXPECT_EQ(rows[0]["gltfIndex"], 0);
  EXPECT_EQ(rows[1]["gltfIndex"], 1);
  // The row carries the same rotation as the manifest node.
  EXPECT_EQ(rows[1]["rotation"], nodes[1]["rotation"]);
  // Without a projectName option, a glTF import gets this name.
  EXPECT_EQ(r.metadata["projectName"], "Imported Scene");
  EXPECT_TRUE(schema::isLowercaseUuid(r.metadata["projectId"].get<std::string>()));
  ASSERT_EQ(r.canonicalManifest["nodeMetadata"].size(), 2u);
  EXPECT_EQ(r.canonicalManifest["nodeMetadata"][1]["id"], nodes[1]["uid"]);
}

TEST(ImportMeshes, AttributesArePackedIntoTheDatablockFile) {
  GltfBuilder b;
  // Three UVs with two components each, one per triangle vertex.
  const int uv = b.floats({0, 0, 1, 0, 0, 1}, "VEC2", 2);
  // An underscore-named custom attribute with one float per vertex; it has no place in the
  // datablock and is named in a warning.
  const int custom = b.floats({1, 2, 3}, "SCALAR", 1);
  const int mesh = b.triangleMesh("Tri", GJson{{"TEXCOORD_0", uv}, {"_TEMPERATURE", custom}});
  b.node(GJson{{"mesh", mesh}});
  const ImportResult r = importBytes(b.glb());
  EXPECT_THAT(messagesWith(r, "attribute-dropped"),
              ElementsAre("Mesh \u201CTri\u201D (#0): attribute _TEMPERATURE is not supported and was dropped."));

  const auto archive = schema::readSceneArchive(r.orbBytes);
  const Json& block = r.canonicalManifest["datablocks"][0];
  // Each datablock's data sits in the archive at assets/datablocks/<uid>.bin.
  const std::string uri = "assets/datablocks/" + block["uid"].get<std::string>() + ".bin";
  ASSERT_TRUE(archive.assets.count(uri));
  const auto& blob = archive.assets.at(uri);
  const Json& primitive = block["primitives"][0];
  // Only position and texture coordinate remain; the custom attribute is gone.
  ASSERT_EQ(primitive["attributes"].size(), 2u);
  EXPECT_EQ(primitive["attributes"][0]["semantic"], Json({{"kind", "position"}}));
  EXPECT_EQ(primitive["attributes"][1]["semantic"], Json({{"kind", "texCoord"}, {"set", 0}}));
  // readAttribute follows the attribute's data reference into the blob and returns the floats
  // exactly as written.
  EXPECT_EQ(schema::readAttribute(blob, primitive["attributes"][1]), (std::vector<float>{0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(schema::readIndices(blob, primitive["indices"]), (std::vector<std::uint32_t>{0, 1, 2}));
  // Every attribute, and the index data below, starts on a 4-byte boundary in the blob.
  for (const auto& a : primitive["attributes"]) EXPECT_EQ(a["data"]["byteOffset"].get<std::size_t>() % 4, 0u);
  EXPECT_EQ(primitive["indices"]["data"]["byteOffset"].get<std::size_t>() % 4, 0u);
}

TEST(ImportMeshes, SparseAccessorsAreDensified) {
  GltfBuilder b;
  // A single sparse index, 2, stored as a 16-bit value (2 bytes).
  const std::vector<std::uint16_t> where = {2};
  // Three replacement floats, 12 bytes, for the one changed vertex.
  const std::vector<float> values = {9, 9, 9};
  const int whereView = b.view(where.data(), 2);
  const int valueView = b.view(values.data(), 12);
  const int position = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
  // 5123 is glTF's unsigned 16-bit component type, matching the index data above.
  b.doc["accessors"][static_cast<std::size_t>(position)]["sparse"] =
      GJson{{"count", 1},
            {"indices", {{"bufferView", whereView}, {"componentType", 5123}}},
            {"values", {{"bufferView", valueView}}}};
  // The primitive has no indices, so the datablock has none either.
  const int mesh = b.push("meshes", GJson{{"primitives", {GJson{{"attributes", {{"POSITION", position}}}}}}});
  b.node(GJson{{"mesh", mesh}});
  const ImportResult r = importBytes(b.glb());
  const auto archive = schema::readSceneArchive(r.orbBytes);
  const Json& block = r.canonicalManifest["datablocks"][0];
  const auto& blob = archive.assets.at("assets/datablocks/" + block["uid"].get<std::string>() + ".bin");
  // Vertex 2, (0,1,0), is replaced by the sparse value (9,9,9); the other two vertices stay as
  // they were.
  EXPECT_EQ(schema::readAttribute(blob, block["primitives"][0]["attributes"][0]),
            (std::vector<float>{0, 0, 0, 1, 0, 0, 9, 9, 9}));
  EXPECT_TRUE(block["primitives"][0]["indices"].is_null());
}

// Positions stored as integers (without the quantisation extension being
// required) come in as the floats they stand for, so the scene bakes; positions
// that are not three numbers leave the mesh out with their reason.
TEST(ImportMeshes, IntegerPositionsBecomeFloats) {
  // 5123 and 5122 are glTF's unsigned and signed 16-bit component types. Each case reads the same
  // raw values, with or without normalisation; unnormalised values are taken as they are, so 65535
  // stays 65535.
  struct Case {
    int componentType;
    bool normalized;
    std::vector<float> expected;
  } cases[] = {
      {5123, false, {0, 0, 0, 2, 0, 0, 0, 65535, 0}},
      {5123, true, {0, 0, 0, 2.0f / 65535, 0, 0, 0, 1, 0}},
      {5122, true, {0, 0, 0, 2.0f / 32767, 0, 0, 0, -1.0f / 32767, 0}},  // 65535 reads as −1
  };
  for (const auto& c : cases) {
    GltfBuilder b;
    const std::vector<std::uint16_t> raw = {0, 0, 0, 2, 0, 0, 0, 65535, 0};
    // Nine 16-bit values × 2 bytes = 18 bytes, for three vertices.
    const int view = b.view(raw.data(), raw.size() * 2);
    GJson accessor{{"bufferView", view}, {"componentType", c.componentType}, {"count", 3}, {"type", "VEC3"}};
    if (c.normalized) accessor["normalized"] = true;
    const int position = b.push("accessors", accessor);
    const int mesh = b.push("meshes", GJson{{"primitives", {GJson{{"attributes", {{"POSITION", position}}}}}}});
    b.node(GJson{{"mesh", mesh}});
    const ImportResult r = importBytes(b.glb());
    ASSERT_EQ(r.canonicalManifest["datablocks"].size(), 1u) << c.componentType;
    const Json& block = r.canonicalManifest["datablocks"][0];
    const Json& attribute = block["primitives"][0]["attributes"][0];
    // Whatever the stored type, the datablock holds plain f32 values and no normalised flag.
    EXPECT_EQ(attribute["componentType"], "f32");
    EXPECT_FALSE(attribute.value("normalized", false));
    const auto archive = schema::readSceneArchive(r.orbBytes);
    const auto& blob = archive.assets.at("assets/datablocks/" + block["uid"].get<std::string>() + ".bin");
    // Normalised unsigned values are divided by 65535, so 2 becomes 2/65535 and 65535 becomes 1;
    // normalised signed values are divided by 32767, so 2 becomes 2/32767.
    EXPECT_EQ(schema::readAttribute(blob, attribute), c.expected) << c.componentType << " " << c.normalized;
  }

  GltfBuilder b;
  // Two components per vertex cannot be a position.
  const int flat = b.floats({0, 0, 1, 0, 0, 1}, "VEC2", 2);
  const int mesh = b.push("meshes", GJson{{"primitives", {GJson{{"attributes", {{"POSITION", flat}}}}}}});
  b.node(GJson{{"mesh", mesh}});
  const ImportResult r = importBytes(b.glb());
  // No datablock is written for the mesh.
  EXPECT_EQ(r.canonicalManifest["datablocks"].size(), 0u);
  // An unnamed mesh is named by its index alone ("Mesh 0"); a named mesh reads "Mesh “Name” (#i)".
  EXPECT_THAT(messagesWith(r, "mesh-not-imported"),
              ElementsAre("Mesh 0 was not imported (its positions are not three numbers per vertex). It shows now "
                          "but will be missing after you save."));
}

// Each unreadable mesh is left out with its reason; the others come in.
TEST(ImportMeshes, UnreadableMeshesAreLeftOutWithTheirReason) {
  struct Case {
    const char* reason;
    // spoil breaks the bad mesh's first primitive in one way; reason is the text the warning must
    // quote.
    std::function<void(GltfBuilder&, GJson& primitive)> spoil;
  };
  // The six spoils, in order: erase the position accessor's bufferView with no sparse data behind
  // it; add a MAT4 colour (48 floats, three elements of 16); give float indices; raise the
  // position count to 300, past the buffer's end; add two normals to a three-vertex triangle; use
  // index 3 when only vertices 0 to 2 exist.
  const std::vector<Case> cases = {
      {"accessor without bufferView or sparse data",
       [](GltfBuilder& b, GJson& p) { b.doc["accessors"][p["attributes"]["POSITION"].get<std::size_t>()].erase("bufferView"); }},
      {"matrix-typed vertex attribute",
       [](GltfBuilder& b, GJson& p) { p["attributes"]["COLOR_0"] = b.floats(std::vector<float>(48, 0.f), "MAT4", 16); }},
      {"non-integer index component type",
       [](GltfBuilder& b, GJson& p) { p["indices"] = b.floats({0, 1, 2}, "SCALAR", 1); }},
      {"accessor range exceeds buffer, or a sparse index is out of range",
       [](GltfBuilder& b, GJson& p) { b.doc["accessors"][p["attributes"]["POSITION"].get<std::size_t>()]["count"] = 300; }},
      {"its vertex attributes hold different vertex counts",
       [](GltfBuilder& b, GJson& p) { p["attributes"]["NORMAL"] = b.floats({0, 0, 1, 0, 0, 1}, "VEC3", 3); }},
      {"an index names a vertex the mesh does not have", [](GltfBuilder& b, GJson& p) { p["indices"] = b.indices({0, 1, 3}); }},
  };
  for (const auto& c : cases) {
    GltfBuilder b;
    const int good = b.triangleMesh("Good");
    const int bad = b.triangleMesh("Bad");
    // Only the second mesh is spoiled; the first stays intact and must still come in.
    c.spoil(b, b.doc["meshes"][static_cast<std::size_t>(bad)]["primitives"][0]);
    b.node(GJson{{"mesh", good}});
    b.node(GJson{{"mesh", bad}});
    const ImportResult r = importBytes(b.glb());
    EXPECT_THAT(messagesWith(r, "mesh-not-imported"),
                ElementsAre("Mesh \u201CBad\u201D (#1) was not imported (" + std::string(c.reason) +
                            "). It shows now but will be missing after you save."))
        << c.reason;
    ASSERT_EQ(r.canonicalManifest["datablocks"].size(), 1u) << c.reason;
    EXPECT_EQ(r.canonicalManifest["datablocks"][0]["name"], "Good");
    // The node whose mesh was left out becomes a group with no datablock.
    EXPECT_EQ(r.canonicalManifest["nodes"][1]["kind"], "group");
    EXPECT_TRUE(r.canonicalManifest["nodes"][1]["datablock"].is_null());
    // The viewport scene is still written, which is why the warning says the mesh shows now.
    EXPECT_FALSE(r.sceneGlb.empty());
  }
}

TEST(ImportMeshes, MorphTargetsKeepPositionNormalTangentAndNodeWeightsRest) {
  GltfBuilder b;
  const int mesh = b.triangleMesh("Blob");
  auto& primitive = b.doc["meshes"][static_cast<std::size_t>(mesh)]["primitives"][0];
  // Two morph targets each move all three vertices: target 0 along Z, target 1 along X.
  const int d0 = b.floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
  const int d1 = b.floats({1, 0, 0, 1, 0, 0, 1, 0, 0}, "VEC3", 3);
  const int uv = b.floats({0, 0, 0, 0, 0, 0}, "VEC2", 2);
  // Target 0 also carries a texture coordinate, which is dropped, leaving POSITION as the only
  // attribute in each target.
  primitive["targets"] = GJson::array({GJson{{"POSITION", d0}, {"TEXCOORD_0", uv}}, GJson{{"POSITION", d1}}});
  // Default weights on the mesh, one per target.
  b.doc["meshes"][static_cast<std::size_t>(mesh)]["weights"] = {0.2, 0.3};
  // The first node overrides the weights with a single value; the second node gives none.
  b.node(GJson{{"mesh", mesh}, {"weights", {0.5}}});
  b.node(GJson{{"mesh", mesh}});
  const ImportResult r = importBytes(b.glb());
  EXPECT_THAT(messagesWith(r, "attribute-dropped"),
              ElementsAre("Mesh \u201CBlob\u201D (#0): attribute TEXCOORD_0 of morph target 0 is not supported and was "
                          "dropped."));
  const Json& block = r.canonicalManifest["datablocks"][0];
  EXPECT_EQ(block["weights"], Json::array({0.2, 0.3}));
  ASSERT_EQ(block["primitives"][0]["morphTargets"].size(), 2u);
  EXPECT_EQ(block["primitives"][0]["morphTargets"][0].size(), 1u);
  // The node's single weight is filled out with 0 to two entries, the number of targets.
  EXPECT_EQ(r.canonicalManifest["nodes"][0]["weights"], Json::array({0.5, 0.0}));
  // A node that gives no weights gets no weights key.
  EXPECT_FALSE(r.canonicalManifest["nodes"][1].contains("weights"));
}

TEST(ImportPictures, PngAndJpegComeInOthersAreDroppedWithTheirReason) {
  GltfBuilder b;
  // Images 0 to 4, in order: PNG, JPEG, GIF, an external uri, and a view of 1 MiB that the buffer
  // does not hold.
  const int png = b.image(testing::pngBytes(), "image/png");
  const int jpg = b.image({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, "image/jpeg");
  const int gif = b.image(testing::bytesOf("GIF89a...."), "image/gif");
  b.push("images", GJson{{"name", "Outside"}, {"uri", "outside.png"}});
  b.push("images", GJson{{"bufferView", b.push("bufferViews", GJson{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 1 << 20}})},
                         {"mimeType", "image/png"}});
  // Texture i uses image i.
  for (int i = 0; i < 5; ++i) b.push("textures", GJson{{"source", i}});
  // The base colour uses texture 2, the GIF; the emissive uses texture 1, the JPEG, on texCoord 1.
  b.push("materials", GJson{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 2}}}, {"baseColorFactor", {1, 0, 0, 1}}}},
                            {"emissiveTexture", {{"index", 1}, {"texCoord", 1}}}});
  b.node(GJson{{"mesh", b.triangleMesh("Tri", GJson::object(), 0)}});
  (void)png, (void)jpg, (void)gif;
  const ImportResult r = importBytes(b.glb());
  // Unnamed textures are named by index, named ones by name and index; the three reasons tell
  // apart an unsupported type, an external file and a view past the buffer's end.
  EXPECT_THAT(messagesWith(r, "texture-dropped"),
              ElementsAre("Texture 2 was not imported (image/gif is not PNG or JPEG); its material keeps its colour but "
                          "not the picture.",
                          "Texture \u201COutside\u201D (#3) was not imported (it is an external file, not embedded); its "
                          "material keeps its colour but not the picture.",
                          "Texture 4 was not imported (its buffer view exceeds the buffer); its material keeps its "
                          "colour but not the picture."));
  const Json& m = r.canonicalManifest;
  // Only the PNG and the JPEG come in, stored as assets/textures/<index> with the extension of
  // their type.
  EXPECT_EQ(m["images"], Json::parse(R"([{"uri": "assets/textures/0.png", "mimeType": "image/png"},
                                         {"uri": "assets/textures/1.jpg", "mimeType": "image/jpeg"}])"));
  // The two kept textures keep indices 0 and 1 because every dropped one came after them; neither
  // names a sampler.
  EXPECT_EQ(m["textures"], Json::parse(R"([{"source": 0, "sampler": null}, {"source": 1, "sampler": null}])"));
  const Json& material = m["materialOverrides"][0];
  EXPECT_FALSE(material.contains("baseColorTexture"));  // its picture was a GIF
  // Without its picture, the material keeps the red base colour factor.
  EXPECT_EQ(material["baseColor"], Json::array({1.0, 0.0, 0.0, 1.0}));
  // The JPEG texture stays referenced as texture 1, with its texCoord set.
  EXPECT_EQ(material["emissiveTexture"], Json({{"texture", 1}, {"texCoord", 1}}));
  const auto archive = schema::readSceneArchive(r.orbBytes);
  // The PNG is stored byte for byte.
  EXPECT_EQ(archive.assets.at("assets/textures/0.png"), testing::pngBytes());
  EXPECT_TRUE(archive.assets.count("assets/textures/1.jpg"));
}

TEST(ImportMaterials, ValuesAndReadExtensionsComeInOtherMapsAndExtensionsAreNamed) {
  GltfBuilder b;
  // Only three extensions are declared in use; transmission and ior are still read below although
  // they are not declared.
  b.useExtension("KHR_materials_emissive_strength");
  b.useExtension("KHR_materials_clearcoat");
  b.useExtension("KHR_materials_volume");
  b.push("materials",
         GJson{{"name", "Glass"},
               {"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.5, 0.5, 0.25}}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.1}}},
               {"normalTexture", {{"index", 0}}},
               {"occlusionTexture", {{"index", 0}}},
               {"emissiveFactor", {1, 0.5, 0}},
               {"alphaMode", "BLEND"},
               {"doubleSided", true},
               {"extensions",
                {{"KHR_materials_emissive_strength", {{"emissiveStrength", 4}}},
                 {"KHR_materials_transmission", {{"transmissionFactor", 0.9}}},
                 {"KHR_materials_ior", {{"ior", 1.33}}},
                 {"KHR_materials_volume", {{"thicknessFactor", 0.2}, {"attenuationColor", {0.9, 0.8, 0.7}}, {"attenuationDistance", 3}}},
                 {"KHR_materials_clearcoat", {{"clearcoatFactor", 1}}}}}});
  // A second, unnamed material with a metallic-roughness map, clearcoat and unlit.
  b.push("materials", GJson{{"pbrMetallicRoughness", {{"metallicRoughnessTexture", {{"index", 0}}}}},
                            {"extensions", {{"KHR_materials_clearcoat", GJson::object()}, {"KHR_materials_unlit", GJson::object()}}}});
  b.push("textures", GJson{{"source", b.image(testing::pngBytes(), "image/png")}});
  b.node(GJson{{"mesh", b.triangleMesh("Tri", GJson::object(), 0)}});
  const ImportResult r = importBytes(b.glb());
  // Each dropped map gets its own message: normal, then occlusion, then the second material's
  // metallic-roughness map.
  EXPECT_THAT(messagesWith(r, "material-map-dropped"),
              ElementsAre("Material \u201CGlass\u201D (#0): the normal map is not imported (Orbel does not read it yet); "
                          "the material keeps its other settings.",
                          "Material \u201CGlass\u201D (#0): the occlusion map is not imported (Orbel does not read it "
                          "yet); the material keeps its other settings.",
                          "Material 1: the metallic-roughness map is not imported (Orbel does not read it yet); the "
                          "material keeps its other settings."));
  // Clearcoat is named for both materials; every other extension used here is read.
  EXPECT_THAT(messagesWith(r, "material-extension-dropped"),
              ElementsAre("Material \u201CGlass\u201D (#0): the glTF extension KHR_materials_clearcoat is not supported "
                          "and was ignored.",
                          "Material 1: the glTF extension KHR_materials_clearcoat is not supported and was ignored."));
  const Json& glass = r.canonicalManifest["materialOverrides"][0];
  // A material's id is "material_" followed by its glTF index.
  EXPECT_EQ(glass["id"], "material_0");
  EXPECT_EQ(glass["name"], "Glass");
  EXPECT_EQ(glass["materialType"], "lit");
  EXPECT_EQ(glass["baseColor"], Json::array({0.5, 0.5, 0.5, 0.25}));
  EXPECT_EQ(glass["metallic"], 0.0);
  EXPECT_EQ(glass["roughness"], 0.1);
  EXPECT_EQ(glass["emissive"], Json::array({1.0, 0.5, 0.0}));
  EXPECT_EQ(glass["emissiveStrength"], 4.0);
  // glTF's "BLEND" comes in lowercase.
  EXPECT_EQ(glass["alphaMode"], "blend");
  EXPECT_EQ(glass["doubleSided"], true);
  EXPECT_EQ(glass["transmission"], 0.9);
  EXPECT_EQ(glass["ior"], 1.33);
  EXPECT_EQ(glass["thickness"], 0.2);
  EXPECT_EQ(glass["attenuationColor"], Json::array({0.9, 0.8, 0.7}));
  EXPECT_EQ(glass["attenuationDistance"], 3.0);
  const Json& plain = r.canonicalManifest["materialOverrides"][1];
  // KHR_materials_unlit makes this an unlit material.
  EXPECT_EQ(plain["materialType"], "unlit");
  EXPECT_EQ(plain["metallic"], 1.0);  // glTF's default, not the scene format's
  EXPECT_EQ(plain["roughness"], 1.0);
  // The primitive refers to its material by that id.
  EXPECT_EQ(r.canonicalManifest["datablocks"][0]["primitives"][0]["material"], "material_0");
}

TEST(ImportLightsAndCameras, RecordsNestUnderTheirCarrierAndRowsListThem) {
  GltfBuilder b;
  b.useExtension("KHR_lights_punctual");
  // Light 0 is a directional "Sun" of intensity 3; light 1 is an unnamed spot with a colour, a
  // range and cone angles.
  b.doc["extensions"] = GJson{{"KHR_lights_punctual",
                               {{"lights", GJson::array({GJson{{"name", "Sun"}, {"type", "directional"}, {"intensity", 3}},
                                                         GJson{{"type", "spot"},
                                                               {"color", {1, 0.5, 0}},
                                                               {"range", 10},
                                                               {"spot", {{"innerConeAngle", 0.1}, {"outerConeAngle", 0.5}}}}})}}}};
  // Camera 0 is the perspective "Eye"; camera 1, added next, is an unnamed orthographic camera.
  b.push("cameras", GJson{{"name", "Eye"}, {"type", "perspective"}, {"perspective", {{"yfov", 0.8}, {"znear", 0.1}}}});
  b.push("cameras", GJson{{"type", "orthographic"}, {"orthographic", {{"xmag", 2}, {"ymag", 1}, {"znear", 0}, {"zfar", 50}}}});
  // Nodes 0 to 3: Rig with nothing attached, Lamp with light 1, EyeNode with camera 0, and an
  // unnamed node with light 0 and camera 1.
  b.node(GJson{{"name", "Rig"}});
  const int lamp = b.node(GJson{{"name", "Lamp"}, {"extensions", {{"KHR_lights_punctual", {{"light", 1}}}}}});
  const int eye = b.node(GJson{{"name", "EyeNode"}, {"camera", 0}});
  b.node(GJson{{"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}, {"camera", 1}});
  const ImportResult r = importBytes(b.glb());
  const Json& m = r.canonicalManifest;
  ASSERT_EQ(m["lights"].size(), 2u);
  // Lights are listed by light index, not by carrier, so light_0 is the Sun even though node 3
  // carries it.
  EXPECT_EQ(m["lights"][0]["id"], "light_0");
  EXPECT_EQ(m["lights"][0]["lightType"], "directional");
  // gltfIndex holds the index of the carrier node, 3 here.
  EXPECT_EQ(m["lights"][0]["gltfIndex"], 3);
  EXPECT_EQ(m["lights"][1]["lightType"], "spot");
  // The spot nests under Lamp's uid.
  EXPECT_EQ(m["lights"][1]["parent"], m["nodes"][static_cast<std::size_t>(lamp)]["uid"]);
  EXPECT_EQ(m["lights"][1]["gltfIndex"], lamp);
  EXPECT_EQ(m["lights"][1]["outerConeAngle"], 0.5);
  ASSERT_EQ(m["cameras"].size(), 2u);
  EXPECT_EQ(m["cameras"][0]["id"], "camera_0");
  EXPECT_EQ(m["cameras"][0]["rotationOrder"], "yxz");
  EXPECT_EQ(m["cameras"][0]["parent"], m["nodes"][static_cast<std::size_t>(eye)]["uid"]);
  EXPECT_EQ(m["cameras"][1]["kind"], "orthographic");

  const Json& lights = r.metadata["lights"];
  // The metadata row uses snake_case keys; a missing colour comes in as white and a missing range
  // as null.
  EXPECT_EQ(lights[0], Json::parse(R"({"id": "light_0", "name": "Sun", "light_type": "directional",
                                       "color": [1.0, 1.0, 1.0], "intensity": 3.0, "range": null})"));
  EXPECT_EQ(lights[1]["light_type"], "spot");
  EXPECT_EQ(lights[1]["range"], 10.0);
  EXPECT_EQ(lights[1]["inner_cone_angle"], 0.1);
  EXPECT_EQ(lights[1]["color"], Json::array({1.0, 0.5, 0.0}));
  const Json& cameras = r.metadata["cameras"];
  // A missing aspectRatio or zfar is null in the camera row.
  EXPECT_EQ(cameras[0], Json::parse(R"({"id": "camera_0", "name": "Eye", "kind": "perspective", "yfov": 0.8,
                                        "aspectRatio": null, "znear": 0.1, "zfar": null})"));
  EXPECT_EQ(cameras[1]["xmag"], 2.0);
  EXPECT_EQ(cameras[1]["zfar"], 50.0);
  // One carrier record for each of the two lights and the two cameras.
  EXPECT_EQ(m["carrierMetadata"].size(), 4u);
}

TEST(ImportManifest, TheCanonicalManifestHasItsStampsAndEveryRootList) {
  GltfBuilder b;
  b.node(GJson{{"name", "Only"}});
  ImportOptions options;
  options.projectName = "Mine";
  const ImportResult r = ImportHandle().import(b.glb(), options);
  const Json& m = r.canonicalManifest;
  // The importer writes version 7; the refusal cases show that an archive of version 6 is rejected
  // as invalid.
  EXPECT_EQ(m["manifestVersion"], 7);
  EXPECT_EQ(m["orbelRuntimeVersion"], "0.72.0");
  EXPECT_EQ(m["scene"]["gltfPath"], "./scene.gltf");
  EXPECT_NE(m["$schema"].get<std::string>().find("/schema/manifest/v1.json"), std::string::npos);
  // Every root list is present as an array, even when it is empty.
  for (const char* list : {"bindings", "dataBindings", "listeners", "events", "timelines", "bakedClips", "nodeMetadata",
                           "meshMetadata", "carrierMetadata", "materialOverrides", "images", "textures", "samplers",
                           "lights", "cameras", "datablocks", "nodes", "generators", "effectors", "fields", "deformers",
                           "fonts"})
    EXPECT_TRUE(m.contains(list) && m[list].is_array()) << list;
  // These optional objects are left out rather than written empty.
  for (const char* absent : {"bindingsGraph", "environmentSettings", "renderSettings"}) EXPECT_FALSE(m.contains(absent));
  EXPECT_EQ(r.metadata["projectName"], "Mine");

  const auto files = schema::readStoredArchive(r.orbBytes);
  // The archive holds at least the three fixed entries, in this order.
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(files.entries()[0].first, "manifest.json");
  EXPECT_EQ(files.entries()[1].first, "scene.gltf");
  EXPECT_EQ(files.entries()[2].first, "scene.bin");
  const auto& text = files.entries()[0].second;
  // The stored manifest is exactly the canonical manifest dumped with a two-space indent and a
  // trailing newline.
  EXPECT_EQ(std::string(text.begin(), text.end()), m.dump(2) + "\n");
  EXPECT_TRUE(schema::validateManifest(std::string(text.begin(), text.end())).is_null());
}

}  // namespace
}  // namespace orbel::importer
