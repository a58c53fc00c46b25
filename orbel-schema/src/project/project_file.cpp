/*
 * Moves the editor-only parts of an .orbelproject archive in and out. Editor keys are split out of
 * the manifest or joined back in, and an archive can be repacked with a manifest that lacks them.
 * Each authoring entry is read through a cleaner that drops malformed items and collects warnings
 * rather than throwing. Writing runs the same readers over the in-memory data, then keeps only the
 * entries whose nodes, wires or hosts exist in the given scope, so what is saved reads back as
 * saved.
 */
#include "orbel/schema/project_file.h"

#include <algorithm>
#include <cmath>

namespace orbel::schema::project {

namespace {

// Only the tail's ASCII capitals are lowered, so the suffix must be lowercase;
// "Scene.OrbelProject" matches ".orbelproject".
bool iendsWith(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  const std::string_view tail = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The first character is a lowercase letter, the rest lowercase letters, digits or '_': "a1_b"
// passes, "1a", "A" and "" fail.
bool isSlug(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Names the type for warnings; every numeric kind falls to the default branch.
std::string typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "object";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "nothing";
    default: return "number";
  }
}

// JSON numbers are finite once parsed, but values built in memory may not be.
bool isFiniteNumber(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// Null means the entry is dropped. Only x, y and a true collapsed are kept; a false or missing
// collapsed is left out.
Json cleanPosition(const Json& v) {
  if (!v.is_object()) return nullptr;
  auto x = v.find("x");
  auto y = v.find("y");
  if (x == v.end() || y == v.end() || !isFiniteNumber(*x) || !isFiniteNumber(*y)) return nullptr;
  Json out = {{"x", *x}, {"y", *y}};
  if (auto c = v.find("collapsed"); c != v.end() && c->is_boolean() && c->get<bool>()) out["collapsed"] = true;
  return out;
}

Json cleanEnd(const Json& v) {
  if (!v.is_object()) return nullptr;
  auto node = v.find("node");
  auto port = v.find("port");
  if (node == v.end() || port == v.end() || !node->is_string() || !port->is_string()) return nullptr;
  return Json{{"node", *node}, {"port", *port}};
}

// One bad point rejects the whole reroute, and it needs at least one point and both ends.
Json cleanReroute(const Json& v) {
  if (!v.is_object()) return nullptr;
  Json from = v.contains("from") ? cleanEnd(v["from"]) : Json();
  Json to = v.contains("to") ? cleanEnd(v["to"]) : Json();
  if (from.is_null() || to.is_null()) return nullptr;
  auto points = v.find("points");
  if (points == v.end() || !points->is_array() || points->empty()) return nullptr;
  Json pts = Json::array();
  for (const auto& p : *points) {
    if (!p.is_object() || !p.contains("x") || !p.contains("y") || !isFiniteNumber(p["x"]) ||
        !isFiniteNumber(p["y"]))
      return nullptr;
    pts.push_back(Json{{"x", p["x"]}, {"y", p["y"]}});
  }
  return Json{{"from", std::move(from)}, {"to", std::move(to)}, {"points", std::move(pts)}};
}

bool isFrameColour(const std::string& c) {
  return c == "grey" || c == "blue" || c == "green" || c == "yellow" || c == "orange" || c == "purple";
}

// w and h must be positive. label falls back to "" and colour to grey when missing or unknown; any
// other keys are dropped.
Json cleanFrame(const Json& v) {
  if (!v.is_object()) return nullptr;
  for (const char* k : {"x", "y", "w", "h"})
    if (!v.contains(k) || !isFiniteNumber(v[k])) return nullptr;
  if (v["w"].get<double>() <= 0 || v["h"].get<double>() <= 0) return nullptr;
  Json out;
  out["label"] = v.contains("label") && v["label"].is_string() ? v["label"] : Json("");
  std::string colour = "grey";
  if (auto c = v.find("colour"); c != v.end() && c->is_string() && isFrameColour(c->get<std::string>()))
    colour = c->get<std::string>();
  out["colour"] = colour;
  for (const char* k : {"x", "y", "w", "h"}) out[k] = v[k];
  if (auto c = v.find("collapsed"); c != v.end() && c->is_boolean() && c->get<bool>()) out["collapsed"] = true;
  return out;
}

// A field entry equal to these values is not stored by readViewSettings.
const Json& defaultFieldEntry() {
  static const Json d = {{"preview", false},
                         {"axes", {{"x", true}, {"y", true}, {"z", true}}},
                         {"resolution", 100},
                         {"size", {1, 1, 1}}};
  return d;
}

// Starts from the defaults and overrides each key that is valid. resolution is rounded then
// clamped to 1..500: 0.4 gives 1, 1234.6 gives 500. size is taken only as three positive finite
// numbers.
Json cleanFieldEntry(const Json& v) {
  Json out = defaultFieldEntry();
  if (!v.is_object()) return nullptr;
  if (auto p = v.find("preview"); p != v.end() && p->is_boolean()) out["preview"] = *p;
  if (auto a = v.find("axes"); a != v.end() && a->is_object())
    for (const char* k : {"x", "y", "z"})
      if (a->contains(k) && (*a)[k].is_boolean()) out["axes"][k] = (*a)[k];
  if (auto r = v.find("resolution"); r != v.end() && isFiniteNumber(*r)) {
    const double clamped = std::clamp(std::round(r->get<double>()), 1.0, 500.0);
    out["resolution"] = static_cast<int>(clamped);
  }
  if (auto s = v.find("size"); s != v.end() && s->is_array() && s->size() == 3 &&
                               std::all_of(s->begin(), s->end(), [](const Json& n) {
                                 return isFiniteNumber(n) && n.get<double>() > 0;
                               }))
    out["size"] = *s;
  return out;
}

// Expects entries shaped like cleanFieldEntry's output, with every key present and size three
// numbers long; size is compared as doubles so 1 and 1.0 match.
bool sameFieldEntry(const Json& a, const Json& b) {
  if (a["preview"] != b["preview"] || a["axes"] != b["axes"] || a["resolution"] != b["resolution"]) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (a["size"][i].get<double>() != b["size"][i].get<double>()) return false;
  return true;
}

// The path must start with "sound/" and contain no ".." and no backslash.
bool safeSoundFile(const std::string& file) {
  return file.rfind("sound/", 0) == 0 && file.find("..") == std::string::npos &&
         file.find('\\') == std::string::npos;
}

// Whole floats below 1e15 in magnitude print without a fraction, so 2.0 gives "2"; others use
// dump.
std::string numberText(const Json& n) {
  if (n.is_number_float()) {
    const double d = n.get<double>();
    if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  }
  return n.dump();
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

enum class Expect { String, Object, List, StringOrNull };

struct EditorKey {
  std::string_view key;
  Expect expect;
};

// Top-level manifest keys that belong to the editor, each with the type it must have.
constexpr EditorKey kEditorKeys[] = {
    {"id", Expect::String},          {"name", Expect::String},          {"nodes", Expect::Object},
    {"cameras", Expect::List},       {"activeCamera", Expect::StringOrNull},
    {"stateMachines", Expect::List}, {"projectSettings", Expect::Object}, {"meta", Expect::Object},
    {"assets", Expect::Object},      {"userData", Expect::Object},      {"responsive", Expect::Object},
    {"text", Expect::Object},        {"description", Expect::String},   {"triggerZones", Expect::List},
    {"interactions", Expect::List},  {"legacyBindings", Expect::List},
};

const EditorKey* editorKeyOf(std::string_view key) {
  for (const auto& k : kEditorKeys)
    if (k.key == key) return &k;
  return nullptr;
}

// A list under `nodes` is the canonical scene graph and belongs to the runtime.
bool isEditorEntry(std::string_view key, const Json& value) {
  // Only keys listed in kEditorKeys count.
  return editorKeyOf(key) != nullptr && !(key == "nodes" && value.is_array());
}

bool hasType(const Json& v, Expect e) {
  switch (e) {
    case Expect::String: return v.is_string();
    case Expect::Object: return v.is_object();
    case Expect::List: return v.is_array();
    case Expect::StringOrNull: return v.is_string() || v.is_null();
  }
  return false;
}

const char* expectName(Expect e) {
  switch (e) {
    case Expect::String: return "string";
    case Expect::Object: return "object";
    case Expect::List: return "list";
    case Expect::StringOrNull: return "string or null";
  }
  return "";
}

// The value an editor key gets when its stored value has the wrong type.
Json emptyOf(Expect e) {
  switch (e) {
    case Expect::String: return "";
    case Expect::Object: return Json::object();
    case Expect::List: return Json::array();
    case Expect::StringOrNull: return nullptr;
  }
  return nullptr;
}

// Three outcomes: a missing entry gives nullopt with failed false, an unparseable one gives
// nullopt with failed true, else the value. failed is reset on every call, so callers check it
// right after.
std::optional<Json> parseEntry(const ArchiveFiles& files, std::string_view name, bool& failed) {
  failed = false;
  const Bytes* data = files.find(name);
  if (!data) return std::nullopt;
  try {
    return Json::parse(data->begin(), data->end());
  } catch (const Json::exception&) {  // syntax, or a number out of range
    failed = true;
    return std::nullopt;
  }
}

}  // namespace

// The extension check ignores case.
bool isProjectFileName(std::string_view fileName) noexcept { return iendsWith(fileName, ".orbelproject"); }

// An archive holding the workspace entry counts as a project whatever its file name.
bool isProjectArchive(std::string_view fileName, const ArchiveFiles& files) {
  return isProjectFileName(fileName) || files.contains(kWorkspaceEntry);
}

std::string toProjectJsonText(const Json& value) {
  // Two-space indent; invalid UTF-8 in strings is replaced instead of throwing; a trailing newline
  // ends the text.
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// ---------------------------------------------------------------------------

bool hasEditorFields(const Json& manifest) {
  if (!manifest.is_object()) return false;
  for (const auto& [key, value] : manifest.items())
    if (isEditorEntry(key, value)) return true;
  return false;
}

// Each top-level key goes to exactly one side. A non-object manifest passes through unchanged with
// no editor fields.
EditorManifest splitEditorManifest(const Json& manifest) {
  EditorManifest out;
  if (!manifest.is_object()) {
    out.manifest = manifest;
    return out;
  }
  bool mismatch = false;
  std::vector<std::string> perField;
  for (const auto& [key, value] : manifest.items()) {
    if (!isEditorEntry(key, value)) {
      out.manifest[key] = value;
      continue;
    }
    const Expect expect = editorKeyOf(key)->expect;
    if (hasType(value, expect)) {
      out.editorFields[key] = value;
    } else {
      mismatch = true;
      perField.push_back("[importFile] field '" + key + "': expected " + expectName(expect) + ", got " +
                         typeName(value) + " \u2014 coerced to default");
      out.editorFields[key] = emptyOf(expect);
    }
  }
  // The manifest side always leaves with an orbelRuntimeVersion, "0.0.1" when none was present.
  if (!out.manifest.contains("orbelRuntimeVersion")) out.manifest["orbelRuntimeVersion"] = "0.0.1";
  // The summary warning is placed before the per-field ones.
  if (mismatch)
    out.warnings.push_back(
        "[importFile] corrupt .orbelproject: editor-only field type mismatch detected. This may indicate file "
        "corruption. Fields with wrong types are reset to defaults.");
  out.warnings.insert(out.warnings.end(), perField.begin(), perField.end());
  return out;
}

// Editor fields overwrite manifest keys of the same name; a non-object manifest starts from an
// empty object.
Json joinEditorManifest(const Json& manifest, const Json& editorFields) {
  Json out = manifest.is_object() ? manifest : Json::object();
  if (editorFields.is_object())
    for (const auto& [key, value] : editorFields.items()) out[key] = value;
  return out;
}

// changed stays false and archive stays empty when the manifest entry is missing, unparseable or
// has no editor keys.
RepackedArchive repackWithoutEditorFields(const ArchiveFiles& files) {
  RepackedArchive out;
  const Bytes* text = files.find(kManifestEntry);
  if (!text) return out;
  Json manifest;
  try {
    manifest = Json::parse(text->begin(), text->end());
  } catch (const Json::exception&) {  // syntax, or a number out of range
    return out;  // the scene reader reports the broken manifest itself
  }
  if (!hasEditorFields(manifest)) return out;
  out.split = splitEditorManifest(manifest);
  const std::string newText = toProjectJsonText(out.split.manifest);
  std::vector<StoredEntryView> views;
  views.reserve(files.size());
  // The views borrow newText and each entry's bytes, so the archive is written here while both are
  // still alive. Only the manifest entry's bytes change.
  for (const auto& [name, data] : files.entries())
    views.push_back({name, name == kManifestEntry ? asBytes(newText) : ByteView(data)});
  out.archive = writeStoredArchive(views);
  out.changed = true;
  return out;
}

// ---------------------------------------------------------------------------

Json readHostInputBindings(const Json& doc) {
  // Each input maps to a bare source string or to an object with a source and optional from/to
  // pairs of finite numbers. A present but malformed range drops the whole input:
  // {"source":"scroll-speed","to":"x"} is left out.
  Json out = Json::object();
  if (!doc.is_object()) return out;
  auto isSource = [](const Json& s) {
    return s.is_string() && (s.get_ref<const std::string&>() == "scroll-speed" ||
                             s.get_ref<const std::string&>() == "scroll-position");
  };
  auto isRange = [](const Json& r) {
    return r.is_array() && r.size() == 2 && isFiniteNumber(r[0]) && isFiniteNumber(r[1]);
  };
  for (const auto& [input, source] : doc.items()) {
    if (isSource(source)) {
      out[input] = source;
      continue;
    }
    if (!source.is_object() || !source.contains("source") || !isSource(source["source"])) continue;
    Json entry = {{"source", source["source"]}};
    bool ok = true;
    for (const char* k : {"from", "to"}) {
      if (!source.contains(k)) continue;
      if (!isRange(source[k])) ok = false;
      else entry[k] = source[k];
    }
    if (ok) out[input] = std::move(entry);
  }
  return out;
}

Json readNodePositions(const Json& doc) {
  Json out = Json::object();
  if (!doc.is_object()) return out;
  // Positions that fail cleanPosition are dropped one by one; the rest are kept under their keys.
  for (const auto& [key, value] : doc.items()) {
    Json p = cleanPosition(value);
    if (!p.is_null()) out[key] = std::move(p);
  }
  return out;
}

Json readMaterialGraphLayouts(const Json& doc) {
  Json out = Json::object();
  if (!doc.is_object()) return out;
  for (const auto& [material, layout] : doc.items()) {
    Json positions = readNodePositions(layout);
    // A material whose layout keeps no position is left out.
    if (!positions.empty()) out[material] = std::move(positions);
  }
  return out;
}

CanvasRead readBindingsGraphCanvas(const Json& doc) {
  CanvasRead out;
  // The canvas always has version 1, frames and reroutes, even when nothing is read.
  out.canvas = Json{{"version", 1}, {"frames", Json::object()}, {"reroutes", Json::array()}};
  if (!doc.is_object()) return out;
  // A version above 1 gives the empty canvas and a warning; a missing or non-numeric version is
  // read as version 1.
  if (auto v = doc.find("version"); v != doc.end() && v->is_number() && v->get<double>() > 1) {
    out.warnings.push_back("[bindings-graph] bindings-graph-canvas.json is from a newer editor (version " +
                           numberText(*v) + "): its frames and reroutes are not shown");
    return out;
  }
  if (auto frames = doc.find("frames"); frames != doc.end() && frames->is_object())
    for (const auto& [id, frame] : frames->items()) {
      Json f = cleanFrame(frame);
      if (!f.is_null()) out.canvas["frames"][id] = std::move(f);
    }
  if (auto reroutes = doc.find("reroutes"); reroutes != doc.end() && reroutes->is_array())
    for (const auto& r : *reroutes) {
      Json cleaned = cleanReroute(r);
      if (!cleaned.is_null()) out.canvas["reroutes"].push_back(std::move(cleaned));
    }
  return out;
}

Json readViewSettings(const Json& doc) {
  Json out = {{"fields", Json::object()}, {"effectors", Json::object()}};
  if (!doc.is_object()) return out;
  if (auto fields = doc.find("fields"); fields != doc.end() && fields->is_object())
    for (const auto& [uid, entry] : fields->items()) {
      Json e = cleanFieldEntry(entry);
      // Entries equal to the defaults are not stored, so only changed settings are kept.
      if (!e.is_null() && !sameFieldEntry(e, defaultFieldEntry())) out["fields"][uid] = std::move(e);
    }
  // An effector is kept only when showTracks is true.
  if (auto effectors = doc.find("effectors"); effectors != doc.end() && effectors->is_object())
    for (const auto& [uid, entry] : effectors->items())
      if (entry.is_object() && entry.contains("showTracks") && entry["showTracks"].is_boolean() &&
          entry["showTracks"].get<bool>())
        out["effectors"][uid] = Json{{"showTracks", true}};
  return out;
}

SoundRead readSoundTracks(const Json& doc) {
  SoundRead out;
  if (!doc.is_array()) {
    out.warnings.push_back("[sound] sound.json is not a list of tracks \u2014 no track restored");
    return out;
  }
  // The first track for an input wins; later ones are warned about and dropped.
  std::set<std::string, std::less<>> seen;
  for (const auto& t : doc) {
    const bool ok = t.is_object() && t.contains("input") && t["input"].is_string() &&
                    isSlug(t["input"].get_ref<const std::string&>()) && t.contains("file") &&
                    t["file"].is_string() && safeSoundFile(t["file"].get_ref<const std::string&>());
    if (!ok) {
      out.warnings.push_back("[sound] sound.json: a track that names no input or file \u2014 left out");
      continue;
    }
    SoundTrack track{t["input"].get<std::string>(), t["file"].get<std::string>(), {}};
    if (!seen.insert(track.input).second) {
      out.warnings.push_back("[sound] sound.json: a second track for input '" + track.input + "' \u2014 left out");
      continue;
    }
    // Without a string name, the file path after "sound/" is used: "sound/a.wav" gives "a.wav".
    track.name = t.contains("name") && t["name"].is_string() ? t["name"].get<std::string>()
                                                            : track.file.substr(std::string_view("sound/").size());
    out.tracks.push_back(std::move(track));
  }
  // Sorted by input; the sort is stable, so ties keep their order.
  std::stable_sort(out.tracks.begin(), out.tracks.end(),
                   [](const SoundTrack& a, const SoundTrack& b) { return a.input < b.input; });
  return out;
}

// ---------------------------------------------------------------------------

ProjectRead readProjectAuthoring(const ArchiveFiles& files) {
  ProjectRead out;
  ProjectAuthoring& a = out.authoring;
  auto& warn = out.warnings;
  bool failed = false;

  // Each entry is read on its own: a missing entry is silent, a broken one adds a warning and
  // leaves the rest unaffected.
  if (auto doc = parseEntry(files, kWorkspaceEntry, failed)) a.workspace = std::move(*doc);
  if (failed) warn.push_back("workspace.json parse failed \u2014 skipping workspace restore");
  if (auto doc = parseEntry(files, kUndoHistoryEntry, failed)) a.undoHistory = std::move(*doc);
  if (failed) warn.push_back("undo-history.json parse failed \u2014 skipping undo restore");
  if (const Bytes* thumb = files.find(kThumbnailEntry)) a.thumbnail = *thumb;

  if (auto doc = parseEntry(files, kHostScriptEntry, failed)) {
    if (doc->is_array()) a.hostScript = std::move(*doc);
    else warn.push_back("[importFile] host-script.json is not a list of steps \u2014 ignored");
  }
  if (failed) warn.push_back("host-script.json parse failed \u2014 the host script is not restored");

  if (auto doc = parseEntry(files, kHostInputBindingsEntry, failed)) a.hostInputBindings = readHostInputBindings(*doc);
  if (failed) warn.push_back("host-input-bindings.json parse failed \u2014 the host inputs are not restored");

  if (auto doc = parseEntry(files, kMaterialGraphLayoutsEntry, failed))
    a.materialGraphLayouts = readMaterialGraphLayouts(*doc);
  if (failed) warn.push_back("material-graph-layouts.json parse failed \u2014 nodes are re-placed");

  if (auto doc = parseEntry(files, kBindingsGraphLayoutEntry, failed)) a.bindingsGraphLayout = readNodePositions(*doc);
  if (failed) warn.push_back("bindings-graph-layout.json parse failed \u2014 nodes are re-placed");

  if (auto doc = parseEntry(files, kBindingsGraphCanvasEntry, failed)) {
    CanvasRead canvas = readBindingsGraphCanvas(*doc);
    a.bindingsGraphCanvas = std::move(canvas.canvas);
    warn.insert(warn.end(), canvas.warnings.begin(), canvas.warnings.end());
  }
  if (failed) warn.push_back("bindings-graph-canvas.json parse failed \u2014 frames and reroutes are dropped");

  if (auto doc = parseEntry(files, kViewSettingsEntry, failed)) a.viewSettings = readViewSettings(*doc);
  if (failed) warn.push_back("view-settings.json parse failed \u2014 the view settings are reset");

  if (auto doc = parseEntry(files, kSoundEntry, failed)) {
    SoundRead sound = readSoundTracks(*doc);
    warn.insert(warn.end(), sound.warnings.begin(), sound.warnings.end());
    for (auto& track : sound.tracks) {
      // A track whose audio file is not in the archive is dropped with a warning, so each kept
      // track has bytes in soundFiles.
      const Bytes* data = files.find(track.file);
      if (!data) {
        warn.push_back("[importFile] " + track.file + " is missing \u2014 the track of '" + track.input + "' is gone");
        continue;
      }
      a.soundFiles[track.file] = *data;
      a.soundTracks.push_back(std::move(track));
    }
  }
  if (failed) warn.push_back("sound.json parse failed \u2014 no track restored");
  return out;
}

// Each part is cleaned by its reader, filtered by scope, and emitted only when something is left.
// Warnings are appended to the caller's list.
std::vector<std::pair<std::string, Bytes>> writeProjectAuthoring(const ProjectAuthoring& a, const ProjectScope& scope,
                                                                 std::vector<std::string>& warnings) {
  std::vector<std::pair<std::string, Bytes>> out;
  auto emit = [&out](std::string_view name, const Json& doc) {
    out.emplace_back(std::string(name), textBytes(toProjectJsonText(doc)));
  };

  if (a.hostScript) {
    if (a.hostScript->is_array()) emit(kHostScriptEntry, *a.hostScript);
    else warnings.push_back("[save-project] the host script is not a list of steps \u2014 not saved");
  }

  if (Json bindings = readHostInputBindings(a.hostInputBindings); !bindings.empty())
    emit(kHostInputBindingsEntry, bindings);

  const Json cleanLayouts = readMaterialGraphLayouts(a.materialGraphLayouts);
  Json layouts = Json::object();
  for (const auto& [material, positions] : cleanLayouts.items()) {
    auto nodes = scope.materialGraphNodes.find(material);
    if (nodes == scope.materialGraphNodes.end()) continue;
    Json kept = Json::object();
    for (const auto& [key, pos] : positions.items())
      if (key == "__surface" || nodes->second.count(key)) kept[key] = pos;
    if (!kept.empty()) layouts[material] = std::move(kept);
  }
  if (!layouts.empty()) emit(kMaterialGraphLayoutsEntry, layouts);

  const Json cleanPositions = readNodePositions(a.bindingsGraphLayout);
  Json positions = Json::object();
  for (const auto& [key, pos] : cleanPositions.items())
    if (scope.bindingsGraphNodes.count(key)) positions[key] = pos;
  if (!positions.empty()) emit(kBindingsGraphLayoutEntry, positions);

  Json canvas = readBindingsGraphCanvas(a.bindingsGraphCanvas).canvas;
  Json reroutes = Json::array();
  for (const auto& r : canvas["reroutes"]) {
    // A cleaned reroute always has string node and port at both ends, so these reads hold.
    const Wire wire{r["from"]["node"].get<std::string>(), r["from"]["port"].get<std::string>(),
                    r["to"]["node"].get<std::string>(), r["to"]["port"].get<std::string>()};
    if (scope.bindingsGraphWires.count(wire)) reroutes.push_back(r);
  }
  canvas["reroutes"] = std::move(reroutes);
  if (!canvas["frames"].empty() || !canvas["reroutes"].empty()) emit(kBindingsGraphCanvasEntry, canvas);

  Json view = readViewSettings(a.viewSettings);
  Json kept = {{"fields", Json::object()}, {"effectors", Json::object()}};
  for (const auto& [uid, entry] : view["fields"].items())
    if (scope.fieldHosts.count(uid)) kept["fields"][uid] = entry;
  for (const auto& [uid, entry] : view["effectors"].items())
    if (scope.effectorHosts.count(uid)) kept["effectors"][uid] = entry;
  if (!kept["fields"].empty() || !kept["effectors"].empty()) emit(kViewSettingsEntry, kept);

  // The tracks go through the reader's own rules so that what is written reads back.
  Json trackList = Json::array();
  for (const auto& t : a.soundTracks) trackList.push_back(Json{{"input", t.input}, {"file", t.file}, {"name", t.name}});
  // Sorting and duplicate removal happen here, the same as on reading.
  SoundRead sound = readSoundTracks(trackList);
  warnings.insert(warnings.end(), sound.warnings.begin(), sound.warnings.end());
  std::vector<const SoundTrack*> withBytes;
  Json soundDoc = Json::array();
  for (const auto& t : sound.tracks) {
    if (!a.soundFiles.count(t.file)) {
      warnings.push_back("[save-project] the track of input '" + t.input + "' has no bytes \u2014 not saved");
      continue;
    }
    soundDoc.push_back(Json{{"input", t.input}, {"file", t.file}, {"name", t.name}});
    withBytes.push_back(&t);
  }
  if (!soundDoc.empty()) {
    emit(kSoundEntry, soundDoc);
    // sound.json is written before the audio files, and each audio file only when its track was
    // kept; the pointers refer to sound.tracks, which lives until the function returns.
    for (const SoundTrack* t : withBytes) out.emplace_back(t->file, a.soundFiles.find(t->file)->second);
  }
  return out;
}

}  // namespace orbel::schema::project
