#pragma once

// The keyable property catalogue: which properties of which objects a
// timeline may key and the bindings graph may write, how each is addressed,
// its unit and its value before anything drives it. Timelines, the graph and
// the editor's attribute fields all ask this one table.
//
//   PropertyCatalogue cat = PropertyCatalogue::build(manifest);
//   const PropertyEntry* e = cat.entryAt("/lights/key/intensity");
//   auto base = cat.baseOf("/lights/key/color/1");   // 1.0 for a white light

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbel::core {

using CatalogueJson = nlohmann::ordered_json;

enum class PropertyUnit : std::uint8_t { None, Metre, Radian, Degree, Candela, Lux };
// "m", "rad", "deg", "cd", "lx"; empty for None.
std::string_view propertyUnitName(PropertyUnit unit);

// One keyable property kind: "<domain>|<subkind>|<property>".
struct PropertyKind {
  std::string_view domain;   // camera, effector, environment, field, generator, light, material, node,
                             // primitive, render, tag, deformer
  std::string_view subkind;  // the object's own kind, "" for none, "*" for every kind
  std::string_view path;     // "params/point/0", "rotation.x", "fields/*/opacity"
  std::string_view section;  // objects, transform, materials, effectors, render, tags
  std::string_view since;    // format version
  PropertyUnit unit = PropertyUnit::None;
  bool whole = false;        // a whole number
  std::uint8_t arity = 1;    // numbers in the value
  bool perComponent = false; // keyed with one pointer per component
};

// Every kind, in table order.
std::span<const PropertyKind> propertyKinds();
std::string propertyKindKey(const PropertyKind& kind);
// "<Domain>[ (<subkind>)]: <group>, <property label>".
std::string propertyKindLabel(const PropertyKind& kind);

// One object's property.
struct PropertyEntry {
  std::string domain;
  std::string entityId;
  std::string target;    // the pointer root, "/lights/key"
  std::string property;  // the concrete path, "color/0", "fields/1/opacity"
  std::vector<std::string> pointers;
  PropertyUnit unit = PropertyUnit::None;
  bool whole = false;
  std::size_t arity = 1;
  CatalogueJson base;           // number, bool or array of numbers
  bool storedEuler = false;     // a rotation axis read from Euler angles the scene stores
  bool unset = false;           // not set in the scene: the base is the default
  const PropertyKind* kind = nullptr;

  CatalogueJson toJson() const;
};

class PropertyCatalogue {
 public:
  // The catalogue of a parsed manifest (defaults filled in).
  static PropertyCatalogue build(const CatalogueJson& manifest);

  const std::vector<PropertyEntry>& entries() const { return entries_; }
  // The entry a pointer falls in (any spelling: "/x", ".x", "/0"), or null.
  const PropertyEntry* entryAt(std::string_view pointer) const;
  // The pointer's value before timelines and the graph: the entry's base, or
  // one component of it for a component pointer; nullopt for no property.
  std::optional<CatalogueJson> baseOf(std::string_view pointer) const;
  CatalogueJson toJson() const;  // array of PropertyEntry records

  // The manifest sections the catalogue reads.
  static std::span<const std::string_view> sections();

 private:
  struct Hit {
    std::size_t entry;
    int component;  // -1: the whole value
  };
  std::optional<Hit> find(std::string_view pointer) const;
  std::vector<PropertyEntry> entries_;
  std::unordered_map<std::string, Hit> byPointer_;
};

// A refused SceneCatalogue request; the message is the whole sentence.
class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The catalogue an editor keeps while the scene changes: built from the
// catalogue's sections alone and brought up to date by lists of changes, so
// the editor sends what moved instead of the whole scene.
//
//   SceneCatalogue cat(sections);                    // {"lights": [...], ...}
//   cat.update({{{"section", "lights"}, {"at", 0}, {"value", light}}});
class SceneCatalogue {
 public:
  // The manifest sections it reads (PropertyCatalogue::sections()); an editor sends only these.
  static std::span<const std::string_view> sections() { return PropertyCatalogue::sections(); }

  // Other keys of `sections` are left out. Throws CatalogueError
  // "SceneCatalogue: manifest parse: <why>".
  explicit SceneCatalogue(const CatalogueJson& sections);

  // Applies the changes in order, each {section} (the section is gone),
  // {section, value} (replaced), {section, at, value} (one element of a list)
  // or {section, key, value} (one key of a record). Answers "unchanged" when
  // the sections come out as they were, else "rebuilt". Throws CatalogueError
  // "SceneCatalogue.update: <why>" and then keeps its previous state.
  std::string update(const CatalogueJson& changes);

  const PropertyEntry* entryAt(std::string_view pointer) const { return catalogue_.entryAt(pointer); }
  std::optional<CatalogueJson> baseOf(std::string_view pointer) const { return catalogue_.baseOf(pointer); }
  const PropertyCatalogue& catalogue() const { return catalogue_; }

 private:
  CatalogueJson sections_;
  PropertyCatalogue catalogue_;
};

// A pointer in the catalogue's spelling: ".x" axes become "/x", the letters of
// a vector's components become indexes (rotation axes stay letters), and
// "position" reads as "translation".
std::string canonicalPropertyPointer(std::string_view pointer);

}  // namespace orbel::core
