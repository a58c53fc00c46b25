/*
 * Applies a live edit, given as JSON text, to a playing handle's manifest, inputs and compiled
 * timelines, or refuses it. Only the bindings, timelines, timelineChannels and nodes sections are
 * taken live. Nodes are checked first, then timelines against the manifest as the node edit leaves
 * it, then bindings, and nothing is written until every check passes. Each section is re-read
 * through the manifest parser and compared with the current one, so only values change while
 * counts, ids, order and structure stay. The result is an {ok, applied, refusal, slice, message}
 * record.
 */
#include "orbel/runtime_api/value_edit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orbel/schema/manifest.h"

namespace orbel::runtime_api {

namespace {

// Messages for structural refusals; the slice field names the section they concern.
constexpr std::string_view kInputsChanged = "an input was added, removed, reordered or changed other than its default";
constexpr std::string_view kTimelinesChanged = "a timeline was added, removed or reordered";
constexpr std::string_view kTimelinesBothForms = "an edit carries both the whole timelines and channel edits";
constexpr std::string_view kNodesChanged =
    "a node was added, removed, re-parented, re-linked, shown / hidden or re-tagged";
constexpr std::string_view kNoQuaternion = "the pose is no quaternion";

// The fields of a node a playing scene takes as values; every other field
// (identity, kind, children, what it draws or hosts, visibility, tags) is the
// scene's structure.
constexpr std::string_view kNodeValueFields[] = {"name", "translation", "rotation", "scale", "weights"};

// The reply record. A success lists the adopted sections in applied and has null refusal, slice
// and message.
OJson outcome(bool ok, OJson applied, OJson refusal, OJson slice, OJson message) {
  OJson r = OJson::object();
  r["ok"] = ok;
  r["applied"] = std::move(applied);
  r["refusal"] = std::move(refusal);
  r["slice"] = std::move(slice);
  r["message"] = std::move(message);
  return r;
}

// Refusal for an edit that cannot be read; it names no section.
OJson invalid(std::string message) { return outcome(false, OJson::array(), "invalid", nullptr, std::move(message)); }

// Refusal for an edit that reads but would change the scene's shape; the section goes into slice.
OJson structural(std::string_view slice, std::string_view message) {
  return outcome(false, OJson::array(), "structural", std::string(slice), std::string(message));
}

// Section names joined for a message, so sections a and b give "a, b".
std::string sectionList() {
  std::string out;
  for (std::string_view s : kValueEditSections) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// nlohmann's messages open with an "[json.exception.…] " tag hosts need not see.
std::string bareParseError(const std::string& what) {
  // Only a leading bracketed tag is cut, so "[x] bad" becomes "bad"; text without "] " is kept
  // whole.
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string::npos) return what.substr(close + 2);
  }
  return what;
}

// Bindings compare on every field but default, the one a live edit may change; a non-object record
// is copied unchanged.
OJson withoutDefault(const OJson& record) {
  OJson copy = record;
  if (copy.is_object()) copy.erase("default");
  return copy;
}

// A default edit that passed every check, ready to adopt.
struct DefaultChange {
  std::size_t input;
  OJson value;
};

// A checked section, or the refusal that ends the edit.
struct SectionOutcome {
  // Empty when the section passed or was absent.
  std::optional<OJson> refusal;
};

const OJson& timelinesOf(const OJson& manifest) {
  // A static empty array, so the returned reference stays valid after the call when the manifest
  // has no timelines array.
  static const OJson none = OJson::array();
  auto it = manifest.find("timelines");
  return it != manifest.end() && it->is_array() ? *it : none;
}

std::string textField(const OJson& record, const char* key) {
  auto it = record.find(key);
  // A missing or non-string field reads as the empty string.
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The handle's timelines with the single channels of a `timelineChannels`
// edit put in place; a refusal when an entry cannot be read or names a
// channel the handle does not hold.
SectionOutcome replaceChannels(const OJson& edits, OJson& list) {
  // Entries are checked and written one at a time into list, a copy the caller owns, so a refusal
  // partway leaves earlier entries written there but nothing in the handle.
  if (!edits.is_array())
    return {invalid(std::string("timelineChannels: expected an array, got ") + edits.type_name())};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const OJson& e = edits[i];
    const std::string where = "timelineChannels[" + std::to_string(i) + "]";
    if (!e.is_object())
      return {invalid(where + ": expected a record {timelineId, target, channel}, got " + e.type_name())};
    for (const char* key : {"timelineId", "target"})
      if (!e.contains(key) || !e[key].is_string())
        return {invalid(where + ": `" + key + "` must be a string")};
    if (!e.contains("channel") || !e["channel"].is_object())
      return {invalid(where + ": `channel` must be a Channel record")};
    const OJson& channel = e["channel"];
    if (!channel.contains("property") || !channel["property"].is_string())
      return {invalid(where + ": the channel's `property` must be a string")};
    const std::string id = e["timelineId"].get<std::string>();
    const std::string target = e["target"].get<std::string>();
    const std::string property = channel["property"].get<std::string>();

    // Only the first timeline with the id is searched. Within it, the first object with the target
    // whose channels hold the property wins, and its whole Channel record is replaced, so two
    // entries for one channel leave the later.
    OJson* slot = nullptr;
    for (OJson& timeline : list) {
      if (!timeline.is_object() || textField(timeline, "id") != id) continue;
      auto objects = timeline.find("keyedObjects");
      if (objects == timeline.end() || !objects->is_array()) break;
      for (OJson& object : *objects) {
        if (!object.is_object() || textField(object, "target") != target) continue;
        auto channels = object.find("channels");
        if (channels == object.end() || !channels->is_array()) continue;
        for (OJson& c : *channels)
          if (c.is_object() && textField(c, "property") == property) {
            slot = &c;
            break;
          }
        if (slot) break;
      }
      break;
    }
    // A channel the handle lacks would add structure, so it is refused as structural, not invalid.
    if (!slot)
      return {structural("timelines", "the channel '" + property + "' of '" + target + "' in timeline '" + id +
                                          "' is not the runtime's")};
    *slot = channel;
  }
  return {};
}

// The proposed timelines, read exactly as a load reads them, and compiled.
struct TimelineChange {
  OJson list;
  core::CompiledTimelines compiled;
};

SectionOutcome checkTimelines(const OJson& manifest, const OJson& edit, std::optional<TimelineChange>& change,
                              std::vector<std::string>& notices, std::shared_ptr<core::PointerTable> pointers) {
  const auto whole = edit.find("timelines");
  const auto channels = edit.find("timelineChannels");
  // Neither form means no timeline change; both forms at once are refused.
  if (whole == edit.end() && channels == edit.end()) return {};
  if (whole != edit.end() && channels != edit.end()) return {structural("timelines", kTimelinesBothForms)};

  const OJson& current = timelinesOf(manifest);
  OJson candidate;
  const char* section = "timelines";
  if (whole != edit.end()) {
    if (!whole->is_array()) return {invalid(std::string("timelines: expected an array, got ") + whole->type_name())};
    candidate = *whole;
  } else {
    section = "timelineChannels";
    candidate = current;
    SectionOutcome replaced = replaceChannels(*channels, candidate);
    if (replaced.refusal) return replaced;
  }

  // The candidate is dumped and parsed as a whole manifest, then migrated, so it is read exactly
  // as a load reads it; a parse error is reported under the section name the edit used.
  OJson composed = manifest;
  composed["timelines"] = std::move(candidate);
  try {
    composed = schema::parseManifest(composed.dump());
    core::migrateCameraRotationKeys(composed);
  } catch (const schema::ManifestError& e) {
    return {invalid(std::string(section) + ": " + e.message())};
  }
  const OJson& proposed = timelinesOf(composed);
  // Only values may change: the proposed list needs the same count and the same ids in the same
  // order, so swapping two timelines is structural.
  if (proposed.size() != current.size()) return {structural("timelines", kTimelinesChanged)};
  for (std::size_t i = 0; i < current.size(); ++i)
    if (textField(current[i], "id") != textField(proposed[i], "id")) return {structural("timelines", kTimelinesChanged)};

  std::vector<std::string> compileNotices;
  // The playing clips' pointer ids stay: poses a crossfade holds still name
  // the same properties after the edit.
  core::CompiledTimelines compiled =
      core::compileTimelines(composed, compileNotices, core::WholeNumberLookup(), std::move(pointers));
  notices.insert(notices.end(), compileNotices.begin(), compileNotices.end());
  // The parsed list is kept, not the edit's raw one, so the manifest stores what a load would.
  change = TimelineChange{proposed, std::move(compiled)};
  return {};
}

// Two nodes whose structures are equal differ at most in name, translation, rotation, scale or
// weights.
OJson nodeStructure(const OJson& node) {
  OJson copy = node;
  if (copy.is_object())
    for (std::string_view field : kNodeValueFields) copy.erase(std::string(field));
  return copy;
}

// A rotation a node can be turned by: four numbers of some length (a load
// normalises it), nothing else.
bool isQuaternion(const OJson& rotation) {
  // [0,0,0,2] has a squared length of 4 and passes; [0,0,0,0], or a squared sum that overflows to
  // infinity, fails.
  if (!rotation.is_array() || rotation.size() != 4) return false;
  double length = 0.0;
  for (const OJson& c : rotation) {
    if (!c.is_number()) return false;
    const double v = c.get<double>();
    length += v * v;
  }
  return length > 0.0 && std::isfinite(length);
}

// The proposed nodes, read exactly as a load reads them, and whether any
// rotation moved (clips that key single Euler angles read the rest).
struct NodeChange {
  OJson list;
  bool rotated = false;
};

SectionOutcome checkNodes(const OJson& manifest, const OJson& edit, std::optional<NodeChange>& change) {
  const auto section = edit.find("nodes");
  if (section == edit.end()) return {};
  if (!section->is_array()) return {invalid(std::string("nodes: expected an array, got ") + section->type_name())};
  OJson proposed;
  try {
    OJson composed = manifest;
    composed["nodes"] = *section;
    // Only the nodes of the parsed manifest are kept.
    proposed = schema::parseManifest(composed.dump())["nodes"];
  } catch (const schema::ManifestError& e) {
    return {invalid("nodes: " + e.message())};
  }
  const auto it = manifest.find("nodes");
  const OJson current = it != manifest.end() && it->is_array() ? *it : OJson::array();
  if (!proposed.is_array() || proposed.size() != current.size()) return {structural("nodes", kNodesChanged)};
  NodeChange out;
  for (std::size_t i = 0; i < current.size(); ++i) {
    // Nodes compare by index, so a reorder is structural.
    if (nodeStructure(current[i]) != nodeStructure(proposed[i])) return {structural("nodes", kNodesChanged)};
    // A node without rotation passes; one that has a rotation must be a quaternion.
    const OJson& rotation = proposed[i].contains("rotation") ? proposed[i]["rotation"] : OJson();
    if (!rotation.is_null() && !isQuaternion(rotation)) return {structural("nodes", kNoQuaternion)};
    // value() reads a missing rotation as null, so adding or dropping a rotation also counts as a
    // turn.
    out.rotated = out.rotated || current[i].value("rotation", OJson()) != proposed[i].value("rotation", OJson());
  }
  out.list = std::move(proposed);
  change = std::move(out);
  return {};
}

}  // namespace

OJson applyValueEditTo(OJson& manifest, SceneInputs& inputs, core::CompiledTimelines* timelines,
                       std::vector<std::string>& notices, std::string_view editJson) {
  OJson edit;
  try {
    edit = OJson::parse(editJson);
  } catch (const nlohmann::json::exception& e) {
    return invalid("the edit is no JSON text: " + bareParseError(e.what()));
  }
  if (!edit.is_object())
    return invalid(std::string("an edit is an object of manifest sections, got ") + edit.type_name());
  // Unknown keys, and known sections not applied live, are refused before any section is checked.
  for (auto it = edit.begin(); it != edit.end(); ++it) {
    const std::string& key = it.key();
    const bool known = std::find(std::begin(kValueEditSections), std::end(kValueEditSections), key) !=
                       std::end(kValueEditSections);
    if (!known) return invalid("an edit has no section `" + key + "`; it replaces " + sectionList());
    if (key != "bindings" && key != "timelines" && key != "timelineChannels" && key != "nodes")
      return invalid("this build does not apply live edits of `" + key +
                     "` yet — build a new archive and handle for the change");
  }

  // Every section is checked before any is taken over, so a refusal leaves
  // the handle as it was.
  std::optional<NodeChange> nodeChange;
  if (SectionOutcome checked = checkNodes(manifest, edit, nodeChange); checked.refusal)
    return std::move(*checked.refusal);
  // Timelines compile against the nodes as the edit leaves them.
  std::optional<OJson> withNodes;
  if (nodeChange) {
    // A copy; the manifest itself is untouched until adoption.
    withNodes = manifest;
    (*withNodes)["nodes"] = nodeChange->list;
  }
  const OJson& base = withNodes ? *withNodes : manifest;

  std::optional<TimelineChange> timelineChange;
  std::vector<std::string> compileNotices;
  if (SectionOutcome checked = checkTimelines(base, edit, timelineChange, compileNotices,
                                              timelines ? timelines->pointers : nullptr);
      checked.refusal)
    return std::move(*checked.refusal);
  // A clip that keys single Euler angles of a node holds the node's own angle
  // on the other axes: a turned node recompiles the same timelines.
  if (!timelineChange && nodeChange && nodeChange->rotated && timelines) {
    std::vector<std::string> unused;
    // Here the list is the current timelines, and the recompile's notices are dropped. The
    // manifest's timelines stay and applied gets no timelines entry, but the compiled timelines
    // are still replaced.
    timelineChange = TimelineChange{timelinesOf(manifest),
                                    core::compileTimelines(base, unused, core::WholeNumberLookup(), timelines->pointers)};
  }

  OJson applied = OJson::array();
  // Runs only after every section has passed, on both success paths. With bindings present,
  // applied lists bindings before nodes and timelines.
  auto adoptNodesAndTimelines = [&] {
    if (nodeChange) {
      manifest["nodes"] = std::move(nodeChange->list);
      applied.push_back("nodes");
    }
    if (!timelineChange) return;
    const bool edited = edit.contains("timelines") || edit.contains("timelineChannels");
    if (edited) manifest["timelines"] = std::move(timelineChange->list);
    // timelines may be null, in which case only the manifest changes.
    if (timelines) *timelines = std::move(timelineChange->compiled);
    notices.insert(notices.end(), compileNotices.begin(), compileNotices.end());
    if (edited) applied.push_back(edit.contains("timelines") ? "timelines" : "timelineChannels");
  };
  auto section = edit.find("bindings");
  if (section == edit.end()) {
    adoptNodesAndTimelines();
    return outcome(true, std::move(applied), nullptr, nullptr, nullptr);
  }

  // The new section is read exactly as a load reads it, defaults filled in,
  // so records compare field by field with the handle's own.
  if (!section->is_array()) return invalid(std::string("bindings: expected an array, got ") + section->type_name());
  OJson proposed;
  try {
    OJson composed = manifest;
    composed["bindings"] = *section;
    proposed = schema::parseManifest(composed.dump())["bindings"];
  } catch (const schema::ManifestError& e) {
    return invalid("bindings: " + e.message());
  }
  const OJson current = manifest.contains("bindings") ? manifest["bindings"] : OJson::array();
  // A different count, or any change besides a default, is structural.
  if (!proposed.is_array() || proposed.size() != current.size()) return structural("bindings", kInputsChanged);
  for (std::size_t i = 0; i < current.size(); ++i)
    if (withoutDefault(current[i]) != withoutDefault(proposed[i])) return structural("bindings", kInputsChanged);

  std::vector<DefaultChange> changes;
  for (std::size_t i = 0; i < current.size(); ++i) {
    // A missing default reads as null, so adding or removing one counts as a change.
    const OJson& before = current[i].contains("default") ? current[i]["default"] : OJson();
    const OJson& after = proposed[i].contains("default") ? proposed[i]["default"] : OJson();
    if (before == after) continue;
    const std::string id = proposed[i].value("id", std::string());
    const auto index = inputs.indexOf(id);
    // An id the inputs do not know cannot take a default.
    if (!index) return structural("bindings", kInputsChanged);
    SceneInputs::Checked checked = inputs.checkDefault(*index, after);
    // The binding's own check of the new default refuses the whole edit before any default is
    // adopted.
    if (checked.refusal)
      return invalid("view-model binding '" + id + "' has a default the binding refuses: " + checked.refusal->message);
    changes.push_back(DefaultChange{*index, std::move(checked.value)});
  }

  // Defaults are adopted only once all were checked; the parsed bindings then replace the
  // manifest's even when no default differed.
  for (DefaultChange& change : changes) inputs.adoptDefault(change.input, std::move(change.value));
  manifest["bindings"] = std::move(proposed);
  applied.push_back("bindings");
  adoptNodesAndTimelines();
  return outcome(true, std::move(applied), nullptr, nullptr, nullptr);
}

}  // namespace orbel::runtime_api
