/*
 * Tests the pruning of unused records. pruneUnusedRecords takes manifest text and returns text,
 * while pruneUnusedRecordsJson returns the same result as Json. The result holds a "patch" with
 * each list that changed, plus "dropped…" lists of the removed records. Dropping a record shifts
 * the indices past it, so the index references in textures, material overrides and their nodes are
 * renumbered. A list left empty is written into the patch as null, an untouched list is left out,
 * and a manifest that does not parse throws ManifestError with kind "prune.failed".
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orbel/schema/manifest.h"

using orbel::schema::Json;
using orbel::schema::ManifestError;
using orbel::schema::pruneUnusedRecords;
using orbel::schema::pruneUnusedRecordsJson;

namespace {

// Formats n into the last group of a hyphenated UUID, zero-padded to 12 digits: uid(2) is
// "00000000-0000-4000-8000-000000000002". The 40-byte buffer holds the 36 characters and the
// terminator.
std::string uid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

// The three keys every manifest needs. Without orbelRuntimeVersion the parse fails, as the last
// test shows.
Json base() {
  return Json{{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", Json::object()}};
}

}  // namespace

TEST(PruneUnusedRecords, DropsUnusedAndRenumbersIndexReferences) {
  Json m = base();
  // Datablocks 1 (drawn), 2 (unused), 3 (bound by an L-system module).
  m["datablocks"] = Json::array({Json{{"uid", uid(1)}}, Json{{"uid", uid(2)}}, Json{{"uid", uid(3)}}});
  // Mesh metadata follows its datablock by uid, so the entry for uid(2) is dropped with it.
  m["meshMetadata"] = Json::array({Json{{"uid", uid(1)}, {"gltfMeshIndex", 0}}, Json{{"uid", uid(2)}, {"gltfMeshIndex", 1}}});
  m["nodes"] = Json::array({Json{{"uid", uid(10)}, {"kind", "mesh"}, {"datablock", uid(1)}}});
  // A datablock named only by an L-system module still counts as used.
  m["generators"] = Json::array({Json{{"id", "tree"}, {"uuid", uid(20)}, {"modules", {{"L", {{"datablock", uid(3)}}}}}}});
  // Images 0..2, samplers 0..1, textures 0..3; only textures 1 and 3 are named.
  m["images"] = Json::array({Json{{"uri", "assets/textures/a.png"}}, Json{{"uri", "assets/textures/b.png"}},
                             Json{{"uri", "assets/textures/c.png"}}});
  m["samplers"] = Json::array({Json::object(), Json{{"wrapS", 33071}}});
  m["textures"] = Json::array({Json{{"source", 0}}, Json{{"source", 2}, {"sampler", 1}}, Json{{"source", 1}},
                               Json{{"source", 2}}});
  // Texture 3 is named by index from a material slot, and texture 1 from an image node's frame
  // list, where 1 appears twice.
  m["materialOverrides"] = Json::array(
      {Json{{"id", "paint"}, {"baseColorTexture", {{"texture", 3}}}},
       Json{{"id", "flip"},
            {"nodes", {{"img", {{"type", "orbel_image"}, {"inputs", {{"texture", {{"frames", {1, 3, 1}}}}}}}}}}}});

  const Json r = pruneUnusedRecordsJson(m.dump());
  const Json& patch = r["patch"];
  ASSERT_EQ(r["droppedDatablocks"].size(), 1u);
  EXPECT_EQ(r["droppedDatablocks"][0]["uid"], uid(2));
  ASSERT_EQ(patch["datablocks"].size(), 2u);
  EXPECT_EQ(patch["meshMetadata"].size(), 1u);
  EXPECT_EQ(r["droppedTextures"].size(), 2u);  // 0 and 2
  EXPECT_EQ(r["droppedImages"].size(), 2u);    // a and b
  EXPECT_EQ(r["droppedSamplers"].size(), 1u);  // sampler 0
  // Kept textures 1 → 0 and 3 → 1; both read image c, now index 0; sampler 1 → 0.
  ASSERT_EQ(patch["textures"].size(), 2u);
  EXPECT_EQ(patch["textures"][0]["source"], 0);
  EXPECT_EQ(patch["textures"][0]["sampler"], 0);
  EXPECT_EQ(patch["textures"][1]["source"], 0);
  // The kept image comes back with an explicit null 'mimeType', which the input lacked.
  EXPECT_EQ(patch["images"], Json::array({Json{{"uri", "assets/textures/c.png"}, {"mimeType", nullptr}}}));
  EXPECT_EQ(patch["materialOverrides"][0]["baseColorTexture"]["texture"], 1);
  // Each occurrence is renumbered on its own: 1 → 0, 3 → 1, 1 → 0.
  EXPECT_EQ(patch["materialOverrides"][1]["nodes"]["img"]["inputs"]["texture"]["frames"], Json::array({0, 1, 0}));
  // The manifest has no fonts, so the patch has no fonts key.
  EXPECT_FALSE(patch.contains("fonts"));
}

TEST(PruneUnusedRecords, NothingUnusedGivesAnEmptyPatchAndEverythingUnusedGivesNulls) {
  Json used = base();
  used["datablocks"] = Json::array({Json{{"uid", uid(1)}}});
  used["nodes"] = Json::array({Json{{"uid", uid(9)}, {"kind", "mesh"}, {"datablock", uid(1)}}});
  // Nothing is unused, so the patch is empty and each dropped list is an empty array rather than
  // absent.
  const Json same = Json::parse(pruneUnusedRecords(used.dump()));
  EXPECT_EQ(same["patch"], Json::object());
  for (const char* list : {"droppedDatablocks", "droppedImages", "droppedTextures", "droppedSamplers"})
    EXPECT_EQ(same[list], Json::array()) << list;

  Json unused = base();
  unused["datablocks"] = Json::array({Json{{"uid", uid(1)}}});
  unused["images"] = Json::array({Json{{"uri", "assets/textures/a.png"}}});
  unused["textures"] = Json::array({Json{{"source", 0}}});
  unused["fonts"] = Json::array({Json{{"uid", uid(5)}, {"family", "Inter"}, {"file", "assets/fonts/x.ttf"}}});
  // The datablock has no node, the texture no material, the image only that texture, and the font
  // no text recipe. Each list therefore ends empty, and the patch holds null for it.
  const Json all = pruneUnusedRecordsJson(unused.dump());
  for (const char* list : {"datablocks", "images", "textures", "fonts"})
    EXPECT_TRUE(all["patch"].contains(list) && all["patch"][list].is_null()) << list;
}

TEST(PruneUnusedRecords, FontsNamedByTextRecipesStay) {
  Json m = base();
  m["fonts"] = Json::array({Json{{"uid", uid(5)}, {"family", "Inter"}, {"file", "assets/fonts/a.ttf"}},
                            Json{{"uid", uid(6)}, {"family", "Mono"}, {"file", "assets/fonts/b.ttf"}}});
  // A text recipe is a procedural datablock; the extrusion that outlines it reads its node.
  m["datablocks"] = Json::array({Json{{"uid", uid(7)}, {"procedural", {{"type", "text"}, {"text", "Hi"}, {"font", uid(6)}}}}});
  m["nodes"] = Json::array({Json{{"uid", uid(10)}, {"kind", "mesh"}, {"datablock", uid(7)}}});
  m["generators"] = Json::array({Json{{"id", "sign"}, {"uuid", uid(20)}, {"kind", "extrude"}, {"extrude", Json::object()}}});
  const Json r = pruneUnusedRecordsJson(m.dump());
  // Font 5 is named by nothing and is dropped. Font 6, named by the text recipe, is the one kept.
  ASSERT_TRUE(r["patch"].contains("fonts"));
  ASSERT_EQ(r["patch"]["fonts"].size(), 1u);
  EXPECT_EQ(r["patch"]["fonts"][0]["uid"], uid(6));
}

TEST(PruneUnusedRecords, ABrokenReferenceStaysBrokenInsteadOfLandingOnAnotherRecord) {
  Json m = base();
  m["images"] = Json::array({Json{{"uri", "a.png"}}});
  // Both textures read image 0. Only texture 1 is named, so texture 0 is dropped.
  m["textures"] = Json::array({Json{{"source", 0}}, Json{{"source", 0}}});
  m["materialOverrides"] = Json::array({Json{{"id", "m"}, {"baseColorTexture", {{"texture", 1}}},
                                             {"emissiveTexture", {{"texture", 7}}}}});
  const Json r = pruneUnusedRecordsJson(m.dump());
  // Texture 1 becomes 0 once texture 0 is dropped. The out-of-range 7 loses the same one dropped
  // texture below it and becomes 6.
  EXPECT_EQ(r["patch"]["materialOverrides"][0]["baseColorTexture"]["texture"], 0);
  // 7 was past the end of 2 textures; it stays past the end of the 1 kept.
  EXPECT_EQ(r["patch"]["materialOverrides"][0]["emissiveTexture"]["texture"], 6);
}

TEST(PruneUnusedRecords, ParseFailureIsAPruneError) {
  try {
    (void)pruneUnusedRecords("{\"manifestVersion\": 7}");
    // Reached only if nothing was thrown.
    FAIL();
  } catch (const ManifestError& e) {
    EXPECT_EQ(e.kind(), "prune.failed");
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix, leaving the column
    // number free.
    EXPECT_EQ(e.message().rfind("manifest parse: missing field `orbelRuntimeVersion` at line 1 column", 0), 0u) << e.message();
  }
}
