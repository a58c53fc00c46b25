#pragma once

// The scene-format operations as hosts call them: text and bytes in, JSON
// text and bytes out. Every refusal is one BoundaryError carrying the error
// record (`kind`, `message`), so a binding layer only has to pass it on.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orbel::runtime_api {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Error kinds raised here besides the manifest operations' own
// ("validate.failed", "prune.failed").
namespace error_kind {
inline constexpr std::string_view kArchiveWrite = "archive.write";  // stored writer refused
inline constexpr std::string_view kArchiveRead = "archive.read";    // stored reader refused
inline constexpr std::string_view kLoadArchive = "load.archive";    // core archive reader refused
inline constexpr std::string_view kInvalidArgument = "argument.invalid";
}  // namespace error_kind

// A refusal as it crosses to a host. `reason` is a finer code where the
// operation has one (the archive error kind of openSceneArchive: "old-format",
// "newer-format", "missing-entry", …); empty otherwise.
class BoundaryError : public std::runtime_error {
 public:
  BoundaryError(std::string kind, std::string message, std::string reason = {});
  const std::string& kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& reason() const noexcept { return reason_; }
  // {"kind": …, "message": …[, "reason": …]}
  std::string recordJson() const;

 private:
  std::string kind_;
  std::string message_;
  std::string reason_;
};

struct NamedBytes {
  std::string name;
  Bytes data;
  friend bool operator==(const NamedBytes&, const NamedBytes&) = default;
};

// JSON text plus the blobs that travel beside it.
struct JsonWithFiles {
  std::string json;
  std::vector<NamedBytes> files;
};

// --- manifest text ---------------------------------------------------------

// {"manifest": {...}, "warnings": [...]}: every migration applied, defaults
// filled in. Raises kind "validate.failed" with the position in the message.
std::string parseManifestJson(std::string_view text);

// "null" or a list of {path, message}. Never raises.
std::string validateManifestJson(std::string_view text);

// {patch, droppedDatablocks, droppedImages, droppedTextures, droppedSamplers}.
// Raises kind "prune.failed".
std::string pruneUnusedRecordsJson(std::string_view text);

// The slug itself (not JSON). Never raises.
std::string slugFromName(std::string_view name);

// `request` is {"nodeWeights": [..]|null, "datablockWeights": [..]|null,
// "targetCount": n}; the answer {"weights": [...], "warning"?: "..."}.
// Raises "argument.invalid" for a request of another shape.
std::string morphRestWeightsJson(std::string_view request);

// The lint scope of the scene's formulas: {"identifiers", "enums", "seeded",
// "warnings"}. Raises kind "validate.failed" when the manifest does not parse.
std::string expressionScopeJson(std::string_view manifestText);

// --- state machine checks for editors -----------------------------------------
// Each reads the manifest as the runtime does (migrations, defaults) and
// raises kind "validate.failed" when it does not parse.

// null when the primary state machine builds, else its load error's message.
std::string stateMachineProblemJson(std::string_view manifestText);
// Rows {stateMachine, layer, transition, binding, conditions, message} for
// transitions that can never fire.
std::string transitionProblemsJson(std::string_view manifestText);
// Rows {stateMachine, layer, rule, row, hint, neverFires, kind, message}.
std::string ruleProblemsJson(std::string_view manifestText);
// null when row `row` (0-based in the rule node's conditions) is sound, else its message.
std::string ruleRowProblemJson(std::string_view manifestText, std::string_view machineId, std::string_view layerId,
                               std::string_view ruleId, std::size_t row);

// --- archives --------------------------------------------------------------

// Raises "archive.write" with the writer's "[orb-zip] …" message.
Bytes writeStoredArchive(const std::vector<NamedBytes>& entries);

// Entries in the order their names first appear (a later entry of the same
// name replaces the earlier bytes). Raises "archive.read" with the reader's
// "[stored-zip-read] …" message.
std::vector<NamedBytes> readStoredArchive(ByteView archive);

// The core reader with the manifest accepted by its stamps and parsed with
// every migration. json: {"manifest", "gltf", "entries", "warnings"}; files:
// every asset blob (all entries but manifest.json and the glTF document), by
// name in ascending order. Raises "load.archive" with the archive message and
// the archive error kind as `reason`.
JsonWithFiles openSceneArchive(ByteView archive);

// --- project file ----------------------------------------------------------

// The authoring entries of a project archive. json: {"hostScript": [...]|null,
// "hostInputBindings", "materialGraphLayouts", "bindingsGraphLayout",
// "bindingsGraphCanvas", "viewSettings", "soundTracks": [{input, file, name}],
// "workspace": {...}|null, "undoHistory": ...|null, "warnings": [...]};
// files: each sound track's bytes under its entry name, then "thumbnail.png"
// when present. Raises "archive.read" when the archive itself cannot be read.
JsonWithFiles readProjectAuthoring(ByteView archive);

// The authoring entries to add to a project archive, in their order.
// `authoring` has the keys readProjectAuthoring gives (each may be left out;
// "warnings", "workspace", "undoHistory" are not written); `scope` is
// {"materialGraphNodes": {material: [keys]}, "bindingsGraphNodes": [keys],
//  "bindingsGraphWires": [{"from": {node, port}, "to": {node, port}}],
//  "fieldHosts": [uids], "effectorHosts": [uids]} (each may be left out);
// `soundFiles` are the tracks' bytes by entry name. json: {"warnings": [...]};
// files: the entries. Raises "argument.invalid" for arguments of another shape.
JsonWithFiles writeProjectAuthoring(std::string_view authoring, std::string_view scope,
                                    const std::vector<NamedBytes>& soundFiles);

// The editor's manifest split into what the runtime core sees and the
// editor-only keys: {"manifest", "editorFields", "warnings"}. Raises
// "argument.invalid" when the text is not JSON.
std::string splitEditorManifestJson(std::string_view manifestText);

// The editor's manifest again: `manifest` with `editorFields` set on it, as
// project JSON text (two-space indentation, final newline). Raises
// "argument.invalid" when either is not a JSON object.
std::string joinEditorManifestText(std::string_view manifestText, std::string_view editorFieldsText);

}  // namespace orbel::runtime_api
