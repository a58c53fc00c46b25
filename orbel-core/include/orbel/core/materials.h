#pragma once

// Materials as hosts and editors read them: the flat values behind absent
// fields, the checks a node graph must pass, the key of a graph's structure
// that a compiled package is matched against, how a material is drawn on
// each family of objects, the packages a scene needs, gradients and flipbooks.
//
//   MaterialDrawPlan plan = materialDrawPlan(material, MaterialFamily::Mesh, pictures);
//   if (!plan.usesPackage) drawFlat(plan.values, plan.alphaMode, plan.alphaCutoff);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbel/core/render_settings.h"
#include "orbel/core/scene_error.h"

namespace orbel::core {

// The renderer's material format that this release's packages are built for
// and that its renderer reads.
inline constexpr unsigned kRendererMaterialVersion = 10;

// The families of objects that wear a material, each with its own package:
// imported meshes, built geometry (shapes, bent meshes, generator output) and
// instances (clones, L-system modules).
enum class MaterialFamily { Mesh, Generated, Instanced };
// "mesh", "generated", "instanced"; anything else is nullopt.
std::optional<MaterialFamily> parseMaterialFamily(std::string_view text);
std::string_view materialFamilyName(MaterialFamily family);

// What the checks need to know of the scene's pictures.
struct PictureSize {
  unsigned width = 0;
  unsigned height = 0;
};
struct ScenePictures {
  // One entry per `textures` entry: its picture's size when known.
  std::vector<std::optional<PictureSize>> textures;
  // Texture units the target offers to one material; nullopt: not checked.
  std::optional<unsigned> textureUnits;

  // {"textures": [{"width": w, "height": h} or null, ...], "textureUnits": n (optional)}.
  // Throws SceneError (BadInput) for another shape.
  static ScenePictures fromJson(const SceneJson& json);
};

// The first problem of a material's node graph, or nullopt when it has none
// (a material without nodes has none). A broken graph never stops a scene from
// loading; the material draws flat and the problem is reported. Checked in
// this order: node types and versions; links to missing nodes; links into
// unknown inputs or inputs that take none; links bringing an output the input
// cannot take; cycles; unknown inputs, values of the wrong shape and choices
// not in the list; pictures (sequence length, textures past the scene's,
// frame sizes); fps with timing "second"; texture units.
std::optional<std::string> materialGraphProblem(const SceneJson& material, const ScenePictures& pictures);

// The problem of one picture sequence ({"frames": [...]}) held by node `node`:
// 0 or more than 256 frames, a frame past the scene's textures, frames of
// different sizes (where sizes are known). nullopt when it plays.
std::optional<std::string> sequenceProblem(std::string_view node, const SceneJson& sequence,
                                           const ScenePictures& pictures);

// A key of the material's structure as worn by one family: equal structure
// gives equal keys; adding or removing a node or link, a node's type or
// version, a choice, `disabled`, `channels`, `materialType`, `alphaMode`, a
// different picture (or sequence, or gradient stop count and interpolation),
// or the family changes it. Values (numbers, colours, stop positions and
// colours, the material's flat fields, a flipbook's animation inputs) do not.
std::string materialGraphKey(const SceneJson& material, MaterialFamily family);

// The flat values of a material with every absent field at its default
// (lit, white, metallic 0, roughness 0.5, opaque, …), read through the
// published schema. Throws SceneError (BadInput) with the reader's message for
// a record a manifest could not hold.
SceneJson effectiveMaterial(const SceneJson& material);

// The surface links that count, surface input → node slug: links of a channel
// switched off are dropped, `opacity` counts only with alpha mode "blend",
// "add" or "mask", and `bump` gives way while `normal` is linked too.
SceneJson materialActiveLinks(const SceneJson& material);

// How a host draws a material on one family of objects.
struct MaterialDrawPlan {
  std::string material;
  MaterialFamily family = MaterialFamily::Mesh;
  bool usesPackage = false;      // false: draw from `values`, the graph ignored
  std::string alphaMode;         // what the draw uses ("add" without a package draws as "blend")
  double alphaCutoff = 0.5;      // "mask", and "add" drawn as "blend", discard below it
  SceneJson package;             // the CompiledPackage fed (null when flat), with "path"
  std::string graphKey;          // the key of the graph now (empty without nodes)
  SceneJson values;              // effectiveMaterial(material)
  std::vector<std::string> notices;

  // {"material","family","draw": "package"|"flat","alphaMode","alphaCutoff","package","graphKey","values","notices"}
  SceneJson toJson() const;
};
// Flat when the material has no nodes, its graph has a problem, its family has
// no package, the package was built for another renderer version ("material
// '<id>': its package is built for Filament MATERIAL_VERSION <n>, this release
// reads <m>") or for another graph. A material with transmission draws in its
// own pass as opaque ("material '<id>': transmission draws in its own pass —
// alphaMode <Mode> compiles as Opaque").
MaterialDrawPlan materialDrawPlan(const SceneJson& material, MaterialFamily family, const ScenePictures& pictures,
                                  unsigned rendererMaterialVersion = kRendererMaterialVersion);

// The packages a scene's materials carry, in material then family order:
// {"packages": [{"material","family","package","path": "assets/materials/<package>.filamat",
//   "graphKey","materialVersion","table","current": <graphKey matches the graph now>}],
//  "problems": ["material '<id>': package name '<name>' is not a plain file name", ...]}.
// A package whose name is not a plain file name is left out and named in problems.
SceneJson materialPackageRecords(const SceneJson& manifest);

// The colour of a Gradient at t (stops sorted by position; before the first
// and after the last stop their colours hold; no stops: black).
Rgb gradientColor(const SceneJson& gradient, double t);
// count colours evenly from 0 to 1 (count 1: just 0). Throws SceneError for a
// record that is not a Gradient, or count above 4096.
std::vector<Rgb> sampleGradient(const SceneJson& gradient, std::size_t count);
SceneJson sampleGradientJson(const SceneJson& gradient, std::size_t count);

// The frame an Image Texture node's sequence shows. `clock` is the node's own
// clock in seconds (scene time run through its timeScale); "manual" drive
// reads the node's `frame` instead. Positions count in frames from frameStart
// (startOffset frames added), then playMode folds them into the range.
struct FlipbookFrame {
  std::size_t index = 0;      // into the sequence's frames
  std::uint32_t texture = 0;  // the `textures` entry it shows
};
// Throws SceneError (BadInput) when the node holds no playable sequence.
FlipbookFrame flipbookFrame(const SceneJson& imageNode, double clock);

}  // namespace orbel::core
