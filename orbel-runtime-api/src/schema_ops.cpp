/*
 * Carries schema and core functions across a text-and-bytes boundary. Each public function parses
 * and shape-checks its JSON text or byte input, calls the schema, core or expression layer, and
 * returns compact JSON text, or JsonWithFiles for archive and project work. Errors from those
 * layers (manifest, archive read, archive write, load) are rethrown as BoundaryError, with a kind
 * code, a message and an optional reason that recordJson serialises. Several manifest paths run
 * migrateCameraRotationKeys right after parsing, so callers see the migrated keys. Archive writers
 * take views that borrow from the caller's NamedBytes for the length of the call.
 */
#include "orbel/runtime_api/schema_ops.h"

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "orbel/core/state_machine.h"
#include "orbel/core/timeline.h"
#include "orbel/expr/scope.h"
#include "orbel/schema/archive.h"
#include "orbel/schema/archive_reader.h"
#include "orbel/schema/manifest.h"
#include "orbel/schema/project_file.h"
#include "orbel/schema/slug.h"

namespace orbel::runtime_api {

namespace {

using OJson = nlohmann::ordered_json;
namespace project = schema::project;

// Names and texts from files may hold invalid UTF-8; they still have to cross.
std::string dump(const OJson& value) { return value.dump(-1, ' ', false, OJson::error_handler_t::replace); }

// Unlike the scene-operation errors, the message carries no operation prefix.
[[noreturn]] void invalidArgument(const std::string& what) {
  throw BoundaryError(std::string(error_kind::kInvalidArgument), what);
}

OJson parseArgument(std::string_view text, const char* what) {
  // With exceptions turned off, bad syntax yields a discarded value instead of throwing. That
  // value is turned into a named invalid-argument error here.
  OJson value = OJson::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) invalidArgument(std::string(what) + " is not valid JSON");
  return value;
}

// A non-owning view that stays valid only while `bytes` lives and is unchanged.
ByteView viewOf(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// Null gives an empty list. Anything else must be an array of strings, and the first non-string
// item rejects the whole value.
std::vector<std::string> stringList(const OJson& value, const std::string& what) {
  if (value.is_null()) return {};
  if (!value.is_array()) invalidArgument(what + " must be a list of strings");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) invalidArgument(what + " must be a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Returns a pointer into `object`, or null when the key is absent. The pointer is valid only while
// `object` lives.
const OJson* member(const OJson& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The archive acceptor: the stamp rules and the full parse with migrations,
// with the manifest refusals turned into the reader's own error kinds.
schema::AcceptedManifest acceptForArchive(std::string_view text) {
  // Only ManifestRefused is translated here. Other exceptions from acceptManifest or the migration
  // pass through.
  try {
    schema::ParsedManifest parsed = schema::acceptManifest(text);
    core::migrateCameraRotationKeys(parsed.manifest);
    return {std::move(parsed.manifest), std::move(parsed.warnings)};
  } catch (const schema::ManifestRefused& e) {
    // Refusals other than the two format cases map to the general Manifest kind.
    schema::ArchiveErrorKind kind = schema::ArchiveErrorKind::Manifest;
    if (e.reason() == schema::ManifestRefusal::OldFormat) kind = schema::ArchiveErrorKind::OldFormat;
    if (e.reason() == schema::ManifestRefusal::NewerFormat) kind = schema::ArchiveErrorKind::NewerFormat;
    throw schema::ArchiveError(kind, e.message());
  }
}

// Absent and null both give nullopt, which differs from [] giving an empty vector.
// morphRestWeightsJson passes these on as a null pointer or a pointer to the list.
std::optional<std::vector<double>> numberList(const OJson& request, const char* key) {
  const OJson* value = member(request, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_array()) invalidArgument(std::string(key) + " must be a list of numbers or null");
  std::vector<double> out;
  for (const auto& item : *value) {
    if (!item.is_number()) invalidArgument(std::string(key) + " must be a list of numbers or null");
    out.push_back(item.get<double>());
  }
  return out;
}

// Absent or null falls back to the default value. Any present non-object, even [], is refused.
OJson objectOr(const OJson& authoring, const char* key, OJson fallback) {
  const OJson* value = member(authoring, key);
  if (!value || value->is_null()) return fallback;
  if (!value->is_object()) invalidArgument(std::string("authoring.") + key + " must be an object");
  return *value;
}

// Builds a ProjectScope from loosely shaped JSON. Every part is optional, but a part that is
// present must have the exact shape named in its message.
project::ProjectScope scopeFromJson(const OJson& scope) {
  if (!scope.is_object()) invalidArgument("scope must be an object");
  project::ProjectScope out;
  // Maps each material name to its list of node keys. A null list still creates an empty set for
  // that material through operator[].
  if (const OJson* materials = member(scope, "materialGraphNodes"); materials && !materials->is_null()) {
    if (!materials->is_object()) invalidArgument("scope.materialGraphNodes must be an object");
    for (const auto& [material, keys] : materials->items()) {
      auto& set = out.materialGraphNodes[material];
      for (auto& key : stringList(keys, "scope.materialGraphNodes." + material)) set.insert(std::move(key));
    }
  }
  // A missing key and a null value both leave the set empty, since stringList turns null into
  // nothing.
  auto fillSet = [&scope](const char* key, std::set<std::string, std::less<>>& set) {
    if (const OJson* list = member(scope, key))
      for (auto& item : stringList(*list, std::string("scope.") + key)) set.insert(std::move(item));
  };
  fillSet("bindingsGraphNodes", out.bindingsGraphNodes);
  fillSet("fieldHosts", out.fieldHosts);
  fillSet("effectorHosts", out.effectorHosts);
  if (const OJson* wires = member(scope, "bindingsGraphWires"); wires && !wires->is_null()) {
    const char* shape = "scope.bindingsGraphWires must be a list of {from: {node, port}, to: {node, port}}";
    if (!wires->is_array()) invalidArgument(shape);
    for (const auto& wire : *wires) {
      // Each wire must be an object whose `from` and `to` are objects with string `node` and
      // `port`. Any gap raises the single shape message.
      auto end = [&](const char* side, std::string& node, std::string& port) {
        const OJson* e = wire.is_object() ? member(wire, side) : nullptr;
        const OJson* n = e && e->is_object() ? member(*e, "node") : nullptr;
        const OJson* p = e && e->is_object() ? member(*e, "port") : nullptr;
        if (!n || !p || !n->is_string() || !p->is_string()) invalidArgument(shape);
        node = n->get<std::string>();
        port = p->get<std::string>();
      };
      project::Wire w;
      end("from", w.fromNode, w.fromPort);
      end("to", w.toNode, w.toPort);
      out.bindingsGraphWires.insert(std::move(w));
    }
  }
  return out;
}

}  // namespace

// std::runtime_error is given the message, so what() returns it as well.
BoundaryError::BoundaryError(std::string kind, std::string message, std::string reason)
    : std::runtime_error(message), kind_(std::move(kind)), message_(std::move(message)), reason_(std::move(reason)) {}

std::string BoundaryError::recordJson() const {
  OJson record{{"kind", kind_}, {"message", message_}};
  // The reason is left out of the record when empty, so plain errors carry only kind and message.
  if (!reason_.empty()) record["reason"] = reason_;
  return dump(record);
}

std::string parseManifestJson(std::string_view text) {
  try {
    // Warnings gathered while parsing are returned next to the migrated manifest. A ManifestError
    // keeps its own kind code.
    schema::ParsedManifest parsed = schema::parseManifestWithWarnings(text);
    core::migrateCameraRotationKeys(parsed.manifest);
    return dump(OJson{{"manifest", std::move(parsed.manifest)}, {"warnings", std::move(parsed.warnings)}});
  } catch (const schema::ManifestError& e) {
    throw BoundaryError(e.kind(), e.message());
  }
}

// There is no catch here, so anything validateManifest throws propagates unchanged.
std::string validateManifestJson(std::string_view text) { return dump(schema::validateManifest(text)); }

std::string pruneUnusedRecordsJson(std::string_view text) {
  try {
    OJson pruned = schema::pruneUnusedRecordsJson(text);
    // Migration runs on the pruned result, so the output has the same key form as
    // parseManifestJson.
    core::migrateCameraRotationKeys(pruned);
    return dump(pruned);
  } catch (const schema::ManifestError& e) {
    throw BoundaryError(e.kind(), e.message());
  }
}

std::string slugFromName(std::string_view name) { return schema::slugFromName(name); }

std::string expressionScopeJson(std::string_view manifestText) {
  try {
    // The scope is built from the raw manifest text. No camera-key migration runs on this path.
    return dump(expr::toJson(expr::expressionScope(manifestText)));
  } catch (const schema::ManifestError& e) {
    throw BoundaryError(e.kind(), e.message());
  }
}

namespace {

// The manifest as a handle would see it.
OJson parsedForChecks(std::string_view text) {
  // This parse is shared by the four problem checks below, so they all judge the same migrated
  // manifest.
  try {
    OJson manifest = schema::parseManifest(text);
    core::migrateCameraRotationKeys(manifest);
    return manifest;
  } catch (const schema::ManifestError& e) {
    throw BoundaryError(e.kind(), e.message());
  }
}

std::string messageOrNull(const std::optional<std::string>& message) {
  // Either the literal text null or the message as a quoted JSON string.
  return message ? dump(OJson(*message)) : std::string("null");
}

}  // namespace

std::string stateMachineProblemJson(std::string_view manifestText) {
  return messageOrNull(core::stateMachineProblem(parsedForChecks(manifestText)));
}

std::string transitionProblemsJson(std::string_view manifestText) {
  return dump(core::transitionProblems(parsedForChecks(manifestText)));
}

std::string ruleProblemsJson(std::string_view manifestText) {
  return dump(core::ruleProblems(parsedForChecks(manifestText)));
}

std::string ruleRowProblemJson(std::string_view manifestText, std::string_view machineId, std::string_view layerId,
                               std::string_view ruleId, std::size_t row) {
  return messageOrNull(core::ruleRowProblem(parsedForChecks(manifestText), machineId, layerId, ruleId, row));
}

std::string morphRestWeightsJson(std::string_view requestText) {
  const OJson request = parseArgument(requestText, "the morph weight request");
  if (!request.is_object()) invalidArgument("the morph weight request must be an object");
  // targetCount must be present, numeric and whole, from 0 to 65536. For example, 3 passes, while
  // 2.5, -1, 70000 and "3" are refused.
  const OJson* count = member(request, "targetCount");
  if (!count || !count->is_number() || count->get<double>() < 0 ||
      count->get<double>() != std::floor(count->get<double>()) || count->get<double>() > 65536)
    invalidArgument("targetCount must be a whole number from 0 to 65536");
  const auto nodeWeights = numberList(request, "nodeWeights");
  const auto datablockWeights = numberList(request, "datablockWeights");
  // A null pointer tells morphRestWeights the list was absent or null, as opposed to given.
  const schema::MorphRestWeights result =
      schema::morphRestWeights(nodeWeights ? &*nodeWeights : nullptr, datablockWeights ? &*datablockWeights : nullptr,
                               static_cast<std::size_t>(count->get<double>()));
  OJson out{{"weights", result.weights}};
  // The warning key appears only when the schema layer set one.
  if (result.warning) out["warning"] = *result.warning;
  return dump(out);
}

// The views borrow each entry's name and bytes, which stay alive because `entries` outlives the
// call.
Bytes writeStoredArchive(const std::vector<NamedBytes>& entries) {
  std::vector<schema::StoredEntryView> views;
  views.reserve(entries.size());
  for (const auto& e : entries) views.push_back({e.name, viewOf(e.data)});
  try {
    return schema::writeStoredArchive(views);
  } catch (const schema::ArchiveWriteError& e) {
    throw BoundaryError(std::string(error_kind::kArchiveWrite), e.what());
  }
}

std::vector<NamedBytes> readStoredArchive(ByteView archive) {
  schema::ArchiveFiles files;
  try {
    files = schema::readStoredArchive(archive);
  } catch (const schema::StoredZipError& e) {
    // Only zip-level read errors are translated. Anything else passes through.
    throw BoundaryError(std::string(error_kind::kArchiveRead), e.what());
  }
  std::vector<NamedBytes> out;
  out.reserve(files.size());
  // Each entry's name and bytes are copied into the result.
  for (const auto& [name, data] : files.entries()) out.push_back({name, data});
  return out;
}

JsonWithFiles openSceneArchive(ByteView archive) {
  schema::SceneArchiveOptions options;
  // Plugging in acceptForArchive makes manifest refusals arrive as ArchiveError kinds. The catch
  // below passes that kind's code as the reason, so an old-format manifest yields a load-archive
  // error whose reason is the OldFormat code.
  options.acceptManifest = acceptForArchive;
  schema::SceneArchive scene;
  try {
    scene = schema::readSceneArchive(archive, options);
  } catch (const schema::ArchiveError& e) {
    throw BoundaryError(std::string(error_kind::kLoadArchive), e.what(),
                        std::string(schema::archiveErrorKindCode(e.kind())));
  }
  JsonWithFiles out;
  // Manifest, glTF, entry names and warnings are moved into one JSON record. The asset bytes
  // travel separately in `files`.
  out.json = dump(OJson{{"manifest", std::move(scene.manifest)},
                        {"gltf", std::move(scene.gltf)},
                        {"entries", std::move(scene.entryNames)},
                        {"warnings", std::move(scene.warnings)}});
  out.files.reserve(scene.assets.size());
  for (auto& [name, data] : scene.assets) out.files.push_back({name, std::move(data)});
  return out;
}

JsonWithFiles readProjectAuthoring(ByteView archive) {
  schema::ArchiveFiles files;
  try {
    files = schema::readStoredArchive(archive);
  } catch (const schema::StoredZipError& e) {
    throw BoundaryError(std::string(error_kind::kArchiveRead), e.what());
  }
  // Only the zip read above is guarded. Whatever readProjectAuthoring throws passes through
  // unchanged.
  project::ProjectRead read = project::readProjectAuthoring(files);
  project::ProjectAuthoring& a = read.authoring;
  OJson tracks = OJson::array();
  // Each sound track becomes an object with input, file and name.
  for (const auto& t : a.soundTracks) tracks.push_back(OJson{{"input", t.input}, {"file", t.file}, {"name", t.name}});
  JsonWithFiles out;
  out.json = dump(OJson{{"hostScript", a.hostScript ? std::move(*a.hostScript) : OJson(nullptr)},
                        {"hostInputBindings", std::move(a.hostInputBindings)},
                        {"materialGraphLayouts", std::move(a.materialGraphLayouts)},
                        {"bindingsGraphLayout", std::move(a.bindingsGraphLayout)},
                        {"bindingsGraphCanvas", std::move(a.bindingsGraphCanvas)},
                        {"viewSettings", std::move(a.viewSettings)},
                        {"soundTracks", std::move(tracks)},
                        {"workspace", a.workspace ? std::move(*a.workspace) : OJson(nullptr)},
                        {"undoHistory", a.undoHistory ? std::move(*a.undoHistory) : OJson(nullptr)},
                        {"warnings", std::move(read.warnings)}});
  // Sound files in track order, so a host lists them as the editor shows them.
  for (const auto& t : a.soundTracks) {
    // A track whose file has no bytes in soundFiles adds no file entry.
    auto it = a.soundFiles.find(t.file);
    if (it != a.soundFiles.end()) out.files.push_back({t.file, std::move(it->second)});
  }
  // When present, the thumbnail goes last under the fixed thumbnail entry name.
  if (a.thumbnail) out.files.push_back({std::string(project::kThumbnailEntry), std::move(*a.thumbnail)});
  return out;
}

JsonWithFiles writeProjectAuthoring(std::string_view authoringText, std::string_view scopeText,
                                    const std::vector<NamedBytes>& soundFiles) {
  // Both texts are parsed and shape-checked before anything is built, so bad input fails before
  // any entry is written.
  const OJson authoring = parseArgument(authoringText, "authoring");
  if (!authoring.is_object()) invalidArgument("authoring must be an object");
  const project::ProjectScope scope = scopeFromJson(parseArgument(scopeText, "scope"));

  project::ProjectAuthoring a;
  // A present, non-null hostScript is kept as whatever JSON it is. Absent or null leaves it unset.
  if (const OJson* script = member(authoring, "hostScript"); script && !script->is_null()) a.hostScript = *script;
  // Each field falls back to its default-constructed value, so an omitted part keeps the
  // ProjectAuthoring default.
  a.hostInputBindings = objectOr(authoring, "hostInputBindings", a.hostInputBindings);
  a.materialGraphLayouts = objectOr(authoring, "materialGraphLayouts", a.materialGraphLayouts);
  a.bindingsGraphLayout = objectOr(authoring, "bindingsGraphLayout", a.bindingsGraphLayout);
  a.bindingsGraphCanvas = objectOr(authoring, "bindingsGraphCanvas", a.bindingsGraphCanvas);
  a.viewSettings = objectOr(authoring, "viewSettings", a.viewSettings);
  if (const OJson* tracks = member(authoring, "soundTracks"); tracks && !tracks->is_null()) {
    const char* shape = "authoring.soundTracks must be a list of {input, file, name} texts";
    if (!tracks->is_array()) invalidArgument(shape);
    for (const auto& t : *tracks) {
      const OJson* input = t.is_object() ? member(t, "input") : nullptr;
      const OJson* file = t.is_object() ? member(t, "file") : nullptr;
      const OJson* name = t.is_object() ? member(t, "name") : nullptr;
      if (!input || !file || !input->is_string() || !file->is_string() || (name && !name->is_string()))
        invalidArgument(shape);
      // Without a name, the display text is the last path segment: "sounds/hit.wav" gives
      // "hit.wav". With no '/', rfind returns npos, and npos + 1 wraps to 0, giving the whole
      // path.
      std::string display = name ? name->get<std::string>() : file->get<std::string>().substr(
                                                                   file->get<std::string>().rfind('/') + 1);
      a.soundTracks.push_back({input->get<std::string>(), file->get<std::string>(), std::move(display)});
    }
  }
  // Files are copied into a map keyed by name, so a repeated name keeps the last bytes given.
  for (const auto& f : soundFiles) a.soundFiles[f.name] = f.data;

  std::vector<std::string> warnings;
  // The writer fills `warnings`, which are returned as the only JSON field beside the written
  // entries.
  auto entries = project::writeProjectAuthoring(a, scope, warnings);
  JsonWithFiles out;
  out.json = dump(OJson{{"warnings", std::move(warnings)}});
  out.files.reserve(entries.size());
  for (auto& [name, data] : entries) out.files.push_back({std::move(name), std::move(data)});
  return out;
}

std::string splitEditorManifestJson(std::string_view manifestText) {
  const OJson manifest = parseArgument(manifestText, "the editor manifest");
  // The parsed manifest is handed on without an object check.
  project::EditorManifest split = project::splitEditorManifest(manifest);
  return dump(OJson{{"manifest", std::move(split.manifest)},
                    {"editorFields", std::move(split.editorFields)},
                    {"warnings", std::move(split.warnings)}});
}

std::string joinEditorManifestText(std::string_view manifestText, std::string_view editorFieldsText) {
  const OJson manifest = parseArgument(manifestText, "the manifest");
  const OJson fields = parseArgument(editorFieldsText, "the editor fields");
  if (!manifest.is_object()) invalidArgument("the manifest must be an object");
  if (!fields.is_object()) invalidArgument("the editor fields must be an object");
  // The result is the project's own JSON text from toProjectJsonText, not this file's dump().
  return project::toProjectJsonText(project::joinEditorManifest(manifest, fields));
}

}  // namespace orbel::runtime_api
