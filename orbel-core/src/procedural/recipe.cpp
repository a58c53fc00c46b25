// Recipes: the editor's defaults, the value ranges, and normalising a recipe
// (the manifest reader fills defaults and refuses unknown keys, with a quick
// road for plain solids that gives the same record; the clamps here bring
// every value into range).

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "orbel/core/procedural.h"
#include "orbel/schema/manifest.h"
#include "procedural/internal.h"

namespace orbel::core {

using procedural_detail::Limits;
using procedural_detail::kLimits;

namespace {

using Json = ProceduralJson;

Json interpolationDefaults() {
  return Json{{"mode", "adaptive"}, {"points", 8}, {"angle", 5.0}, {"maxLength", 0.05}};
}

Json range(double lo, double hi) { return Json{{"min", lo}, {"max", hi}}; }
Json range(int lo, int hi) { return Json{{"min", lo}, {"max", hi}}; }

// A number brought into [lo, hi]; a value that is not a number at all (NaN)
// takes the low end.
double clampNumber(double v, double lo, double hi) {
  if (std::isnan(v)) return lo;
  return std::min(std::max(v, lo), hi);
}

void clampSize(Json& record, const char* key) {
  auto it = record.find(key);
  if (it != record.end() && it->is_number())
    *it = clampNumber(it->get<double>(), kLimits.minSize, kLimits.maxSize);
}

void clampWhole(Json& record, const char* key, int lo, int hi) {
  auto it = record.find(key);
  if (it != record.end() && it->is_number())
    *it = static_cast<std::int64_t>(std::lround(clampNumber(it->get<double>(), lo, hi)));
}

void clampWholeList(Json& record, const char* key, int lo, int hi) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return;
  for (auto& v : *it)
    if (v.is_number()) v = static_cast<std::int64_t>(std::lround(clampNumber(v.get<double>(), lo, hi)));
}

void clampSizeList(Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return;
  for (auto& v : *it)
    if (v.is_number()) v = clampNumber(v.get<double>(), kLimits.minSize, kLimits.maxSize);
}

void clampRange(Json& record, const char* key, double lo, double hi) {
  auto it = record.find(key);
  if (it != record.end() && it->is_number()) *it = clampNumber(it->get<double>(), lo, hi);
}

// Whole-number fields may arrive as fractions (from a key or a binding): they
// round before the reader, which takes integers only, sees them. Values far
// out of range are first brought near so the rounding cannot overflow.
void roundWhole(Json& record, const char* key) {
  if (!record.is_object()) return;
  auto it = record.find(key);
  if (it == record.end()) return;
  auto round = [](Json& v) {
    if (v.is_number_float()) v = static_cast<std::int64_t>(std::lround(clampNumber(v.get<double>(), -1e9, 1e9)));
  };
  if (it->is_array())
    for (auto& v : *it) round(v);
  else
    round(*it);
}

void roundWholeFields(Json& recipe) {
  if (!recipe.is_object()) return;
  roundWhole(recipe, "segments");
  if (auto f = recipe.find("fillet"); f != recipe.end()) roundWhole(*f, "segments");
  if (auto s = recipe.find("shape"); s != recipe.end()) {
    roundWhole(*s, "sides");
    roundWhole(*s, "points");
  }
  if (auto i = recipe.find("interpolation"); i != recipe.end()) roundWhole(*i, "points");
  roundWhole(recipe, "subdivisions");
}

// Reads `value` as the record at `slot` of a minimal manifest, so the
// manifest's one schema decides keys, types and defaults.
Json decodeThroughManifest(const char* list, Json entry, const char* member) {
  Json manifest = {{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", Json::object()}};
  manifest[list] = Json::array({std::move(entry)});
  const Json parsed = schema::parseManifest(manifest.dump());
  return parsed[list][0][member];
}

// --- the quick road for solids -------------------------------------------------
//
// A sphere, cube or plane written the way the editor writes it decodes without
// the manifest reader: the keys are checked against the record's own, defaults
// come from what the reader itself gave for the smallest recipe of each kind,
// and numbers take the form the reader's text round trip leaves them in. Any
// recipe that asks for more (an unknown key, a wrong type, a fillet profile, a
// value outside the enumeration) goes through the reader, which says why.

// Numbers as reading them back from text would give: a whole number at or
// above zero unsigned, a negative one signed, a fraction as it is. Anything
// that text cannot hold (NaN, infinities) is not taken here.
bool quickNumber(const Json& in, Json& out) {
  if (in.is_number_unsigned()) {
    out = in;
  } else if (in.is_number_integer()) {
    const std::int64_t v = in.get<std::int64_t>();
    out = v >= 0 ? Json(static_cast<std::uint64_t>(v)) : Json(v);
  } else if (in.is_number_float() && std::isfinite(in.get<double>())) {
    out = in;
  } else {
    return false;
  }
  return true;
}

bool quickInteger(const Json& in, Json& out) { return in.is_number_integer() && quickNumber(in, out); }

template <std::size_t N>
bool quickList(const Json& in, Json& out, bool whole) {
  if (!in.is_array() || in.size() != N) return false;
  out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.resize(N);
  for (std::size_t i = 0; i < N; ++i)
    if (!(whole ? quickInteger(in[i], items[i]) : quickNumber(in[i], items[i]))) return false;
  return true;
}

bool oneOf(const Json& in, std::initializer_list<std::string_view> values) {
  if (!in.is_string()) return false;
  const auto& s = in.get_ref<const std::string&>();
  return std::find(values.begin(), values.end(), s) != values.end();
}

// The reader's defaults of the fields a quick recipe may leave out, from the
// smallest recipe of each kind.
struct QuickDefaults {
  Json topology, fillet, orientation;
};

const QuickDefaults& quickDefaults() {
  static const QuickDefaults table = [] {
    auto read = [](Json recipe) {
      return decodeThroughManifest("datablocks",
                                   Json{{"uid", "00000000-0000-4000-8000-000000000000"}, {"procedural", std::move(recipe)}},
                                   "procedural");
    };
    QuickDefaults d;
    d.topology = read(Json{{"type", "sphere"}, {"radius", 1}, {"segments", 3}})["topology"];
    d.fillet = read(Json{{"type", "cube"}, {"size", {1, 1, 1}}, {"segments", {1, 1, 1}}})["fillet"];
    d.orientation = read(Json{{"type", "plane"}, {"size", {1, 1}}, {"segments", {1, 1}}})["orientation"];
    return d;
  }();
  return table;
}

// A fillet block of enabled, radius and segments (no profile beyond null).
bool quickFillet(const Json& in, Json& out) {
  if (!in.is_object()) return false;
  const Json& d = quickDefaults().fillet;
  std::size_t known = 0;
  out = Json::object();
  auto take = [&](const char* key, auto&& accept) {
    const auto it = in.find(key);
    if (it == in.end()) {
      out[key] = d.at(key);
      return true;
    }
    ++known;
    Json value;
    if (!accept(*it, value)) return false;
    out[key] = std::move(value);
    return true;
  };
  const bool ok =
      take("enabled", [](const Json& v, Json& o) { return v.is_boolean() && (o = v, true); }) &&
      take("radius", quickNumber) && take("segments", quickInteger) &&
      take("profile", [](const Json& v, Json& o) { return v.is_null() && (o = v, true); });
  return ok && known == in.size();
}

// The decoded form of a solid, or nullopt for the reader to decide.
std::optional<Json> decodeSolidQuickly(const Json& raw) {
  if (!raw.is_object()) return std::nullopt;
  const auto type = raw.find("type");
  if (type == raw.end() || !type->is_string()) return std::nullopt;
  const std::string& kind = type->get_ref<const std::string&>();
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(4);
  std::size_t known = 1;
  // A field of the record in its place: required ones must be given.
  auto field = [&](const char* key, const Json* fallback, auto&& accept) {
    const auto it = raw.find(key);
    if (it == raw.end()) {
      if (!fallback) return false;
      out[key] = *fallback;
      return true;
    }
    ++known;
    Json value;
    if (!accept(*it, value)) return false;
    out[key] = std::move(value);
    return true;
  };
  out["type"] = kind;
  bool ok = false;
  if (kind == "sphere") {
    ok = field("radius", nullptr, quickNumber) && field("segments", nullptr, quickInteger) &&
         field("topology", &quickDefaults().topology, [](const Json& v, Json& o) {
           return oneOf(v, {"standard", "tetrahedron", "octahedron", "icosahedron", "hexahedron", "hemisphere"}) &&
                  (o = v, true);
         });
  } else if (kind == "cube") {
    ok = field("size", nullptr, [](const Json& v, Json& o) { return quickList<3>(v, o, false); }) &&
         field("segments", nullptr, [](const Json& v, Json& o) { return quickList<3>(v, o, true); }) &&
         field("fillet", &quickDefaults().fillet, quickFillet);
  } else if (kind == "plane") {
    ok = field("size", nullptr, [](const Json& v, Json& o) { return quickList<2>(v, o, false); }) &&
         field("segments", nullptr, [](const Json& v, Json& o) { return quickList<2>(v, o, true); }) &&
         field("orientation", &quickDefaults().orientation, [](const Json& v, Json& o) {
           return oneOf(v, {"posX", "negX", "posY", "negY", "posZ", "negZ"}) && (o = v, true);
         });
  }
  if (!ok || known != raw.size()) return std::nullopt;
  return out;
}

Json decodeRecipe(const Json& raw, bool quick) {
  if (quick)
    if (std::optional<Json> r = decodeSolidQuickly(raw)) return std::move(*r);
  try {
    return decodeThroughManifest("datablocks", Json{{"uid", "00000000-0000-4000-8000-000000000000"}, {"procedural", raw}},
                                 "procedural");
  } catch (const schema::ManifestError& e) {
    throw ProceduralError(ProceduralErrorKind::Failed, "recipe parse: " + e.detail());
  }
}

void clampInterpolation(Json& interpolation) {
  clampWhole(interpolation, "points", kLimits.splinePoints[0], kLimits.splinePoints[1]);
  clampRange(interpolation, "angle", kLimits.splineAngle[0], kLimits.splineAngle[1]);
  clampSize(interpolation, "maxLength");
}

}  // namespace

std::string_view proceduralErrorKindCode(ProceduralErrorKind kind) {
  return kind == ProceduralErrorKind::TextFailed ? "text.failed" : "procedural.failed";
}

Json proceduralDefaults() {
  auto spline = [](Json shape) {
    return Json{{"type", "spline"}, {"shape", std::move(shape)}, {"interpolation", interpolationDefaults()}};
  };
  return Json{
      {"sphere", {{"type", "sphere"}, {"radius", 0.5}, {"segments", 24}, {"topology", "standard"}}},
      {"cube",
       {{"type", "cube"},
        {"size", {1.0, 1.0, 1.0}},
        {"segments", {1, 1, 1}},
        {"fillet", {{"enabled", false}, {"radius", 0.05}, {"segments", 3}}}}},
      {"plane", {{"type", "plane"}, {"size", {2.0, 2.0}}, {"segments", {10, 10}}, {"orientation", "posY"}}},
      {"rectangle", spline({{"type", "rectangle"}, {"width", 1.0}, {"height", 1.0}, {"rounding", 0.0}})},
      {"ellipse", spline({{"type", "ellipse"}, {"radius", 0.5}})},
      {"polygon", spline({{"type", "polygon"}, {"radius", 0.5}, {"sides", 6}, {"rounding", 0.0}})},
      {"star", spline({{"type", "star"}, {"inner", 0.25}, {"outer", 0.5}, {"points", 8}})},
  };
}

Json proceduralLimits() {
  const Limits& l = kLimits;
  return Json{
      {"minSize", l.minSize},
      {"maxSize", l.maxSize},
      {"sphereSegments", range(l.sphereSegments[0], l.sphereSegments[1])},
      {"polyhedronSegments", range(l.polyhedronSegments[0], l.polyhedronSegments[1])},
      {"cubeSegments", range(l.cubeSegments[0], l.cubeSegments[1])},
      {"planeSegments", range(l.planeSegments[0], l.planeSegments[1])},
      {"bevelSegments", range(l.bevelSegments[0], l.bevelSegments[1])},
      {"bevelProfile", range(0.0, 1.0)},
      {"polygonSides", range(l.polygonSides[0], l.polygonSides[1])},
      {"starPoints", range(l.starPoints[0], l.starPoints[1])},
      {"splinePoints", range(l.splinePoints[0], l.splinePoints[1])},
      {"splineAngle", range(l.splineAngle[0], l.splineAngle[1])},
      {"extrudeSubdivisions", range(l.extrudeSubdivisions[0], l.extrudeSubdivisions[1])},
      {"textLineSpacing", range(l.textLineSpacing[0], l.textLineSpacing[1])},
      {"textTracking", range(l.textTracking[0], l.textTracking[1])},
  };
}

namespace procedural_detail {

// Profile points and their handle ends stay inside the unit square.
void clampProfile(Json& bevel) {
  auto profile = bevel.find("profile");
  if (profile == bevel.end() || !profile->is_object()) return;
  auto points = profile->find("points");
  if (points == profile->end() || !points->is_array()) return;
  for (auto& point : *points) {
    const double x = clampNumber(point.value("x", 0.0), 0.0, 1.0);
    const double y = clampNumber(point.value("y", 0.0), 0.0, 1.0);
    point["x"] = x;
    point["y"] = y;
    for (const char* key : {"tangentIn", "tangentOut"}) {
      auto t = point.find(key);
      if (t == point.end() || !t->is_array() || t->size() != 2) continue;
      const double ex = clampNumber(x + (*t)[0].get<double>(), 0.0, 1.0);
      const double ey = clampNumber(y + (*t)[1].get<double>(), 0.0, 1.0);
      *t = Json::array({ex - x, ey - y});
    }
  }
}

void clampBevel(Json& bevel, double maxRadius) {
  clampWhole(bevel, "segments", kLimits.bevelSegments[0], kLimits.bevelSegments[1]);
  clampRange(bevel, "radius", 0.0, std::min(maxRadius, kLimits.maxSize));
  clampProfile(bevel);
}

}  // namespace procedural_detail

namespace {

Json normalizeRecipeBy(const Json& recipe, std::vector<std::string>* notices, bool quick) {
  Json raw = recipe;
  roundWholeFields(raw);
  Json r = decodeRecipe(raw, quick);
  if (!r.is_object()) throw ProceduralError(ProceduralErrorKind::Failed, "recipe parse: the recipe is null");
  const std::string type = r["type"].get<std::string>();
  if (type == "sphere") {
    clampSize(r, "radius");
    const bool meridians = r["topology"] == "standard" || r["topology"] == "hemisphere";
    const auto& range = meridians ? kLimits.sphereSegments : kLimits.polyhedronSegments;
    clampWhole(r, "segments", range[0], range[1]);
  } else if (type == "cube") {
    clampSizeList(r, "size");
    clampWholeList(r, "segments", kLimits.cubeSegments[0], kLimits.cubeSegments[1]);
    double thinnest = kLimits.maxSize;
    for (const auto& v : r["size"]) thinnest = std::min(thinnest, v.get<double>());
    // At half the thinnest side a cube is almost a ball and never vanishes.
    procedural_detail::clampBevel(r["fillet"], thinnest / 2.0);
    if (notices && r["fillet"]["enabled"].get<bool>()) {
      bool reshaped = false;
      sampleProfile(r["fillet"]["profile"], r["fillet"]["segments"].get<int>(), &reshaped);
      if (reshaped) notices->push_back(std::string(procedural_detail::kProfileReshaped));
    }
  } else if (type == "plane") {
    clampSizeList(r, "size");
    clampWholeList(r, "segments", kLimits.planeSegments[0], kLimits.planeSegments[1]);
  } else if (type == "spline") {
    Json& shape = r["shape"];
    const std::string kind = shape["type"].get<std::string>();
    if (kind == "rectangle") {
      clampSize(shape, "width");
      clampSize(shape, "height");
      const double half = std::min(shape["width"].get<double>(), shape["height"].get<double>()) / 2.0;
      clampRange(shape, "rounding", 0.0, half);
    } else if (kind == "ellipse") {
      clampSize(shape, "radius");
      if (shape.contains("radiusY") && shape["radiusY"].is_number()) clampSize(shape, "radiusY");
    } else if (kind == "polygon") {
      clampSize(shape, "radius");
      clampWhole(shape, "sides", kLimits.polygonSides[0], kLimits.polygonSides[1]);
      clampRange(shape, "rounding", 0.0, shape["radius"].get<double>());
    } else if (kind == "star") {
      clampSize(shape, "inner");
      clampSize(shape, "outer");
      clampWhole(shape, "points", kLimits.starPoints[0], kLimits.starPoints[1]);
    }
    clampInterpolation(r["interpolation"]);
  } else if (type == "text") {
    clampSize(r, "size");
    clampRange(r, "lineSpacing", kLimits.textLineSpacing[0], kLimits.textLineSpacing[1]);
    clampRange(r, "tracking", kLimits.textTracking[0], kLimits.textTracking[1]);
    clampRange(r, "maxWidth", 0.0, kLimits.maxSize);
    clampInterpolation(r["interpolation"]);
  }
  return r;
}

}  // namespace

Json normalizeRecipe(const Json& recipe, std::vector<std::string>* notices) {
  return normalizeRecipeBy(recipe, notices, true);
}

Json normalizeRecipeThroughManifest(const Json& recipe, std::vector<std::string>* notices) {
  return normalizeRecipeBy(recipe, notices, false);
}

Json extrudeNormalize(const Json& spec) {
  Json raw = spec;
  roundWholeFields(raw);
  if (raw.is_object())
    if (auto f = raw.find("fillet"); f != raw.end()) roundWhole(*f, "segments");
  Json s;
  try {
    s = decodeThroughManifest("generators",
                              Json{{"id", "extrusion"},
                                   {"uuid", "00000000-0000-4000-8000-000000000000"},
                                   {"kind", "extrude"},
                                   {"extrude", raw}},
                              "extrude");
  } catch (const schema::ManifestError& e) {
    throw ProceduralError(ProceduralErrorKind::Failed, "extrude parse: " + e.detail());
  }
  if (!s.is_object()) throw ProceduralError(ProceduralErrorKind::Failed, "extrude parse: the block is null");
  // 0 is a flat fill; any other depth is a size.
  const double depth = s["depth"].get<double>();
  s["depth"] = depth <= 0.0 || std::isnan(depth) ? 0.0 : clampNumber(depth, kLimits.minSize, kLimits.maxSize);
  clampWhole(s, "subdivisions", kLimits.extrudeSubdivisions[0], kLimits.extrudeSubdivisions[1]);
  const bool front = s["front"].get<bool>(), back = s["back"].get<bool>();
  const double d = s["depth"].get<double>();
  // One rounded edge may take the whole depth, two share it; a flat fill has
  // no edge to round and keeps the radius for when it gets a depth again.
  const double maxRadius = d <= 0.0 ? kLimits.maxSize : front && back ? d / 2.0 : (front || back ? d : kLimits.maxSize);
  procedural_detail::clampBevel(s["fillet"], maxRadius);
  return s;
}

}  // namespace orbel::core
