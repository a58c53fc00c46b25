// Procedural meshes in a playing scene: texts built on load in the fonts the
// archive carries, and recipe values keyed by a timeline rebuilding their
// meshes under new revisions, those over the live budget at most every 15
// ticks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "handle_fixture.h"
#include "orbel/core/procedural.h"
#include "orbel/runtime_api/procedural_ops.h"

namespace orbel::runtime_api::testing {
namespace {

constexpr double kTickNs = 1e9 / 60;
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::string kFont = uuidFor(0x401), kTitle = uuidFor(0x402), kTitleNode = uuidFor(0x403),
                  kBall = uuidFor(0x404), kFloor = uuidFor(0x405);

std::vector<std::uint8_t> dejaVu() {
  std::ifstream in(kDejaVu, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string fontFile(const std::string& uid = kFont) { return "assets/fonts/" + uid + ".ttf"; }

// A scene whose one text names `font`; the manifest lists the font `listed`
// and the archive carries `fontBytes` (when not empty) as its file.
schema::Bytes textArchive(const std::string& text, const std::string& font,
                          const std::vector<std::uint8_t>& fontBytes, OJson extra = OJson::object(),
                          const std::string& listed = kFont) {
  OJson m = minimalManifest();
  m["fonts"] = OJson::array(
      {{{"uid", listed}, {"family", "DejaVu Sans"}, {"style", "Book"}, {"file", fontFile(listed)}}});
  m["datablocks"] = OJson::array(
      {{{"uid", kTitle}, {"name", "Title"}, {"procedural", {{"type", "text"}, {"text", text}, {"font", font}}}}});
  m["nodes"] = OJson::array({{{"uid", kTitleNode}, {"kind", "mesh"}, {"datablock", kTitle}}});
  for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
  const std::string manifest = m.dump(), gltf = minimalGltf().dump(), bin(12, '\0'), file = fontFile(listed);
  std::vector<schema::StoredEntryView> entries = {{"manifest.json", schema::asBytes(manifest)},
                                                  {"scene.gltf", schema::asBytes(gltf)},
                                                  {"scene.bin", schema::asBytes(bin)}};
  if (!fontBytes.empty()) entries.push_back({file, fontBytes});
  return schema::writeStoredArchive(entries);
}

// The largest |component `axis`| over a mesh's positions.
float extent(const OJson& mesh, std::size_t axis) {
  const auto p = floatsFromBase64(mesh["positions"].get<std::string>());
  float out = 0;
  for (std::size_t i = axis; i < p.size(); i += 3) out = std::max(out, std::abs(p[i]));
  return out;
}

}  // namespace

TEST(ProceduralText, ATextBuildsOnLoadInTheFontTheArchiveCarries) {
  const auto font = dejaVu();
  ASSERT_GT(font.size(), 100000u) << "fonts-dejavu-core installs " << kDejaVu;
  RuntimeHandle h(textArchive("Hi 漢", kFont, font));
  EXPECT_EQ(h.call("listParametricNodes", OJson::array()),
            OJson::array({{{"node", kTitleNode}, {"datablock", kTitle}, {"type", "text"}, {"revision", 1}}}));
  const OJson mesh = h.call("parametricMesh", OJson::array({kTitle}));
  EXPECT_EQ(mesh["type"], "text");
  EXPECT_EQ(mesh["missing"], OJson::array({"漢"})) << "drawn as the font's .notdef";
  ASSERT_GT(mesh["triangles"].get<int>(), 20);
  // The glyphs' face: flat at z = 0, looking at +Z, as wide as the text measures.
  const auto normals = floatsFromBase64(mesh["normals"].get<std::string>());
  for (std::size_t i = 0; i < normals.size(); i += 3) ASSERT_EQ(normals[i + 2], 1.0f) << "vertex " << i / 3;
  EXPECT_EQ(extent(mesh, 2), 0.0f);
  const OJson recipe = {{"type", "text"}, {"text", "Hi 漢"}, {"font", kFont}};
  const double width = h.call("textMeasure", OJson::array({recipe, base64Of(font.data(), font.size())}))["width"];
  // The last glyph's ink ends a little inside its advance.
  EXPECT_LE(extent(mesh, 0), width);
  EXPECT_GT(extent(mesh, 0), 0.9 * width);
}

TEST(ProceduralText, FontsTheSceneDoesNotCarry) {
  // A font the manifest does not list refuses the load.
  const RuntimeError unlisted = raised([&] { RuntimeHandle h(textArchive("Hi", uuidFor(0x4ff), dejaVu())); });
  EXPECT_EQ(unlisted.kind(), "load.font");
  EXPECT_EQ(unlisted.message(), "text datablock '" + kTitle + "' names font '" + uuidFor(0x4ff) +
                                    "', which manifest.fonts[] does not list");
  // A listed font whose file is missing or no font: the scene loads, the
  // text is empty. (A notice reaches the sink once per text, so each case
  // has a font of its own.)
  const std::string notFont = "this is not a font file";
  const std::pair<std::string, std::vector<std::uint8_t>> cases[] = {
      {kFont, {}}, {uuidFor(0x406), {notFont.begin(), notFont.end()}}};
  for (const auto& [font, bytes] : cases) {
    NoticeCapture notices;
    RuntimeHandle h(textArchive("Hi", font, bytes, OJson::object(), font));
    EXPECT_THAT(notices.lines, ::testing::Contains("font '" + font + "' (DejaVu Sans): '" + fontFile(font) +
                                                   "' is missing or not a TrueType / OpenType font — its texts "
                                                   "stay empty"))
        << bytes.size() << " bytes";
    EXPECT_EQ(h.call("parametricMesh", OJson::array({kTitle}))["vertices"], 0);
  }
}

namespace {

OJson numberKey(double time, double value) {
  return {{"time", time}, {"value", {{"kind", "number"}, {"value", value}}}};
}

OJson channel(const char* property, double from, double to) {
  return OJson{{"property", property}, {"valueKind", "number"}, {"keyframes", {numberKey(0, from), numberKey(1, to)}}};
}

// A 1 s clip played from the start keying `channels` of datablock `uid`.
OJson keyed(const std::string& uid, OJson channels) {
  const OJson state = {{"id", "on"}, {"uuid", uuidFor(0x4a1)}, {"clipRef", "grow"}, {"captureMeta", OJson::object()}};
  return OJson{
      {"timelines",
       OJson::array({{{"id", "grow"},
                      {"uuid", uuidFor(0x4a0)},
                      {"duration", 1},
                      {"keyedObjects", {{{"target", "/datablocks/" + uid}, {"channels", std::move(channels)}}}}}})},
      {"stateMachines",
       OJson::array({{{"id", "main"}, {"layers", {{{"id", "base"}, {"states", {state}}, {"initialStateId", "on"}}}}}})}};
}

schema::Bytes keyedArchive(const OJson& datablock, const OJson& clip) {
  OJson m = minimalManifest();
  m["datablocks"] = OJson::array({datablock});
  m["timelines"] = clip["timelines"];
  m["scene"]["stateMachines"] = clip["stateMachines"];
  return archiveOf(m);
}

}  // namespace

TEST(ProceduralKeys, AKeyedRadiusRebuildsTheSphereEachTickItChanges) {
  const OJson ball = {{"uid", kBall}, {"procedural", {{"type", "sphere"}, {"radius", 0.5}, {"segments", 24}}}};
  // Radius 0.5 → 1.1 over the second; segments keyed at 7.6 build as 8.
  RuntimeHandle h(keyedArchive(ball, keyed(kBall, {channel("procedural/radius", 0.5, 1.1),
                                                   channel("procedural/segments", 7.6, 7.6)})));
  // Tick n samples the clip at (n + 1) / 60 s: tick 0 keys a radius of 0.51.
  const OJson frame0 = h.tickWithDiagnostics(0.0);
  // The frame carries the keyed recipe values, as every driven pointer.
  const OJson radius = frame0["mutations"][0];
  EXPECT_EQ(radius["pointer"], "/datablocks/" + kBall + "/procedural/radius");
  EXPECT_NEAR(radius["value"].get<double>(), 0.51, 1e-9);
  const OJson first = h.call("parametricMesh", OJson::array({kBall}));
  EXPECT_EQ(first["revision"], 2);
  const auto eight = core::buildRecipeMesh(core::normalizeRecipe({{"type", "sphere"}, {"radius", 0.5}, {"segments", 8}}));
  EXPECT_EQ(first["vertices"], eight.vertexCount());
  EXPECT_NEAR(extent(first, 1), 0.51, 1e-6);

  for (int tick = 1; tick <= 30; ++tick) {
    h.tick(tick * kTickNs);
    EXPECT_EQ(h.call("parametricRevisions", OJson::array())[kBall], 2 + tick) << "tick " << tick;
  }
  EXPECT_NEAR(extent(h.call("parametricMesh", OJson::array({kBall})), 1), 0.5 + 0.6 * 31 / 60, 1e-5);

  // After a reset the clip plays again from its start: tick 0 builds tick 0's
  // mesh again, under a revision that still only grows.
  h.reset(0.0);
  h.tick(0.0);
  const OJson replayed = h.call("parametricMesh", OJson::array({kBall}));
  EXPECT_EQ(replayed["positions"], first["positions"]);
  EXPECT_EQ(replayed["revision"], 33);
}

TEST(ProceduralKeys, AKeyedTextSizeScalesTheText) {
  const auto font = dejaVu();
  OJson clip = keyed(kTitle, {channel("procedural/size", 0.2, 0.8)});
  RuntimeHandle h(textArchive("Wide", kFont, font,
                              {{"timelines", clip["timelines"]},
                               {"scene", {{"stateMachines", clip["stateMachines"]}}}}));
  const float atRest = extent(h.call("parametricMesh", OJson::array({kTitle})), 0);
  h.tick(0.0);
  const auto atStart = h.call("parametricRevisions", OJson::array())[kTitle].get<int>();
  h.tick(30 * kTickNs);  // 0.2 + 0.6 × 31 / 60 = 0.51 m: 2.55 times as wide
  const OJson later = h.call("parametricMesh", OJson::array({kTitle}));
  EXPECT_EQ(later["revision"], atStart + 30) << "a new size every tick";
  EXPECT_NEAR(extent(later, 0) / atRest, 2.55, 1e-3);
}

TEST(ProceduralKeys, AMeshOverTheLiveBudgetRebuildsAtMostEvery15Ticks) {
  NoticeCapture notices;
  const OJson floor = {{"uid", kFloor},
                       {"procedural", {{"type", "plane"}, {"size", {1, 1}}, {"segments", {256, 256}}}}};
  RuntimeHandle h(keyedArchive(floor, keyed(kFloor, {channel("procedural/size/0", 2, 3)})));
  std::vector<int> rebuiltAt;
  for (int tick = 0; tick <= 31; ++tick) {
    const auto before = h.call("parametricRevisions", OJson::array())[kFloor].get<int>();
    h.tick(tick * kTickNs);
    if (h.call("parametricRevisions", OJson::array())[kFloor].get<int>() != before) rebuiltAt.push_back(tick);
  }
  EXPECT_EQ(rebuiltAt, (std::vector<int>{0, 15, 30}));
  // The mesh follows the value keyed at its last rebuild (tick 30): 2 + 31 / 60 m wide.
  EXPECT_NEAR(2 * extent(h.call("parametricMesh", OJson::array({kFloor})), 0), 2 + 31.0 / 60, 1e-5);
  const std::string notice = "datablock '" + kFloor +
                             "' builds 66049 vertices (> 65536 live budget) — animated changes rebuild at most every "
                             "15 ticks";
  EXPECT_EQ(std::count(notices.lines.begin(), notices.lines.end(), notice), 1) << "noticed once";
}

}  // namespace orbel::runtime_api::testing

namespace orbel::runtime_api::testing {
namespace {

const std::string kColumn = uuidFor(0x411), kColumnNode = uuidFor(0x412), kBendNode = uuidFor(0x413);

// A 2.5 m column bent 90° by a Bend its child hosts; the column's geometry
// is its recipe, or the same recipe stored as geometry in the archive
// (`blob` false: the archive lacks the stored file).
schema::Bytes columnArchive(bool stored, bool blob = true) {
  const OJson recipe = {{"type", "cube"}, {"size", {0.2, 2.5, 0.2}}, {"segments", {1, 10, 1}}};
  OJson m = minimalManifest();
  core::BuiltDatablock built = core::buildProceduralDatablock(recipe, kColumn, "Column");
  m["datablocks"] = OJson::array({stored ? OJson(built.record["datablock"]) : OJson{{"uid", kColumn}, {"procedural", recipe}}});
  m["nodes"] = OJson::array({
      {{"uid", kColumnNode}, {"kind", "mesh"}, {"datablock", kColumn}, {"children", {1}}},
      {{"uid", kBendNode}, {"kind", "deformer"}, {"deformer", "bend"}},
  });
  m["deformers"] = OJson::array(
      {{{"id", "bend"}, {"uuid", uuidFor(0x414)}, {"params", {{"type", "bend"}, {"strength", 90}}}}});
  const std::string manifest = m.dump(), gltf = minimalGltf().dump(), bin(12, '\0');
  const std::string entry = built.record["entry"].get<std::string>();
  std::vector<schema::StoredEntryView> entries = {{"manifest.json", schema::asBytes(manifest)},
                                                  {"scene.gltf", schema::asBytes(gltf)},
                                                  {"scene.bin", schema::asBytes(bin)}};
  if (stored && blob) entries.push_back({entry, built.blob});
  return schema::writeStoredArchive(entries);
}

}  // namespace

TEST(DeformerHandle, StoredGeometryBendsAsTheSameShapeBuiltFromItsRecipe) {
  RuntimeHandle live(columnArchive(false)), stored(columnArchive(true));
  EXPECT_EQ(stored.call("listDeformedNodes", OJson::array()),
            OJson::parse(R"([{"node": ")" + kColumnNode + R"(", "deformers": ["bend"]}])"));
  const OJson want = live.call("deformedMesh", OJson::array({kColumnNode}));
  const OJson got = stored.call("deformedMesh", OJson::array({kColumnNode}));
  EXPECT_EQ(got["datablock"], kColumn);
  EXPECT_EQ(got["revision"], 1);
  for (const char* key : {"vertices", "triangles", "positions", "normals", "uvs", "indices"})
    EXPECT_EQ(got[key], want[key]) << key;
  EXPECT_GT(extent(got, 0), 1.5f) << "the top turned toward +X";
  EXPECT_EQ(stored.call("deformedMesh", OJson::array({kColumnNode}))["revision"], 1) << "read and bent once";

  RuntimeHandle lost(columnArchive(true, false));
  const RuntimeError e = raised([&] { lost.call("deformedMesh", OJson::array({kColumnNode})); });
  EXPECT_EQ(e.kind(), "deformer.failed");
  EXPECT_THAT(e.message(), ::testing::StartsWith("deformedMesh: datablock '" + kColumn + "' does not read: "));
}

}  // namespace orbel::runtime_api::testing
