#pragma once

// Procedural geometry: a datablock's recipe (sphere, cube, plane, spline,
// text) becomes a triangle mesh or an outline. Every host builds the same
// bytes from the same recipe, so the numbers here avoid the platform's libm.
//
//   SceneJson recipe = normalizeRecipe(raw);            // defaults and clamps
//   ProceduralMesh mesh = buildRecipeMesh(recipe);      // triangles
//   MeshBlob blob = meshBlob(mesh, uid);                // the stored form

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbel::core {

using ProceduralJson = nlohmann::ordered_json;

enum class ProceduralErrorKind {
  Failed,      // a recipe or argument that does not parse
  TextFailed,  // the same, met while measuring text
};

// "procedural.failed" or "text.failed".
std::string_view proceduralErrorKindCode(ProceduralErrorKind kind);

class ProceduralError : public std::runtime_error {
 public:
  ProceduralError(ProceduralErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  ProceduralErrorKind kind() const noexcept { return kind_; }

 private:
  ProceduralErrorKind kind_;
};

// A triangle list: positions and normals x, y, z; texture coordinates u, v
// (v down, as glTF); three indices per triangle.
struct ProceduralMesh {
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<float> uvs;
  std::vector<std::uint32_t> indices;
  std::size_t vertexCount() const noexcept { return positions.size() / 3; }
  std::size_t triangleCount() const noexcept { return indices.size() / 3; }
};

// Closed outlines in the XY plane: points x, y per loop.
struct Outline {
  std::vector<std::vector<double>> loops;
};

// The tables the editor offers for new recipes and their value ranges.
ProceduralJson proceduralDefaults();
ProceduralJson proceduralLimits();

// The recipe with its defaults filled in and every value clamped. Throws
// ProceduralError "recipe parse: <error>" for a recipe that is not a
// `ProceduralMesh` (an unknown key, a wrong type). `notices` gets the texts
// of reshaped fillet profiles.
ProceduralJson normalizeRecipe(const ProceduralJson& recipe, std::vector<std::string>* notices = nullptr);
// The same, every recipe read by the manifest reader (normalizeRecipe takes a
// quicker road for plain solids; this is what it must agree with).
ProceduralJson normalizeRecipeThroughManifest(const ProceduralJson& recipe,
                                              std::vector<std::string>* notices = nullptr);

// The mesh of a normalised solid (sphere, cube, plane); a spline or a text
// has no body and gives an empty mesh.
ProceduralMesh buildRecipeMesh(const ProceduralJson& normalized);
// The same into `mesh`, emptied first and keeping its arrays' room, so a
// caller that builds again and again allocates only when a mesh outgrows it.
void buildRecipeMesh(const ProceduralJson& normalized, ProceduralMesh& mesh);

// The outline of a normalised spline.
Outline splineOutline(const ProceduralJson& normalized);

// The stored form: positions f32 vec3, normals f32 vec3, texture coordinates
// f32 vec2, then u32 indices, in one blob `assets/datablocks/<uid>.bin`.
struct MeshBlob {
  std::vector<std::uint8_t> bytes;
  ProceduralJson primitive;  // a DatablockPrimitive naming ranges of `bytes`
};
MeshBlob meshBlob(const ProceduralMesh& mesh, const std::string& uid);

// 64-bit FNV-1a of bytes, as 16 lowercase hexadecimal digits.
std::string fnv1aHex(const std::uint8_t* data, std::size_t size);

// {vertices, triangles, blobBytes, hashes {blob, positions, normals, uvs,
// indices}, notices}; splines also give `outlinePoints` and `hashes.outline`.
ProceduralJson proceduralStats(const ProceduralJson& recipe);

// A stored-geometry datablock built from the recipe: {datablock, entry} and
// the blob's bytes. Refuses "recipe parse: <error>" and "uid: <error>".
struct BuiltDatablock {
  ProceduralJson record;  // {"datablock": GeometryDatablock, "entry": "assets/datablocks/<uid>.bin"}
  std::vector<std::uint8_t> blob;
};
BuiltDatablock buildProceduralDatablock(const ProceduralJson& recipe, const std::string& uid,
                                        const std::string& name);

// For a spline: {positions [x, y, z, …], indices [a, b, …] (line segments)}.
ProceduralJson contourOutline(const ProceduralJson& recipe);

// Fillet profiles. `bevelPresets` lists {id, label, profile, minSegments}.
ProceduralJson bevelPresets();
// `n` + 1 points [x, y] from (0, 1) to (1, 0) along a profile (a `Curve`
// record, or null for the quarter circle); a profile that rises or leaves the
// unit square is reshaped and `reshaped` set.
std::vector<std::array<double, 2>> sampleProfile(const ProceduralJson& profile, int n, bool* reshaped = nullptr);
// {points: [[x, y], …], reshaped}
ProceduralJson sampleBevelProfile(const ProceduralJson& profile, int n);

// The `ExtrudeSpec` with its defaults and clamps.
ProceduralJson extrudeNormalize(const ProceduralJson& spec);

// An extrusion's four parts, each drawn in its own material.
struct ExtrudedMesh {
  ProceduralMesh face, back, side, fillet;
  bool capsMissing = false;  // the outlines could not be triangulated
  std::size_t vertexCount() const noexcept;
  std::size_t triangleCount() const noexcept;
};

// The most outline points one extrusion hands the tessellator, whose work
// grows faster than its input; more leave the caps out (`capsMissing`). One
// text's glyphs together stay within it (see TextBounds).
inline constexpr std::size_t kMaxOutlinePoints = std::size_t{1} << 20;
// The same for the places where outlines cross or touch each other.
inline constexpr std::size_t kMaxOutlineCrossings = 16384;

// Extrudes closed outlines (in the XY plane; counters of glyphs and nested
// islands by the even-odd rule, whatever their direction) by a normalised
// spec. The face lies in z = 0 looking at +Z, the body goes into −Z.
// Outlines the tessellator refuses, or more than kMaxOutlinePoints points, or
// crossing more than kMaxOutlineCrossings times, leave the caps out
// (`capsMissing`).
ExtrudedMesh extrudeOutlines(const Outline& outline, const ProceduralJson& spec);

// The material of each part {face, back, side, fillet} after the fallbacks:
// fillet to side, back and side to face, face to null (the default).
ProceduralJson extrudeMaterials(const ProceduralJson& spec);

// The notice for outlines that could not be triangulated.
std::string capsMissingNotice(std::string_view generatorId);

// --- text ----------------------------------------------------------------------

// Characters beyond this many are not laid out (with a notice), so a hostile
// text cannot fill memory.
inline constexpr std::size_t kMaxTextCharacters = 10000;

// A normalised text recipe laid out in a font file: glyph outlines in metres
// placed by `align` and `anchor`, the block's size, and the characters the
// font lacks (drawn as its .notdef), each once in order of appearance.
struct TextLayout {
  Outline outline;
  double width = 0.0, height = 0.0;
  std::size_t lines = 0, glyphs = 0;
  std::vector<std::string> missing;
  std::vector<std::string> notices;
};
// The outline points a text may flatten to, so a hostile font cannot make one
// glyph (or a text of many) cost the tessellator seconds. A glyph over
// `glyphPoints` is left out, its advance kept; once the text's glyphs pass
// `textPoints` together, the rest are left out; each with a notice. The most
// detailed glyph of the DejaVu fonts (the snowman) flattens to 2,685 points
// at the default interpolation, and 10,000 characters of running text to
// about 0.6 million.
inline constexpr std::size_t kMaxGlyphPoints = 16384;
struct TextBounds {
  std::size_t glyphPoints = kMaxGlyphPoints;
  std::size_t textPoints = kMaxOutlinePoints;
};

// `id` names the text in notices. Throws ProceduralError (TextFailed) "font:
// the bytes are not a TrueType or OpenType font".
TextLayout layoutText(const ProceduralJson& normalized, std::span<const std::uint8_t> font, std::string_view id,
                      const TextBounds& bounds = {});

// {width, height, lines, glyphs, missing, notices}; refusals are text.failed.
ProceduralJson textMeasure(const ProceduralJson& recipe, std::span<const std::uint8_t> font);
// {family, style, fullName, version, copyright, license, licenseUrl, designer,
// manufacturer, unitsPerEm, glyphs}.
ProceduralJson fontInfo(std::span<const std::uint8_t> font);
// contourOutline for a text recipe in a font.
ProceduralJson textContourOutline(const ProceduralJson& recipe, std::span<const std::uint8_t> font);

}  // namespace orbel::core
