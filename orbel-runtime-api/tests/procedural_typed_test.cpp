// The typed road for procedural solids: the arrays it builds in place are the
// bytes of the datablock blob and of the mesh a running handle hands out, it
// builds again into the same arrays without leaving anything of the last
// mesh behind, and it refuses what the blob road refuses, in the same words.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "handle_fixture.h"
#include "orbel/core/procedural.h"
#include "orbel/runtime_api/procedural_ops.h"
#include "orbel/runtime_api/procedural_typed.h"

namespace orbel::runtime_api::testing {
namespace {

const std::string kUid = "0190a6c2-7d4e-7a1b-9c3d-5e6f7a8b9c0d";

// The four arrays one after the other, as the blob lays them out.
template <class T>
void appendBytes(std::vector<std::uint8_t>& out, const std::vector<T>& values) {
  // Copies the raw object bytes in host order with no padding, so the order of the four calls
  // below must match the blob's order: positions, normals, uvs, indices.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
  out.insert(out.end(), bytes, bytes + values.size() * sizeof(T));
}
std::vector<std::uint8_t> laidOut(const orbel::core::ProceduralMesh& m) {
  std::vector<std::uint8_t> out;
  appendBytes(out, m.positions);
  appendBytes(out, m.normals);
  appendBytes(out, m.uvs);
  appendBytes(out, m.indices);
  return out;
}

std::vector<std::uint8_t> blobOf(const OJson& recipe) {
  // Arguments are the recipe, a datablock uid and a name. The blob is the answer's first file;
  // with no files the result is empty, which matches laidOut of a mesh with no vertices.
  const JsonWithFiles answer = proceduralCall("buildProceduralDatablock", OJson::array({recipe, kUid, "Shape"}).dump());
  return answer.files.empty() ? std::vector<std::uint8_t>{} : answer.files[0].data;
}

// Every solid and topology, with clamps, defaults, a fillet profile and a
// spline (no body: empty arrays on both roads).
const std::vector<OJson>& recipes() {
  // A function-local static, built once and returned by reference. Other tests pick entries by
  // index: [0] small sphere, [1] 1000-segment sphere, [3] icosahedron, [6] profiled-fillet cube,
  // [7] negX plane. A fractional segment count and a plane with negative size and zero segments
  // probe the clamps.
  static const std::vector<OJson> table = {
      {{"type", "sphere"}, {"radius", 0.5}, {"segments", 64}},
      {{"type", "sphere"}, {"radius", 1.25}, {"segments", 1000}},
      {{"type", "sphere"}, {"segments", 5.4}, {"radius", 0.7}, {"topology", "hemisphere"}},
      {{"type", "sphere"}, {"radius", 2}, {"segments", 4}, {"topology", "icosahedron"}},
      {{"type", "sphere"}, {"radius", 2}, {"segments", 9}, {"topology", "hexahedron"}},
      {{"type", "cube"}, {"size", {1, 0.2, 1}}, {"segments", {3, 2, 1}}, {"fillet", {{"enabled", true}, {"radius", 0.3}, {"segments", 7}}}},
      {{"type", "cube"},
       {"size", {2, 1, 1}},
       {"segments", {1, 1, 1}},
       {"fillet",
        {{"enabled", true},
         {"radius", 0.25},
         {"segments", 6},
         {"profile", {{"points", {{{"x", 0}, {"y", 1}, {"tangentOut", {0, -0.55}}}, {{"x", 1}, {"y", 0}, {"tangentIn", {-0.55, 0}}}}}}}}}},
      {{"type", "plane"}, {"size", {3, 1.5}}, {"segments", {17, 9}}, {"orientation", "negX"}},
      {{"type", "plane"}, {"size", {-1, 1e9}}, {"segments", {0, 300}}},
      orbel::core::proceduralDefaults()["star"],
  };
  return table;
}

}  // namespace

TEST(TypedProceduralMesh, HoldsTheBytesOfTheBlobForEveryRecipe) {
  // One object is reused for every recipe, so each build also has to clear out whatever the
  // previous recipe left.
  TypedProceduralMesh typed;
  for (const OJson& recipe : recipes()) {
    SCOPED_TRACE(recipe.dump());
    typed.buildText(recipe.dump());
    const orbel::core::ProceduralMesh& m = typed.mesh();
    EXPECT_EQ(laidOut(m), blobOf(recipe));
    // Three floats per vertex for positions and normals, two for uvs; indices are not tied to the
    // vertex count.
    EXPECT_EQ(m.positions.size(), 3 * m.vertexCount());
    EXPECT_EQ(m.normals.size(), 3 * m.vertexCount());
    EXPECT_EQ(m.uvs.size(), 2 * m.vertexCount());
    // Exactly the recipes whose type is "spline" may come out with zero vertices.
    EXPECT_EQ(m.vertexCount() == 0, recipe["type"] == "spline");
  }
}

TEST(TypedProceduralMesh, BuildingAgainReusesTheArraysAndLeavesNothingBehind) {
  // Large, small, large again: each answer must be what a fresh build gives.
  TypedProceduralMesh typed;
  // [1] is the 1000-segment sphere and [3] the 4-segment icosahedron, so the second build is much
  // smaller than the first.
  const OJson big = recipes()[1], small = recipes()[3];
  typed.build(big);
  const std::vector<std::uint8_t> bigBytes = laidOut(typed.mesh());
  // The address of the positions buffer after the large build. If it is unchanged after the small
  // build, the small build reused the storage and did not reallocate.
  const float* storage = typed.mesh().positions.data();
  typed.build(small);
  EXPECT_EQ(laidOut(typed.mesh()), blobOf(small));
  EXPECT_EQ(typed.mesh().positions.data(), storage) << "a smaller mesh fits in the room the larger one left";
  typed.build(big);
  // Building the large recipe a third time must give its first bytes again, so nothing of the
  // small mesh remains in the grown arrays.
  EXPECT_EQ(laidOut(typed.mesh()), bigBytes);
  EXPECT_EQ(bigBytes, blobOf(big));
}

TEST(TypedProceduralMesh, MatchesTheMeshARunningHandleHandsOut) {
  // Each recipe is stored as a procedural datablock and placed on its own mesh node, with node
  // uids 0x510 and up, so the handle builds every solid itself.
  const std::string ball = uuidFor(0x501), crate = uuidFor(0x502), floor = uuidFor(0x503);
  OJson m = minimalManifest();
  m["datablocks"] = OJson::array();
  m["nodes"] = OJson::array();
  const std::vector<std::pair<std::string, OJson>> solids = {{ball, recipes()[0]}, {crate, recipes()[6]}, {floor, recipes()[7]}};
  for (std::size_t i = 0; i < solids.size(); ++i) {
    m["datablocks"].push_back({{"uid", solids[i].first}, {"name", "Solid"}, {"procedural", solids[i].second}});
    m["nodes"].push_back({{"uid", uuidFor(0x510 + static_cast<int>(i))}, {"kind", "mesh"}, {"translation", {0, 0, 0}}, {"datablock", solids[i].first}});
  }
  RuntimeHandle h(archiveOf(m));
  TypedProceduralMesh typed;
  for (const auto& [uid, recipe] : solids) {
    SCOPED_TRACE(uid);
    typed.build(recipe);
    const OJson mesh = h.call("parametricMesh", OJson::array({uid}));
    const orbel::core::ProceduralMesh& t = typed.mesh();
    // Base64 of each array's raw bytes, size times element size, which is the form parametricMesh
    // answers in.
    auto base64 = [](const auto& v) {
      return base64Of(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(v[0]));
    };
    // The vertex count is compared as a JSON number; each array is compared as the base64 text of
    // its bytes.
    EXPECT_EQ(mesh["vertices"], t.vertexCount());
    EXPECT_EQ(mesh["positions"], base64(t.positions));
    EXPECT_EQ(mesh["normals"], base64(t.normals));
    EXPECT_EQ(mesh["uvs"], base64(t.uvs));
    EXPECT_EQ(mesh["indices"], base64(t.indices));
  }
}

// Building [3] first gives a known mesh that every refused build below must leave as it is.
TEST(TypedProceduralMesh, RefusesAsTheBlobRoadDoesAndKeepsTheLastMesh) {
  TypedProceduralMesh typed;
  typed.build(recipes()[3]);
  const std::vector<std::uint8_t> before = laidOut(typed.mesh());
  // In order: an unknown key, a string where a number belongs, a two-part cube size, an unknown
  // type, an unknown orientation, and null instead of an object.
  const std::vector<std::string> refused = {
      R"({"type":"sphere","radius":0.5,"segments":8,"colour":"red"})",
      R"({"type":"sphere","radius":"big","segments":8})",
      R"({"type":"cube","size":[1,1],"segments":[1,1,1]})",
      R"({"type":"torus"})",
      R"({"type":"plane","size":[1,1],"segments":[1,1],"orientation":"up"})",
      R"(null)",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    // Stays empty if the blob road does not refuse, and then the message comparison against the
    // typed road fails.
    std::string blobRoad;
    try {
      (void)proceduralCall("buildProceduralDatablock", "[" + text + ",\"" + kUid + "\",\"Shape\"]");
    } catch (const BoundaryError& e) {
      EXPECT_EQ(e.kind(), "procedural.failed");
      blobRoad = e.message();
    }
    try {
      typed.buildText(text);
      ADD_FAILURE() << "built";
    } catch (const BoundaryError& e) {
      EXPECT_EQ(e.kind(), "procedural.failed");
      EXPECT_EQ(e.message(), blobRoad);
      // rfind with start 0 succeeds only at position 0, so this checks that the message begins
      // with the prefix.
      EXPECT_EQ(e.message().rfind("recipe parse: ", 0), 0u) << e.message();
    }
    // A refused build must keep the last mesh byte for byte.
    EXPECT_EQ(laidOut(typed.mesh()), before);
  }
  try {
    // Text that is not valid JSON is refused before any recipe reading; the message calls the
    // recipe argument 1.
    typed.buildText("{\"type\": \"sphere\"");
    ADD_FAILURE() << "built";
  } catch (const BoundaryError& e) {
    EXPECT_EQ(e.kind(), "procedural.failed");
    EXPECT_EQ(e.message(), "recipe parse: argument 1 is not JSON text");
  }
}

}  // namespace orbel::runtime_api::testing
