// The catalogue of one scene: every object's keyable properties, found by
// walking the manifest's sections against the table of property kinds.
#include "orbel/core/catalogue.h"

#include <array>
#include <cctype>
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <utility>

#include "orbel/core/json_fields.h"
#include "orbel/core/material_catalogue.h"

namespace orbel::core {
namespace {

using J = CatalogueJson;

// Keeps empty pieces, so "a//b" gives three parts and a text with no separator gives one; the
// result is never empty.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find(sep, start);
    out.emplace_back(text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return out;
    start = cut + 1;
  }
}

// Drops each underscore and uppercases the character after it, e.g. "background_color" becomes
// "backgroundColor"; a trailing underscore simply vanishes.
std::string camelOf(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// Allowing at most nine digits keeps std::stoul in readAt within range even for a 32-bit unsigned
// long.
bool isIndex(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The member at a path of keys and list indexes, or null.
const J* readAt(const J& record, const std::vector<std::string>& path) {
  // Objects are entered by key and arrays by numeric segment; a digit segment met on an object is
  // looked up as a key.
  const J* at = &record;
  for (const std::string& seg : path) {
    if (at->is_object()) {
      auto it = at->find(seg);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array() && isIndex(seg)) {
      const std::size_t i = std::stoul(seg);
      if (i >= at->size()) return nullptr;
      at = &(*at)[i];
    } else {
      return nullptr;
    }
  }
  // An explicit JSON null counts as absent, exactly like a missing member.
  return at->is_null() ? nullptr : at;
}

// Any character other than x, y or z maps to 3, the w slot.
int axisIndex(char axis) { return axis == 'x' ? 0 : axis == 'y' ? 1 : axis == 'z' ? 2 : 3; }

// Intrinsic x-y-z Euler angles (the order angles_to_rotation's `xyz` builds)
// of a unit quaternion [x, y, z, w].
std::array<double, 3> eulerXyzOf(const J& q) {
  // A value that is not a four-element array gives zero angles; the four elements are read as
  // numbers without checking.
  if (!q.is_array() || q.size() != 4) return {0, 0, 0};
  const double x = q[0].get<double>(), y = q[1].get<double>(), z = q[2].get<double>(), w = q[3].get<double>();
  // Rotation matrix entries of R = Rx·Ry·Rz.
  const double m02 = 2 * (x * z + w * y);
  const double m12 = 2 * (y * z - w * x), m22 = 1 - 2 * (x * x + y * y);
  const double m01 = 2 * (x * y - w * z), m00 = 1 - 2 * (y * y + z * z);
  // The clamp keeps asin defined when rounding pushes m02 slightly past ±1.
  const double sy = std::clamp(m02, -1.0, 1.0);
  const double ay = std::asin(sy);
  double ax, az;
  // Away from ±90° about y, the x and z angles are read separately from the matrix.
  if (std::abs(sy) < 0.9999999) {
    ax = std::atan2(-m12, m22);
    az = std::atan2(-m01, m00);
  } else {  // gimbal lock: one of the equivalent sets
    const double m10 = 2 * (x * y + w * z), m11 = 1 - 2 * (x * x + z * z);
    // At the lock only the combined x and z turn is fixed, so all of it goes into x and z is set
    // to 0, which keeps the result deterministic.
    ax = std::atan2(m10 * (sy > 0 ? 1 : -1), m11);
    az = 0;
  }
  return {ax, ay, az};
}

// Carries one object into Builder: domain and subkind pick the table rows, target prefixes every
// pointer, and record is borrowed from the manifest, so the manifest must outlive the build.
struct ObjectRef {
  std::string_view domain;
  std::string subkind;
  std::string entityId;
  std::string target;
  const J* record = nullptr;
};

// Where a kind's path sits inside its object's record.
std::vector<std::string> manifestPathOf(std::string_view domain, std::string_view path) {
  // An axis path such as "translation.y" becomes a head and an index, {"translation", "1"};
  // cameras and lights keep that vector under "position".
  if (const std::size_t dot = path.find('.'); dot != std::string_view::npos) {
    std::string head(path.substr(0, dot));
    if ((domain == "camera" || domain == "light") && head == "translation") head = "position";
    return {head, std::to_string(axisIndex(path[dot + 1]))};
  }
  std::vector<std::string> segs = split(path, '/');
  // Render and environment records use camelCase keys, so "background_color" is read from
  // "backgroundColor".
  if (domain == "render" || domain == "environment")
    for (std::string& s : segs) s = camelOf(s);
  return segs;
}

// A kind's path in pointer form: axes become segments, letters for
// rotations and indexes for vectors.
std::string pointerPathOf(std::string_view path) {
  // For example "rotation.y" stays "rotation/y" while "translation.y" becomes "translation/1";
  // paths without a dot pass through unchanged.
  if (const std::size_t dot = path.find('.'); dot != std::string_view::npos) {
    const std::string head(path.substr(0, dot));
    if (head == "rotation") return head + "/" + path[dot + 1];
    return head + "/" + std::to_string(axisIndex(path[dot + 1]));
  }
  return std::string(path);
}

// Defaults for optional members the parsed manifest may leave out.
J fallbackOf(const PropertyKind& k, std::string_view leaf) {
  // Checks run in order, first by leaf name and then by domain; e.g. a camera with no "yfov"
  // member gets 0.8.
  if (leaf == "visible" || leaf == "enabled") return true;
  if (k.domain == "light" && leaf == "outerConeAngle") return std::numbers::pi / 4;
  if (k.domain == "camera" && leaf == "yfov") return 0.8;
  if (k.domain == "camera" && leaf == "zfar") return 1000.0;
  if (k.domain == "camera" && leaf == "focusDistance") return 10.0;
  if (k.domain == "light" && leaf.starts_with("color")) return 1.0;
  // Scale axes default to 1, so a node without scale reads as unscaled.
  if (k.path.starts_with("scale.")) return 1.0;
  // Vector rows default to zeros with 1 in a fourth slot, e.g. arity 4 gives [0, 0, 0, 1].
  if (k.perComponent || k.arity > 1) {
    J a = J::array();
    for (std::size_t i = 0; i < k.arity; ++i) a.push_back(k.arity == 4 && i == 3 ? 1.0 : 0.0);
    return a;
  }
  return 0.0;
}

// Appends PropertyEntry rows to a vector it borrows and holds no other state, so the order of
// object() and materialNode() calls sets the catalogue's order.
class Builder {
 public:
  explicit Builder(std::vector<PropertyEntry>& out) : out_(out) {}

  // The rows of `kinds` that apply to an object; `onlyPresent` keeps the
  // rows the record actually holds (procedural shapes differ by type).
  void object(const ObjectRef& obj, bool onlyPresent) {
    // Scans the whole kind table for each object, so that object's rows come out in table order.
    for (const PropertyKind& k : propertyKinds()) {
      if (k.domain != obj.domain) continue;
      // An empty or "*" subkind matches every object of the domain.
      if (!k.subkind.empty() && k.subkind != "*" && k.subkind != obj.subkind) continue;
      // Node-type material rows are skipped here, because materialNode adds them once per node.
      if (k.domain == "material" && k.subkind != "surface") continue;
      if (k.path.find("/*/") != std::string_view::npos) {
        expandList(obj, k, "", k.path);
        continue;
      }
      add(obj, k, std::string(k.path), manifestPathOf(k.domain, k.path), nullptr, onlyPresent);
    }
  }

  // A material node's input rows: "nodes/<key>/inputs/<input>".
  void materialNode(const ObjectRef& material, const std::string& key, const J& node) {
    // The node's type picks both the rows and the spec used for defaults; for a type with no spec,
    // add falls back to fallbackOf.
    const std::string type = textOf(node, "type");
    const MaterialNodeSpec* spec = findMaterialNodeSpec(type);
    for (const PropertyKind& k : propertyKinds()) {
      if (k.domain != "material" || k.subkind != type) continue;
      const std::string prefix = "nodes/" + key + "/";
      if (k.path.find("/*/") != std::string_view::npos) {
        expandList(material, k, prefix, k.path);
        continue;
      }
      J fallback;
      // Drops the leading "inputs/" (seven characters) to get the input's name in the spec.
      const std::string input(k.path.substr(7));
      // Defaults depend on the node's version, taken as 1 when "version" is missing or not an
      // unsigned number.
      if (spec)
        if (const MaterialInputSpec* in = spec->input(input))
          fallback = in->defaultFor(static_cast<unsigned>(fieldOf(node, "version").is_number_unsigned()
                                                              ? fieldOf(node, "version").get<unsigned>()
                                                              : 1u));
      std::vector<std::string> path = split(prefix + std::string(k.path), '/');
      // A null fallback makes add fall back to fallbackOf.
      add(material, k, prefix + std::string(k.path), path, fallback.is_null() ? nullptr : &fallback, false);
    }
  }

 private:
  // Rows with "*": one per element of the list before the star.
  void expandList(const ObjectRef& obj, const PropertyKind& k, const std::string& prefix, std::string_view path) {
    const std::size_t star = path.find("/*/");
    const std::string listPath = prefix + std::string(path.substr(0, star));
    const J* list = readAt(*obj.record, split(listPath, '/'));
    // A missing or non-list member adds no rows at all.
    if (!list || !list->is_array()) return;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string concrete = listPath + "/" + std::to_string(i) + "/" + std::string(path.substr(star + 3));
      add(obj, k, concrete, split(concrete, '/'), nullptr, false);
    }
  }

  // Builds one entry (its base value, whether it was unset, and the pointers that address it) and
  // appends it.
  void add(const ObjectRef& obj, const PropertyKind& k, const std::string& property,
           const std::vector<std::string>& manifestPath, const J* fallback, bool onlyPresent) {
    PropertyEntry e;
    e.domain = std::string(k.domain);
    e.entityId = obj.entityId;
    e.target = obj.target;
    e.property = property;
    e.unit = k.unit;
    e.whole = k.whole;
    e.arity = k.arity;
    e.kind = &k;
    // Light intensity overrides the table's unit: lux for directional lights, candela for every
    // other type.
    if (k.domain == "light" && k.path == "intensity")
      e.unit = textOf(*obj.record, "lightType") == "directional" ? PropertyUnit::Lux : PropertyUnit::Candela;
    // The first manifest segment, used to pick the default when a per-component base is not an
    // array.
    const std::string leaf = manifestPath.empty() ? std::string() : manifestPath.front();
    if (k.domain == "node" && k.path.starts_with("rotation.")) {
      // Nodes store a quaternion; the axis rows read its x-y-z angles.
      const J* q = readAt(*obj.record, {"rotation"});
      // A missing rotation is read as the identity quaternion, so all three axes show 0 and the
      // row is marked unset.
      e.unset = q == nullptr;
      // The row's axis letter picks its angle, e.g. "rotation.z" takes index 2 of the x-y-z
      // triple.
      e.base = eulerXyzOf(q ? *q : J::array({0, 0, 0, 1}))[static_cast<std::size_t>(axisIndex(k.path.back()))];
    } else {
      const J* v = readAt(*obj.record, manifestPath);
      // Rows that must be present are dropped when absent, instead of being given a default.
      if (!v && onlyPresent) return;
      e.unset = v == nullptr;
      // Priority: the stored value, then the given fallback, then fallbackOf by the last path
      // segment.
      e.base = v ? *v : fallback ? *fallback : fallbackOf(k, manifestPath.back());
      // Flags the rotation axes of cameras, lights and the environment, which store Euler angles
      // directly, unlike nodes.
      e.storedEuler = (k.domain == "camera" || k.domain == "light" || k.domain == "environment") &&
                      k.path.starts_with("rotation.");
    }
    if (e.base.is_boolean() && k.arity == 1) e.base = e.base.get<bool>();
    if (k.perComponent) {
      // Per-component rows need an array base, so anything else is replaced with the default
      // vector.
      if (!e.base.is_array()) e.base = fallbackOf(k, leaf);
      // One pointer per component, "<target>/<property>/<c>".
      for (std::size_t c = 0; c < k.arity; ++c) e.pointers.push_back(obj.target + "/" + property + "/" + std::to_string(c));
    } else {
      // A single-value row whose stored value is an array takes the array's length as its arity,
      // e.g. "procedural/segments" stored as three numbers gets arity 3.
      if (e.base.is_array() && k.arity == 1) e.arity = e.base.size();
      e.pointers.push_back(obj.target + "/" + pointerPathOf(property));
    }
    out_.push_back(std::move(e));
  }

  // Borrowed, so the vector must outlive the Builder.
  std::vector<PropertyEntry>& out_;
};

// A section as the manifest holds it: a list, or a record for the settings.
const J& sectionOf(const J& manifest, const char* key) { return fieldOf(manifest, key); }

}  // namespace

// Names of the manifest sections; the span views a static array, so it stays valid after the call.
std::span<const std::string_view> PropertyCatalogue::sections() {
  static constexpr std::array<std::string_view, 11> kSections = {
      "nodes",  "cameras",   "lights",     "environmentSettings", "renderSettings", "materialOverrides",
      "effectors", "fields", "generators", "datablocks",          "deformers"};
  return kSections;
}

// Walks the sections in a fixed order, has Builder add each object's rows, then indexes every
// entry under its canonical pointers.
PropertyCatalogue PropertyCatalogue::build(const CatalogueJson& manifest) {
  PropertyCatalogue cat;
  Builder b(cat.entries_);
  using SubkindOf = std::function<std::string(const J&)>;
  using Filter = std::function<bool(const J&)>;
  // Shared walker for list sections: it skips records that are not objects or that the filter
  // rejects, and each target is root plus the record's id.
  auto each = [&](const char* section, std::string_view domain, const char* idKey, std::string_view root,
                  const SubkindOf& subkindOf, bool onlyPresent = false, const Filter& filter = nullptr) {
    const J& list = sectionOf(manifest, section);
    if (!list.is_array()) return;
    for (const J& r : list) {
      if (!r.is_object() || (filter && !filter(r))) continue;
      const std::string id = textOf(r, idKey);
      b.object({domain, subkindOf(r), id, std::string(root) + id, &r}, onlyPresent);
    }
  };
  // Subkind for domains whose rows do not vary by type.
  auto none = [](const J&) { return std::string(); };
  each("nodes", "node", "uid", "/node/", none);
  // Tags sit on nodes but are addressed by their own ids.
  if (const J& nodes = sectionOf(manifest, "nodes"); nodes.is_array())
    for (const J& n : nodes)
      if (const J& tags = fieldOf(n, "tags"); tags.is_array())
        for (const J& t : tags)
          if (t.is_object()) b.object({"tag", "", textOf(t, "id"), "/tags/" + textOf(t, "id"), &t}, false);
  each("cameras", "camera", "id", "/cameras/", none);
  each("lights", "light", "id", "/lights/", none);
  // The settings sections are single records, not lists, so they get fixed ids and targets.
  if (const J& env = fieldOf(manifest, "environmentSettings"); env.is_object())
    b.object({"environment", "", "environment_settings", "/environment_settings", &env}, false);
  if (const J& render = fieldOf(manifest, "renderSettings"); render.is_object())
    b.object({"render", "", "render_settings", "/render_settings", &render}, false);
  if (const J& materials = sectionOf(manifest, "materialOverrides"); materials.is_array())
    for (const J& m : materials) {
      if (!m.is_object()) continue;
      const std::string id = textOf(m, "id");
      // Each material's surface rows come first, then every entry in its "nodes" object adds input
      // rows under the same target.
      const ObjectRef ref{"material", "surface", id, "/materialOverrides/" + id, &m};
      b.object(ref, false);
      if (const J& nodes = fieldOf(m, "nodes"); nodes.is_object())
        for (auto it = nodes.begin(); it != nodes.end(); ++it) b.materialNode(ref, it.key(), it.value());
    }
  each("effectors", "effector", "id", "/effectors/", [](const J& r) { return textOf(fieldOf(r, "params"), "type"); });
  each("fields", "field", "id", "/fields/", [](const J& r) { return textOf(fieldOf(r, "shape"), "type"); });
  // A generator with no "kind" counts as an L-system.
  each("generators", "generator", "id", "/generators/", [](const J& r) {
    const std::string kind = textOf(r, "kind");
    return kind.empty() ? std::string("lsystem") : kind;
  });
  // Only datablocks with a "procedural" object are catalogued, and only the rows present in the
  // record are kept.
  each("datablocks", "primitive", "uid", "/datablocks/", none, true,
       [](const J& r) { return fieldOf(r, "procedural").is_object(); });
  each("deformers", "deformer", "id", "/deformers/", [](const J& r) { return textOf(fieldOf(r, "params"), "type"); });

  // A single-pointer entry gets one key with component -1; a multi-pointer entry gets a key for
  // the whole property plus one key per component.
  for (std::size_t i = 0; i < cat.entries_.size(); ++i) {
    const PropertyEntry& e = cat.entries_[i];
    if (e.pointers.size() == 1) {
      // emplace keeps the first entry for a key, so a later duplicate pointer does not replace an
      // earlier one.
      cat.byPointer_.emplace(canonicalPropertyPointer(e.pointers[0]), Hit{i, -1});
    } else {
      cat.byPointer_.emplace(canonicalPropertyPointer(e.target + "/" + e.property), Hit{i, -1});
      for (std::size_t c = 0; c < e.pointers.size(); ++c)
        cat.byPointer_.emplace(canonicalPropertyPointer(e.pointers[c]), Hit{i, static_cast<int>(c)});
    }
  }
  return cat;
}

// Brings the accepted spellings into one form; e.g. "/node/a/position.x" becomes
// "/node/a/translation/0".
std::string canonicalPropertyPointer(std::string_view pointer) {
  std::string p(pointer);
  // ".x" after a member becomes "/x".
  if (p.size() > 2 && p[p.size() - 2] == '.') p[p.size() - 2] = '/';
  std::vector<std::string> segs = split(p, '/');
  // The leading slash leaves segs[0] empty, so segs[1] is the first name.
  if (segs.size() >= 3 && (segs[1] == "node" || segs[1] == "nodes" || segs[1] == "lights" || segs[1] == "cameras"))
    for (std::string& s : segs)
      if (s == "position") s = "translation";
  if (segs.size() >= 2) {
    std::string& last = segs.back();
    const std::string& before = segs[segs.size() - 2];
    // Rotation letters stay letters because rotation pointers use the "rotation/x" form; any other
    // trailing x, y, z, w or r, g, b, a becomes 0 to 3.
    if (last.size() == 1 && before != "rotation") {
      static constexpr std::string_view kLetters = "xyzw", kColour = "rgba";
      if (const auto i = kLetters.find(last[0]); i != std::string_view::npos) last = std::to_string(i);
      else if (const auto c = kColour.find(last[0]); c != std::string_view::npos) last = std::to_string(c);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < segs.size(); ++i) out += (i ? "/" : "") + segs[i];
  return out;
}

// Canonicalises before the lookup, so every accepted spelling finds the same entry.
std::optional<PropertyCatalogue::Hit> PropertyCatalogue::find(std::string_view pointer) const {
  auto it = byPointer_.find(canonicalPropertyPointer(pointer));
  if (it == byPointer_.end()) return std::nullopt;
  return it->second;
}

const PropertyEntry* PropertyCatalogue::entryAt(std::string_view pointer) const {
  const auto hit = find(pointer);
  // A component hit still returns the whole entry.
  return hit ? &entries_[hit->entry] : nullptr;
}

std::optional<CatalogueJson> PropertyCatalogue::baseOf(std::string_view pointer) const {
  const auto hit = find(pointer);
  if (!hit) return std::nullopt;
  const J& base = entries_[hit->entry].base;
  // Component -1 returns the entry's whole base.
  if (hit->component < 0) return base;
  const auto c = static_cast<std::size_t>(hit->component);
  if (base.is_array() && c < base.size()) return base[c];
  // A component past the end of the base, or on a base that is not an array, reads as 0.
  return J(0.0);
}

CatalogueJson PropertyEntry::toJson() const {
  J out = J::object();
  out["domain"] = domain;
  out["entityId"] = entityId;
  out["target"] = target;
  out["property"] = property;
  out["pointers"] = pointers;
  // The None unit is written as null rather than an empty string.
  out["unit"] = unit == PropertyUnit::None ? J() : J(std::string(propertyUnitName(unit)));
  out["whole"] = whole;
  out["arity"] = arity;
  out["base"] = base;
  out["storedEuler"] = storedEuler;
  out["unset"] = unset;
  // Kind-derived fields appear only when a kind is attached, as add does for every entry it
  // builds.
  if (kind) {
    out["key"] = propertyKindKey(*kind);
    out["label"] = propertyKindLabel(*kind);
    out["section"] = std::string(kind->section);
    out["since"] = std::string(kind->since);
  }
  return out;
}

// Entries in build order.
CatalogueJson PropertyCatalogue::toJson() const {
  J out = J::array();
  for (const PropertyEntry& e : entries_) out.push_back(e.toJson());
  return out;
}

}  // namespace orbel::core
