// The editor's long-lived catalogue: the sections it was given, changed in
// place by the editor's lists of changes and read through the schema's
// manifest reader again, so defaults and migrations match a whole scene's.
#include <algorithm>
#include <string>

#include "orbel/core/catalogue.h"
#include "orbel/schema/manifest.h"
#include "orbel/schema/version.h"

namespace orbel::core {
namespace {

using J = CatalogueJson;

// Membership is a linear search over PropertyCatalogue::sections(), and the comparison is exact
// and case-sensitive.
bool isSection(std::string_view name) {
  const auto all = PropertyCatalogue::sections();
  return std::find(all.begin(), all.end(), name) != all.end();
}

// The sections inside the smallest manifest the reader accepts.
PropertyCatalogue catalogueOf(const J& sections, const std::string& prefix) {
  // The version fields and the empty scene make this the smallest manifest the reader accepts.
  // Each given section is then copied in as a top-level key. Any exception from parsing or from
  // building the catalogue comes back as a CatalogueError that starts with the caller's prefix, so
  // callers only need to handle one error type.
  J manifest = {{"manifestVersion", schema::STRUCTURAL_VERSION},
               {"orbelRuntimeVersion", schema::FORMAT_VERSION},
               {"scene", J::object()}};
  for (auto it = sections.begin(); it != sections.end(); ++it) manifest[it.key()] = it.value();
  try {
    return PropertyCatalogue::build(schema::parseManifest(manifest.dump()));
  } catch (const std::exception& e) {
    throw CatalogueError(prefix + "manifest parse: " + e.what());
  }
}

// A change is a record with a section name and optional value, at and key fields. With no value
// and neither at nor key, it deletes the whole section; deleting a section that is absent leaves
// the record as it was. A value alone replaces the whole section. A value with at replaces one
// list element, and a value with key sets one field of a record, adding the field if it is not
// there. For example, {"section": s, "at": 2, "value": v} on a three-element list replaces the
// third element, while at 3 is refused with "at must be an index below 3".
void applyChange(J& sections, const J& change, std::size_t index) {
  const std::string where = "change " + std::to_string(index) + ": ";
  if (!change.is_object() || !change.contains("section") || !change["section"].is_string())
    throw CatalogueError(where + "expected a record with a section name");
  const std::string section = change["section"].get<std::string>();
  if (!isSection(section)) throw CatalogueError(where + "'" + section + "' is not a catalogue section");
  for (auto it = change.begin(); it != change.end(); ++it)
    if (it.key() != "section" && it.key() != "value" && it.key() != "at" && it.key() != "key")
      throw CatalogueError(where + "unknown field '" + it.key() + "'");
  const bool hasValue = change.contains("value"), hasAt = change.contains("at"), hasKey = change.contains("key");
  if (hasAt && hasKey) throw CatalogueError(where + "give either at or key, not both");
  if (!hasValue) {
    if (hasAt || hasKey) throw CatalogueError(where + "a change of one element needs a value");
    sections.erase(section);
    return;
  }
  const J& value = change["value"];
  if (!hasAt && !hasKey) {
    sections[section] = value;
    return;
  }
  if (!sections.contains(section)) throw CatalogueError(where + "section '" + section + "' is not there to change");
  J& target = sections[section];
  if (hasAt) {
    const J& at = change["at"];
    if (!target.is_array()) throw CatalogueError(where + "section '" + section + "' is not a list");
    // The sign check runs before the value is read as a size_t, so a negative index is refused
    // rather than wrapping to a huge number.
    if (!at.is_number_integer() || at.get<long long>() < 0 || at.get<std::size_t>() >= target.size())
      throw CatalogueError(where + "at must be an index below " + std::to_string(target.size()));
    target[at.get<std::size_t>()] = value;
    return;
  }
  const J& key = change["key"];
  if (!target.is_object()) throw CatalogueError(where + "section '" + section + "' is not a record");
  if (!key.is_string()) throw CatalogueError(where + "key must be text");
  target[key.get<std::string>()] = value;
}

}  // namespace

// Keys that are not catalogue sections are dropped without any error. Only the known sections are
// stored and then built, so a build failure throws out of the constructor.
SceneCatalogue::SceneCatalogue(const CatalogueJson& sections) : sections_(J::object()) {
  if (!sections.is_object()) throw CatalogueError("SceneCatalogue: manifest parse: expected an object of sections");
  for (auto it = sections.begin(); it != sections.end(); ++it)
    if (isSection(it.key())) sections_[it.key()] = it.value();
  catalogue_ = catalogueOf(sections_, "SceneCatalogue: ");
}

// Every change is applied to a copy, so one bad change rejects the whole list and leaves both the
// sections and the catalogue as they were. Each error message gets the prefix
// "SceneCatalogue.update: change i: ".
std::string SceneCatalogue::update(const CatalogueJson& changes) {
  if (!changes.is_array()) throw CatalogueError("SceneCatalogue.update: expected a list of changes");
  J next = sections_;
  try {
    for (std::size_t i = 0; i < changes.size(); ++i) applyChange(next, changes[i], i);
  } catch (const CatalogueError& e) {
    throw CatalogueError(std::string("SceneCatalogue.update: ") + e.what());
  }
  // The comparison runs on the result, not on the list of changes. A list that only writes back
  // the values already stored, or an empty list, returns "unchanged" without rebuilding.
  if (next == sections_) return "unchanged";
  // Built before anything is taken over: a refused update keeps the old catalogue.
  PropertyCatalogue built = catalogueOf(next, "SceneCatalogue.update: ");
  sections_ = std::move(next);
  catalogue_ = std::move(built);
  return "rebuilt";
}

}  // namespace orbel::core
