#pragma once

// tinygltf behind the importer's own calls: parsing that never touches the
// file system and never decodes a picture, and writing GLB and glTF text.

#include <map>
#include <string>
#include <string_view>
#include <vector>

// Our headers (and nlohmann's) come first: tinygltf's implementation
// includes nlohmann under hidden visibility, which must not become the
// visibility of the JSON type our records hold.
#include "internal.h"

#include <tiny_gltf.h>

namespace orbel::importer::detail {

struct LoadedGltf {
  tinygltf::Model model;
  bool ok = false;
  std::string error;                       // tinygltf's error text when !ok
  std::vector<std::string> externalFiles;  // files the document asked for and did not get
};

// A binary glTF (the whole GLB container).
LoadedGltf loadGlb(schema::ByteView bytes);
// A glTF JSON text whose buffers and pictures must be data: URIs.
LoadedGltf loadGltfText(std::string_view text);
// A glTF JSON text whose buffers name entries of `files` (an archive's).
LoadedGltf loadGltfWithFiles(std::string_view text, const std::map<std::string, schema::Bytes, std::less<>>& files);

// Writes the model as one binary glTF; its first buffer must have no uri.
// Returns false with `error` set when tinygltf could not write it.
bool writeGlb(const tinygltf::Model& model, schema::Bytes& out, std::string& error);
// Writes the model's JSON text (buffers as they are named).
bool writeGltfText(const tinygltf::Model& model, std::string& out, std::string& error);

// The bytes of a picture, when the document carries them: a data: URI's
// decoded bytes, or the picture's buffer view. `reason` says why not.
const schema::Bytes* imageBytes(const tinygltf::Model& model, std::size_t imageIndex, schema::Bytes& scratch,
                                std::string& reason);

// "png", "jpg" or empty, from the first bytes.
std::string_view pictureKind(schema::ByteView bytes);

// One accessor's elements, tightly packed, sparse values applied.
struct AccessorData {
  int componentType = 0;
  std::size_t components = 0;  // per element
  std::size_t componentBytes = 0;
  bool normalized = false;
  std::size_t count = 0;
  schema::Bytes bytes;
};

// Reads an accessor with every range checked. On failure returns false and
// sets `reason` to the mesh-not-imported reason that fits.
bool readAccessor(const tinygltf::Model& model, int index, AccessorData& out, std::string& reason);

// The accessor's elements as doubles (normalized integers read as 0..1 or
// -1..1), or false when it cannot be read.
bool readNumbers(const tinygltf::Model& model, int index, std::vector<double>& out, std::size_t& components);

// Refusals of a parsed model before anything is taken from it, in order:
// version, scene, required extensions, external buffers.
void checkModel(const LoadedGltf& loaded, std::string_view formatName);

// The scene's nodes: those reachable from the scene that is shown, in file
// order, with the parent each was first reached from (-1 for roots).
struct SceneNodes {
  int scene = 0;
  std::vector<int> order;     // glTF node indices, ascending
  std::vector<int> position;  // glTF node index -> position in `order`, -1 when not in the scene
  std::vector<int> parent;    // glTF node index -> glTF parent index, -1 for none
};
SceneNodes sceneNodesOf(const tinygltf::Model& model);

// The model path: every record of the file the scene format holds.
// Takes the model apart; its buffers move into the viewport GLB.
SceneParts importModel(tinygltf::Model& model, schema::ByteView source, Minter& ids, Warnings& warnings);

// Animations become timelines; node uids are given by glTF node index.
Json importAnimations(const tinygltf::Model& model, const SceneNodes& nodes, const std::vector<std::string>& uids,
                      Minter& ids, Warnings& warnings);

// The model as one binary glTF for the viewport: the scene's nodes first, in
// file order, so their indices are the canonical glTF's.
schema::Bytes viewportGlb(tinygltf::Model&& model, const SceneNodes& nodes);

// The model as one binary glTF: buffers joined, pictures embedded (from
// `files` when the model names them by uri), and with `scene` the scene's
// nodes first. Failures are internal errors with the given prefixes; without
// a `reparseFailure` prefix the written GLB is not read back.
schema::Bytes glbOf(tinygltf::Model model, const SceneNodes* scene, const Blobs* files, const char* writeFailure,
                    const char* reparseFailure);

}  // namespace orbel::importer::detail
