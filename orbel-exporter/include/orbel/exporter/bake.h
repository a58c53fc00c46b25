#pragma once

// The scene bake: a manifest and the asset blobs it names become the plain
// glTF 2.0 view of the scene (`scene.gltf` + `scene.bin`) and the maps that
// tie manifest identities to the glTF indices written for them.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/schema/archive.h"

namespace orbel::exporter {

using Json = nlohmann::ordered_json;

// Archive path → bytes. Views only: the bake copies what it writes into `bin`.
using AssetViews = std::map<std::string, schema::ByteView, std::less<>>;

// A refusal of the bake: `kind` is the dotted code ("bake.unknown-datablock"),
// what() the message.
class BakeError : public std::runtime_error {
 public:
  BakeError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// The kinds a BakeError carries.
namespace bake_error {
inline constexpr const char* kAssetsInvalid = "bake.assets-invalid";        // hosts: the assets argument
inline constexpr const char* kManifestInvalid = "bake.manifest-invalid";    // the manifest is not a JSON object
inline constexpr const char* kUnknownDatablock = "bake.unknown-datablock";
inline constexpr const char* kUnknownParent = "bake.unknown-parent";
inline constexpr const char* kChildIndexOutOfBounds = "bake.child-index-out-of-bounds";
inline constexpr const char* kAssetNotFound = "bake.asset-not-found";
inline constexpr const char* kAttributeOutOfBounds = "bake.attribute-out-of-bounds";
inline constexpr const char* kInvalidGeometry = "bake.invalid-geometry";    // a malformed attribute record
inline constexpr const char* kUnsupportedMorphSemantic = "bake.unsupported-morph-semantic";
inline constexpr const char* kInvalidPosition = "bake.invalid-position";
inline constexpr const char* kInvalidClipChannel = "bake.invalid-clip-channel";
inline constexpr const char* kSerialize = "bake.serialize";
}  // namespace bake_error

// The refusals a host raises while it turns its assets argument into AssetViews.
inline BakeError assetsNotAnObject() {
  return BakeError(bake_error::kAssetsInvalid, "assets must be an object of { uri: Uint8Array }");
}
inline BakeError assetKeyNotText() {
  return BakeError(bake_error::kAssetsInvalid, "asset blob key must be a string uri");
}
inline BakeError assetValueNotBytes(std::string_view uri) {
  return BakeError(bake_error::kAssetsInvalid, "asset blob `" + std::string(uri) + "` must be a Uint8Array");
}

// One (identity, glTF index) pair of nodeMap, carrierMap or clipMap.
struct IdIndex {
  std::string id;
  std::uint32_t gltfIndex = 0;
};

// One (datablock uid, glTF mesh index) pair of meshMap.
struct MeshIndex {
  std::string uid;
  std::uint32_t gltfMeshIndex = 0;
};

struct BakeOutput {
  schema::Bytes gltfBytes;  // UTF-8 JSON of scene.gltf; its one buffer is "scene.bin"
  schema::Bytes bin;        // scene.bin
  std::vector<IdIndex> nodeMap;
  std::vector<MeshIndex> meshMap;
  std::vector<IdIndex> carrierMap;
  std::vector<IdIndex> clipMap;
  std::vector<std::string> degrade;
  std::string status;
};

// Bakes the manifest (a parsed manifest object; its nodeMetadata, meshMetadata
// and carrierMetadata are ignored). Throws BakeError.
BakeOutput bake(const Json& manifest, const AssetViews& assets);

// The record hosts print: {"nodeMap", "meshMap", "carrierMap", "clipMap",
// "degrade", "status"} (no bytes).
Json bakeOutputRecord(const BakeOutput& output);

// The drawable mesh of one datablock, for an editor that draws a datablock a
// generator uses as a module. Throws BakeError.
Json decodeDatablockMesh(const Json& manifest, std::string_view uid, const AssetViews& assets);

// The host-facing object: holds nothing between calls.
class BakeHandle {
 public:
  BakeOutput bake(const Json& manifest, const AssetViews& assets) const { return exporter::bake(manifest, assets); }
  Json decodeDatablockMesh(const Json& manifest, std::string_view uid, const AssetViews& assets) const {
    return exporter::decodeDatablockMesh(manifest, uid, assets);
  }
};

}  // namespace orbel::exporter
