// Every refusal of the bake, with its kind and exact message.

#include <functional>

#include <gtest/gtest.h>

#include "bake_fixture.h"

namespace orbel::exporter::testing {
namespace {

// setup turns a fresh fixture into the broken state. The bake must then fail with exactly this
// kind and message.
struct ErrorCase {
  const char* name;
  std::function<void(SceneFixture&)> setup;
  std::string kind;
  std::string message;
};

// The uri under which addTriangle stores the triangle's blob. The expected messages are built from
// it.
const std::string kTriUri = "assets/datablocks/" + uid(100) + ".bin";

// The first primitive of the first datablock. It exists only after addTriangle has run.
Json& firstPrimitive(SceneFixture& s) { return s.manifest["datablocks"][0]["primitives"][0]; }

TEST(BakeErrors, EachKindWithItsMessage) {
  const ErrorCase cases[] = {
      {"unknown datablock",
       [](SceneFixture& s) { s.addNode(uid(1), "Lost", uid(999)); },
       "bake.unknown-datablock",
       "node references unknown datablock UID `" + uid(999) + "`"},
      {"unknown parent of a light",
       [](SceneFixture& s) {
         s.addNode(uid(1), "Root");
         // uid 77 matches no node, so the parent lookup fails even though the scene has a node.
         s.manifest["lights"] = Json::array({Json{{"id", "lamp"}, {"parent", uid(77)}}});
       },
       "bake.unknown-parent",
       "node `lamp` references unknown parent UID `" + uid(77) + "`"},
      {"unknown parent of a camera",
       [](SceneFixture& s) { s.manifest["cameras"] = Json::array({Json{{"id", "cam"}, {"parent", uid(78)}}}); },
       "bake.unknown-parent",
       "node `cam` references unknown parent UID `" + uid(78) + "`"},
      {"child index past the end",
       [](SceneFixture& s) {
         // With two nodes only indices 0 and 1 are valid, so 1 passes and 5 is reported. The
         // message names the node by its uid, not its name.
         s.addNode(uid(1), "Parent")["children"] = {1, 5};
         s.addNode(uid(2), "Child");
       },
       "bake.child-index-out-of-bounds",
       "node `" + uid(1) + "` has child index 5 out of bounds (node count 2)"},
      {"child index equal to the count",
       [](SceneFixture& s) { s.addNode(uid(1), "Parent")["children"] = {1}; },
       "bake.child-index-out-of-bounds",
       "node `" + uid(1) + "` has child index 1 out of bounds (node count 1)"},
      {"missing datablock blob",
       [](SceneFixture& s) {
         s.addTriangle(uid(100));
         // The manifest still refers to the triangle's blob, which is no longer present.
         s.blobs.clear();
       },
       "bake.asset-not-found",
       "datablock buffer blob `" + kTriUri + "` not found in asset source"},
      {"missing blob named with ./",
       [](SceneFixture& s) {
         s.addTriangle(uid(100));
         // The expected message shows the uri with its leading ./ removed.
         firstPrimitive(s)["attributes"][0]["data"]["uri"] = "./assets/datablocks/gone.bin";
       },
       "bake.asset-not-found",
       "datablock buffer blob `assets/datablocks/gone.bin` not found in asset source"},
      {"attribute range past its blob",
       [](SceneFixture& s) {
         s.addTriangle(uid(100));
         // Attribute 1 spans 36 bytes (3 × 12). From offset 120 it would end at 156, past the
         // 140-byte blob.
         firstPrimitive(s)["attributes"][1]["data"]["byteOffset"] = 120;
       },
       "bake.attribute-out-of-bounds",
       "attribute view out of bounds in blob `" + kTriUri + "`: need 36 bytes from offset 120, blob is 140 bytes"},
      {"index range past its blob",
       [](SceneFixture& s) {
         s.addTriangle(uid(100));
         // Indices start at offset 96, and 96 + 600 is far past 140.
         firstPrimitive(s)["indices"]["data"]["byteLength"] = 600;
       },
       "bake.attribute-out-of-bounds",
       "attribute view out of bounds in blob `" + kTriUri + "`: need 600 bytes from offset 96, blob is 140 bytes"},
      {"more elements than the range holds",
       [](SceneFixture& s) {
         s.addTriangle(uid(100));
         // 4 elements of 12 bytes need (4-1)·12 + 12 = 48 bytes, but the range holds 36.
         firstPrimitive(s)["attributes"][0]["count"] = 4;
       },
       "bake.attribute-out-of-bounds",
       "attribute view out of bounds in blob `" + kTriUri + "`: 4 elements of 12 bytes, 12 apart, do not fit 36 bytes"},
      {"morph target with texture coordinates",
       [](SceneFixture& s) {
         s.addTriangle(uid(100));
         // Attribute 2 is TEXCOORD_0, a semantic a morph target may not carry.
         firstPrimitive(s)["morphTargets"][0].push_back(firstPrimitive(s)["attributes"][2]);
       },
       "bake.unsupported-morph-semantic",
       "unsupported morph-target semantic TEXCOORD_0 (glTF allows POSITION / NORMAL / TANGENT only)"},
      {"morph target with colours",
       [](SceneFixture& s) {
         s.addTriangle(uid(100));
         Json colour = firstPrimitive(s)["attributes"][1];
         // Renamed to colour set 1, so the message names COLOR_1.
         colour["semantic"] = {{"kind", "color"}, {"set", 1}};
         firstPrimitive(s)["morphTargets"][0].push_back(colour);
       },
       "bake.unsupported-morph-semantic",
       "unsupported morph-target semantic COLOR_1 (glTF allows POSITION / NORMAL / TANGENT only)"},
      {"POSITION as i16",
       [](SceneFixture& s) {
         s.addTriangle(uid(100));
         // This case and the next two share one message: POSITION needs f32 vec3 for its min/max,
         // in morph targets too.
         firstPrimitive(s)["attributes"][0]["componentType"] = "i16";
       },
       "bake.invalid-position",
       "POSITION attribute must be f32 vec3 to compute mandatory min/max"},
      {"POSITION as vec4",
       [](SceneFixture& s) {
         s.addTriangle(uid(100));
         firstPrimitive(s)["attributes"][0]["elementType"] = "vec4";
       },
       "bake.invalid-position",
       "POSITION attribute must be f32 vec3 to compute mandatory min/max"},
      {"morph POSITION as u16",
       [](SceneFixture& s) {
         s.addTriangle(uid(100));
         firstPrimitive(s)["morphTargets"][0][0]["componentType"] = "u16";
       },
       "bake.invalid-position",
       "POSITION attribute must be f32 vec3 to compute mandatory min/max"},
      {"stride smaller than an element",
       [](SceneFixture& s) {
         s.addTriangle(uid(100));
         // Attribute 1's elements are 12 bytes, so a stride of 8 would make them overlap.
         firstPrimitive(s)["attributes"][1]["byteStride"] = 8;
       },
       "bake.invalid-geometry",
       "datablock `" + uid(100) + "` primitive 0: byteStride 8 is smaller than an element (12 bytes)"},
      {"a node name that is not UTF-8",
       [](SceneFixture& s) { s.addNode(uid(1), std::string("bad \xff name")); },
       "bake.serialize",
       "glTF serialisation failed: [json.exception.type_error.316] invalid UTF-8 byte at index 4: 0xFF"},
  };
  // Each case gets its own fixture and trace label, so a failure names the case.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    SceneFixture s;
    c.setup(s);
    expectBakeError([&] { (void)s.bake(); }, c.kind, c.message);
  }
}

TEST(BakeErrors, AManifestThatIsNotAnObject) {
  // Both entry points give the same kind and message for an array, a string, null and a number.
  for (const Json& manifest : {Json::array(), Json("text"), Json(nullptr), Json(3)}) {
    expectBakeError([&] { (void)bake(manifest, {}); }, "bake.manifest-invalid", "manifest: not a JSON object");
    expectBakeError([&] { (void)decodeDatablockMesh(manifest, uid(1), {}); }, "bake.manifest-invalid",
                    "manifest: not a JSON object");
  }
}

// The blobs are gone and a node names an unknown datablock. The node error is the one expected,
// which holds only if nodes are checked before any blob is read.
TEST(BakeErrors, NodesAreCheckedBeforeAnyBlobIsRead) {
  SceneFixture s;
  s.addTriangle(uid(100));
  s.blobs.clear();
  s.addNode(uid(1), "Lost", uid(999));
  expectBakeError([&] { (void)s.bake(); }, "bake.unknown-datablock",
                  "node references unknown datablock UID `" + uid(999) + "`");
}

TEST(BakeErrors, BlobsMayBeKeyedWithoutTheDotSlash) {
  SceneFixture s;
  s.addTriangle(uid(100));
  // Every attribute uri gains a ./ prefix while the blob stays keyed without it. The bake still
  // finds the blob and yields one mesh.
  for (Json& a : firstPrimitive(s)["attributes"]) a["data"]["uri"] = "./" + kTriUri;
  s.addNode(uid(1), "Tri", uid(100));
  EXPECT_EQ(s.bake().meshMap.size(), 1u);
}

}  // namespace
}  // namespace orbel::exporter::testing
