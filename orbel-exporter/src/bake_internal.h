#pragma once

// Helpers shared by the bake, the material writer and the datablock decoder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbel/exporter/bake.h"

namespace orbel::exporter::detail {

[[noreturn]] void fail(const char* kind, const std::string& message);

// The value under `key` when the record has it and it is not null.
const Json* field(const Json& record, const char* key);
// The list under `key`, or null when absent, null or not a list.
const Json* listField(const Json& record, const char* key);
// The list, or an empty one for null.
const Json& listOr(const Json* list);
// A finite number under `key`, else the fallback.
double numberOr(const Json& record, const char* key, double fallback);
// A text under `key`, else the fallback.
std::string textOr(const Json& record, const char* key, std::string fallback);
// A whole number 0 or more.
std::optional<std::uint64_t> wholeNumberOf(const Json& value);
// `n` finite numbers under `key`, else nullopt.
std::optional<std::vector<double>> numbersOf(const Json& record, const char* key, std::size_t n);

// Refuses a manifest that is not a JSON object.
void requireManifestObject(const Json& manifest);

// The bytes of an archive path: looked up as written, then without "./".
const schema::ByteView* findAsset(const AssetViews& assets, std::string_view uri);
// The blob a BufferRef names; bake.asset-not-found when the assets lack it.
schema::ByteView blobOf(const AssetViews& assets, const Json& bufferRef, const std::string& owner);

// A schema::GeometryError as the bake's error: an out-of-bounds range is
// bake.attribute-out-of-bounds, any other malformed record bake.invalid-geometry.
[[noreturn]] void failGeometry(const std::string& owner, const std::exception& error);

// glTF attribute name of a VertexAttribute ("POSITION", "TEXCOORD_1", …).
std::string gltfSemantic(const Json& attribute);

// Materials: the glTF material of one record; adds each extension used to
// `extensionsUsed` (in first-use order, once). `textureCount` bounds texture
// indices so nothing dangles.
Json gltfMaterial(const Json& material, std::size_t textureCount, std::vector<std::string>& extensionsUsed);

// The texture a surface input shows in glTF: {"index", "texCoord"?} or
// nullopt. A linked input (its link names a node of the material's graph)
// shows only a picture wired straight from an Image Texture that shows it
// unchanged; an unlinked one the record's own TextureRef (`recordKey`).
std::optional<Json> surfaceTexture(const Json& material, std::string_view surface, const char* recordKey,
                                   std::size_t textureCount);

// Materials by slug, in `materialOverrides` order (the first of a repeated id wins).
struct MaterialIndex {
  std::vector<const Json*> records;
  std::optional<std::size_t> find(const Json& slug) const;
};
MaterialIndex indexMaterials(const Json& manifest);

}  // namespace orbel::exporter::detail
