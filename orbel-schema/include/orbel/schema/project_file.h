#pragma once

// The project file (.orbelproject): a stored archive of the scene plus the
// editor's authoring data. This is the one reader and writer of the editor-only
// entries and of the editor-only keys of the editor's manifest.

#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/schema/archive.h"

namespace orbel::schema::project {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kHostScriptEntry = "host-script.json";
inline constexpr std::string_view kHostInputBindingsEntry = "host-input-bindings.json";
inline constexpr std::string_view kMaterialGraphLayoutsEntry = "material-graph-layouts.json";
inline constexpr std::string_view kBindingsGraphLayoutEntry = "bindings-graph-layout.json";
inline constexpr std::string_view kBindingsGraphCanvasEntry = "bindings-graph-canvas.json";
inline constexpr std::string_view kViewSettingsEntry = "view-settings.json";
inline constexpr std::string_view kSoundEntry = "sound.json";
inline constexpr std::string_view kWorkspaceEntry = "workspace.json";
inline constexpr std::string_view kUndoHistoryEntry = "undo-history.json";
inline constexpr std::string_view kThumbnailEntry = "thumbnail.png";

// Whether a file is read as a project: its name ends in ".orbelproject" (any
// letter case) or the archive holds workspace.json.
bool isProjectFileName(std::string_view fileName) noexcept;
bool isProjectArchive(std::string_view fileName, const ArchiveFiles& files);

// JSON as every project entry is written: two-space indentation, final newline.
std::string toProjectJsonText(const Json& value);

// ---------------------------------------------------------------------------
// Editor-only keys of the editor's manifest

struct EditorManifest {
  Json manifest = Json::object();      // what the runtime core sees
  Json editorFields = Json::object();  // the editor-only keys found, type-checked, in file order
  std::vector<std::string> warnings;
};

// Whether `manifest` carries any editor-only key (`nodes` only when it is a map).
bool hasEditorFields(const Json& manifest);

// Removes the editor-only keys, keeping them (after the type check) for the
// editor, and gives a manifest without `orbelRuntimeVersion` the value "0.0.1".
// A value of the wrong type is reset to the empty value of its type with a
// one-time warning plus one warning per field. A manifest that is not an
// object comes back unchanged with no editor fields.
EditorManifest splitEditorManifest(const Json& manifest);

// The editor's manifest: `manifest` with the editor fields set on it (an
// editor field replaces a key of the same name).
Json joinEditorManifest(const Json& manifest, const Json& editorFields);

// An archive whose manifest.json carries editor-only keys, repacked as stored
// entries in the same order with those keys removed. `changed` is false (and
// `archive` empty) when the manifest had none or is not a JSON object.
struct RepackedArchive {
  bool changed = false;
  Bytes archive;
  EditorManifest split;
};
RepackedArchive repackWithoutEditorFields(const ArchiveFiles& files);

// ---------------------------------------------------------------------------
// Editor-only entries. Each reader takes the parsed entry and returns it
// cleaned of whatever has the wrong shape; the writers apply the same rules.

// host-input-bindings.json: input id → "scroll-speed" | "scroll-position" |
// {source, from?: [a, b], to?: [a, b]}. Anything else is dropped.
Json readHostInputBindings(const Json& doc);

// A layout: key → {x, y, collapsed?: true}; positions that are not finite
// numbers are dropped.
Json readNodePositions(const Json& doc);
// material-graph-layouts.json: material id → layout; materials left empty are dropped.
Json readMaterialGraphLayouts(const Json& doc);

// bindings-graph-canvas.json, cleaned: {version: 1, frames: {...}, reroutes: [...]}.
struct CanvasRead {
  Json canvas;
  std::vector<std::string> warnings;
};
CanvasRead readBindingsGraphCanvas(const Json& doc);

// view-settings.json, cleaned: {fields: {...}, effectors: {...}}; field entries
// normalised (resolution rounded and clamped to 1..500) and entries equal to
// the defaults left out.
Json readViewSettings(const Json& doc);

struct SoundTrack {
  std::string input;  // scene input id
  std::string file;   // "sound/<input>.<ext>"
  std::string name;   // display name
  friend bool operator==(const SoundTrack&, const SoundTrack&) = default;
};
struct SoundRead {
  std::vector<SoundTrack> tracks;
  std::vector<std::string> warnings;
};
SoundRead readSoundTracks(const Json& doc);

// ---------------------------------------------------------------------------
// The whole authoring set

struct ProjectAuthoring {
  std::optional<Json> hostScript;  // a list of host-script steps
  Json hostInputBindings = Json::object();
  Json materialGraphLayouts = Json::object();
  Json bindingsGraphLayout = Json::object();
  Json bindingsGraphCanvas = Json{{"version", 1}, {"frames", Json::object()}, {"reroutes", Json::array()}};
  Json viewSettings = Json{{"fields", Json::object()}, {"effectors", Json::object()}};
  std::vector<SoundTrack> soundTracks;
  std::map<std::string, Bytes, std::less<>> soundFiles;  // by entry name ("sound/…")
  std::optional<Json> workspace;
  std::optional<Json> undoHistory;
  std::optional<Bytes> thumbnail;
};

struct ProjectRead {
  ProjectAuthoring authoring;
  std::vector<std::string> warnings;
};

// Reads the authoring entries of a project archive. An entry that does not
// parse loses only its own data, with its warning.
ProjectRead readProjectAuthoring(const ArchiveFiles& files);

// What still exists in the scene; only layout and settings of these are written.
struct Wire {
  std::string fromNode, fromPort, toNode, toPort;
  // Spelled out: the WebAssembly build's libc++ has no <=> for strings.
  friend bool operator==(const Wire&, const Wire&) = default;
  friend bool operator<(const Wire& a, const Wire& b) {
    return std::tie(a.fromNode, a.fromPort, a.toNode, a.toPort) < std::tie(b.fromNode, b.fromPort, b.toNode, b.toPort);
  }
};
struct ProjectScope {
  // material id → keys of its graph nodes ("__surface" is always kept)
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> materialGraphNodes;
  std::set<std::string, std::less<>> bindingsGraphNodes;
  std::set<Wire> bindingsGraphWires;
  std::set<std::string, std::less<>> fieldHosts;     // node uids that host a field
  std::set<std::string, std::less<>> effectorHosts;  // node uids that host an effector
};

// The authoring entries in the order a project file holds them, each written
// only when it has content, with sound.json followed by each track's file.
// A track without bytes is left out with a "[save-project]" warning.
std::vector<std::pair<std::string, Bytes>> writeProjectAuthoring(const ProjectAuthoring& authoring,
                                                                 const ProjectScope& scope,
                                                                 std::vector<std::string>& warnings);

}  // namespace orbel::schema::project
