#pragma once

// The manifest (`manifest.json`) as the runtime core reads it: parse with
// migrations and defaults, acceptance by the format stamps, validation and
// pruning of unused records.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbel::schema {

using Json = nlohmann::ordered_json;

// An error record (`kind`, `message`) raised by a manifest operation.
// For parse failures `detail` is the bare parse error and `line`/`column`
// (1-based; 0 when unknown) its place in the source text; `message` is the
// detail followed by " at line L column C" when the place is known.
class ManifestError : public std::runtime_error {
 public:
  ManifestError(std::string kind, std::string detail, std::size_t line = 0, std::size_t column = 0);

  const std::string& kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& detail() const noexcept { return detail_; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

  // {"kind": …, "message": …}
  Json toRecord() const;

 private:
  std::string kind_;
  std::string detail_;
  std::string message_;
  std::size_t line_;
  std::size_t column_;
};

// A parsed manifest with the warnings the parse raised (retired `outputs`,
// a newer format stamp, …). The manifest has every default filled in and
// every migration applied but one: camera rotation keys of files before
// 0.53.0 go through the Euler filter, which needs the keyframe curves of
// orbel-core (orbel::core::migrateCameraRotationKeys; the runtime's readers
// apply it). Unknown root keys stay where they were.
struct ParsedManifest {
  Json manifest;
  std::vector<std::string> warnings;
};

// Parses manifest text. Throws ManifestError with kind "validate.failed"
// whose message is the parse error followed by " at line L column C".
Json parseManifest(std::string_view text);
ParsedManifest parseManifestWithWarnings(std::string_view text);

// Why a reader refused a manifest by its stamps.
enum class ManifestRefusal {
  OldFormat,    // manifestVersion 6 or lower
  NewerFormat,  // does not parse and was written by a newer format
  Invalid,      // does not parse: "manifest.json deserialisation failed: <error>"
};

// Refusal raised by acceptManifest; kind() is "validate.failed", message()
// is the full refusal text the archive reader reports.
class ManifestRefused : public ManifestError {
 public:
  ManifestRefused(ManifestRefusal reason, std::string message);
  ManifestRefusal reason() const noexcept { return reason_; }

 private:
  ManifestRefusal reason_;
};

// Accepts or refuses manifest text by its stamps, in the order the archive
// reader applies (old format first, then the parse, then the newer-format
// rules). On success the result carries the "part of the scene may not show"
// warning when the file is newer than this build. Throws ManifestRefused.
ParsedManifest acceptManifest(std::string_view text);

// The stamps read on their own, before the whole record is parsed.
struct ManifestHead {
  std::optional<long long> manifestVersion;      // absent or not a whole number: nullopt
  std::optional<std::string> orbelRuntimeVersion;  // absent or not a string: nullopt
};
// Never throws: a head that cannot be read comes back empty.
ManifestHead readManifestHead(std::string_view text);

// null when the text parses as a manifest; otherwise a list holding one
// problem {"path": "line L, column C", "message": <parse error>}.
Json validateManifest(std::string_view text);

// {"patch": {...}, "droppedDatablocks": [...], "droppedImages": [...],
//  "droppedTextures": [...], "droppedSamplers": [...]}. Throws ManifestError
// with kind "prune.failed" and message "manifest parse: <error>".
Json pruneUnusedRecordsJson(std::string_view text);
std::string pruneUnusedRecords(std::string_view text);

// Morph-target rest weights: the node's list wins over the datablock's; a
// list whose length differs from targetCount is padded with 0 or cut, with
// a warning.
struct MorphRestWeights {
  std::vector<double> weights;
  std::optional<std::string> warning;
};
MorphRestWeights morphRestWeights(const std::vector<double>* nodeWeights,
                                  const std::vector<double>* datablockWeights,
                                  std::size_t targetCount);

}  // namespace orbel::schema
