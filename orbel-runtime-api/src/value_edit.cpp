#include "orbel/runtime_api/value_edit.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "orbel/schema/manifest.h"

namespace orbel::runtime_api {

namespace {

constexpr std::string_view kInputsChanged = "an input was added, removed, reordered or changed other than its default";

OJson outcome(bool ok, OJson applied, OJson refusal, OJson slice, OJson message) {
  OJson r = OJson::object();
  r["ok"] = ok;
  r["applied"] = std::move(applied);
  r["refusal"] = std::move(refusal);
  r["slice"] = std::move(slice);
  r["message"] = std::move(message);
  return r;
}

OJson invalid(std::string message) { return outcome(false, OJson::array(), "invalid", nullptr, std::move(message)); }

OJson structural(std::string_view slice, std::string_view message) {
  return outcome(false, OJson::array(), "structural", std::string(slice), std::string(message));
}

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
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string::npos) return what.substr(close + 2);
  }
  return what;
}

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

}  // namespace

OJson applyValueEditTo(OJson& manifest, SceneInputs& inputs, std::string_view editJson) {
  OJson edit;
  try {
    edit = OJson::parse(editJson);
  } catch (const nlohmann::json::exception& e) {
    return invalid("the edit is no JSON text: " + bareParseError(e.what()));
  }
  if (!edit.is_object())
    return invalid(std::string("an edit is an object of manifest sections, got ") + edit.type_name());
  for (auto it = edit.begin(); it != edit.end(); ++it) {
    const std::string& key = it.key();
    const bool known = std::find(std::begin(kValueEditSections), std::end(kValueEditSections), key) !=
                       std::end(kValueEditSections);
    if (!known) return invalid("an edit has no section `" + key + "`; it replaces " + sectionList());
    if (key != "bindings")
      return invalid("this build does not apply live edits of `" + key +
                     "` yet — build a new archive and handle for the change");
  }

  OJson applied = OJson::array();
  auto section = edit.find("bindings");
  if (section == edit.end()) return outcome(true, std::move(applied), nullptr, nullptr, nullptr);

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
  if (!proposed.is_array() || proposed.size() != current.size()) return structural("bindings", kInputsChanged);
  for (std::size_t i = 0; i < current.size(); ++i)
    if (withoutDefault(current[i]) != withoutDefault(proposed[i])) return structural("bindings", kInputsChanged);

  std::vector<DefaultChange> changes;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const OJson& before = current[i].contains("default") ? current[i]["default"] : OJson();
    const OJson& after = proposed[i].contains("default") ? proposed[i]["default"] : OJson();
    if (before == after) continue;
    const std::string id = proposed[i].value("id", std::string());
    const auto index = inputs.indexOf(id);
    if (!index) return structural("bindings", kInputsChanged);
    SceneInputs::Checked checked = inputs.checkDefault(*index, after);
    if (checked.refusal)
      return invalid("view-model binding '" + id + "' has a default the binding refuses: " + checked.refusal->message);
    changes.push_back(DefaultChange{*index, std::move(checked.value)});
  }

  for (DefaultChange& change : changes) inputs.adoptDefault(change.input, std::move(change.value));
  manifest["bindings"] = std::move(proposed);
  applied.push_back("bindings");
  return outcome(true, std::move(applied), nullptr, nullptr, nullptr);
}

}  // namespace orbel::runtime_api
