#pragma once

// What editors need to know of a material beyond drawing it: whether its
// graph needs tangents, the state of its package on a family, the pictures
// it reads (their headers, photo slots, flipbook memory) and its swatch.
//
//   ImageInfo info = imageInfo(bytes, "assets/textures/wood.png");   // 512×512 png, 8 bits, 4 channels
//   SceneJson slots = imageSlots(manifest);                          // [{material, node, input}]

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orbel/core/materials.h"
#include "orbel/core/scene_error.h"

namespace orbel::core {

// True when drawing the material's graph needs tangents: a surface link into
// `normal` or `bump` that counts (its channel on, the node it names present).
bool materialNeedsTangents(const SceneJson& material);

// What the editor shows of a material's package on one family:
// {"material", "family", "graphKey" (null without nodes),
//  "status": "flat" (no graph) | "current" | "stale" | "missing",
//  "reason" (why it is stale or missing, else null), "package", "path",
//  "materialVersion", "blending", "requires", "castShadows", "instanceColors"
//  (the stored package's, null when there is none)}.
// A package is stale when the graph has a problem, it was built for another
// renderer version or for another graph.
SceneJson materialPackageInfo(const SceneJson& material, MaterialFamily family, const ScenePictures& pictures,
                              unsigned rendererMaterialVersion = kRendererMaterialVersion);

// A picture's header, read by hand (no pixels are decoded).
struct ImageInfo {
  std::string format;     // "png" or "jpeg"
  unsigned width = 0;
  unsigned height = 0;
  unsigned bitDepth = 0;  // bits per sample
  unsigned channels = 0;  // samples per pixel (a palette PNG has 1)
  bool progressive = false;  // JPEG only

  // {"format", "width", "height", "bitDepth", "channels", "progressive"}
  SceneJson toJson() const;
};
// Refuses with SceneError (BadInput) "<what> is not PNG or JPEG", or a
// message naming what is truncated or malformed in the header.
ImageInfo imageInfo(std::span<const std::uint8_t> bytes, std::string_view what = "the picture");

// The photo slots of a scene's materials: Image Texture nodes whose picture is
// an app picture (`{"hostImage": <image input>}`), in material then node
// order: [{"material", "node", "input"}].
SceneJson imageSlots(const SceneJson& manifest);

// The memory a flipbook's pictures take as texture-array layers: one RGBA8
// layer (width × height × 4 bytes, mipmaps not counted) per distinct texture,
// a repeated frame reusing its layer; every layer has the first frame's size.
// Refuses with the sequence's problem, or when the first frame's size is not
// known.
std::uint64_t sequenceMemoryBytes(const SceneJson& sequence, const ScenePictures& pictures);

// The pictures a material's look samples: the Image Texture stills feeding its
// base colour (through any nodes), or its flat `baseColorTexture` without a
// graph: [{"texture": <index into textures>, "srgb": bool}] without repeats.
// A flipbook shows its first frame; photo slots are not listed.
SceneJson materialSwatchImages(const SceneJson& material);

// `count` linear RGB samples across the material's look. `strips` maps a
// texture index (as text) to that picture's strip: a list of linear RGB
// samples taken left to right across it, in the colour space the swatch image
// list gave; a picture without a strip reads as white. Throws SceneError for
// a count above 4096 or a strip of the wrong shape.
std::vector<Rgb> materialSwatch(const SceneJson& material, std::size_t count, const SceneJson& strips);
SceneJson materialSwatchJson(const SceneJson& material, std::size_t count, const SceneJson& strips);

}  // namespace orbel::core
