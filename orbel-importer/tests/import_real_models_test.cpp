// The real models: each imports, or is refused with its code; what the file
// holds survives import and then the bake.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gltf_fixture.h"
#include "orbel/schema/archive_reader.h"
#include "orbel/schema/manifest.h"

namespace orbel::importer {
namespace {

using testing::Bytes;
using testing::GJson;
using testing::readModel;

// The JSON of a GLB (its first chunk) or of a .gltf text.
GJson documentOf(const Bytes& bytes) {
  // A GLB is recognised by its "glTF" magic and must hold at least the 12-byte header plus the
  // 8-byte header of its first chunk; anything else is parsed whole as .gltf text.
  if (bytes.size() >= 20 && std::string(bytes.begin(), bytes.begin() + 4) == "glTF") {
    // Bytes 12 to 15 are the first chunk's length, little-endian. The top byte is widened before
    // its shift by 24. For example, 0x10 0x02 0x00 0x00 gives 0x0210, which is 528 bytes of JSON
    // starting at byte 20.
    const std::uint32_t length = bytes[12] | (bytes[13] << 8) | (bytes[14] << 16) | (std::uint32_t(bytes[15]) << 24);
    return GJson::parse(bytes.begin() + 20, bytes.begin() + 20 + length);
  }
  return GJson::parse(bytes.begin(), bytes.end());
}

// Gives 0 when the list is absent, so a file with no "images" matches an empty manifest list.
std::size_t sizeOf(const GJson& doc, const char* list) { return doc.contains(list) ? doc[list].size() : 0; }

TEST(ImportRealModels, FilesThatNeedWhatIsNotReadAreRefused) {
  // Each refused file with the error kind it must raise. Its message must also name the extension
  // or buffer file that could not be read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BoxMeshopt.glb", "import.unsupported-extension"},
      {"DenseSphere.glb", "import.unsupported-extension"},
      {"BoxTextured/BoxTextured.gltf", "import.asset-missing"},
  };
  for (const auto& [file, kind] : cases) {
    const Bytes bytes = readModel(file);
    ASSERT_FALSE(bytes.empty()) << file;
    try {
      (void)ImportHandle().import(bytes);
      // Reached only when import returned instead of throwing.
      ADD_FAILURE() << file << " imported";
    } catch (const ImportError& e) {
      EXPECT_EQ(e.kind(), kind) << file << ": " << e.what();
      // The two GLBs must name the compression extension they need; the .gltf must name its
      // missing external buffer.
      const std::string named = file == "DenseSphere.glb" ? "KHR_draco_mesh_compression"
                                : file == "BoxMeshopt.glb" ? "EXT_meshopt_compression"
                                                           : "BoxTextured0.bin";
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
  }
}

TEST(ImportRealModels, EveryOtherModelImportsAndItsRecordsSurviveTheBake) {
  // Every model not in the refused list above.
  for (const std::string file : {"Box.glb", "BoxEmbedded.gltf", "BoxVertexColors.glb", "DamagedHelmet.glb", "ShapeCollection.glb",
                                 "TwoCubes.glb", "chr_knight.glb", "many-cubes.gltf"}) {
    const Bytes bytes = readModel(file);
    ASSERT_FALSE(bytes.empty()) << file;
    const GJson source = documentOf(bytes);
    const ImportResult r = testing::importBytes(bytes);
    // ".glb" ends in "glb", while ".gltf" ends in "ltf", so it expects "gltf".
    EXPECT_EQ(r.sourceFormat, file.substr(file.size() - 3) == "glb" ? "glb" : "gltf") << file;
    const Json& m = r.canonicalManifest;
    // The manifest mirrors the source: one datablock per mesh, one override per material, one
    // image per image.
    EXPECT_EQ(m["datablocks"].size(), sizeOf(source, "meshes")) << file;
    EXPECT_EQ(m["materialOverrides"].size(), sizeOf(source, "materials")) << file;
    EXPECT_EQ(m["images"].size(), sizeOf(source, "images")) << file;
    EXPECT_EQ(m["nodes"].size(), r.metadata["nodes"].size()) << file;
    // gtest builds the streamed message only when the check fails, so front() is read only when
    // codes exist. DamagedHelmet alone may report codes, for the maps it drops.
    EXPECT_TRUE(testing::codesOf(r).empty() || file == "DamagedHelmet.glb") << file << ": " << testing::codesOf(r).front();

    // Reading the archive back from orbBytes checks what the bake wrote.
    const auto archive = schema::readSceneArchive(r.orbBytes);
    EXPECT_EQ(archive.manifest["nodes"].size(), m["nodes"].size()) << file;
    // Round-tripping through text turns the archive's JSON into GJson, so sizeOf applies.
    const GJson baked = GJson::parse(archive.gltf.dump());
    EXPECT_EQ(sizeOf(baked, "meshes"), m["datablocks"].size()) << file;
    EXPECT_EQ(sizeOf(baked, "materials"), m["materialOverrides"].size()) << file;
    EXPECT_EQ(sizeOf(baked, "images"), m["images"].size()) << file;
    // A lower bound only: the baked glTF may hold more nodes than the manifest lists.
    EXPECT_GE(sizeOf(baked, "nodes"), m["nodes"].size()) << file;
    EXPECT_EQ(m["meshMetadata"].size(), m["datablocks"].size()) << file;

    // The viewport draws the file as it came: the same meshes and nodes.
    const GJson view = documentOf(r.sceneGlb);
    // Viewport counts are compared with the source file, not the manifest.
    EXPECT_EQ(sizeOf(view, "meshes"), sizeOf(source, "meshes")) << file;
    EXPECT_EQ(sizeOf(view, "nodes"), sizeOf(source, "nodes")) << file;
    // All source buffers become one embedded buffer, or none when the source has none.
    EXPECT_EQ(sizeOf(view, "buffers"), sizeOf(source, "buffers") ? 1u : 0u) << file;
  }
}

TEST(ImportRealModels, DamagedHelmetKeepsItsPicturesAndNamesTheMapsItDrops) {
  const ImportResult r = testing::importBytes(readModel("DamagedHelmet.glb"));
  const auto dropped = testing::messagesWith(r, "material-map-dropped");
  // The three dropped maps are reported in this order: metallic-roughness, normal, occlusion.
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_NE(dropped[0].find("metallic-roughness map"), std::string::npos);
  EXPECT_NE(dropped[1].find("normal map"), std::string::npos);
  EXPECT_NE(dropped[2].find("occlusion map"), std::string::npos);
  // All five pictures are kept even though three maps are dropped.
  EXPECT_EQ(r.canonicalManifest["images"].size(), 5u);
  EXPECT_EQ(r.canonicalManifest["textures"].size(), 5u);
  const Json& material = r.canonicalManifest["materialOverrides"][0];
  EXPECT_TRUE(material.contains("baseColorTexture"));
  EXPECT_TRUE(material.contains("emissiveTexture"));
  const auto archive = schema::readSceneArchive(r.orbBytes);
  // Every manifest image's uri must be an entry in the baked archive.
  for (const auto& image : r.canonicalManifest["images"]) EXPECT_TRUE(archive.assets.count(image["uri"].get<std::string>()));
  // validateManifest gives null when it finds no problem.
  EXPECT_TRUE(schema::validateManifest(archive.manifest.dump()).is_null());
}

}  // namespace
}  // namespace orbel::importer
