// Scene archives: an imported archive opens like any other and imports again
// to the same scene; the same bytes and seed give the same bytes; baked
// clips of older archives become timelines.

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gltf_fixture.h"
#include "orbel/schema/archive.h"
#include "orbel/schema/archive_reader.h"
#include "orbel/schema/manifest.h"

namespace orbel::importer {
namespace {

using ::testing::ElementsAre;
using testing::Bytes;
using testing::GJson;
using testing::GltfBuilder;
using testing::importBytes;
using testing::messagesWith;

// An animated, textured scene with a light and a camera.
Bytes richModel() {
  // Builds one GLB holding every kind of record the archive round trip must carry: a point light
  // and a camera on Root, an embedded PNG texture on material "Red", a triangle mesh on Leaf, and
  // one animation that moves Leaf.
  GltfBuilder b;
  b.useExtension("KHR_lights_punctual");
  // The root-level light list holds a single point light, so index 0 in Root's extension refers to
  // it.
  b.doc["extensions"] = GJson{{"KHR_lights_punctual", {{"lights", GJson::array({GJson{{"type", "point"}}})}}}};
  b.push("textures", GJson{{"source", b.image(testing::pngBytes(), "image/png")}});
  b.push("materials", GJson{{"name", "Red"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
  b.push("cameras", GJson{{"type", "perspective"}, {"perspective", {{"yfov", 1.0}, {"znear", 0.1}}}});
  // The false keeps Leaf out of the scene's root list, as with "Elsewhere" in the node tests, so
  // it is reached only as Root's child; the final 0 ties the triangle to material 0, "Red".
  const int child = b.node(GJson{{"name", "Leaf"}, {"mesh", b.triangleMesh("Tri", GJson::object(), 0)}}, false);
  b.node(GJson{{"name", "Root"}, {"children", {child}}, {"camera", 0}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}});
  // Two key times, 0 and 1, one component each.
  const int input = b.floats({0, 1}, "SCALAR", 1);
  // Two translations, (0,0,0) and (0,2,0), three components each, one for each key time.
  const int output = b.floats({0, 0, 0, 0, 2, 0}, "VEC3", 3);
  // "Hop" targets Leaf's translation and becomes the first timeline, whose uuid the round trip
  // compares.
  b.push("animations", GJson{{"name", "Hop"},
                             {"samplers", {GJson{{"input", input}, {"output", output}}}},
                             {"channels", {GJson{{"sampler", 0}, {"target", {{"node", child}, {"path", "translation"}}}}}}});
  return b.glb();
}

// Rebuilds an archive around a replacement manifest: manifest.json goes first, every other stored
// entry follows in its original order, then any extra entries. The old manifest entry is skipped,
// so the archive never holds two of them.
Bytes rewrite(const Bytes& archive, Json manifest, const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
  const auto files = schema::readStoredArchive(archive);
  // Serialised the way the importer writes its own manifest, with a two-space indent and a
  // trailing newline, so only the content differs.
  const std::string text = manifest.dump(2) + "\n";
  std::vector<schema::StoredEntryView> entries;
  entries.push_back({"manifest.json", schema::asBytes(text)});
  for (const auto& [name, bytes] : files.entries())
    if (name != "manifest.json") entries.push_back({name, bytes});
  // Extras go last, after the sorted blobs, so the reader has to find them by name rather than by
  // position.
  for (const auto& [name, bytes] : extra) entries.push_back({name, bytes});
  return schema::writeStoredArchive(entries);
}

TEST(ImportArchives, TheSameBytesAndSeedGiveTheSameBytes) {
  const Bytes model = richModel();
  const ImportResult a = importBytes(model, 42);
  const ImportResult b = importBytes(model, 42);
  EXPECT_EQ(a.orbBytes, b.orbBytes);
  EXPECT_EQ(a.sceneGlb, b.sceneGlb);
  EXPECT_EQ(a.metadata, b.metadata);
  // Only the seed changes; the project identifier it yields must differ, and so must the archive
  // that contains it.
  const ImportResult c = importBytes(model, 43);
  EXPECT_NE(a.orbBytes, c.orbBytes);
  EXPECT_NE(a.metadata["projectId"], c.metadata["projectId"]);
  // Without a seed identifiers are fresh each time.
  EXPECT_NE(ImportHandle().import(model).metadata["projectId"], ImportHandle().import(model).metadata["projectId"]);
}

TEST(ImportArchives, TheImportedArchiveOpensValidatesAndImportsAgainToTheSameScene) {
  const ImportResult first = importBytes(richModel(), 7);
  // readSceneArchive opens the result the way any archive is opened; readStoredArchive gives the
  // raw entries used below for the manifest text and the blob order.
  const auto opened = schema::readSceneArchive(first.orbBytes);
  const auto files = schema::readStoredArchive(first.orbBytes);
  const auto& text = files.find("manifest.json");
  ASSERT_NE(text, nullptr);
  // validateManifest returns a null JSON when it finds nothing wrong.
  EXPECT_TRUE(schema::validateManifest(std::string(text->begin(), text->end())).is_null());
  EXPECT_TRUE(opened.assets.count("scene.bin"));

  ImportOptions options;
  options.seed = 8;
  // The seed differs from the first import, so the equal uids checked below can only come from the
  // archive, not from seeding.
  const ImportResult again = ImportHandle().import(first.orbBytes, options);
  EXPECT_EQ(again.sourceFormat, "orb");
  // The streamed message is built only when the check fails, that is, when at least one warning
  // exists for front() to return.
  EXPECT_TRUE(again.warnings.empty()) << again.warnings.front().message;
  // An archive import reports this project name, unlike the "Imported Scene" a plain glTF import
  // gets.
  EXPECT_EQ(again.metadata["projectName"], "Orbel Project");
  const Json& m1 = first.canonicalManifest;
  const Json& m2 = again.canonicalManifest;
  ASSERT_EQ(m1["nodes"].size(), m2["nodes"].size());
  // Node identities must match one by one, in the same order.
  for (std::size_t i = 0; i < m1["nodes"].size(); ++i) EXPECT_EQ(m1["nodes"][i]["uid"], m2["nodes"][i]["uid"]);
  EXPECT_EQ(m1["datablocks"][0]["uid"], m2["datablocks"][0]["uid"]);
  EXPECT_EQ(m1["materialOverrides"][0]["id"], m2["materialOverrides"][0]["id"]);
  EXPECT_EQ(m1["materialOverrides"][0]["baseColorTexture"], m2["materialOverrides"][0]["baseColorTexture"]);
  EXPECT_EQ(m1["timelines"][0]["uuid"], m2["timelines"][0]["uuid"]);
  EXPECT_EQ(m1["lights"].size(), m2["lights"].size());
  EXPECT_EQ(m1["cameras"].size(), m2["cameras"].size());
  EXPECT_EQ(first.metadata["nodes"], again.metadata["nodes"]);
  EXPECT_EQ(first.metadata["lights"], again.metadata["lights"]);
  // The same blobs, in ascending order after the three fixed entries.
  const auto files2 = schema::readStoredArchive(again.orbBytes);
  ASSERT_EQ(files.size(), files2.size());
  // Entries 0 to 2 are manifest.json, scene.gltf and scene.bin; from index 3 each blob name must
  // match the first archive and, from index 4 on, sort strictly after the one before it.
  for (std::size_t i = 3; i < files2.size(); ++i) {
    EXPECT_EQ(files.entries()[i].first, files2.entries()[i].first);
    if (i > 3) {
      EXPECT_LT(files2.entries()[i - 1].first, files2.entries()[i].first);
    }
  }
  // The viewport scene is a GLB, whose first four bytes are the ASCII magic "glTF".
  EXPECT_EQ(std::string(again.sceneGlb.begin(), again.sceneGlb.begin() + 4), "glTF");
}

TEST(ImportArchives, ANewerFormatThatStillParsesImportsWithAWarning) {
  const ImportResult first = importBytes(richModel(), 7);
  Json manifest = first.canonicalManifest;
  // Claims a format newer than the 0.72.0 this importer writes.
  manifest["orbelRuntimeVersion"] = "0.99.0";
  // An unknown top-level key that must be carried through.
  manifest["futureThing"] = Json{{"kept", true}};
  const ImportResult again = importBytes(rewrite(first.orbBytes, manifest), 7);
  EXPECT_THAT(messagesWith(again, "newer-format"),
              ElementsAre("This file was made with a newer Orbel (format 0.99.0; this version reads format 0.72.0). Parts "
                          "of the scene this version does not know are not shown and are lost if you save. Update Orbel."));
  // The version stamp is rewritten to the current one, while the unknown key is kept as it was.
  EXPECT_EQ(again.canonicalManifest["orbelRuntimeVersion"], "0.72.0");
  EXPECT_EQ(again.canonicalManifest["futureThing"], Json({{"kept", true}}));
}

TEST(ImportArchives, BakedClipsWithDataAreLiftedIntoTimelinesAndLostOnesAreNamed) {
  const ImportResult first = importBytes(richModel(), 7);
  Json manifest = first.canonicalManifest;
  // Empties timelines so the only animation data left is the baked clips added below.
  manifest["timelines"] = Json::array();
  // Leaf is the first node of the manifest.
  const std::string leaf = manifest["nodes"][0]["uid"].get<std::string>();
  // Times 0, 1 and translations (0,0,0) → (0,3,0), then a quarter turn about Y.
  const std::vector<float> data = {0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0.70710678f, 0, 0.70710678f};
  Bytes blob(data.size() * 4);
  std::memcpy(blob.data(), data.data(), blob.size());
  const std::string uri = "assets/clips/0190a1b2-c3d4-4e5f-8a9b-0c1d2e3f4a5b.bin";
  // Each reference points into the one blob by byte offset and length; ref(32, 32), for example,
  // covers the last eight floats, the two quaternions.
  auto ref = [&](std::size_t offset, std::size_t length) { return Json{{"uri", uri}, {"byteOffset", offset}, {"byteLength", length}}; };
  // "old_hop" has data behind every channel and is lifted into a timeline; "gone" has no channels,
  // so it stays a baked clip and is named as lost.
  manifest["bakedClips"] = Json::array(
      {Json{{"id", "old_hop"},
            {"uuid", "5a0c3e52-1f9b-4c1e-9d43-6f2a8b7c0d11"},
            {"name", "Old Hop"},
            {"fps", 24},
            {"duration", 1.0},
            {"gltfAnimationIndex", 0},
            {"channels", Json::array({Json{{"target", leaf}, {"path", "translation"}, {"input", ref(0, 8)}, {"output", ref(8, 24)}, {"count", 2}},
                                      Json{{"target", leaf}, {"path", "rotation"}, {"input", ref(0, 8)}, {"output", ref(32, 32)}, {"count", 2}}})}},
       Json{{"id", "gone"}, {"uuid", "6b1d4f63-2a0c-4d2f-8e54-7a3b9c8d1e22"}, {"name", "Gone"}, {"gltfAnimationIndex", 0}}});
  // The blob is added under the same uri the channels reference.
  const ImportResult again = importBytes(rewrite(first.orbBytes, manifest, {{uri, blob}}), 7);
  EXPECT_THAT(messagesWith(again, "clip-lost"),
              ElementsAre("Animation \u201CGone\u201D has no keyframes in this file (an older version lost them when "
                          "saving). Import the source file again to get it back."));
  EXPECT_THAT(messagesWith(again, "clip-lifted"),
              ElementsAre("1 animation(s) were upgraded to the current format. Save the project to keep them."));
  const Json& m = again.canonicalManifest;
  ASSERT_EQ(m["timelines"].size(), 1u);
  const Json& timeline = m["timelines"][0];
  EXPECT_EQ(timeline["id"], "old_hop");
  EXPECT_EQ(timeline["uuid"], "5a0c3e52-1f9b-4c1e-9d43-6f2a8b7c0d11");
  EXPECT_EQ(timeline["fps"], 24);
  const Json& channels = timeline["keyedObjects"][0]["channels"];
  EXPECT_EQ(timeline["keyedObjects"][0]["target"], "/node/" + leaf);
  EXPECT_EQ(channels[0]["property"], "translation");
  // The second translation keyframe is (0,3,0), read from the blob.
  EXPECT_EQ(channels[0]["keyframes"][1]["value"]["value"], Json::array({0.0, 3.0, 0.0}));
  // Rotation comes in as one channel per axis, so channels[1] is the x part and channels[2] is the
  // y part.
  EXPECT_EQ(channels[1]["property"], "rotation.x");
  // The quaternion (0, 0.70711, 0, 0.70711) is a quarter turn about Y, π/2 ≈ 1.5707963 radians.
  EXPECT_NEAR(channels[2]["keyframes"][1]["value"]["value"].get<double>(), 1.5707963, 1e-6);  // rotation.y
  // Only the clip without data stays in bakedClips.
  ASSERT_EQ(m["bakedClips"].size(), 1u);
  EXPECT_EQ(m["bakedClips"][0]["id"], "gone");
  // The lifted clip's blob is no longer referenced, so it is not written.
  EXPECT_EQ(schema::readStoredArchive(again.orbBytes).find(uri), nullptr);
}

}  // namespace
}  // namespace orbel::importer

namespace orbel::importer {
namespace {

// A scene without nodes and a material without fields are empty glTF objects;
// the viewport GLB keeps them as objects, so both paths read them back.
TEST(ImportArchives, EmptySceneAndEmptyMaterialSurviveTheViewportGlb) {
  // A glTF document with no nodes and with one scene and one material, both empty objects.
  const testing::Bytes empty =
      testing::bytesOf(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{}],"materials":[{}]})");
  const ImportResult model = testing::importBytes(empty);
  EXPECT_EQ(model.canonicalManifest["nodes"].size(), 0u);
  EXPECT_EQ(model.canonicalManifest["materialOverrides"].size(), 1u);
  // The archive produced from it imports again through the archive path.
  const ImportResult again = testing::importBytes(model.orbBytes);
  EXPECT_EQ(again.sourceFormat, "orb");
  // Reading the viewport GLB back as a model still finds the one empty material.
  EXPECT_EQ(testing::importBytes(again.sceneGlb).canonicalManifest["materialOverrides"].size(), 1u);
}

}  // namespace
}  // namespace orbel::importer
