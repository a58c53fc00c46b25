// Every kind of content the bake writes, and the real models, through the
// Khronos glTF validator (the editor's copy, run with Node): no errors.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "gltf_source.h"

namespace orbel::exporter::testing {
namespace {

namespace fs = std::filesystem;

// A scene with a bit of everything: meshes with morph targets, small
// elements, a primitive without texture coordinates wearing a textured
// material, materials with every extension, pictures, lights, cameras and clips.
SceneFixture everythingScene() {
  // The fixture starts empty; every blob, manifest entry, datablock and node below is added to it
  // before it is returned by value for baking.
  SceneFixture s;
  // Both pictures are the same tiny PNG; they differ only in path so that each image entry refers
  // to its own file.
  s.blobs["assets/textures/a.png"] = tinyPng();
  s.blobs["assets/textures/b.png"] = tinyPng();
  // The two images differ in how the uri is spelled (with a leading "./" and without) and in
  // mimeType (given or null), so the bake meets both forms.
  s.manifest["images"] = Json::array({Json{{"uri", "./assets/textures/a.png"}, {"mimeType", "image/png"}},
                                      Json{{"uri", "assets/textures/b.png"}, {"mimeType", nullptr}}});
  // Only the second texture names a sampler, so textures with and without one are both baked.
  s.manifest["textures"] = Json::array({Json{{"source", 0}}, Json{{"source", 1}, {"sampler", 0}}});
  s.manifest["samplers"] = Json::array({Json{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 33648}, {"wrapT", 10497}}});
  // Three overrides that between them cover textures, emission, a node graph linking an image node
  // into "normal", transmission settings, diffuse transmission on a second texture coordinate set,
  // alpha modes and an unlit material type.
  s.manifest["materialOverrides"] = Json::array({
      Json{{"id", "paint"},
           {"baseColorTexture", {{"texture", 0}}},
           {"emissive", {2, 1, 0}},
           {"emissiveTexture", {{"texture", 1}}},
           {"nodes", {{"img", {{"type", "orbel_image"}, {"inputs", {{"texture", {{"texture", 1}}}, {"colorSpace", "linear"}}}}}}},
           {"links", {{"normal", "img"}}}},
      Json{{"id", "glass"}, {"transmission", 1}, {"ior", 1.33}, {"thickness", 0.1}, {"attenuationDistance", 0.5},
           {"dispersion", 0.2}, {"alphaMode", "add"}, {"doubleSided", true}},
      Json{{"id", "leaf"}, {"diffuseTransmission", 0.5}, {"diffuseTransmissionColorTexture", {{"texture", 0}, {"texCoord", 1}}},
           {"alphaMode", "mask"}, {"alphaCutoff", 0.4}, {"materialType", "unlit"}},
  });
  // The first triangle wears "paint", whose textures and node graph the validator then checks.
  s.addTriangle(uid(100), "paint");
  // A morph delta for normals the second triangle does not have is left out.
  Json& plain = s.addTriangle(uid(101), "leaf");
  // The morph, color and index bytes added below are all appended to this one datablock file named
  // after the second triangle.
  const std::string uri = "assets/datablocks/" + uid(101) + ".bin";
  Json& prim = plain["primitives"][0];
  // Entry 2 is erased before entry 1 because erasing 1 first would shift the old entry 2 down to
  // index 1, and the second erase would then remove the wrong attribute.
  prim["attributes"].erase(2);  // no TEXCOORD_0: the textured material is worn without its picture
  prim["attributes"].erase(1);
  // The first morph target gains a normal delta of three vec3 floats, one per vertex.
  prim["morphTargets"][0].push_back(
      SceneFixture::attribute({{"kind", "normal"}}, "f32", "vec3", 3, s.append(uri, f32(kNormals))));
  // Nine bytes make three vertices of three u8 components each.
  prim["attributes"].push_back(SceneFixture::attribute({{"kind", "color"}, {"set", 0}}, "u8", "vec3", 3,
                                                       s.append(uri, Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255}), true));
  // Eight-bit indices 0, 1, 2 cover the three vertices.
  prim["indices"] = {{"componentType", "u8"}, {"count", 3}, {"data", s.append(uri, Bytes{0, 1, 2})}};
  // A by-value copy of the first datablock's first primitive, so editing its material does not
  // touch the original; it is appended as a second primitive of that datablock.
  Json second = s.manifest["datablocks"][0]["primitives"][0];
  second["material"] = "glass";
  s.manifest["datablocks"][0]["primitives"].push_back(second);
  // A procedural mesh, so generated geometry goes through the bake beside stored datablocks.
  s.addProcedural(uid(102), {{"type", "sphere"}, {"radius", 1}, {"segments", 8}});

  // The three children are the positions of Tri, Plain and Sphere in the order of these addNode
  // calls.
  s.addNode(uid(1), "Root")["children"] = {1, 2, 3};
  // Node weights for the triangle's morph targets, which the "weights" clip channel below then
  // animates.
  s.addNode(uid(2), "Tri", uid(100))["weights"] = {0.5, 0.5};
  s.addNode(uid(3), "Plain", uid(101));
  s.addNode(uid(4), "Sphere", uid(102));
  // One light with no lightType given, a point light with a range parented to the Plain node, and
  // a spot light with explicit cone angles.
  s.manifest["lights"] = Json::array({Json{{"id", "sun"}, {"intensity", 30000}, {"rotation", {-1, 0.5, 0}}},
                                      Json{{"id", "bulb"}, {"lightType", "point"}, {"range", 5}, {"parent", uid(3)}},
                                      Json{{"id", "spot"}, {"lightType", "spot"}, {"innerConeAngle", 1}, {"outerConeAngle", 0.5}}});
  // A perspective camera with znear 0 and an Euler rotation order, an orthographic one with znear
  // 5 and zfar 2, and one that sets only its parent.
  s.manifest["cameras"] = Json::array({Json{{"id", "main"}, {"yfov", 1}, {"znear", 0}, {"zfar", 100}, {"rotationOrder", "yxz"},
                                            {"rotation", {0.1, 0.2, 0.3}}},
                                       Json{{"id", "top"}, {"kind", "orthographic"}, {"znear", 5}, {"zfar", 2}},
                                       Json{{"id", "bare"}, {"parent", uid(1)}}});
  // Each channel gives clip, node, property, interpolation, key count, key times and values: the
  // rotation has 2 keys × 4 components = 8 values, and the one-key cubic spline scale has 9, three
  // vec3 per key. Repeated and negative key times are included as well.
  s.manifest["bakedClips"] = Json::array({Json{
      {"id", "all"},
      {"channels",
       Json::array({s.clipChannel("all", uid(2), "translation", "linear", 2, {0, 1}, {0, 0, 0, 1, 1, 1}),
                    s.clipChannel("all", uid(2), "rotation", "linear", 2, {0, 1}, {0, 0, 0, 1, 0, 0.2f, 0, 1}),
                    s.clipChannel("all", uid(2), "weights", "step", 2, {0, 1}, {0, 1}),
                    s.clipChannel("all", uid(3), "scale", "cubicSpline", 1, {0.5}, {0, 0, 0, 2, 2, 2, 0, 0, 0}),
                    s.clipChannel("all", uid(3), "translation", "linear", 2, {1, 1}, {0, 0, 0, 1, 1, 1}),
                    s.clipChannel("all", uid(4), "translation", "linear", 1, {-1}, {0, 0, 0})})}}});
  return s;
}

// The parent folders are created first so that texture entries such as "assets/textures/a.png" can
// be written beneath a scene folder that does not exist yet.
void writeFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  // The byte count is cast to std::streamsize, the signed type that write takes.
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bakes every scene into its own folder, runs the validator script once over all of them, and
// expects an empty issue list for each folder.
TEST(BakeValidator, EveryBakedSceneHasNoErrors) {
  // The validator is read from the editor's node_modules, so the test depends on that folder
  // having been installed.
  const std::string validator = std::string(ORBEL_SOURCE_DIR) + "/editor/node_modules/gltf-validator/index.js";
  const std::string script = std::string(ORBEL_SOURCE_DIR) + "/orbel-exporter/tests/validate_gltf.mjs";
  // std::system returns 0 only when "node --version" runs successfully, so a missing Node or a
  // missing validator skips the test instead of failing it.
  if (!fs::exists(validator) || std::system("node --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs Node and the editor's gltf-validator (npm ci in editor/)";

  // The synthetic scene comes first, followed by one scene converted from each sample model.
  std::vector<std::pair<std::string, SceneFixture>> scenes = {{"everything", everythingScene()}};
  for (const char* name : {"Box.glb", "BoxVertexColors.glb", "TwoCubes.glb", "ShapeCollection.glb",
                           "DamagedHelmet.glb", "chr_knight.glb", "many-cubes.gltf"})
    scenes.emplace_back(name, sceneFromModel(readSourceModel(modelsDir() + "/" + name)));

  // The process id in the folder name keeps test processes that run at the same time from writing
  // into each other's folders.
  const fs::path root = fs::temp_directory_path() / ("orbel-exporter-validate-" + std::to_string(::getpid()));
  // Every path is wrapped in single quotes so that spaces in a path reach the script as part of
  // one argument.
  std::string command = "node '" + script + "' '" + validator + "'";
  for (const auto& [name, scene] : scenes) {
    const BakeOutput out = scene.bake();
    const fs::path folder = root / name;
    writeFile(folder / "scene.gltf", out.gltfBytes);
    // An empty buffer gets no scene.bin at all.
    if (!out.bin.empty()) writeFile(folder / "scene.bin", out.bin);
    // Only the texture blobs are written, at the same relative paths the manifest gives, so image
    // uris in scene.gltf resolve against its folder.
    for (const auto& [entry, bytes] : scene.blobs)
      if (entry.rfind("assets/textures/", 0) == 0) writeFile(folder / entry, bytes);
    // Each folder is added to the single command, so Node starts only once for all the scenes.
    command += " '" + folder.string() + "'";
  }
  std::string output;
  // popen reads only the script's standard output; if the command cannot be started, output stays
  // empty and the is_object check below fails.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose returns the command's exit status, and a non-zero status fails the test while it
    // still prints whatever was read.
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  // The temporary folders are removed before the ASSERTs below, because a failed ASSERT returns
  // from the test and would skip the cleanup.
  fs::remove_all(root);
  // Parsing with exceptions turned off yields a discarded value on bad JSON, which is_object
  // rejects, so malformed output fails with the text shown.
  const Json results = Json::parse(output, nullptr, false);
  ASSERT_TRUE(results.is_object()) << output;
  // The script's object has one key per folder it was given.
  ASSERT_EQ(results.size(), scenes.size());
  // Each folder must report an empty array of issues; the key names the scene that failed.
  for (auto it = results.begin(); it != results.end(); ++it) EXPECT_EQ(it.value(), Json::array()) << it.key();
}

}  // namespace
}  // namespace orbel::exporter::testing
