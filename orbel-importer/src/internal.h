#pragma once

// Pieces of the import pipeline shared between its source files. tinygltf's
// header is heavy, so only the files that walk a glTF model include
// gltf_model.h; this header stays free of it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orbel/importer/import.h"

namespace orbel::importer::detail {

namespace code {
inline constexpr const char* kEmpty = "import.empty";
inline constexpr const char* kFormatUnknown = "import.format-unknown";
inline constexpr const char* kFormatCorrupt = "import.format-corrupt";
inline constexpr const char* kNoScene = "import.no-scene";
inline constexpr const char* kUnsupportedVersion = "import.unsupported-version";
inline constexpr const char* kUnsupportedExtension = "import.unsupported-extension";
inline constexpr const char* kManifestInvalid = "import.manifest-invalid";
inline constexpr const char* kAssetMissing = "import.asset-missing";
inline constexpr const char* kTooLarge = "import.too-large";
inline constexpr const char* kArchiveIo = "import.archive-io";
inline constexpr const char* kInternal = "import.internal";
}  // namespace code

[[noreturn]] void fail(const char* kind, const std::string& message);
[[noreturn]] void failInternal(const std::string& what);

// Identifiers: lowercase UUID version 4 strings, drawn from SplitMix64 when a
// seed is given (the same seed gives the same sequence) and from the system's
// random device otherwise. A value already handed out is never repeated.
class Minter {
 public:
  explicit Minter(std::optional<std::uint64_t> seed);
  std::string uuid();
  // Marks identifiers the scene already holds, so none is minted twice.
  void reserve(const std::string& id) { used_.insert(id); }

 private:
  std::uint64_t next();
  std::uint64_t state_ = 0;
  std::set<std::string> used_;
};

// Warnings in the order they arise.
class Warnings {
 public:
  void add(std::string code, std::string message) { list_.push_back({std::move(code), std::move(message)}); }
  std::vector<ImportWarning> take() { return std::move(list_); }
  const std::vector<ImportWarning>& list() const { return list_; }

 private:
  std::vector<ImportWarning> list_;
};

// Fills the {} of a message template in order.
std::string fill(std::string_view pattern, const std::vector<std::string>& values);

// “name” (#index) when the item has a name, the bare index otherwise.
std::string itemLabel(const std::string& name, std::size_t index);

// Shortest text that reads back as the same double ("0.1", "2", "1e-07").
std::string numberText(double value);

using Blobs = std::map<std::string, schema::Bytes, std::less<>>;

// What both paths hand to the finishing steps: a manifest without its
// metadata maps, the asset blobs it refers to, and what the viewport draws.
struct SceneParts {
  Json manifest;
  Blobs blobs;
  schema::Bytes sceneGlb;  // the viewport GLB, when the path builds it itself
  std::string defaultProjectName;
};

// The archive path: a scene archive read, its baked clips lifted, the rest
// passed through.
SceneParts importArchive(schema::ByteView bytes, Minter& ids, Warnings& warnings);

// The viewport GLB of a baked scene.gltf with its scene.bin and blobs.
schema::Bytes viewportGlbOfCanonical(const schema::Bytes& gltfText, const schema::Bytes& bin, const Blobs& blobs);

// The manifest schema's own `$id`: the path the built-in reference serves it under.
inline constexpr const char* kSchemaUrl = "/schema/manifest/v1.json";

// An empty canonical manifest: stamps, scene, and every root list.
Json emptyCanonicalManifest();

// Checks the manifest by parsing it back; failure is import.manifest-invalid.
void checkManifest(const Json& manifest);

// Phase timing for importWithDiagnostics: each mark closes the phase that
// ran since the previous one.
class PhaseClock {
 public:
  PhaseClock();
  void mark(std::string name);
  std::vector<ImportPhase> phases;
  double totalMs() const;

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

struct FinishOptions {
  std::optional<std::string> projectName;
  std::string sourceFormat;
  bool viewportFromCanonical = false;
  // The code of a manifest the bake refuses: the importer's own fault on the
  // model path, the archive's on the archive path.
  const char* bakeFailureKind = code::kInternal;
  PhaseClock* clock = nullptr;
};

// Fails with `kind` (internal errors get their prefix).
[[noreturn]] void failAs(const char* kind, const std::string& message);

// Runs the bake, fills the metadata maps, writes the archive and the result.
ImportResult finishImport(SceneParts parts, const FinishOptions& finish, Minter& ids, Warnings& warnings);

}  // namespace orbel::importer::detail
