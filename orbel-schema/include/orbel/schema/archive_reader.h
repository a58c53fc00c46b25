#pragma once

// The runtime core's scene archive reader: stored and deflated entries, ZIP64
// records, an unpacking budget, the required entries and glTF buffer resolution.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/schema/archive.h"

namespace orbel::schema {

enum class ArchiveErrorKind {
  Io,            // "io error reading .orb: <reason>"
  Zip,           // "zip error: <reason>"
  MissingEntry,  // "missing required entry in .orb archive: <name>"
  UnsafeName,    // "unsafe zip entry name (path traversal / absolute)"
  Manifest,      // "manifest.json deserialisation failed: <error>"
  NewerFormat,   // the manifest is from a newer format and does not parse
  Gltf,          // "scene.gltf deserialisation failed: <error>"
  Buffer,        // "scene.gltf buffers[<i>] cannot be resolved inside the .orb archive: <reason>"
  OldFormat,     // the manifest's structural version is 6 or lower
  TooLarge,      // the entries unpack to more than the budget
};

// Short code of a kind: "io", "zip", "missing-entry", "unsafe-name", "manifest",
// "newer-format", "gltf", "buffer", "old-format", "too-large".
std::string_view archiveErrorKindCode(ArchiveErrorKind kind) noexcept;

class ArchiveError : public std::runtime_error {
 public:
  ArchiveError(ArchiveErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  ArchiveErrorKind kind() const noexcept { return kind_; }

 private:
  ArchiveErrorKind kind_;
};

// What the reader hands on after reading manifest.json.
struct AcceptedManifest {
  nlohmann::ordered_json manifest;
  std::vector<std::string> warnings;
};

// Turns manifest.json text into a manifest: accepts or refuses it by its
// stamps and parses it. Throw ArchiveError (kinds OldFormat, NewerFormat,
// Manifest) to refuse; any other exception is reported as
// "manifest.json deserialisation failed: <what()>".
using ManifestAcceptor = std::function<AcceptedManifest(std::string_view text)>;

// The acceptor used when none is given: the manifest's stamp rules and its
// full parse (migrations, defaults, closed records), with refusals turned into
// the archive's OldFormat, NewerFormat and Manifest errors.
AcceptedManifest acceptSceneManifest(std::string_view text);

inline constexpr std::uint64_t kUnpackBudget = 1073741824;  // 1 GiB for all entries together
inline constexpr std::uint64_t kFirstAllocationCap = 64ULL * 1024 * 1024;

struct SceneArchiveOptions {
  ManifestAcceptor acceptManifest;       // empty: acceptSceneManifest
  std::uint64_t budget = kUnpackBudget;  // bytes all entries may unpack to together
};

struct SceneArchive {
  nlohmann::ordered_json manifest;
  nlohmann::json gltf;
  // Every entry name once, in directory order of first appearance.
  std::vector<std::string> entryNames;
  // Every entry but manifest.json and the glTF document, by name.
  std::map<std::string, Bytes, std::less<>> assets;
  std::vector<std::string> warnings;
};

// Reads a scene archive. Throws ArchiveError; nothing is returned on a refusal.
SceneArchive readSceneArchive(ByteView archive, const SceneArchiveOptions& options = {});

// Strips the leading "./" or "/" a reference inside the manifest may carry.
std::string_view archiveEntryNameOf(std::string_view reference) noexcept;

// Whether an entry name is absolute or climbs out of the archive root.
bool isUnsafeEntryName(std::string_view name) noexcept;

}  // namespace orbel::schema
