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
