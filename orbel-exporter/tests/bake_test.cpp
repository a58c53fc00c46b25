// The bake's glTF: the node tree, meshes copied from datablock blobs, the
// maps, procedural datablocks, degrade and status, and the output record.

#include <gtest/gtest.h>

#include "bake_fixture.h"
#include "orbel/schema/manifest.h"

namespace orbel::exporter::testing {
namespace {

// A group with one child drawing the triangle in material "paint".
SceneFixture triangleScene() {
  SceneFixture s;
  // The only override, so "paint" becomes glTF material 0.
  s.manifest["materialOverrides"].push_back(Json{{"id", "paint"}, {"name", "Paint"}, {"baseColor", {1, 0, 0, 1}}});
  s.addTriangle(uid(100), "paint");
  // The group is the first node, so the child index {1} on the next line points at the mesh node
  // added after it.
  Json& group = s.addNode(uid(1), "Group");
  group["children"] = {1};
  group["translation"] = {1, 2, 3};
  // The mesh node names its datablock by uid; the bake turns that into a mesh index.
  Json& mesh = s.addNode(uid(2), "Tri", uid(100));
  // The quaternion (x, y, z, w) = (0, sin 45°, 0, cos 45°) turns the node 90° about Y.
  mesh["rotation"] = {0, 0.7071067811865476, 0, 0.7071067811865476};
  mesh["scale"] = {2, 2, 2};
  return s;
}

TEST(Bake, TriangleSceneWritesTheNodeTreeAndItsMesh) {
  const SceneFixture s = triangleScene();
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);

  EXPECT_EQ(gltf["asset"], (Json{{"version", "2.0"}, {"generator", "orbel-exporter 0.0.1"}}));
  // Node 1 is the group's child, so only node 0 is a scene root.
  EXPECT_EQ(gltf["scenes"][0]["nodes"], Json::array({0}));
  ASSERT_EQ(gltf["nodes"].size(), 2u);
  EXPECT_EQ(gltf["nodes"][0]["name"], "Group");
  EXPECT_EQ(gltf["nodes"][0]["children"], Json::array({1}));
  EXPECT_EQ(gltf["nodes"][0]["translation"], Json::array({1, 2, 3}));
  // TRS values at their defaults are left out, so the group keeps only its translation.
  EXPECT_FALSE(gltf["nodes"][0].contains("rotation"));  // identity left out
  EXPECT_FALSE(gltf["nodes"][0].contains("mesh"));
  EXPECT_EQ(gltf["nodes"][1]["mesh"], 0);
  EXPECT_EQ(gltf["nodes"][1]["scale"], Json::array({2, 2, 2}));
  EXPECT_NEAR(gltf["nodes"][1]["rotation"][1].get<double>(), 0.7071067811865476, 1e-12);
  EXPECT_FALSE(gltf["nodes"][1].contains("weights"));  // only a node's own weights

  ASSERT_EQ(gltf["meshes"].size(), 1u);
  const Json& mesh = gltf["meshes"][0];
  EXPECT_EQ(mesh["name"], "Triangle");
  EXPECT_EQ(mesh["weights"], Json::array({0.25}));
  const Json& prim = mesh["primitives"][0];
  // Mode 4 is glTF TRIANGLES, which the "triangles" topology maps to.
  EXPECT_EQ(prim["mode"], 4);
  EXPECT_EQ(prim["material"], 0);
  const Json& attrs = prim["attributes"];
  ASSERT_TRUE(attrs.contains("POSITION") && attrs.contains("NORMAL") && attrs.contains("TEXCOORD_0"));

  const Json& position = gltf["accessors"][attrs["POSITION"].get<std::size_t>()];
  EXPECT_EQ(position["count"], 3);
  // 5126 is the glTF FLOAT component type.
  EXPECT_EQ(position["componentType"], 5126);
  EXPECT_EQ(position["type"], "VEC3");
  // The bounds are taken per component over (0,0,0), (1,0,0) and (0,2,-1): min (0,0,-1), max
  // (1,2,0).
  EXPECT_EQ(position["min"], Json::array({0, 0, -1}));
  EXPECT_EQ(position["max"], Json::array({1, 2, 0}));
  EXPECT_EQ(accessorFloats(gltf, out.bin, attrs["POSITION"]), kPositions);
  EXPECT_EQ(accessorFloats(gltf, out.bin, attrs["NORMAL"]), kNormals);
  EXPECT_EQ(accessorFloats(gltf, out.bin, attrs["TEXCOORD_0"]), kUvs);
  EXPECT_EQ(gltf["accessors"][attrs["TEXCOORD_0"].get<std::size_t>()]["type"], "VEC2");

  const Json& indices = gltf["accessors"][prim["indices"].get<std::size_t>()];
  // 5123 is UNSIGNED_SHORT, carried over from the u16 index data.
  EXPECT_EQ(indices["componentType"], 5123);
  EXPECT_EQ(indices["count"], 3);
  EXPECT_EQ(indices["type"], "SCALAR");
  EXPECT_EQ(viewBytes(gltf, out.bin, indices["bufferView"]), u16(kIndices));
  // Index data goes in an ELEMENT_ARRAY_BUFFER (34963) view and vertex data in an ARRAY_BUFFER
  // (34962) view.
  EXPECT_EQ(gltf["bufferViews"][indices["bufferView"].get<std::size_t>()]["target"], 34963);
  EXPECT_EQ(gltf["bufferViews"][position["bufferView"].get<std::size_t>()]["target"], 34962);

  ASSERT_EQ(prim["targets"].size(), 1u);
  const Json& morph = gltf["accessors"][prim["targets"][0]["POSITION"].get<std::size_t>()];
  EXPECT_EQ(morph["min"], Json::array({0, 0, 0}));
  // The morph deltas (0,0,0), (0,1,0), (0,0,0.5) also get bounds: max (0, 1, 0.5).
  EXPECT_EQ(morph["max"], Json::array({0, 1, 0.5}));
  EXPECT_EQ(accessorFloats(gltf, out.bin, prim["targets"][0]["POSITION"]), kMorphDelta);

  // All geometry goes into one external buffer, scene.bin, whose byteLength equals the bin's size.
  EXPECT_EQ(gltf["buffers"], Json::parse(R"([{"byteLength": )" + std::to_string(out.bin.size()) + R"(, "uri": "scene.bin"}])"));
  // A scene with no cameras, clips or pictures writes none of those lists and no extension lists.
  for (const char* absent : {"cameras", "animations", "textures", "images", "samplers", "extensionsUsed", "extensions"})
    EXPECT_FALSE(gltf.contains(absent)) << absent;

  // The node map lists manifest uids in manifest order, with each one's glTF node index.
  ASSERT_EQ(out.nodeMap.size(), 2u);
  EXPECT_EQ(out.nodeMap[0].id, uid(1));
  EXPECT_EQ(out.nodeMap[0].gltfIndex, 0u);
  EXPECT_EQ(out.nodeMap[1].id, uid(2));
  EXPECT_EQ(out.nodeMap[1].gltfIndex, 1u);
  ASSERT_EQ(out.meshMap.size(), 1u);
  EXPECT_EQ(out.meshMap[0].uid, uid(100));
  EXPECT_EQ(out.meshMap[0].gltfMeshIndex, 0u);
  EXPECT_TRUE(out.carrierMap.empty());
  EXPECT_TRUE(out.clipMap.empty());
  EXPECT_TRUE(out.degrade.empty());
  EXPECT_EQ(out.status, "baked");
}

// parseManifest fills in every default, and the output must still match byte for byte what the
// sparse manifest gives.
TEST(Bake, ParsedManifestWithEveryDefaultFilledBakesTheSame) {
  const SceneFixture s = triangleScene();
  const Json parsed = schema::parseManifest(s.manifest.dump());
  const BakeOutput raw = s.bake();
  const BakeOutput fromParsed = bake(parsed, s.assets());
  EXPECT_EQ(gltfOf(fromParsed), gltfOf(raw));
  EXPECT_EQ(fromParsed.bin, raw.bin);
}

TEST(Bake, StridedInputIsCopiedPacked) {
  SceneFixture s;
  // Interleaved position + normal, 24 bytes apart, with 8 bytes of padding before.
  std::vector<float> interleaved;
  // Each vertex is six floats: its position, then its normal, so each element is 24 bytes from the
  // next.
  for (int v = 0; v < 3; ++v) {
    for (int c = 0; c < 3; ++c) interleaved.push_back(kPositions[v * 3 + c]);
    for (int c = 0; c < 3; ++c) interleaved.push_back(kNormals[v * 3 + c]);
  }
  const std::string uri = "assets/datablocks/" + uid(100) + ".bin";
  // Eight bytes of padding come before the data, so the interleaved run starts away from the
  // blob's aligned end.
  const Json ref = s.append(uri, f32(interleaved), 8);
  Json normalRef = ref;
  // The normals start 12 bytes (one vec3) into the run, and the length is cut by 12 so the ref
  // still ends where the blob ends.
  normalRef["byteOffset"] = ref["byteOffset"].get<std::size_t>() + 12;
  normalRef["byteLength"] = ref["byteLength"].get<std::size_t>() - 12;
  s.manifest["datablocks"].push_back(Json{
      {"uid", uid(100)},
      {"primitives",
       Json::array({Json{{"attributes", Json::array({SceneFixture::attribute({{"kind", "position"}}, "f32", "vec3", 3,
                                                                             ref, false, 24),
                                                     SceneFixture::attribute({{"kind", "normal"}}, "f32", "vec3", 3,
                                                                             normalRef, false, 24)})}}})}});
  s.addNode(uid(1), "Strided", uid(100));
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  const Json& attrs = gltf["meshes"][0]["primitives"][0]["attributes"];
  EXPECT_EQ(accessorFloats(gltf, out.bin, attrs["POSITION"]), kPositions);
  EXPECT_EQ(accessorFloats(gltf, out.bin, attrs["NORMAL"]), kNormals);
  // The stride is dropped on copy: each 3 × vec3 f32 view becomes 36 tightly packed bytes with no
  // byteStride.
  for (const Json& view : gltf["bufferViews"]) {
    EXPECT_EQ(view["byteLength"], 36);  // packed: 3 × 12 bytes
    EXPECT_FALSE(view.contains("byteStride"));
  }
  // This datablock gives no indices, so the glTF primitive has none.
  EXPECT_FALSE(gltf["meshes"][0]["primitives"][0].contains("indices"));
}

TEST(Bake, SmallVertexElementsKeepFourByteAlignmentAndTheNormalizedFlag) {
  SceneFixture s;
  const std::string uri = "assets/datablocks/" + uid(100) + ".bin";
  s.addTriangle(uid(100));
  Json& prim = s.manifest["datablocks"][0]["primitives"][0];
  // Colours as normalized u8 RGB: 3 bytes an element, which glTF aligns to 4.
  const Bytes colours = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  prim["attributes"].push_back(
      SceneFixture::attribute({{"kind", "color"}, {"set", 0}}, "u8", "vec3", 3, s.append(uri, colours), true));
  // u8 indices: glTF 2.0 allows them; never "normalized".
  prim["indices"] = {{"componentType", "u8"}, {"count", 3}, {"data", s.append(uri, Bytes{2, 1, 0})}};
  s.addNode(uid(1), "Colours", uid(100));
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  const Json& p = gltf["meshes"][0]["primitives"][0];
  const Json& colour = gltf["accessors"][p["attributes"]["COLOR_0"].get<std::size_t>()];
  // 5121 is UNSIGNED_BYTE.
  EXPECT_EQ(colour["componentType"], 5121);
  EXPECT_EQ(colour["normalized"], true);
  EXPECT_EQ(colour["type"], "VEC3");
  const Json& view = gltf["bufferViews"][colour["bufferView"].get<std::size_t>()];
  // Each 3-byte element is padded out to 4 bytes, so the view is 12 bytes with a zero after each
  // colour, as the next line checks.
  EXPECT_EQ(view["byteStride"], 4);
  EXPECT_EQ(viewBytes(gltf, out.bin, colour["bufferView"]), (Bytes{255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0}));
  const Json& index = gltf["accessors"][p["indices"].get<std::size_t>()];
  EXPECT_EQ(index["componentType"], 5121);
  EXPECT_FALSE(index.contains("normalized"));
  EXPECT_EQ(viewBytes(gltf, out.bin, index["bufferView"]), (Bytes{2, 1, 0}));
  EXPECT_FALSE(gltf["accessors"][p["attributes"]["POSITION"].get<std::size_t>()].contains("normalized"));
}

TEST(Bake, TopologyBecomesThePrimitiveMode) {
  // Each manifest topology maps onto glTF primitive modes 0 to 6 in the listed order.
  const std::pair<const char*, int> cases[] = {{"points", 0},    {"lines", 1},         {"lineLoop", 2},
                                               {"lineStrip", 3}, {"triangles", 4},     {"triangleStrip", 5},
                                               {"triangleFan", 6}};
  for (const auto& [topology, mode] : cases) {
    SceneFixture s;
    // addTriangle returns the datablock it pushed, so its topology can be changed before baking.
    s.addTriangle(uid(100))["primitives"][0]["topology"] = topology;
    EXPECT_EQ(gltfOf(s.bake())["meshes"][0]["primitives"][0]["mode"], mode) << topology;
  }
}

// A procedural datablock writes no geometry; its node keeps only its name and the scene is marked
// degraded.
TEST(Bake, OneProceduralSphereNodeIsOneNodeWithNoMesh) {
  SceneFixture s;
  s.addProcedural(uid(100), {{"type", "sphere"}, {"radius", 0.5}, {"segments", 32}});
  s.addNode(uid(1), "Sphere", uid(100));
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  ASSERT_EQ(gltf["nodes"].size(), 1u);
  // With no mesh and default TRS, only the node's name is left.
  EXPECT_EQ(gltf["nodes"][0], (Json{{"name", "Sphere"}}));
  EXPECT_EQ(gltf["scenes"][0]["nodes"], Json::array({0}));
  for (const char* absent : {"meshes", "accessors", "bufferViews", "buffers", "materials"})
    EXPECT_FALSE(gltf.contains(absent)) << absent;
  EXPECT_TRUE(out.meshMap.empty());
  // With no geometry there is no buffer, so the bin is empty.
  EXPECT_TRUE(out.bin.empty());
  EXPECT_EQ(out.degrade, std::vector<std::string>{"proceduralGeometry"});
  EXPECT_EQ(out.status, "baked (degraded: proceduralGeometry)");
}

TEST(Bake, EmptyManifestIsOneEmptyScene) {
  // A bare empty object with no assets still bakes: there is one empty scene, no nodes, and
  // nothing degraded.
  const BakeOutput out = bake(Json::object(), {});
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  EXPECT_EQ(gltf["scenes"], Json::parse(R"([{}])"));
  EXPECT_FALSE(gltf.contains("nodes"));
  EXPECT_EQ(out.status, "baked");
}

TEST(Bake, NodeWeightsStayOnTheNodeAndFitTheTargetCount) {
  SceneFixture s;
  s.addTriangle(uid(100));
  s.addNode(uid(1), "Own", uid(100))["weights"] = {0.5};
  s.addNode(uid(2), "Inherits", uid(100));
  // Three weights against a mesh with one morph target are cut to the first.
  s.addNode(uid(3), "TooMany", uid(100))["weights"] = {0.1, 0.2, 0.3};
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  EXPECT_EQ(gltf["nodes"][0]["weights"], Json::array({0.5}));
  EXPECT_FALSE(gltf["nodes"][1].contains("weights"));
  EXPECT_EQ(gltf["nodes"][2]["weights"], Json::array({0.1}));  // one per target, as glTF wants
  EXPECT_EQ(gltf["meshes"][0]["weights"], Json::array({0.25}));
  // Three nodes share one datablock, and the datablock gives one mesh.
  EXPECT_EQ(out.meshMap.size(), 1u);  // three nodes, one datablock, one mesh
}

TEST(Bake, UnusedStoredDatablocksAreStillMeshesAndGeneratorHostsArePlainNodes) {
  SceneFixture s;
  s.addTriangle(uid(100));
  s.addTriangle(uid(101));
  // A node with a generator but no datablock is written as a plain named node.
  s.addNode(uid(1), "Cloner")["generator"] = "cloner_1";
  s.addNode(uid(2), "Uses101", uid(101));
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  // Datablock 100 has no node, yet it is still written as mesh 0, so the node using 101 gets mesh
  // 1.
  EXPECT_EQ(gltf["meshes"].size(), 2u);
  EXPECT_EQ(gltf["nodes"][0], (Json{{"name", "Cloner"}}));
  EXPECT_EQ(gltf["nodes"][1]["mesh"], 1);
  ASSERT_EQ(out.meshMap.size(), 2u);
  EXPECT_EQ(out.meshMap[1].uid, uid(101));
  EXPECT_EQ(out.meshMap[1].gltfMeshIndex, 1u);
}

TEST(Bake, AForestKeepsEachNodeUnderItsFirstParent) {
  SceneFixture s;
  s.addNode(uid(1), "A")["children"] = {2};
  // B's child 2 is already A's and its child 1 is B itself, so both links are dropped.
  s.addNode(uid(2), "B")["children"] = {1, 2};  // 2 is already A's, 1 is itself
  s.addNode(uid(3), "C");
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  EXPECT_EQ(gltf["nodes"][0]["children"], Json::array({2}));
  EXPECT_FALSE(gltf["nodes"][1].contains("children"));
  // A and B have no parent and become roots; C is only reached as A's child.
  EXPECT_EQ(gltf["scenes"][0]["nodes"], Json::array({0, 1}));
}

// The expected order differs from the order the setup fills the manifest (renderSettings is set
// early but listed near the end), so the order comes from the bake.
TEST(Bake, DegradeNamesEachCategoryOnceInAFixedOrder) {
  SceneFixture s;
  s.manifest["scene"]["stateMachines"] = Json::array({Json::object()});
  s.manifest["renderSettings"] = Json::object();
  s.manifest["timelines"] = Json::array({Json::object()});
  s.manifest["bindings"] = Json::array({Json::object()});
  s.manifest["bindingsGraph"] = {{"nodes", {{"n1", Json::object()}}}};
  s.manifest["events"] = Json::array({Json::object()});
  s.manifest["listeners"] = Json::array({Json::object()});
  s.manifest["generators"] = Json::array({Json::object()});
  s.manifest["effectors"] = Json::array({Json::object()});
  s.manifest["fields"] = Json::array({Json::object()});
  s.manifest["deformers"] = Json::array({Json::object()});
  s.manifest["scene"]["environment"] = {{"type", "preset"}, {"name", "studio"}};
  s.addProcedural(uid(100), {{"type", "text"}, {"text", "Hi"}});
  s.addProcedural(uid(101), {{"type", "cube"}});
  s.addProcedural(uid(102), {{"type", "plane"}});
  // Tags on two nodes still give a single "tags" entry, as each category is named at most once.
  s.addNode(uid(1), "Tagged")["tags"] = Json::array({Json{{"id", "look"}}});
  s.addNode(uid(2), "Tagged too")["tags"] = Json::array({Json{{"id", "look_2"}}});
  // Empty lists and an empty bindings graph are no content.
  s.manifest["dataBindings"] = Json::array();
  const BakeOutput out = s.bake();
  EXPECT_EQ(out.degrade, (std::vector<std::string>{"stateMachines", "inputs", "bindingsGraph", "events", "listeners",
                                                   "timelines", "generators", "effectors", "fields", "deformers",
                                                   "tags", "proceduralGeometry", "text", "renderSettings",
                                                   "environmentSettings"}));
  // The status appends the degrade names, joined by ", ", in the same order.
  EXPECT_EQ(out.status,
            "baked (degraded: stateMachines, inputs, bindingsGraph, events, listeners, timelines, generators, "
            "effectors, fields, deformers, tags, proceduralGeometry, text, renderSettings, environmentSettings)");

  SceneFixture quiet;
  // An empty nodes object, an empty list and a null value count as no content, so none of them
  // degrades.
  quiet.manifest["bindingsGraph"] = {{"nodes", Json::object()}};
  quiet.manifest["timelines"] = Json::array();
  quiet.manifest["renderSettings"] = nullptr;
  EXPECT_TRUE(quiet.bake().degrade.empty());
}

TEST(Bake, GltfTextIsTwoSpaceJsonWithAFinalNewline) {
  const BakeOutput out = triangleScene().bake();
  const std::string text(out.gltfBytes.begin(), out.gltfBytes.end());
  // The document must begin with the asset object at two-space indentation.
  EXPECT_EQ(text.rfind("{\n  \"asset\": {\n    \"version\": \"2.0\"", 0), 0u) << text.substr(0, 40);
  EXPECT_EQ(text.back(), '\n');
}

TEST(Bake, SameSceneSameBytes) {
  const SceneFixture s = triangleScene();
  const BakeOutput a = s.bake();
  // A BakeHandle bake and the free bake of the same scene must give the same bytes.
  const BakeOutput b = BakeHandle().bake(s.manifest, s.assets());
  EXPECT_EQ(a.gltfBytes, b.gltfBytes);
  EXPECT_EQ(a.bin, b.bin);
}

TEST(BakeOutputRecord, HoldsTheMapsDegradeAndStatusWithoutBytes) {
  SceneFixture s = triangleScene();
  // The light is written after the two scene nodes, so its carrier entry maps to glTF index 2.
  s.manifest["lights"] = Json::array({Json{{"id", "sun"}}});
  s.manifest["timelines"] = Json::array({Json::object()});
  // The record holds only the maps, the degrade list and the status, not the glTF or bin bytes.
  const Json record = bakeOutputRecord(s.bake());
  const Json expected = {
      {"nodeMap", Json::array({Json{{"id", uid(1)}, {"gltfIndex", 0}}, Json{{"id", uid(2)}, {"gltfIndex", 1}}})},
      {"meshMap", Json::array({Json{{"uid", uid(100)}, {"gltfMeshIndex", 0}}})},
      {"carrierMap", Json::array({Json{{"id", "sun"}, {"gltfIndex", 2}}})},
      {"clipMap", Json::array()},
      {"degrade", Json::array({"timelines"})},
      {"status", "baked (degraded: timelines)"}};
  EXPECT_EQ(record, expected);
}

}  // namespace
}  // namespace orbel::exporter::testing

namespace orbel::exporter::testing {
namespace {

TEST(Bake, MorphDeltasForAttributesThePrimitiveLacksAreLeftOut) {
  SceneFixture s;
  Json& datablock = s.addTriangle(uid(100));
  Json& prim = datablock["primitives"][0];
  const std::string uri = "assets/datablocks/" + uid(100) + ".bin";
  // Attributes are position, normal, uv, so index 1 removes the normals.
  prim["attributes"].erase(1);  // no NORMAL
  // Adds a normal delta to the one morph target; the primitive it belongs to has no NORMAL.
  prim["morphTargets"][0].push_back(
      SceneFixture::attribute({{"kind", "normal"}}, "f32", "vec3", 3, s.append(uri, f32(kNormals))));
  const BakeOutput out = s.bake();
  const Json gltf = gltfOf(out);
  expectStructurallyValid(gltf, out.bin);
  const Json& target = gltf["meshes"][0]["primitives"][0]["targets"][0];
  EXPECT_TRUE(target.contains("POSITION"));
  EXPECT_FALSE(target.contains("NORMAL"));
}

TEST(BakeErrors, HostsRefuseAssetsOfAnotherShapeWithTheseRecords) {
  // Hosts raise these three records when assets are not an object of uri to byte blobs; the third
  // names the bad uri.
  const BakeError errors[] = {assetsNotAnObject(), assetKeyNotText(), assetValueNotBytes("assets/a.bin")};
  const char* messages[] = {"assets must be an object of { uri: Uint8Array }", "asset blob key must be a string uri",
                            "asset blob `assets/a.bin` must be a Uint8Array"};
  // All three share the one kind and differ only in their message.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(errors[i].kind(), "bake.assets-invalid");
    EXPECT_EQ(std::string(errors[i].what()), messages[i]);
  }
}

}  // namespace
}  // namespace orbel::exporter::testing
