// Real models (written by no one here) stored as an import stores them, then
// baked: the glTF keeps their tree, their meshes' exact data and their pictures.

#include <gtest/gtest.h>

#include "gltf_source.h"

namespace orbel::exporter::testing {
namespace {

// Reads a baked index accessor: count values packed from the start of its view's bytes. Each is 1
// byte wide for 5121, 2 for 5123 and 4 otherwise, widened into a zeroed u32 so that different
// widths compare as plain numbers.
std::vector<std::uint32_t> indicesIn(const Json& gltf, const Bytes& bin, std::size_t accessor) {
  const Json& a = gltf["accessors"][accessor];
  const int type = a["componentType"].get<int>();
  const std::size_t size = type == 5121 ? 1 : type == 5123 ? 2 : 4;
  const Bytes bytes = viewBytes(gltf, bin, a["bufferView"].get<std::size_t>());
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < a["count"].get<std::size_t>(); ++i) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + i * size, size);
    out.push_back(v);
  }
  return out;
}

TEST(BakeRealModels, TreeMeshDataAndPicturesSurvive) {
  const char* models[] = {"Box.glb",           "BoxVertexColors.glb", "TwoCubes.glb",    "ShapeCollection.glb",
                          "DamagedHelmet.glb", "chr_knight.glb",      "many-cubes.gltf", "BoxEmbedded.gltf"};
  for (const char* name : models) {
    // SCOPED_TRACE tags every failure in this iteration with the model's file name.
    SCOPED_TRACE(name);
    const SourceModel model = readSourceModel(modelsDir() + "/" + name);
    const SceneFixture scene = sceneFromModel(model);
    const BakeOutput out = scene.bake();
    const Json gltf = gltfOf(out);
    expectStructurallyValid(gltf, out.bin);

    const Json& source = model.gltf;
    // Nodes and meshes are compared by position, which works because sceneFromModel adds nodes and
    // datablocks in source order. meshMap must also hold one entry per source mesh.
    ASSERT_EQ(gltf["nodes"].size(), source["nodes"].size());
    ASSERT_EQ(gltf["meshes"].size(), source["meshes"].size());
    ASSERT_EQ(out.meshMap.size(), source["meshes"].size());
    for (std::size_t i = 0; i < source["nodes"].size(); ++i) {
      const Json& n = source["nodes"][i];
      // Missing children on either side count as an empty list.
      EXPECT_EQ(gltf["nodes"][i].value("children", Json::array()), n.value("children", Json::array()));
      EXPECT_EQ(gltf["nodes"][i].contains("mesh"), n.contains("mesh"));
      if (n.contains("mesh")) {
        EXPECT_EQ(gltf["nodes"][i]["mesh"], n["mesh"]);
      }
    }
    for (std::size_t m = 0; m < source["meshes"].size(); ++m) {
      const Json& sourcePrims = source["meshes"][m]["primitives"];
      const Json& prims = gltf["meshes"][m]["primitives"];
      ASSERT_EQ(prims.size(), sourcePrims.size());
      for (std::size_t k = 0; k < prims.size(); ++k) {
        const Json& sa = sourcePrims[k]["attributes"];
        const Json& a = prims[k]["attributes"];
        ASSERT_EQ(a.size(), sa.size());
        for (auto it = sa.begin(); it != sa.end(); ++it) {
          // Every source attribute name must appear again in the baked primitive.
          ASSERT_TRUE(a.contains(it.key())) << it.key();
          const Json& accessor = source["accessors"][it.value().get<std::size_t>()];
          // Only f32 accessors (5126) are compared by value, because sourceFloats reads every
          // component as a 4-byte float.
          if (accessor["componentType"] != 5126) continue;
          EXPECT_EQ(accessorFloats(gltf, out.bin, a[it.key()].get<std::size_t>()),
                    sourceFloats(model, it.value().get<std::size_t>()))
              << it.key();
        }
        if (sourcePrims[k].contains("indices")) {
          // Indices are compared as values, so a different index width in the bake still passes.
          EXPECT_EQ(indicesIn(gltf, out.bin, prims[k]["indices"].get<std::size_t>()),
                    sourceIndices(model, sourcePrims[k]["indices"].get<std::size_t>()));
        }
        // The bake's own POSITION bounds agree with the model's.
        const Json& sourcePosition = source["accessors"][sa["POSITION"].get<std::size_t>()];
        const Json& position = gltf["accessors"][a["POSITION"].get<std::size_t>()];
        // POSITION is vec3, hence three components. EXPECT_FLOAT_EQ allows for a few ULPs of float
        // rounding.
        for (std::size_t c = 0; c < 3; ++c) {
          EXPECT_FLOAT_EQ(position["min"][c].get<float>(), sourcePosition["min"][c].get<float>());
          EXPECT_FLOAT_EQ(position["max"][c].get<float>(), sourcePosition["max"][c].get<float>());
        }
      }
    }
    // Image counts must match exactly, while the baked glTF may hold more materials than the
    // source.
    EXPECT_EQ(gltf.value("images", Json::array()).size(), source.value("images", Json::array()).size());
    if (source.contains("materials")) {
      EXPECT_GE(gltf["materials"].size(), source["materials"].size());
    }
  }
}

TEST(BakeRealModels, TheHelmetKeepsItsBaseColourAndEmissivePictures) {
  const SourceModel model = readSourceModel(modelsDir() + "/DamagedHelmet.glb");
  const BakeOutput out = sceneFromModel(model).bake();
  const Json gltf = gltfOf(out);
  const Json& source = model.gltf["materials"][0];
  const Json& material = gltf["materials"][0];
  EXPECT_EQ(material["pbrMetallicRoughness"]["baseColorTexture"]["index"],
            source["pbrMetallicRoughness"]["baseColorTexture"]["index"]);
  EXPECT_EQ(material["emissiveTexture"]["index"], source["emissiveTexture"]["index"]);
  // sceneFromModel names image 0 by its mime type, so this JPEG source picture is stored as
  // image_0.jpg.
  EXPECT_EQ(gltf["images"][0]["uri"], "assets/textures/image_0.jpg");
  EXPECT_EQ(gltf["images"][0]["mimeType"], "image/jpeg");
  // Source material 0 was stored as "material_0", and the test expects the bake to reference it as
  // material index 0.
  EXPECT_EQ(gltf["meshes"][0]["primitives"][0]["material"], 0);
}

TEST(BakeRealModels, AQuantizedModelIsRefusedForItsPositions) {
  // BoxMeshopt stores positions as 16-bit integers, which have no glTF bounds the bake can compute.
  const SourceModel model = readSourceModel(modelsDir() + "/BoxMeshopt.glb");
  // The conversion itself succeeds; the error comes only from bake(), with the same code and
  // message decodeDatablockMesh gives for a u16 POSITION.
  const SceneFixture scene = sceneFromModel(model);
  expectBakeError([&] { (void)scene.bake(); }, "bake.invalid-position",
                  "POSITION attribute must be f32 vec3 to compute mandatory min/max");
}

}  // namespace
}  // namespace orbel::exporter::testing
