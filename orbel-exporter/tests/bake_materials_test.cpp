// Materials, their KHR extensions, the picture tables and the straight-wired
// Image Texture rule.

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "bake_fixture.h"

namespace orbel::exporter::testing {
namespace {

// Two pictures, three textures (the third has a sampler), two samplers.
void addPictures(SceneFixture& s) {
  // Both picture entries are written unusually on purpose: the first uri starts with "./" and the
  // second has a null mimeType, and PictureTables expects the prefix dropped and the null key left
  // out.
  s.manifest["images"] = Json::array({Json{{"uri", "./assets/textures/wood.png"}, {"mimeType", "image/png"}},
                                      Json{{"uri", "assets/textures/bump.jpg"}, {"mimeType", nullptr}}});
  // The first texture's sampler is null, the second has no sampler key and the third points at
  // sampler 1, so the textures table covers all three ways of giving or not giving a sampler.
  s.manifest["textures"] = Json::array({Json{{"source", 0}, {"sampler", nullptr}}, Json{{"source", 1}},
                                        Json{{"source", 0}, {"sampler", 1}}});
  // The first sampler is all nulls and the second has a null wrapT; PictureTables expects the
  // first written as {} and the null wrapT left out of the second.
  s.manifest["samplers"] =
      Json::array({Json{{"magFilter", nullptr}, {"minFilter", nullptr}, {"wrapS", nullptr}, {"wrapT", nullptr}},
                   Json{{"magFilter", 9728}, {"minFilter", 9987}, {"wrapS", 33071}, {"wrapT", nullptr}}});
}

// Bakes a scene with no nodes or datablocks, only material overrides (and the picture tables
// unless pictures is false), and returns the parsed glTF after the structural checks pass.
Json bakeMaterials(const Json& materials, bool pictures = true) {
  SceneFixture s;
  if (pictures) addPictures(s);
  // Replaces the fixture's empty override list wholesale, so the array's order is the glTF
  // material order.
  s.manifest["materialOverrides"] = materials;
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  // Each material test also passes through the structural checks, so every texture index the bake
  // writes must land inside the written tables.
  expectStructurallyValid(gltf, out.bin);
  return gltf;
}

TEST(BakeMaterials, AMaterialWithOnlyAnIdIsLitWhiteRoughHalfOpaque) {
  // Without pictures there are no texture tables; the record gives nothing but its id.
  const Json gltf = bakeMaterials(Json::array({Json{{"id", "plain"}}}), false);
  EXPECT_EQ(gltf["materials"][0], Json::parse(R"({
    "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1], "metallicFactor": 0, "roughnessFactor": 0.5},
    "alphaMode": "OPAQUE"})"));
  // A material with nothing beyond the defaults adds no extension, so the document gets no
  // extensionsUsed list at all.
  EXPECT_FALSE(gltf.contains("extensionsUsed"));
}

TEST(BakeMaterials, FlatValuesAndEveryExtension) {
  const Json glass = {{"id", "glass"},
                      {"name", "Glass"},
                      {"baseColor", {0.5, 0.6, 0.7, 0.8}},
                      {"metallic", 0.1},
                      {"roughness", 0.2},
                      {"emissive", {0.1, 0.2, 0.3}},
                      {"emissiveStrength", 4},
                      {"alphaMode", "mask"},
                      {"alphaCutoff", 0.3},
                      {"doubleSided", true},
                      {"transmission", 0.9},
                      {"ior", 1.45},
                      {"thickness", 0.02},
                      {"attenuationColor", {0.9, 0.8, 0.7}},
                      {"attenuationDistance", 2},
                      {"dispersion", 0.5},
                      {"diffuseTransmission", 0.25},
                      {"diffuseTransmissionColor", {0.2, 1, 0.2}},
                      {"diffuseTransmissionColorTexture", {{"texture", 2}, {"texCoord", 1}}},
                      {"baseColorTexture", {{"texture", 0}}},
                      {"emissiveTexture", {{"texture", 1}}}};
  // The unlit record turns on KHR_materials_unlit, maps the "add" alpha mode to BLEND, and still
  // gets the default PBR block.
  const Json unlit = {
      {"id", "flat"}, {"materialType", "unlit"}, {"alphaMode", "add"}, {"emissive", {0, 0, 1}}, {"emissiveStrength", 2}};
  const Json gltf = bakeMaterials(Json::array({glass, unlit}));
  // Texture references go from {"texture": n} to {"index": n}; the diffuse transmission colour
  // texture keeps texCoord 1; the volume extension joins thickness with both attenuation values;
  // emissiveStrength comes out as a double.
  EXPECT_EQ(gltf["materials"][0], Json::parse(R"({
    "name": "Glass",
    "pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.6, 0.7, 0.8], "baseColorTexture": {"index": 0},
                             "metallicFactor": 0.1, "roughnessFactor": 0.2},
    "emissiveTexture": {"index": 1},
    "emissiveFactor": [0.1, 0.2, 0.3],
    "alphaMode": "MASK",
    "alphaCutoff": 0.3,
    "doubleSided": true,
    "extensions": {
      "KHR_materials_emissive_strength": {"emissiveStrength": 4.0},
      "KHR_materials_transmission": {"transmissionFactor": 0.9},
      "KHR_materials_ior": {"ior": 1.45},
      "KHR_materials_volume": {"thicknessFactor": 0.02, "attenuationDistance": 2, "attenuationColor": [0.9, 0.8, 0.7]},
      "KHR_materials_dispersion": {"dispersion": 0.5},
      "KHR_materials_diffuse_transmission": {"diffuseTransmissionFactor": 0.25,
                                             "diffuseTransmissionColorFactor": [0.2, 1, 0.2],
                                             "diffuseTransmissionColorTexture": {"index": 2, "texCoord": 1}}}})"));
  // The unlit material's emission of (0, 0, 1) is already at most 1, so the factor stays as given
  // and the strength 2 goes into the extension unchanged.
  EXPECT_EQ(gltf["materials"][1], Json::parse(R"({
    "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1], "metallicFactor": 0, "roughnessFactor": 0.5},
    "emissiveFactor": [0, 0, 1],
    "alphaMode": "BLEND",
    "extensions": {"KHR_materials_emissive_strength": {"emissiveStrength": 2.0}, "KHR_materials_unlit": {}}})"));
  // Each extension once, in first-use order.
  EXPECT_EQ(gltf["extensionsUsed"], Json::parse(R"(["KHR_materials_emissive_strength", "KHR_materials_transmission",
    "KHR_materials_ior", "KHR_materials_volume", "KHR_materials_dispersion", "KHR_materials_diffuse_transmission",
    "KHR_materials_unlit"])"));
}

TEST(BakeMaterials, AlphaModes) {
  // Four manifest modes map onto only three glTF modes: both "blend" and "add" become BLEND.
  const std::pair<const char*, const char*> cases[] = {
      {"opaque", "OPAQUE"}, {"mask", "MASK"}, {"blend", "BLEND"}, {"add", "BLEND"}};
  for (const auto& [mode, gltfMode] : cases) {
    // Each case gives alphaCutoff 0.7, so the next check shows the cutoff is written only when the
    // mode is mask.
    const Json m = bakeMaterials(Json::array({Json{{"id", "m"}, {"alphaMode", mode}, {"alphaCutoff", 0.7}}}))["materials"][0];
    EXPECT_EQ(m["alphaMode"], gltfMode) << mode;
    EXPECT_EQ(m.contains("alphaCutoff"), std::string(mode) == "mask") << mode;
  }
}

// An emissive colour of (4, 2, 0) has 4 as its largest channel; dividing by it gives the factor
// (1, 0.5, 0), and the strength becomes 1.5 × 4 = 6.
TEST(BakeMaterials, EmissionBrighterThanOneMovesIntoTheStrength) {
  const Json m =
      bakeMaterials(Json::array({Json{{"id", "glow"}, {"emissive", {4, 2, 0}}, {"emissiveStrength", 1.5}}}))["materials"][0];
  EXPECT_EQ(m["emissiveFactor"], Json::parse("[1, 0.5, 0]"));
  EXPECT_EQ(m["extensions"]["KHR_materials_emissive_strength"]["emissiveStrength"], 6.0);
}

// Each value here equals the default of its extension (ior 1.5, zero factors, white colours), and
// strength 3 scales black emission, so no extensions object is written.
TEST(BakeMaterials, DefaultValuedExtensionsAreLeftOut) {
  const Json m = bakeMaterials(Json::array({Json{{"id", "m"},
                                                 {"ior", 1.5},
                                                 {"transmission", 0},
                                                 {"thickness", 0},
                                                 {"attenuationColor", {1, 1, 1}},
                                                 {"dispersion", 0},
                                                 {"diffuseTransmission", 0},
                                                 {"diffuseTransmissionColor", {1, 1, 1}},
                                                 {"emissive", {0, 0, 0}},
                                                 {"emissiveStrength", 3},  // scales no emission
                                                 {"materialType", "lit"}}}))["materials"][0];
  EXPECT_FALSE(m.contains("extensions")) << m;
}

TEST(BakeMaterials, PictureTables) {
  // The material uses texture 2 only, yet all images, textures and samplers are written, so table
  // indices keep their manifest positions.
  const Json gltf = bakeMaterials(Json::array({Json{{"id", "m"}, {"baseColorTexture", {{"texture", 2}}}}}));
  EXPECT_EQ(gltf["images"], Json::parse(R"([{"uri": "assets/textures/wood.png", "mimeType": "image/png"},
                                            {"uri": "assets/textures/bump.jpg"}])"));
  EXPECT_EQ(gltf["textures"], Json::parse(R"([{"source": 0}, {"source": 1}, {"source": 0, "sampler": 1}])"));
  EXPECT_EQ(gltf["samplers"], Json::parse(R"([{}, {"magFilter": 9728, "minFilter": 9987, "wrapS": 33071}])"));
}

// Only one image and no samplers exist, so texture 0's source 4 and sampler 2 point past their
// tables, and the material's texture 3 points past the one-entry textures table.
TEST(BakeMaterials, TextureReferencesOutsideTheTablesAreLeftOut) {
  SceneFixture s;
  s.manifest["images"] = Json::array({Json{{"uri", "assets/textures/a.png"}}});
  s.manifest["textures"] = Json::array({Json{{"source", 4}, {"sampler", 2}}});
  s.manifest["materialOverrides"] = Json::array({Json{{"id", "m"}, {"baseColorTexture", {{"texture", 3}}}}});
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  // Each out-of-range reference is dropped rather than clamped: the texture remains as an empty
  // object at its index.
  EXPECT_EQ(gltf["textures"], Json::parse("[{}]"));
  EXPECT_FALSE(gltf["materials"][0]["pbrMetallicRoughness"].contains("baseColorTexture"));
}

// A primitive names its material by the override's id; the bake turns that into the override's
// array index.
TEST(BakeMaterials, PrimitivesFindTheirMaterialBySlug) {
  SceneFixture s;
  s.manifest["materialOverrides"] = Json::array({Json{{"id", "first"}}, Json{{"id", "second"}}});
  // "second" is the override at index 1; the next triangle names an id no override has.
  s.addTriangle(uid(100), "second");
  s.addTriangle(uid(101), "missing");
  const Json gltf = gltfOf(s.bake());
  EXPECT_EQ(gltf["meshes"][0]["primitives"][0]["material"], 1);
  // An unknown material id gives a primitive with no material key at all.
  EXPECT_FALSE(gltf["meshes"][1]["primitives"][0].contains("material"));
}

// ---- The straight-wired Image Texture rule -------------------------------

Json imageNode(Json inputs = Json::object(), Json links = Json::object()) {
  // An image node reads texture 0 unless the caller gives its own texture input.
  if (!inputs.contains("texture")) inputs["texture"] = {{"texture", 0}};
  return Json{{"type", "orbel_image"}, {"version", 1}, {"inputs", std::move(inputs)}, {"links", std::move(links)}};
}

// A node material whose `surface` input is fed by node "img" (plus extra nodes).
Json graphMaterial(const std::string& surface, Json nodes, const std::string& feeder = "img") {
  // The material's links map a surface input name to the id of the node feeding it; feeder may
  // name a node that is not in nodes.
  return Json{{"id", "graph"}, {"nodes", std::move(nodes)}, {"links", {{surface, feeder}}}};
}

struct WireCase {
  const char* name;
  std::string surface;
  Json material;
  // nullopt means the glTF material must have no texture info at that surface.
  std::optional<Json> expected;  // the texture info written, or none
};

// Looks up the texture info for one of four surfaces in its glTF place; any other surface name, or
// a missing key, returns nullopt.
std::optional<Json> writtenTexture(const Json& gltfMaterial, const std::string& surface) {
  const Json* info = nullptr;
  if (surface == "baseColor" && gltfMaterial["pbrMetallicRoughness"].contains("baseColorTexture"))
    info = &gltfMaterial["pbrMetallicRoughness"]["baseColorTexture"];
  if (surface == "emissive" && gltfMaterial.contains("emissiveTexture")) info = &gltfMaterial["emissiveTexture"];
  if (surface == "normal" && gltfMaterial.contains("normalTexture")) info = &gltfMaterial["normalTexture"];
  // The diffuse transmission texture sits inside its extension, so the extension must be present
  // before its texture key is read.
  if (surface == "diffuseTransmissionColor" && gltfMaterial.contains("extensions") &&
      gltfMaterial["extensions"].contains("KHR_materials_diffuse_transmission"))
    if (const Json& dt = gltfMaterial["extensions"]["KHR_materials_diffuse_transmission"];
        dt.contains("diffuseTransmissionColorTexture"))
      info = &dt["diffuseTransmissionColorTexture"];
  return info ? std::optional<Json>(*info) : std::nullopt;
}

TEST(BakeMaterials, StraightWiredImageTextureCases) {
  // The texture info written for the default image node: texture 0 on set 0, with no other keys.
  const Json zero = {{"index", 0}};
  // The Mix node takes its fg input from "img", so the surface is fed through Mix instead of
  // straight from the image node.
  const Json mix = {{"type", "mix"}, {"version", 1}, {"inputs", {{"mix", 0.5}}}, {"links", {{"fg", "img"}}}};
  // The meshUv mode on uvSet "uv1" maps to texCoord 1 in the "mesh UV projection" case below.
  const Json projection = [](const char* mode, const char* uvSet) {
    return Json{{"type", "orbel_projection"}, {"inputs", {{"mode", mode}, {"uvSet", uvSet}}}};
  }("meshUv", "uv1");
  // Only an image node wired straight into a surface, with neutral settings, gives a glTF texture.
  // Any power other than 1, any invert, an alpha or float image type, a linked or enabled
  // transform, a non-mesh projection, or a disabled image node writes none. A normal map also
  // needs linear colour space, and its channel must not be switched off.
  const WireCase cases[] = {
      {"straight wire with defaults", "baseColor", graphMaterial("baseColor", {{"img", imageNode()}}), zero},
      {"through a Mix node", "baseColor",
       graphMaterial("baseColor", {{"img", imageNode()}, {"mixer", mix}}, "mixer"), std::nullopt},
      {"through a Mix node, record texture not written either", "baseColor",
       [&] {
         Json m = graphMaterial("baseColor", {{"img", imageNode()}, {"mixer", mix}}, "mixer");
         // When the graph feeds baseColor through Mix, the record's own baseColorTexture is not
         // written either.
         m["baseColorTexture"] = {{"texture", 1}};
         return m;
       }(),
       std::nullopt},
      {"power 2", "baseColor", graphMaterial("baseColor", {{"img", imageNode({{"power", 2}})}}), std::nullopt},
      {"power 1 written out", "baseColor", graphMaterial("baseColor", {{"img", imageNode({{"power", 1}})}}), zero},
      {"invert 1", "baseColor", graphMaterial("baseColor", {{"img", imageNode({{"invert", 1}})}}), std::nullopt},
      {"invert true", "baseColor", graphMaterial("baseColor", {{"img", imageNode({{"invert", true}})}}), std::nullopt},
      {"invert false", "baseColor", graphMaterial("baseColor", {{"img", imageNode({{"invert", false}})}}), zero},
      {"image type alpha", "baseColor", graphMaterial("baseColor", {{"img", imageNode({{"imageType", "alpha"}})}}),
       std::nullopt},
      {"image type float", "baseColor", graphMaterial("baseColor", {{"img", imageNode({{"imageType", "float"}})}}),
       std::nullopt},
      {"linear colour space into base colour", "baseColor",
       graphMaterial("baseColor", {{"img", imageNode({{"colorSpace", "linear"}})}}), std::nullopt},
      {"power driven by another node", "baseColor",
       graphMaterial("baseColor", {{"img", imageNode({}, {{"power", "f"}})},
                                   {"f", {{"type", "orbel_float"}, {"inputs", {{"value", 1}}}}}}),
       std::nullopt},
      {"a transform", "baseColor",
       graphMaterial("baseColor", {{"img", imageNode({}, {{"transform", "t"}})}, {"t", {{"type", "orbel_transform"}}}}),
       std::nullopt},
      {"a disabled transform acts as unwired", "baseColor",
       graphMaterial("baseColor", {{"img", imageNode({}, {{"transform", "t"}})},
                                   {"t", {{"type", "orbel_transform"}, {"disabled", true}}}}),
       zero},
      {"mesh UV projection on the second set", "baseColor",
       graphMaterial("baseColor", {{"img", imageNode({}, {{"projection", "p"}})}, {"p", projection}}),
       Json{{"index", 0}, {"texCoord", 1}}},
      {"box projection", "baseColor",
       graphMaterial("baseColor", {{"img", imageNode({}, {{"projection", "p"}})},
                                   {"p", {{"type", "orbel_projection"}, {"inputs", {{"mode", "box"}}}}}}),
       std::nullopt},
      {"a disabled Image Texture", "baseColor",
       graphMaterial("baseColor", {{"img", [] {
                                      Json n = imageNode();
                                      // Disabling the image node itself removes its texture, while
                                      // a disabled transform node counts as unwired.
                                      n["disabled"] = true;
                                      return n;
                                    }()}}),
       std::nullopt},
      {"a frame sequence writes its first frame", "baseColor",
       graphMaterial("baseColor", {{"img", imageNode({{"texture", {{"frames", {2, 1, 0}}}}})}}), Json{{"index", 2}}},
      {"a picture slot's placeholder (the node's own picture)", "baseColor",
       graphMaterial("baseColor", {{"img", imageNode({{"texture", {{"texture", 1}, {"texCoord", 1}}}})}}),
       Json{{"index", 1}, {"texCoord", 1}}},
      {"a run-time host picture has no placeholder", "baseColor",
       graphMaterial("baseColor", {{"img", imageNode({{"texture", {{"hostImage", "photo"}, {"revision", 1}}}})}}),
       std::nullopt},
      {"a texture index past the table", "baseColor",
       graphMaterial("baseColor", {{"img", imageNode({{"texture", {{"texture", 9}}}})}}), std::nullopt},
      {"emissive straight", "emissive", graphMaterial("emissive", {{"img", imageNode()}}), zero},
      {"emissive with the emission channel off", "emissive",
       [] {
         Json m = graphMaterial("emissive", {{"img", imageNode()}});
         // Switching off the emission channel drops the emissive texture even though the wiring is
         // straight.
         m["channels"] = {{"emission", false}};
         return m;
       }(),
       std::nullopt},
      {"normal map in linear", "normal", graphMaterial("normal", {{"img", imageNode({{"colorSpace", "linear"}})}}),
       zero},
      {"normal map in sRGB", "normal", graphMaterial("normal", {{"img", imageNode()}}), std::nullopt},
      {"normal map with the normal channel off", "normal",
       [] {
         Json m = graphMaterial("normal", {{"img", imageNode({{"colorSpace", "linear"}})}});
         m["channels"] = {{"normal", false}};
         return m;
       }(),
       std::nullopt},
      {"normal map strength", "normal",
       [] {
         Json m = graphMaterial("normal", {{"img", imageNode({{"colorSpace", "linear"}})}});
         // The material's normalStrength of 2 becomes the scale key of the normalTexture info.
         m["normalStrength"] = 2;
         return m;
       }(),
       Json{{"index", 0}, {"scale", 2}}},
      {"diffuse transmission colour straight", "diffuseTransmissionColor",
       graphMaterial("diffuseTransmissionColor", {{"img", imageNode()}}), zero},
      {"diffuse transmission channel off", "diffuseTransmissionColor",
       [] {
         Json m = graphMaterial("diffuseTransmissionColor", {{"img", imageNode()}});
         // The diffuseTransmission channel key switches off the diffuseTransmissionColor surface's
         // texture.
         m["channels"] = {{"diffuseTransmission", false}};
         return m;
       }(),
       std::nullopt},
      {"an Image Texture into metallic is not a glTF picture", "baseColor",
       graphMaterial("metallic", {{"img", imageNode()}}), std::nullopt},
      {"a link to a node the graph lacks draws flat: the record's own picture", "baseColor",
       [] {
         // The link names "ghost", which is not in the graph, so the surface draws flat and the
         // record's own texture 1 is written.
         Json m = graphMaterial("baseColor", {{"img", imageNode()}}, "ghost");
         m["baseColorTexture"] = {{"texture", 1}};
         return m;
       }(),
       Json{{"index", 1}}},
      {"an unlinked input keeps the record's own picture", "baseColor",
       [] {
         // Only emissive is linked, so baseColor keeps the record's texture 2 even though the
         // material has a graph.
         Json m = graphMaterial("emissive", {{"img", imageNode()}});
         m["baseColorTexture"] = {{"texture", 2}};
         return m;
       }(),
       Json{{"index", 2}}},
  };
  for (const WireCase& c : cases) {
    // Labels any failure with the case name, and the message prints the whole glTF material.
    SCOPED_TRACE(c.name);
    // Each case bakes its material alone, with the picture tables from addPictures.
    const Json gltf = bakeMaterials(Json::array({c.material}));
    EXPECT_EQ(writtenTexture(gltf["materials"][0], c.surface), c.expected) << gltf["materials"][0];
  }
}

}  // namespace
}  // namespace orbel::exporter::testing

namespace orbel::exporter::testing {
namespace {

// The test builds two datablocks on one material. The first triangle has coordinate set 0 only,
// and the emissive texture asks for set 1. The second datablock has two primitives with no texture
// coordinates at all.
TEST(BakeMaterials, APrimitiveWithoutTheTextureCoordinatesWearsTheMaterialWithoutThatPicture) {
  SceneFixture s;
  addPictures(s);
  // The base colour texture reads set 0 by default, while the emissive texture reads set 1, which
  // no triangle here carries.
  s.manifest["materialOverrides"] = Json::array({Json{{"id", "wood"},
                                                      {"baseColor", {0.5, 0.5, 0.5, 1}},
                                                      {"baseColorTexture", {{"texture", 0}}},
                                                      {"emissive", {1, 1, 1}},
                                                      {"emissiveTexture", {{"texture", 1}, {"texCoord", 1}}}}});
  s.addTriangle(uid(100), "wood");  // has TEXCOORD_0 only
  Json& bare = s.addTriangle(uid(101), "wood");
  // Attributes are position, normal, uv in addTriangle's order, so erasing index 2 removes the
  // only texture coordinate set.
  bare["primitives"][0]["attributes"].erase(2);  // no texture coordinates at all
  // Gives datablock 101 a second primitive that also has no texture coordinates.
  s.manifest["datablocks"][1]["primitives"].push_back(s.manifest["datablocks"][1]["primitives"][0]);
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  // Index 0 is the material as written; index 1 drops the set-1 emissive texture; index 2 drops
  // both textures.
  ASSERT_EQ(gltf["materials"].size(), 3u);  // the material, then one variant per set of coordinates present
  const Json& own = gltf["materials"][0];
  EXPECT_TRUE(own["pbrMetallicRoughness"].contains("baseColorTexture"));
  EXPECT_TRUE(own.contains("emissiveTexture"));
  // The first triangle lacks set 1, so it wears the variant at index 1, not the material at index
  // 0.
  EXPECT_EQ(gltf["meshes"][0]["primitives"][0]["material"], 1);
  const Json& firstSetOnly = gltf["materials"][1];
  EXPECT_TRUE(firstSetOnly["pbrMetallicRoughness"].contains("baseColorTexture"));
  EXPECT_FALSE(firstSetOnly.contains("emissiveTexture"));
  EXPECT_EQ(gltf["meshes"][1]["primitives"][0]["material"], 2);
  // Both bare primitives point at index 2, so one variant is written for each set of missing
  // coordinates, not one per primitive.
  EXPECT_EQ(gltf["meshes"][1]["primitives"][1]["material"], 2);  // one variant, shared
  const Json& none = gltf["materials"][2];
  EXPECT_FALSE(none["pbrMetallicRoughness"].contains("baseColorTexture"));
  EXPECT_FALSE(none.contains("emissiveTexture"));
  // The variants drop only texture references; flat factors such as the base colour and emission
  // stay equal to the full material's.
  EXPECT_EQ(none["pbrMetallicRoughness"]["baseColorFactor"], own["pbrMetallicRoughness"]["baseColorFactor"]);
  EXPECT_EQ(none["emissiveFactor"], own["emissiveFactor"]);
}

}  // namespace
}  // namespace orbel::exporter::testing
