#pragma once

// The importer: a GLB, an embedded glTF JSON text or a scene archive becomes
// one canonical scene archive, a GLB for the viewport, the node, camera and
// light lists an editor builds its document from, and warnings naming what
// could not come in.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/schema/archive.h"

namespace orbel::importer {

using Json = nlohmann::ordered_json;

inline constexpr std::uint64_t kImportSizeLimit = 268435456;  // 256 MiB, checked before any parsing

struct ImportOptions {
  std::optional<std::string> projectName;
  std::optional<std::uint64_t> seed;  // absent: identifiers are minted fresh
};

// Reads {"projectName"?, "seed"?}; throws ImportError(import.internal) for a
// record of the wrong shape.
ImportOptions importOptionsFrom(const Json& record);

struct ImportWarning {
  std::string code;
  std::string message;
};

struct ImportPhase {
  std::string name;
  double ms = 0.0;
};

struct ImportResult {
  schema::Bytes orbBytes;   // the canonical scene archive
  schema::Bytes sceneGlb;   // what the viewport draws
  Json metadata;            // projectId, projectName, nodes, cameras, lights
  Json canonicalManifest;   // the manifest written into orbBytes
  std::string sourceFormat; // "glb", "gltf" or "orb"
  std::vector<ImportWarning> warnings;
  // Filled by importWithDiagnostics only.
  std::vector<ImportPhase> phases;
  double totalMs = 0.0;
};

// A refusal: `kind` is the code ("import.no-scene"), what() the message.
class ImportError : public std::runtime_error {
 public:
  ImportError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// Holds no state between imports.
class ImportHandle {
 public:
  ImportResult import(schema::ByteView bytes, const ImportOptions& options = {}) const;
  ImportResult importWithDiagnostics(schema::ByteView bytes, const ImportOptions& options = {}) const;
};

// {"sourceFormat", "warnings", "metadata"} (plus "phases" and "totalMs" when
// the result has phases): the record hosts print, without the bytes.
Json importSummaryRecord(const ImportResult& result);

}  // namespace orbel::importer
