// What editors read of materials beyond drawing them: tangents, the state of
// a stored package, picture headers, photo slots, flipbook memory, swatches.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orbel/core/material_pictures.h"

using namespace orbel::core;

namespace {

using Json = SceneJson;
using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits of v, high byte first.
void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
// Appends v big-endian as two 16-bit halves, high half first.
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// Builds only the 8-byte signature and the IHDR chunk: length 13, type, width, height, depth,
// colour type and three zero bytes, then a zero CRC. The reader needs 8 + 4 + 4 + 13 = 29 bytes,
// which excludes the CRC.
Bytes png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colorType) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  put32(b, 13);
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  put32(b, w);
  put32(b, h);
  b.insert(b.end(), {depth, colorType, 0, 0, 0});
  put32(b, 0);  // CRC, not read
  return b;
}

// SOI, an APP0 segment and fill bytes before the frame header, as cameras write.
Bytes jpeg(unsigned w, unsigned h, std::uint8_t frameMarker, std::uint8_t components, std::uint8_t precision = 8) {
  // The start marker is followed by an APP0 segment whose length 16 counts its own 2 length bytes
  // plus the 14 payload bytes below.
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0};
  put16(b, 16);
  b.insert(b.end(), {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  // The extra 0xFF is a fill byte before the frame marker, which the reader must skip.
  b.insert(b.end(), {0xFF, 0xFF, frameMarker});
  // Frame header length: 2 length bytes, 1 precision, 2 height, 2 width and 1 component count make
  // 8, plus three bytes per component; for example, 3 components give 17.
  put16(b, 8 + 3u * components);
  b.push_back(precision);
  // Height is written before width, so the reader must swap them back.
  put16(b, h);
  put16(b, w);
  b.push_back(components);
  // Three bytes per component, matching the 3u * components counted in the length.
  for (std::uint8_t c = 0; c < components; ++c) b.insert(b.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
  // The scan marker ends the header; no image data follows, because only the header is read.
  b.insert(b.end(), {0xFF, 0xDA});
  return b;
}

// Returns the message of the BadInput error thrown for bytes named "wood.webp", or "(read)" when
// nothing is thrown, so a wrongly accepted input shows up in the comparison.
std::string refusal(const Bytes& bytes) {
  try {
    imageInfo(bytes, "wood.webp");
  } catch (const SceneError& e) {
    EXPECT_EQ(e.kind(), SceneErrorKind::BadInput);
    return e.what();
  }
  return "(read)";
}

// Channels follow the PNG colour type as the cases expect (6→4, 0→1, 3→1, 2→3); for JPEG the
// channel count is the component count and the bit depth is the precision.
TEST(ImageInfo, ReadsPngAndJpegHeaders) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* format;
    unsigned width, height, depth, channels;
    bool progressive;
  } cases[] = {
      {"png rgba", png(512, 256, 8, 6), "png", 512, 256, 8, 4, false},
      {"png 16-bit grey", png(1, 3, 16, 0), "png", 1, 3, 16, 1, false},
      {"png palette", png(64, 64, 4, 3), "png", 64, 64, 4, 1, false},
      {"png rgb", png(2048, 1, 8, 2), "png", 2048, 1, 8, 3, false},
      {"jpeg baseline", jpeg(640, 480, 0xC0, 3), "jpeg", 640, 480, 8, 3, false},
      {"jpeg progressive grey", jpeg(17, 9, 0xC2, 1), "jpeg", 17, 9, 8, 1, true},
      {"jpeg 12-bit cmyk", jpeg(65535, 2, 0xC1, 4, 12), "jpeg", 65535, 2, 12, 4, false},
  };
  for (const Case& c : cases) {
    const ImageInfo info = imageInfo(c.bytes);
    EXPECT_EQ(info.format, c.format) << c.name;
    EXPECT_EQ(info.width, c.width) << c.name;
    EXPECT_EQ(info.height, c.height) << c.name;
    EXPECT_EQ(info.bitDepth, c.depth) << c.name;
    EXPECT_EQ(info.channels, c.channels) << c.name;
    EXPECT_EQ(info.progressive, c.progressive) << c.name;
  }
  // toJson writes the same six fields under these names.
  EXPECT_EQ(imageInfo(png(3, 4, 8, 6)).toJson(),
            Json({{"format", "png"}, {"width", 3}, {"height", 4}, {"bitDepth", 8}, {"channels", 4}, {"progressive", false}}));
}

TEST(ImageInfo, RefusesOtherFormatsAndBrokenHeaders) {
  Bytes damagedChunk = png(8, 8, 8, 6);
  // Byte 12 is the first byte of the chunk type, right after the 8-byte signature and the 4-byte
  // length.
  damagedChunk[12] = 'X';
  // A 4-byte APP0 segment is followed directly by the scan marker, with no frame header in
  // between.
  Bytes noFrame = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xDA};
  // The APP1 segment claims 65535 bytes but only 3 follow.
  Bytes longSegment = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 1, 2, 3};
  Bytes pngTruncated = png(8, 8, 8, 6);
  // Twenty bytes cut the header inside the width and height fields, 9 bytes short of the 29
  // needed.
  pngTruncated.resize(20);
  Bytes signatureOnly = png(1, 1, 8, 6);
  signatureOnly.resize(8);
  Bytes jpegTruncated = jpeg(8, 8, 0xC0, 3);
  // Trace: the start and APP0 take 20 bytes, fill and marker 3, length 2 and precision 1, so 27
  // bytes end halfway through the height.
  jpegTruncated.resize(27);  // inside the frame header
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "wood.webp is not PNG or JPEG"},
      {"webp", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, "wood.webp is not PNG or JPEG"},
      {"png signature only", signatureOnly,
       "wood.webp is truncated: its PNG header needs 29 bytes, it has 8"},
      {"png cut in IHDR", pngTruncated, "wood.webp is truncated: its PNG header needs 29 bytes, it has 20"},
      {"png chunk not IHDR", damagedChunk, "wood.webp is a damaged PNG: it does not start with its IHDR chunk"},
      {"png zero width", png(0, 8, 8, 6), "wood.webp is a damaged PNG: its size 0×8 is not allowed"},
      {"png huge", png(0x80000000u, 8, 8, 6), "wood.webp is a damaged PNG: its size 2147483648×8 is not allowed"},
      {"png colour type", png(8, 8, 8, 5), "wood.webp is a damaged PNG: unknown colour type 5"},
      {"png depth", png(8, 8, 3, 6), "wood.webp is a damaged PNG: bit depth 3 is not allowed"},
      {"jpeg soi only", {0xFF, 0xD8, 0xFF}, "wood.webp is truncated: its JPEG header ends before the frame header"},
      {"jpeg cut in frame", jpegTruncated, "wood.webp is truncated: its JPEG header ends before the frame header"},
      {"jpeg segment past end", longSegment, "wood.webp is truncated: its JPEG header ends before the frame header"},
      {"jpeg data before frame", noFrame, "wood.webp is a damaged JPEG: it has no frame header before its image data"},
      {"jpeg height by DNL", jpeg(8, 0, 0xC0, 3), "wood.webp is a JPEG whose frame header gives no size (8×0)"},
  };
  // An empty bytes value and a WebP header both get the same "not PNG or JPEG" message as any
  // other format.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.message) << c.name;
}

// Builds an image node reading the given picture; the colour space defaults to "srgb", and normal
// maps pass "linear".
Json imageNode(const Json& picture, const std::string& colorSpace = "srgb") {
  return {{"type", "orbel_image"}, {"inputs", {{"texture", picture}, {"colorSpace", colorSpace}}}};
}

// Tangents are needed only when an active normal or bump link reaches an existing node; switching
// off the normal channel, a colour-only link or a link to a missing node does not count. A
// non-object material throws.
TEST(MaterialNeedsTangents, OnlyForACountingNormalOrBumpLink) {
  const Json nodes = {{"img", imageNode({{"texture", 0}}, "linear")}};
  struct Case {
    const char* name;
    Json material;
    bool needs;
  } cases[] = {
      {"flat", {{"id", "m"}}, false},
      {"normal map", {{"id", "m"}, {"nodes", nodes}, {"links", {{"normal", "img"}}}}, true},
      {"bump", {{"id", "m"}, {"nodes", nodes}, {"links", {{"bump", "img"}}}}, true},
      {"normal channel off",
       {{"id", "m"}, {"nodes", nodes}, {"links", {{"normal", "img"}, {"bump", "img"}}}, {"channels", {{"normal", false}}}},
       false},
      {"colour only", {{"id", "m"}, {"nodes", nodes}, {"links", {{"baseColor", "img"}}}}, false},
      {"link to a missing node", {{"id", "m"}, {"nodes", nodes}, {"links", {{"normal", "ghost"}}}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(materialNeedsTangents(c.material), c.needs) << c.name;
  EXPECT_THROW(materialNeedsTangents(Json::array()), SceneError);
}

// The mesh entry records the key of the graph as it stands before "compiled" is added, so the
// "current" case shows that the key ignores the compiled field.
Json packagedMaterial() {
  Json m = {{"id", "paint"},
            {"nodes", {{"n", {{"type", "orbel_noise"}, {"version", 2}}}}},
            {"links", {{"baseColor", "n"}}}};
  m["compiled"] = {{"mesh",
                    {{"graphKey", materialGraphKey(m, MaterialFamily::Mesh)},
                     {"package", "paint_mesh"},
                     {"materialVersion", kRendererMaterialVersion},
                     {"table", {{"blending", "opaque"}, {"requires", {"uv0", "tangents"}}, {"castShadows", true}}}}}};
  return m;
}

TEST(MaterialPackageInfo, SaysWhetherTheStoredPackageIsCurrent) {
  // A choice is structure, so this edit changes the key and the stored package no longer matches.
  Json staleGraph = packagedMaterial();
  staleGraph["nodes"]["n"]["inputs"] = {{"noiseType", "voronoi"}};
  Json oldRenderer = packagedMaterial();
  // Only the recorded renderer version differs from the current package; the graph and its key are
  // unchanged.
  oldRenderer["compiled"]["mesh"]["materialVersion"] = 3;
  struct Case {
    const char* name;
    Json material;
    MaterialFamily family;
    const char* status;
    Json reason;
  } cases[] = {
      {"current", packagedMaterial(), MaterialFamily::Mesh, "current", nullptr},
      {"flat", {{"id", "plain"}}, MaterialFamily::Mesh, "flat", nullptr},
      {"missing family", packagedMaterial(), MaterialFamily::Instanced, "missing",
       "no package for instanced objects — it draws flat until it is exported again"},
      {"graph changed", staleGraph, MaterialFamily::Mesh, "stale",
       "its mesh package was built for another graph — it draws flat until it is exported again"},
      {"renderer version", oldRenderer, MaterialFamily::Mesh, "stale",
       "its package is built for Filament MATERIAL_VERSION 3, this release reads " +
           std::to_string(kRendererMaterialVersion)},
  };
  for (const Case& c : cases) {
    // The third argument is passed empty in every case here.
    const Json info = materialPackageInfo(c.material, c.family, {});
    EXPECT_EQ(info["status"], c.status) << c.name;
    EXPECT_EQ(info["reason"], c.reason) << c.name;
  }
  const Json current = materialPackageInfo(packagedMaterial(), MaterialFamily::Mesh, {});
  // The path is built from the package name under assets/materials with the .filamat extension.
  EXPECT_EQ(current["path"], "assets/materials/paint_mesh.filamat");
  EXPECT_EQ(current["blending"], "opaque");
  EXPECT_EQ(current["requires"], Json({"uv0", "tangents"}));
  EXPECT_EQ(current["graphKey"], materialGraphKey(packagedMaterial(), MaterialFamily::Mesh));
  // A flat material has no package, so both its key and its package name are null.
  const Json none = materialPackageInfo({{"id", "plain"}}, MaterialFamily::Mesh, {});
  EXPECT_TRUE(none["graphKey"].is_null());
  EXPECT_TRUE(none["package"].is_null());

  // A broken graph makes its package stale with the graph's problem.
  Json broken = packagedMaterial();
  // A link to a missing node makes the graph fail its checks, and that problem becomes the reason
  // for the stale status.
  broken["nodes"]["n"]["links"] = {{"transform", "ghost"}};
  const Json brokenInfo = materialPackageInfo(broken, MaterialFamily::Mesh, {});
  EXPECT_EQ(brokenInfo["status"], "stale");
  EXPECT_EQ(brokenInfo["reason"], "'n' links input 'transform' to 'ghost', which is not a node of the material");
}

// Lists each image node fed by a hostImage, in material order, with the slot's name as "input";
// the still image, the mix and a material with no nodes add nothing.
TEST(ImageSlots, ListsImageNodesFedByAnAppPicture) {
  const Json manifest = {
      {"materialOverrides",
       {{{"id", "poster"},
         {"nodes",
          {{"photo", imageNode({{"hostImage", "portrait"}})},
           {"still", imageNode({{"texture", 0}})},
           {"mixer", {{"type", "mix"}}}}}},
        {{"id", "plain"}},
        {{"id", "card"}, {"nodes", {{"face", imageNode({{"hostImage", "avatar"}})}}}}}}};
  EXPECT_EQ(imageSlots(manifest),
            Json::array({{{"material", "poster"}, {"node", "photo"}, {"input", "portrait"}},
                         {{"material", "card"}, {"node", "face"}, {"input", "avatar"}}}));
  // A manifest without materialOverrides gives an empty array, not an error.
  EXPECT_EQ(imageSlots(Json::object()), Json::array());
}

TEST(SequenceMemoryBytes, OneRgbaLayerPerDistinctFrame) {
  ScenePictures pictures;
  // Texture 2 has no known size, so the fourth case has to borrow the size of the first frame.
  pictures.textures = {PictureSize{64, 32}, PictureSize{64, 32}, std::nullopt, PictureSize{8, 8}};
  struct Case {
    const char* name;
    Json frames;
    std::uint64_t bytes;
  } cases[] = {
      {"one frame", {0}, 64u * 32 * 4},
      {"two frames", {0, 1}, 2u * 64 * 32 * 4},
      {"repeats share a layer", {0, 1, 0, 1, 0}, 2u * 64 * 32 * 4},
      {"unknown sizes take the first frame's", {1, 2}, 2u * 64 * 32 * 4},
  };
  for (const Case& c : cases) EXPECT_EQ(sequenceMemoryBytes({{"frames", c.frames}}, pictures), c.bytes) << c.name;

  // Each bad sequence must throw, with the node name replaced by "the sequence"; a first frame of
  // unknown size gives no size to borrow, so it is refused as well.
  struct Bad {
    Json sequence;
    const char* message;
  } bad[] = {
      {{{"frames", Json::array()}}, "the sequence: its sequence has 0 frames — a sequence holds 1 to 256"},
      {{{"frames", {0, 9}}}, "the sequence: frame 1 of its sequence is texture 9, the scene has 4"},
      {{{"frames", {0, 3}}},
       "the sequence: frame 1 of its sequence is 8×8, its first frame 64×32 — the frames of a sequence share one size"},
      {{{"frames", {2, 0}}}, "the size of texture 2, the sequence's first frame, is not known"},
  };
  for (const Bad& b : bad) {
    try {
      sequenceMemoryBytes(b.sequence, pictures);
      ADD_FAILURE() << b.sequence.dump() << " was not refused";
    } catch (const SceneError& e) {
      EXPECT_EQ(std::string(e.what()), b.message);
    }
  }
}

// Only pictures that reach the base colour are listed, each once and in order; srgb follows the
// node's colour space, roughness pictures are left out, a sequence gives its first frame, and a
// photo slot is skipped.
TEST(MaterialSwatchImages, ThePicturesTheBaseColourReads) {
  struct Case {
    const char* name;
    Json material;
    Json images;
  } cases[] = {
      {"flat", {{"id", "m"}}, Json::array()},
      {"flat with a picture", {{"id", "m"}, {"baseColorTexture", {{"texture", 2}}}},
       Json::array({{{"texture", 2}, {"srgb", true}}})},
      {"through a mix, one repeated",
       {{"id", "m"},
        {"nodes",
         {{"a", imageNode({{"texture", 0}})},
          {"b", imageNode({{"texture", 1}}, "linear")},
          {"c", imageNode({{"texture", 0}})},
          {"rough", imageNode({{"texture", 5}})},
          {"m", {{"type", "mix"}, {"links", {{"bg", "a"}, {"fg", "b"}, {"mix", "c"}}}}}}},
        {"links", {{"baseColor", "m"}, {"roughness", "rough"}}}},
       Json::array({{{"texture", 0}, {"srgb", true}}, {{"texture", 1}, {"srgb", false}}})},
      {"sequence's first frame, photo slot skipped",
       {{"id", "m"},
        {"nodes",
         {{"seq", imageNode({{"frames", {4, 3}}})},
          {"photo", imageNode({{"hostImage", "p"}})},
          {"m", {{"type", "mix"}, {"links", {{"bg", "seq"}, {"fg", "photo"}}}}}}},
        {"links", {{"baseColor", "m"}}}},
       Json::array({{{"texture", 4}, {"srgb", true}}})},
  };
  for (const Case& c : cases) EXPECT_EQ(materialSwatchImages(c.material), c.images) << c.name;
}

// Compares the three channels of each sample within 1e-9, after the counts match.
void expectColors(const std::vector<Rgb>& got, const std::vector<Rgb>& want, const char* name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[i][k], want[i][k], 1e-9) << name << " sample " << i;
}

TEST(MaterialSwatch, SamplesTheLookAcrossTheStrips) {
  // Strip "0" is red then blue and strip "1" is a single grey; a strip is keyed by texture index.
  const Json strips = {{"0", {{1, 0, 0}, {0, 0, 1}}}, {"1", {{0.5, 0.5, 0.5}}}};
  const Json gradient = {{"stops", {{{"position", 0}, {"color", {0, 0, 0}}}, {{"position", 1}, {"color", {1, 1, 1}}}}}};
  struct Case {
    const char* name;
    Json material;
    // With two strip colours, samples at 1/8 and 3/8 read the first and 5/8 and 7/8 the second,
    // with no blending between them. The picture times the factor gives red × (0.5, 1, 1) = (0.5,
    // 0, 0); the gradient gives grey equal to the position; a half mix of grey and red gives
    // (0.75, 0.25, 0.25); invert gives 1 − (0.25, 0.5, 1) = (0.75, 0.5, 0); the cycle falls back
    // to the flat green.
    std::vector<Rgb> want;  // 4 samples, at 1/8, 3/8, 5/8 and 7/8 across
  } cases[] = {
      {"flat factor", {{"id", "m"}, {"baseColor", {0.2, 0.4, 0.6, 1}}}, std::vector<Rgb>(4, Rgb{0.2, 0.4, 0.6})},
      {"flat picture times factor",
       {{"id", "m"}, {"baseColor", {0.5, 1, 1, 1}}, {"baseColorTexture", {{"texture", 0}}}},
       {{0.5, 0, 0}, {0.5, 0, 0}, {0, 0, 1}, {0, 0, 1}}},
      {"picture without a strip is white", {{"id", "m"}, {"baseColorTexture", {{"texture", 7}}}},
       std::vector<Rgb>(4, Rgb{1, 1, 1})},
      {"image node",
       {{"id", "m"}, {"nodes", {{"i", imageNode({{"texture", 0}})}}}, {"links", {{"baseColor", "i"}}}},
       {{1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 1}}},
      {"unwired gradient spreads across",
       {{"id", "m"}, {"nodes", {{"g", {{"type", "orbel_gradient"}, {"version", 2}, {"inputs", {{"gradient", gradient}}}}}}},
        {"links", {{"baseColor", "g"}}}},
       {{0.125, 0.125, 0.125}, {0.375, 0.375, 0.375}, {0.625, 0.625, 0.625}, {0.875, 0.875, 0.875}}},
      {"mix of a picture and a colour",
       {{"id", "m"},
        {"nodes",
         {{"i", imageNode({{"texture", 1}})},
          {"c", {{"type", "orbel_color"}, {"inputs", {{"color", {1, 0, 0}}}}}},
          {"x", {{"type", "mix"}, {"inputs", {{"mix", 0.5}}}, {"links", {{"bg", "i"}, {"fg", "c"}}}}}}},
        {"links", {{"baseColor", "x"}}}},
       std::vector<Rgb>(4, Rgb{0.75, 0.25, 0.25})},
      {"invert", {{"id", "m"}, {"nodes", {{"v", {{"type", "orbel_invert"}, {"inputs", {{"input", {0.25, 0.5, 1}}}}}}}},
                  {"links", {{"baseColor", "v"}}}},
       std::vector<Rgb>(4, Rgb{0.75, 0.5, 0})},
      {"a broken graph draws flat",
       {{"id", "m"},
        {"nodes", {{"a", {{"type", "orbel_invert"}, {"links", {{"input", "b"}}}}},
                   {"b", {{"type", "orbel_invert"}, {"links", {{"input", "a"}}}}}}},
        {"links", {{"baseColor", "a"}}},
        {"baseColor", {0, 1, 0, 1}}},
       std::vector<Rgb>(4, Rgb{0, 1, 0})},
  };
  for (const Case& c : cases) expectColors(materialSwatch(c.material, 4, strips), c.want, c.name);

  // Deterministic, and 16 samples by default in the panel.
  const Json m = cases[3].material;
  EXPECT_EQ(materialSwatchJson(m, 16, strips), materialSwatchJson(m, 16, strips));
  EXPECT_EQ(materialSwatchJson(m, 16, strips).size(), 16u);
  // A count of zero gives an empty swatch rather than an error.
  EXPECT_TRUE(materialSwatch(m, 0, strips).empty());
}

// Strips must be an object keyed by index strings, holding non-empty arrays of three-number
// colours; a count of 5000 and a material that is not an object are refused, while null strips are
// accepted.
TEST(MaterialSwatch, RefusesBadStripsAndCounts) {
  const Json m = {{"id", "m"}};
  EXPECT_THROW(materialSwatch(m, 16, Json::array()), SceneError);
  EXPECT_THROW(materialSwatch(m, 16, {{"x", {{1, 1, 1}}}}), SceneError);
  EXPECT_THROW(materialSwatch(m, 16, {{"0", Json::array()}}), SceneError);
  EXPECT_THROW(materialSwatch(m, 16, {{"0", {{1, 1}}}}), SceneError);
  EXPECT_THROW(materialSwatch(m, 5000, nullptr), SceneError);
  EXPECT_THROW(materialSwatch(Json("m"), 16, nullptr), SceneError);
  EXPECT_EQ(materialSwatch(m, 2, nullptr).size(), 2u);
}

}  // namespace
