// The vocabulary of keyable property kinds, one row per property an object of
// a given kind exposes. Labels are made from the rows so the table stays one
// line per property.
#include <array>
#include <cctype>
#include <string>

#include "orbel/core/catalogue.h"
#include "orbel/core/material_catalogue.h"

namespace orbel::core {
namespace {

using U = PropertyUnit;
// Values for the "since" column; N rows use k08.
constexpr std::string_view k08 = "0.8.0", k09 = "0.9.0", k10 = "0.10.0";

// domain, subkind, path, section, since, unit, whole, arity, perComponent
#define ROW(d, s, p, sec, since, unit, whole, arity, per) PropertyKind{d, s, p, sec, since, unit, whole, arity, per}
// N: a plain number with no unit, one value, since k08.
#define N(d, s, p, sec) ROW(d, s, p, sec, k08, U::None, false, 1, false)
// NV: like N, but with its own since value.
#define NV(d, s, p, sec, since) ROW(d, s, p, sec, since, U::None, false, 1, false)
// W: a whole-number row, used for counts, octaves and seeds.
#define W(d, s, p, sec, since) ROW(d, s, p, sec, since, U::None, true, 1, false)
// UN: a single number with a unit.
#define UN(d, s, p, sec, since, unit) ROW(d, s, p, sec, since, unit, false, 1, false)
// V3: three rows for list indexes "/0", "/1" and "/2" sharing one unit; labels later turn the
// digit into X, Y or Z.
#define V3(d, s, p, sec, since, unit) UN(d, s, p "/0", sec, since, unit), UN(d, s, p "/1", sec, since, unit), UN(d, s, p "/2", sec, since, unit)
// AX: three axis rows "p.x", "p.y" and "p.z", since k08; manifestPathOf and pointerPathOf treat
// this dot form as an axis.
#define AX(d, s, p, sec, unit) UN(d, s, p ".x", sec, k08, unit), UN(d, s, p ".y", sec, k08, unit), UN(d, s, p ".z", sec, k08, unit)
// PC: one row for a whole vector of n values with perComponent set, so the catalogue gives it one
// pointer per component.
#define PC(d, s, p, sec, since, n) ROW(d, s, p, sec, since, U::None, false, n, true)

constexpr auto kKinds = std::to_array<PropertyKind>({
    // camera
    N("camera", "", "aperture", "objects"), UN("camera", "", "focusDistance", "objects", k08, U::Metre),
    AX("camera", "", "rotation", "transform", U::Radian), AX("camera", "", "translation", "transform", U::Metre),
    UN("camera", "", "yfov", "objects", k08, U::Radian), UN("camera", "", "zfar", "objects", k08, U::Metre),
    UN("camera", "", "znear", "objects", k08, U::Metre),
    // effectors
    N("effector", "attract", "fields/*/opacity", "effectors"), V3("effector", "attract", "params/point", "effectors", k08, U::Metre),
    N("effector", "attract", "params/spread", "effectors"), N("effector", "attract", "params/strength", "effectors"),
    N("effector", "curl", "params/align", "effectors"), N("effector", "curl", "params/birthSpread", "effectors"),
    N("effector", "curl", "params/fadeIn", "effectors"), N("effector", "curl", "params/fadeOut", "effectors"),
    N("effector", "curl", "params/follow", "effectors"), N("effector", "curl", "params/life", "effectors"),
    N("effector", "curl", "params/loopPeriod", "effectors"), W("effector", "curl", "params/octaves", "effectors", k08),
    N("effector", "curl", "params/roughness", "effectors"), N("effector", "curl", "params/scale", "effectors"),
    NV("effector", "curl", "params/timeScale", "effectors", k09), N("effector", "curl", "params/travel", "effectors"),
    V3("effector", "plain", "params/position", "effectors", k08, U::Metre),
    V3("effector", "plain", "params/rotation", "effectors", k08, U::Degree),
    N("effector", "plain", "params/scale", "effectors"), N("effector", "plain", "params/strength", "effectors"),
    UN("effector", "pushApart", "params/distance", "effectors", k09, U::Metre),
    V3("effector", "pushApart", "params/point", "effectors", k09, U::Metre),
    NV("effector", "pushApart", "params/strength", "effectors", k09),
    N("effector", "random", "params/noise/evolution", "effectors"), W("effector", "random", "params/noise/loopCells", "effectors", k08),
    W("effector", "random", "params/noise/octaves", "effectors", k08), N("effector", "random", "params/noise/scale", "effectors"),
    V3("effector", "random", "params/position", "effectors", k08, U::Metre),
    V3("effector", "random", "params/rotation", "effectors", k08, U::Degree),
    N("effector", "random", "params/scale", "effectors"), N("effector", "random", "params/strength", "effectors"),
    N("effector", "sound", "params/max", "effectors"), N("effector", "sound", "params/min", "effectors"),
    V3("effector", "sound", "params/position", "effectors", k08, U::Metre),
    V3("effector", "sound", "params/rotation", "effectors", k08, U::Degree),
    N("effector", "sound", "params/scale", "effectors"), N("effector", "sound", "params/strength", "effectors"),
    V3("effector", "step", "params/position", "effectors", k08, U::Metre),
    V3("effector", "step", "params/rotation", "effectors", k08, U::Degree),
    N("effector", "step", "params/scale", "effectors"), N("effector", "step", "params/strength", "effectors"),
    // environment
    PC("environment", "", "background_color", "render", k08, 3), N("environment", "", "intensity", "render"),
    AX("environment", "", "rotation", "render", U::Radian),
    // fields
    N("field", "*", "remap/clampMax", "effectors"), N("field", "*", "remap/clampMin", "effectors"),
    N("field", "*", "remap/enabled", "effectors"), N("field", "*", "remap/innerOffset", "effectors"),
    N("field", "*", "remap/invert", "effectors"), N("field", "*", "remap/max", "effectors"),
    N("field", "*", "remap/min", "effectors"), N("field", "*", "remap/multiplier", "effectors"),
    N("field", "*", "remap/strength", "effectors"),
    N("field", "box", "clipToShape", "effectors"), NV("field", "box", "direction/invert", "effectors", k09),
    NV("field", "box", "direction/scale", "effectors", k09), V3("field", "box", "shape/size", "effectors", k08, U::Metre),
    NV("field", "linear", "direction/invert", "effectors", k09), NV("field", "linear", "direction/scale", "effectors", k09),
    UN("field", "linear", "shape/length", "effectors", k08, U::Metre),
    NV("field", "random", "direction/invert", "effectors", k09), NV("field", "random", "direction/scale", "effectors", k09),
    N("field", "random", "shape/animationSpeed", "effectors"), N("field", "random", "shape/colorShift", "effectors"),
    N("field", "random", "shape/loopPeriod", "effectors"), N("field", "random", "shape/noise/lacunarity", "effectors"),
    W("field", "random", "shape/noise/octaves", "effectors", k08), N("field", "random", "shape/noise/omega", "effectors"),
    N("field", "random", "shape/randomizedSamplePositions", "effectors"),
    V3("field", "random", "shape/relativeScale", "effectors", k08, U::None), N("field", "random", "shape/scale", "effectors"),
    W("field", "random", "shape/seed", "effectors", k08), NV("field", "random", "shape/timeScale", "effectors", k09),
    N("field", "sphere", "clipToShape", "effectors"), NV("field", "sphere", "direction/invert", "effectors", k09),
    NV("field", "sphere", "direction/scale", "effectors", k09), UN("field", "sphere", "shape/radius", "effectors", k08, U::Metre),
    // generators
    V3("generator", "cloner", "cloner/distribution/size", "objects", k08, U::Metre),
    N("generator", "lsystem", "growth", "objects"), N("generator", "lsystem", "render/end", "objects"),
    N("generator", "lsystem", "render/offset", "objects"), N("generator", "lsystem", "render/start", "objects"),
    UN("generator", "lsystem", "values/angle", "objects", k08, U::Degree),
    N("generator", "lsystem", "values/angleMultiplier", "objects"),
    UN("generator", "lsystem", "values/move", "objects", k08, U::Metre),
    N("generator", "lsystem", "values/moveMultiplier", "objects"), N("generator", "lsystem", "values/randomness", "objects"),
    N("generator", "lsystem", "values/scale", "objects"), N("generator", "lsystem", "values/scaleMultiplier", "objects"),
    W("generator", "lsystem", "values/seed", "objects", k08), N("generator", "lsystem", "values/tropism", "objects"),
    // lights (intensity's unit follows the light's type)
    N("light", "", "color/0", "objects"), N("light", "", "color/1", "objects"), N("light", "", "color/2", "objects"),
    UN("light", "", "innerConeAngle", "objects", k08, U::Radian), UN("light", "", "intensity", "objects", k08, U::Candela),
    UN("light", "", "outerConeAngle", "objects", k08, U::Radian), UN("light", "", "range", "objects", k08, U::Metre),
    AX("light", "", "rotation", "transform", U::Radian), AX("light", "", "translation", "transform", U::Metre),
    // materials: the surface, then node inputs by node type
    ROW("material", "surface", "attenuationColor", "materials", k08, U::None, false, 3, false),
    UN("material", "surface", "attenuationDistance", "materials", k08, U::Metre),
    ROW("material", "surface", "baseColor", "materials", k08, U::None, false, 4, false),
    N("material", "surface", "dispersion", "materials"),
    ROW("material", "surface", "emissive", "materials", k08, U::None, false, 3, false),
    N("material", "surface", "emissiveStrength", "materials"), N("material", "surface", "ior", "materials"),
    N("material", "surface", "metallic", "materials"), N("material", "surface", "roughness", "materials"),
    UN("material", "surface", "thickness", "materials", k08, U::Metre), N("material", "surface", "transmission", "materials"),
    PC("material", "clamp", "inputs/input", "materials", k08, 3), N("material", "clamp", "inputs/maximum", "materials"),
    N("material", "clamp", "inputs/minimum", "materials"),
    PC("material", "mix", "inputs/bg", "materials", k08, 3), PC("material", "mix", "inputs/fg", "materials", k08, 3),
    N("material", "mix", "inputs/mix", "materials"),
    PC("material", "orbel_color", "inputs/color", "materials", k08, 3),
    N("material", "orbel_color_correction", "inputs/brightness", "materials"),
    N("material", "orbel_color_correction", "inputs/contrast", "materials"),
    N("material", "orbel_color_correction", "inputs/exposure", "materials"),
    N("material", "orbel_color_correction", "inputs/gain", "materials"),
    N("material", "orbel_color_correction", "inputs/gamma", "materials"),
    N("material", "orbel_color_correction", "inputs/hue", "materials"),
    N("material", "orbel_color_correction", "inputs/input", "materials"),
    N("material", "orbel_color_correction", "inputs/invert", "materials"),
    N("material", "orbel_color_correction", "inputs/mask", "materials"),
    N("material", "orbel_color_correction", "inputs/saturation", "materials"),
    N("material", "orbel_falloff", "inputs/applyBump", "materials"), N("material", "orbel_falloff", "inputs/direction", "materials"),
    N("material", "orbel_falloff", "inputs/maximum", "materials"), N("material", "orbel_falloff", "inputs/minimum", "materials"),
    N("material", "orbel_falloff", "inputs/skew", "materials"),
    N("material", "orbel_float", "inputs/value", "materials"),
    PC("material", "orbel_gradient", "inputs/gradient/stops/*/color", "materials", k08, 3),
    N("material", "orbel_gradient", "inputs/gradient/stops/*/position", "materials"),
    N("material", "orbel_gradient_generator", "inputs/gamma", "materials"),
    N("material", "orbel_gradient_generator", "inputs/invert", "materials"),
    W("material", "orbel_gradient_generator", "inputs/polygonSides", "materials", k08),
    N("material", "orbel_gradient_generator", "inputs/repetition", "materials"),
    N("material", "orbel_image", "inputs/invert", "materials"), N("material", "orbel_image", "inputs/power", "materials"),
    NV("material", "orbel_image", "inputs/texture", "materials", k09),
    PC("material", "orbel_invert", "inputs/input", "materials", k08, 3),
    N("material", "orbel_noise", "inputs/contrast", "materials"), N("material", "orbel_noise", "inputs/density", "materials"),
    N("material", "orbel_noise", "inputs/distortion", "materials"), N("material", "orbel_noise", "inputs/frequency", "materials"),
    N("material", "orbel_noise", "inputs/gain", "materials"), N("material", "orbel_noise", "inputs/gamma", "materials"),
    N("material", "orbel_noise", "inputs/invert", "materials"), N("material", "orbel_noise", "inputs/lacunarity", "materials"),
    W("material", "orbel_noise", "inputs/loopCells", "materials", k08), W("material", "orbel_noise", "inputs/octaves", "materials", k08),
    N("material", "orbel_noise", "inputs/offset", "materials"), N("material", "orbel_noise", "inputs/omega", "materials"),
    N("material", "orbel_noise", "inputs/phase", "materials"), N("material", "orbel_noise", "inputs/power", "materials"),
    N("material", "orbel_noise", "inputs/radius", "materials"), W("material", "orbel_noise", "inputs/seed", "materials", k08),
    N("material", "orbel_noise", "inputs/sharpness", "materials"), N("material", "orbel_noise", "inputs/softness", "materials"),
    N("material", "orbel_noise", "inputs/variance", "materials"),
    N("material", "orbel_projection", "inputs/sharpness", "materials"),
    W("material", "orbel_random_color", "inputs/seed", "materials", k08),
    N("material", "orbel_range", "inputs/clamp", "materials"), N("material", "orbel_range", "inputs/input", "materials"),
    N("material", "orbel_range", "inputs/inputMax", "materials"), N("material", "orbel_range", "inputs/inputMin", "materials"),
    W("material", "orbel_range", "inputs/levels", "materials", k08), N("material", "orbel_range", "inputs/outputMax", "materials"),
    N("material", "orbel_range", "inputs/outputMin", "materials"),
    PC("material", "orbel_transform", "inputs/rotation", "materials", k08, 3),
    PC("material", "orbel_transform", "inputs/scale", "materials", k08, 3),
    PC("material", "orbel_transform", "inputs/translation", "materials", k08, 3),
    // scene nodes
    AX("node", "", "rotation", "transform", U::Radian), AX("node", "", "scale", "transform", U::None),
    AX("node", "", "translation", "transform", U::Metre), N("node", "", "visible", "objects"),
    // procedural shapes
    NV("primitive", "", "procedural/fillet/enabled", "objects", k09),
    UN("primitive", "", "procedural/fillet/radius", "objects", k09, U::Metre),
    W("primitive", "", "procedural/fillet/segments", "objects", k09),
    NV("primitive", "", "procedural/interpolation/angle", "objects", k10),
    UN("primitive", "", "procedural/interpolation/maxLength", "objects", k10, U::Metre),
    W("primitive", "", "procedural/interpolation/points", "objects", k10),
    UN("primitive", "", "procedural/radius", "objects", k08, U::Metre), W("primitive", "", "procedural/segments", "objects", k08),
    W("primitive", "", "procedural/segments/0", "objects", k08), W("primitive", "", "procedural/segments/1", "objects", k08),
    W("primitive", "", "procedural/segments/2", "objects", k08),
    UN("primitive", "", "procedural/shape/height", "objects", k10, U::Metre),
    UN("primitive", "", "procedural/shape/inner", "objects", k10, U::Metre),
    UN("primitive", "", "procedural/shape/outer", "objects", k10, U::Metre),
    W("primitive", "", "procedural/shape/points", "objects", k10),
    UN("primitive", "", "procedural/shape/radius", "objects", k10, U::Metre),
    UN("primitive", "", "procedural/shape/rounding", "objects", k10, U::Metre),
    W("primitive", "", "procedural/shape/sides", "objects", k10),
    UN("primitive", "", "procedural/shape/width", "objects", k10, U::Metre),
    V3("primitive", "", "procedural/size", "objects", k08, U::Metre),
    // render settings
    N("render", "", "bloom/strength", "render"), PC("render", "", "fog/color", "render", k08, 3),
    NV("render", "", "pixelation/enabled", "render", k09), NV("render", "", "pixelation/size", "render", k09),
    N("render", "", "tone_mapping/saturation", "render"),
    // tags
    N("tag", "", "enabled", "tags"), N("tag", "", "params/upright", "tags"),
    // deformers: the bend's numeric parameters
    UN("deformer", "bend", "params/angle", "objects", k10, U::Degree), N("deformer", "bend", "params/strength", "objects"),
    V3("deformer", "bend", "params/size", "objects", k10, U::Metre),
});

#undef ROW
#undef N
#undef NV
#undef W
#undef UN
#undef V3
#undef AX
#undef PC

// Splits snake_case and camelCase into words and capitalises the first letter, e.g.
// "focusDistance" becomes "Focus distance" and "tone_mapping" becomes "Tone mapping".
std::string humanised(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '_') {
      out += ' ';
    } else if (std::isupper(static_cast<unsigned char>(c))) {
      out += ' ';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// For humanised names that follow a prefix mid-phrase, e.g. "Field layer N opacity".
std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string_view domainTitle(std::string_view domain) {
  // Twelve entries; "primitive" is shown as "Shape".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> titles = {{
      {"camera", "Camera"}, {"effector", "Effector"}, {"environment", "Environment"}, {"field", "Field"},
      {"generator", "Generator"}, {"light", "Light"}, {"material", "Material"}, {"node", "Node"},
      {"primitive", "Shape"}, {"render", "Render"}, {"tag", "Tag"}, {"deformer", "Deformer"},
  }};
  for (const auto& [key, title] : titles)
    if (key == domain) return title;
  // An unlisted domain is shown as its raw name.
  return domain;
}

// The group heading within a domain: material rows group by surface or node type, and other rows
// by transform, by camera lens or depth of field, or by their path.
std::string groupOf(const PropertyKind& k) {
  const std::string_view path = k.path;
  if (k.domain == "material") {
    if (k.subkind == "surface") return "Surface";
    // A node type without a spec shows its humanised subkind.
    if (const MaterialNodeSpec* spec = findMaterialNodeSpec(k.subkind)) return std::string(spec->label);
    return humanised(k.subkind);
  }
  // Any dotted axis path or transform-named path groups under Transform; this is checked before
  // the camera rules, so camera rotation lands here.
  if (path.find('.') != std::string_view::npos || path.starts_with("translation") || path.starts_with("rotation") ||
      path.starts_with("scale"))
    return "Transform";
  if (k.domain == "camera" && (path == "aperture" || path == "focusDistance")) return "Depth of field";
  if (k.domain == "camera") return "Lens";
  if (path.starts_with("fields/")) return "Fields";
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return "Properties";
  std::string_view head = path.substr(0, slash);
  if (head == "params" || head == "procedural") {
    const std::string_view rest = path.substr(slash + 1);
    const std::size_t next = rest.find('/');
    // Under params or procedural, a deeper segment names the group unless it is an index; e.g.
    // "params/noise/scale" gives "Noise", "procedural/size/0" gives "Shape" and "params/strength"
    // gives "Parameters".
    if (next != std::string_view::npos && !std::isdigit(static_cast<unsigned char>(rest[next + 1])))
      return humanised(rest.substr(0, next));
    return head == "params" ? "Parameters" : "Shape";
  }
  // Other nested paths group by their first segment, e.g. "remap/clampMax" gives "Remap".
  return humanised(head);
}

// The item label within its group; axis and index suffixes become a trailing capital letter.
std::string propertyLabelOf(const PropertyKind& k) {
  std::string_view path = k.path;
  // Camera rotation axes are labelled P, H and B for x, y and z.
  if (k.domain == "camera" && path.starts_with("rotation.")) {
    const char axis = path.back();
    return std::string("Rotation ") + (axis == 'x' ? "P" : axis == 'y' ? "H" : "B");
  }
  if (path.starts_with("fields/*/")) return "Field layer N " + lowerFirst(humanised(path.substr(9)));
  std::string suffix;
  // A dotted axis such as "translation.y" gives the leaf "translation" and the suffix " Y".
  if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos) {
    suffix = std::string(" ") + static_cast<char>(std::toupper(static_cast<unsigned char>(path[dot + 1])));
    path = path.substr(0, dot);
  } else if (path.size() > 2 && path[path.size() - 2] == '/' && std::isdigit(static_cast<unsigned char>(path.back()))) {
    suffix = std::string(" ") + "XYZW"[path.back() - '0'];
    path = path.substr(0, path.size() - 2);
  }
  // The leaf is the last segment once the suffix has been removed.
  std::string_view leaf = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  // Inputs directly under "inputs/" (no further slash after its seven characters) take the label
  // from the node spec, keeping any suffix.
  if (k.domain == "material" && k.subkind != "surface")
    if (const MaterialNodeSpec* spec = findMaterialNodeSpec(k.subkind))
      if (const MaterialInputSpec* in = spec->input(leaf); in && path.starts_with("inputs/") &&
                                                           path.find('/', 7) == std::string_view::npos)
        return std::string(in->label) + suffix;
  if (path.find("/*/") != std::string_view::npos) return "Stop N " + lowerFirst(humanised(leaf)) + suffix;
  return humanised(leaf) + suffix;
}

}  // namespace

// A span over the static table; Builder scans it once for each object.
std::span<const PropertyKind> propertyKinds() { return kKinds; }

// None gives an empty name, while PropertyEntry::toJson writes null for it instead.
std::string_view propertyUnitName(PropertyUnit unit) {
  switch (unit) {
    case PropertyUnit::Metre: return "m";
    case PropertyUnit::Radian: return "rad";
    case PropertyUnit::Degree: return "deg";
    case PropertyUnit::Candela: return "cd";
    case PropertyUnit::Lux: return "lx";
    case PropertyUnit::None: break;
  }
  return "";
}

// Joins domain, subkind and path with "|", e.g. "node||translation.x".
std::string propertyKindKey(const PropertyKind& kind) {
  return std::string(kind.domain) + "|" + std::string(kind.subkind) + "|" + std::string(kind.path);
}

// For example W("effector", "curl", "params/octaves") gives "Effector (curl): Parameters,
// Octaves".
std::string propertyKindLabel(const PropertyKind& kind) {
  std::string label(domainTitle(kind.domain));
  // "*" and material subkinds are not shown; for materials the group already names the node type.
  const bool showSubkind = !kind.subkind.empty() && kind.subkind != "*" && kind.domain != "material";
  if (showSubkind) label += " (" + std::string(kind.subkind) + ")";
  return label + ": " + groupOf(kind) + ", " + propertyLabelOf(kind);
}

}  // namespace orbel::core
