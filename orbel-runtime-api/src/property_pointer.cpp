/*
 * Parses and reprints property pointers. These are JSON Pointer texts whose first token picks an
 * object family from kRoots, then, except for environment and render settings, an object token
 * checked per family, then a property path. Families with a fixed set of leaves check the leaf
 * name and at most one component and give its value type; other families keep the rest of the path
 * as a Leaf typed by its owning record. PropertyPointer::text rebuilds the canonical form, so
 * normalising turns "/node/<uid>/translation.x" into "/node/<uid>/translation/0". Every refusal is
 * a PropertyPointerError that quotes the text and gives the reason.
 */
#include "orbel/runtime_api/property_pointer.h"

#include <array>
#include <utility>

#include "orbel/schema/pointer.h"
#include "orbel/schema/uid.h"

namespace orbel::runtime_api {

namespace {

struct RootName {
  std::string_view token;
  PointerRoot root;
};

// Maps between the first pointer token and its family in both directions. The tokens and roots are
// each distinct, so a lookup either way finds at most one row.
constexpr std::array<RootName, 14> kRoots = {{
    {"node", PointerRoot::Node},
    {"nodes", PointerRoot::GltfNode},
    {"materialOverrides", PointerRoot::MaterialOverride},
    {"lights", PointerRoot::Light},
    {"cameras", PointerRoot::Camera},
    {"environment_settings", PointerRoot::Environment},
    {"render_settings", PointerRoot::RenderSettings},
    {"generators", PointerRoot::Generator},
    {"effectors", PointerRoot::Effector},
    {"fields", PointerRoot::Field},
    {"datablocks", PointerRoot::Datablock},
    {"deformers", PointerRoot::Deformer},
    {"materials", PointerRoot::Material},
    {"tags", PointerRoot::Tag},
}};

// Gives an empty view for a root that has no row.
std::string_view rootToken(PointerRoot root) {
  for (const auto& r : kRoots)
    if (r.root == root) return r.token;
  return {};
}

struct Leaf {
  std::string_view name;
  PointerValue value;
};

// The named leaves of the object families whose properties are fixed.
constexpr Leaf kNodeLeaves[] = {{"translation", PointerValue::Vec3}, {"position", PointerValue::Vec3},
                                {"rotation", PointerValue::Quat},    {"scale", PointerValue::Vec3},
                                {"visible", PointerValue::Bool}};
constexpr Leaf kMaterialLeaves[] = {
    {"baseColor", PointerValue::Color},       {"metallic", PointerValue::Number},
    {"roughness", PointerValue::Number},      {"emissive", PointerValue::Color},
    {"emissiveStrength", PointerValue::Number}, {"alphaCutoff", PointerValue::Number},
    {"transmission", PointerValue::Number},   {"ior", PointerValue::Number},
    {"thickness", PointerValue::Number},      {"attenuationColor", PointerValue::Color},
    {"attenuationDistance", PointerValue::Number}, {"dispersion", PointerValue::Number}};
// A light's rotation is a Vec3, unlike a node's Quat, so its components are only x, y, z or 0 to
// 2.
constexpr Leaf kLightLeaves[] = {{"intensity", PointerValue::Number},      {"range", PointerValue::Number},
                                 {"innerConeAngle", PointerValue::Number}, {"outerConeAngle", PointerValue::Number},
                                 {"color", PointerValue::Color},           {"translation", PointerValue::Vec3},
                                 {"position", PointerValue::Vec3},         {"rotation", PointerValue::Vec3}};
constexpr Leaf kCameraLeaves[] = {{"position", PointerValue::Vec3},      {"translation", PointerValue::Vec3},
                                  {"rotation", PointerValue::Vec3},      {"yfov", PointerValue::Number},
                                  {"znear", PointerValue::Number},       {"zfar", PointerValue::Number},
                                  {"focusDistance", PointerValue::Number}, {"aperture", PointerValue::Number}};
constexpr Leaf kEnvironmentLeaves[] = {{"rotation", PointerValue::Vec3},
                                       {"intensity", PointerValue::Number},
                                       {"background_color", PointerValue::Color}};

// Accepts digits only, with no leading zero and at most 9 of them: "0" and "12" pass, while "07"
// and "" fail.
bool isIndex(std::string_view s) {
  if (s.empty() || s.size() > 9 || (s.size() > 1 && s.front() == '0')) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Number, Bool and Leaf values have no components, so componentOf refuses any component token for
// them.
unsigned componentCount(PointerValue v) {
  switch (v) {
    case PointerValue::Vec3: return 3;
    case PointerValue::Quat:
    case PointerValue::Color: return 4;
    default: return 0;
  }
}

// A component token of a leaf: an index, or a letter of the leaf's axes.
std::optional<unsigned> componentOf(PointerValue leaf, std::string_view token) {
  // A component is exactly one character, so "10" is refused even for a 4-component value. Color
  // takes "rgba" and the others "xyzw"; a 'w' on a Vec3 gives index 3 and is refused.
  const unsigned count = componentCount(leaf);
  if (count == 0 || token.size() != 1) return std::nullopt;
  const char c = token.front();
  unsigned index = 0;
  if (c >= '0' && c <= '9') {
    index = static_cast<unsigned>(c - '0');
  } else {
    const std::string_view letters = leaf == PointerValue::Color ? "rgba" : "xyzw";
    const auto at = letters.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    index = static_cast<unsigned>(at);
  }
  if (index >= count) return std::nullopt;
  return index;
}

// A dotted last token ("translation.x") is the same as two slash tokens.
void splitDottedLast(std::vector<std::string>& tokens) {
  // Only the last token is split, at its last dot: "a.b.c" becomes "a.b" and "c". A dot at the
  // start or end leaves the token as it is.
  if (tokens.empty()) return;
  const std::string last = tokens.back();
  const auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return;
  tokens.back() = last.substr(0, dot);
  tokens.push_back(last.substr(dot + 1));
}

[[noreturn]] void refuse(std::string_view text, const std::string& why) {
  throw PropertyPointerError("property pointer '" + std::string(text) + "': " + why);
}

}  // namespace

// Components print as digits, except under "rotation", where they print as letters. For example,
// "/lights/k/color/g" reprints as ".../color/1", and a rotation component 3 reprints as "w".
std::string PropertyPointer::text() const {
  std::vector<std::string> tokens;
  tokens.emplace_back(rootToken(root));
  if (!object.empty()) tokens.push_back(object);
  tokens.insert(tokens.end(), path.begin(), path.end());
  if (component) {
    if (!path.empty() && path.back() == "rotation")
      tokens.emplace_back(1, "xyzw"[*component]);
    else
      tokens.push_back(std::to_string(*component));
  }
  return schema::formatJsonPointer(tokens);
}

PropertyPointer parsePropertyPointer(std::string_view text) {
  std::vector<std::string> tokens;
  try {
    tokens = schema::parseJsonPointer(text);
  } catch (const schema::PointerError& e) {
    refuse(text, e.what());
  }
  // A pointer that parses to no tokens at all is refused.
  if (tokens.empty()) refuse(text, "names no property");

  PropertyPointer p;
  const auto root = [&]() -> std::optional<PointerRoot> {
    for (const auto& r : kRoots)
      if (r.token == tokens.front()) return r.root;
    return std::nullopt;
  }();
  if (!root) refuse(text, "'" + tokens.front() + "' is not an object family a property pointer starts with");
  p.root = *root;

  std::size_t next = 1;
  // Environment and render settings are single records, so the property path starts right after
  // the root token.
  const bool settings = p.root == PointerRoot::Environment || p.root == PointerRoot::RenderSettings;
  if (!settings) {
    if (tokens.size() < 2 || tokens[1].empty()) refuse(text, "names no object");
    p.object = tokens[1];
    next = 2;
    // Node and datablock objects must be minted uids, and glTF node and material objects must be
    // indexes. The other families accept any non-empty object token.
    switch (p.root) {
      case PointerRoot::Node:
      case PointerRoot::Datablock:
        if (!schema::isMintedUid(p.object)) refuse(text, "'" + p.object + "' is not a minted uid");
        break;
      case PointerRoot::GltfNode:
      case PointerRoot::Material:
        if (!isIndex(p.object)) refuse(text, "'" + p.object + "' is not an index");
        break;
      default: break;
    }
  }
  // `rest` holds the tokens after the root and the object, with any dotted last token split in
  // two.
  std::vector<std::string> rest(tokens.begin() + static_cast<std::ptrdiff_t>(next), tokens.end());
  splitDottedLast(rest);
  if (rest.empty()) refuse(text, "names an object but no property of it");
  for (const auto& t : rest)
    if (t.empty()) refuse(text, "has an empty segment");

  // Families with a fixed set of leaves: the leaf, then at most one component.
  const Leaf* leaves = nullptr;
  std::size_t leafCount = 0;
  auto use = [&](const auto& table) {
    leaves = table;
    leafCount = std::size(table);
  };
  switch (p.root) {
    case PointerRoot::Node:
    case PointerRoot::GltfNode: use(kNodeLeaves); break;
    case PointerRoot::MaterialOverride:
      // A material graph input ("nodes/<key>/inputs/<input>") is a leaf its graph types.
      if (rest.front() != "nodes") use(kMaterialLeaves);
      break;
    case PointerRoot::Light: use(kLightLeaves); break;
    case PointerRoot::Camera: use(kCameraLeaves); break;
    case PointerRoot::Environment: use(kEnvironmentLeaves); break;
    default: break;
  }

  // No leaf table applies here, so the path is kept as given. Indexes and axes stay plain segments
  // and no component is taken.
  if (leaves == nullptr) {
    // Recipe, material, tag and render setting leaves: the owning record
    // types them; list indexes and axes are plain segments.
    p.path = std::move(rest);
    p.value = PointerValue::Leaf;
    return p;
  }

  const bool isNode = p.root == PointerRoot::Node || p.root == PointerRoot::GltfNode;
  // A morph weight must be exactly "weights/<index>" and is always a Number.
  if (isNode && rest.front() == "weights") {
    if (rest.size() != 2 || !isIndex(rest[1])) refuse(text, "a morph weight is 'weights/<target index>'");
    p.path = std::move(rest);
    p.value = PointerValue::Number;
    return p;
  }
  std::optional<PointerValue> leaf;
  // Leaf names within each table are distinct, so at most one entry matches.
  for (std::size_t i = 0; i < leafCount; ++i)
    if (leaves[i].name == rest.front()) leaf = leaves[i].value;
  if (!leaf) refuse(text, "'" + rest.front() + "' is not a property of " + std::string(rootToken(p.root)));
  p.path = {rest.front()};
  p.value = *leaf;
  if (rest.size() == 1) return p;
  // A fixed leaf may be followed by one component token at most.
  if (rest.size() > 2) refuse(text, "'" + rest.front() + "' has no property '" + rest[1] + "'");
  const auto component = componentOf(*leaf, rest[1]);
  if (!component) refuse(text, "'" + rest[1] + "' is not a component of '" + rest.front() + "'");
  p.component = component;
  // A single component of a vector or color is a Number.
  p.value = PointerValue::Number;
  return p;
}

// Parsing and reprinting gives one canonical text for each pointer, so dotted and slashed forms,
// or letter and digit components, compare equal.
std::string normalisePropertyPointer(std::string_view text) { return parsePropertyPointer(text).text(); }

}  // namespace orbel::runtime_api
