// Camera rotation keys of files older than 0.53.0: the editor of those
// versions stored each key's angles as a matrix decomposition gives them
// (within ±π, the middle axis within ±π/2), so a camera turning past ±π spun
// the long way round. Reading such a file passes those keys through the
// Euler filter.

#include <array>
#include <cmath>
#include <string>

#include "orbel/core/json_fields.h"
#include "orbel/schema/version.h"
#include "timeline/timeline_internal.h"

namespace orbel::core {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr schema::FormatVersion kContinuousCameraKeys{0, 53, 0};

// The number a key holds (a tagged record or a plain value), or null.
TimelineJson* keyNumber(TimelineJson& key) {
  if (!key.is_object() || !key.contains("value")) return nullptr;
  TimelineJson& v = key["value"];
  return v.is_object() ? (v.contains("value") ? &v["value"] : nullptr) : &v;
}

bool isRotationProperty(const std::string& p) {
  return p == "rotation" || p == "rotation.x" || p == "rotation.y" || p == "rotation.z";
}

// Whether the object's rotation keys are all numbers within ±π with one
// axis within ±π/2 (an axis without keys counts as within).
bool decomposedAngles(TimelineJson& channels) {
  std::array<bool, 3> withinHalf{true, true, true};
  bool any = false;
  for (auto& ch : channels) {
    if (!ch.is_object() || !ch.contains("property") || !ch["property"].is_string()) continue;
    const std::string property = ch["property"].get<std::string>();
    if (!isRotationProperty(property)) continue;
    if (!ch.contains("keyframes") || !ch["keyframes"].is_array()) return false;
    const int axis = property == "rotation" ? -1 : property.back() - 'x';
    for (auto& k : ch["keyframes"]) {
      const TimelineJson* v = keyNumber(k);
      if (!v) return false;
      std::array<double, 3> angles{};
      if (axis < 0) {
        if (!v->is_array() || v->size() != 3) return false;
        for (std::size_t a = 0; a < 3; ++a) {
          if (!(*v)[a].is_number()) return false;
          angles[a] = (*v)[a].get<double>();
        }
      } else {
        if (!v->is_number()) return false;
        angles[static_cast<std::size_t>(axis)] = v->get<double>();
      }
      for (std::size_t a = 0; a < 3; ++a) {
        if (axis >= 0 && static_cast<std::size_t>(axis) != a) continue;
        if (!(std::fabs(angles[a]) <= kPi)) return false;
        if (std::fabs(angles[a]) > kPi / 2) withinHalf[a] = false;
      }
      any = true;
    }
  }
  return any && (withinHalf[0] || withinHalf[1] || withinHalf[2]);
}

// A whole-vector `rotation` channel: its keys hold all three angles, so it is
// filtered as three axis channels keyed at the same times.
void filterVectorChannel(TimelineJson& channel, RotationOrder order) {
  TimelineJson& keys = channel["keyframes"];
  TimelineJson axes = TimelineJson::array();
  for (std::size_t a = 0; a < 3; ++a) {
    TimelineJson list = TimelineJson::array();
    for (auto& k : keys)
      list.push_back({{"time", k.value("time", 0.0)}, {"value", (*keyNumber(k))[a]}, {"interpolation", "linear"}});
    axes.push_back({{"property", std::string("rotation.") + static_cast<char>('x' + a)},
                    {"valueKind", "number"},
                    {"keyframes", std::move(list)}});
  }
  TimelineJson object = {{"channels", std::move(axes)}};
  if (eulerFilter(object, order).changedKeys == 0) return;
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t a = 0; a < 3; ++a)
      (*keyNumber(keys[i]))[a] = object["channels"][a]["keyframes"][i]["value"];
}

RotationOrder cameraOrder(const TimelineJson& manifest, std::string_view id) {
  const TimelineJson& cameras = fieldOf(manifest, "cameras");
  if (cameras.is_array())
    for (const auto& c : cameras)
      if (textOf(c, "id") == id) return parseRotationOrder(textOf(c, "rotationOrder")).value_or(RotationOrder::Xyz);
  return RotationOrder::Xyz;
}

}  // namespace

void migrateCameraRotationKeys(TimelineJson& manifest) {
  if (!manifest.is_object() || !schema::isOlderThan(textOf(manifest, "orbelRuntimeVersion"), kContinuousCameraKeys))
    return;
  auto timelines = manifest.find("timelines");
  if (timelines == manifest.end() || !timelines->is_array()) return;
  for (auto& timeline : *timelines) {
    if (!timeline.is_object() || !timeline.contains("keyedObjects") || !timeline["keyedObjects"].is_array()) continue;
    for (auto& keyed : timeline["keyedObjects"]) {
      const std::string target = textOf(keyed, "target");
      if (target.rfind("/cameras/", 0) != 0 || !keyed.contains("channels") || !keyed["channels"].is_array()) continue;
      if (!decomposedAngles(keyed["channels"])) continue;
      const RotationOrder order = cameraOrder(manifest, std::string_view(target).substr(9));
      eulerFilter(keyed, order);
      for (auto& ch : keyed["channels"])
        if (textOf(ch, "property") == "rotation") filterVectorChannel(ch, order);
    }
  }
}

}  // namespace orbel::core
