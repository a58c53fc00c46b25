// Lights and cameras: automatic reach, orientations, effective values, the
// rendering camera and camera notices.

#include "orbel/core/lights_cameras.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "orbel/core/json_fields.h"
#include "orbel/schema/version.h"
#include "scene/scene_internal.h"

namespace orbel::core {

using scene::fail;
using scene::numberAt;
using scene::quatJson;
using scene::vec3At;
using scene::vecJson;

namespace {

// Used only as the default outer cone angle of a spot light, kPi / 4.
constexpr double kPi = 3.14159265358979323846;
// Lower bound of any automatic reach, and also the value returned when the computed reach is not
// finite; intensity 0 gives (0 / 0.05)^¼ = 0, which this floor raises to 0.01.
constexpr double kMinimumRange = 0.01;
// The light intensity below which a point or spot light no longer counts, in the
// automatic reach (intensity / threshold)^¼.
constexpr double kRangeThreshold = 0.05;

// isDefaultLight compares a stored rotation with this value for exact equality, so changing it
// changes which existing lights are recognised as the default.
const Vec3d kDefaultLightRotation{-1.0303768265243125, 0.2517884763066306, 0.0};
constexpr double kDefaultLightIntensity = 30000.0;

// A missing lightType means directional. A non-string value is turned into its JSON text so the
// error can show it: the number 3 fails as "unknown light type '3'".
LightType readLightType(const SceneJson& light) {
  const SceneJson& t = fieldOf(light, "lightType");
  if (t.is_null()) return LightType::Directional;
  const std::string text = t.is_string() ? t.get<std::string>() : t.dump();
  const auto type = parseLightType(text);
  if (!type) fail(SceneErrorKind::UnknownName, "unknown light type '" + text + "'");
  return *type;
}

// Works like readLightType: a missing rotationOrder means Xyz, and any text parseRotationOrder
// rejects fails with UnknownName.
RotationOrder readRotationOrder(const SceneJson& camera) {
  const SceneJson& o = fieldOf(camera, "rotationOrder");
  if (o.is_null()) return RotationOrder::Xyz;
  const std::string text = o.is_string() ? o.get<std::string>() : o.dump();
  const auto order = parseRotationOrder(text);
  if (!order) fail(SceneErrorKind::UnknownName, "unknown rotation order '" + text + "'");
  return *order;
}

// Unlike the two readers above, a missing or non-string field gives nullopt and never fails.
std::optional<std::string> textField(const SceneJson& record, const char* key) {
  const SceneJson& v = fieldOf(record, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// An empty optional becomes JSON null, so the toJson methods always write every key and use null
// for "not set".
SceneJson optionalNumber(const std::optional<double>& v) { return v ? SceneJson(*v) : SceneJson(); }
SceneJson optionalText(const std::optional<std::string>& v) { return v ? SceneJson(*v) : SceneJson(); }

}  // namespace

// The match is exact and case-sensitive, so "Point" or " point" gives nullopt.
std::optional<LightType> parseLightType(std::string_view text) {
  if (text == "directional") return LightType::Directional;
  if (text == "point") return LightType::Point;
  if (text == "spot") return LightType::Spot;
  return std::nullopt;
}

// The return after the switch handles a value outside the three enumerators.
std::string_view lightTypeName(LightType type) {
  switch (type) {
    case LightType::Directional: return "directional";
    case LightType::Point: return "point";
    case LightType::Spot: return "spot";
  }
  return "directional";
}

// Reach is (intensity / 0.05)^¼, floored at kMinimumRange. Intensity 30000 gives 600000^¼ ≈ 27.8;
// intensity 1 gives 20^¼ ≈ 2.11. Negative intensities count as 0, and an infinite intensity
// produces an infinite reach that the last line replaces with the floor.
double automaticLightRange(double intensity) {
  // NaN compares false, so it is caught by the finiteness check below.
  const double strength = intensity > 0.0 ? intensity : 0.0;
  const double range = std::max(kMinimumRange, std::pow(strength / kRangeThreshold, 0.25));
  return std::isfinite(range) ? range : kMinimumRange;
}

// Takes the type as text, so an unknown name fails with UnknownName. A directional light has no
// reach and gets nullopt.
std::optional<double> lightRange(std::string_view lightType, double intensity) {
  const auto type = parseLightType(lightType);
  if (!type) fail(SceneErrorKind::UnknownName, "unknown light type '" + std::string(lightType) + "'");
  if (*type == LightType::Directional) return std::nullopt;
  return automaticLightRange(intensity);
}

// Builds exactly the record that isDefaultLight accepts. It sets no position or castShadows, so
// effectiveLight fills in the origin and, because the light is directional, shadows on.
SceneJson defaultLight() {
  SceneJson light = SceneJson::object();
  light["id"] = "sun";
  light["name"] = "Sun";
  light["lightType"] = "directional";
  light["color"] = SceneJson::array({1.0, 1.0, 1.0});
  light["intensity"] = kDefaultLightIntensity;
  light["rotation"] = vecJson(kDefaultLightRotation);
  return light;
}

// Returns true only if the record still matches defaultLight: the keys checked in the loop must be
// absent, a position must be zero, and castShadows must be true. A missing lightType or color
// counts as its default. A missing intensity counts as 1.0, which differs from 30000, so it fails
// the check. The rotation must be present and equal kDefaultLightRotation exactly.
bool isDefaultLight(const SceneJson& light) {
  if (!light.is_object()) return false;
  // Every field the default light leaves out must be absent or at its default.
  for (const char* key : {"range", "innerConeAngle", "outerConeAngle", "gltfIndex", "parent"})
    if (!fieldOf(light, key).is_null()) return false;
  const SceneJson& position = fieldOf(light, "position");
  if (!position.is_null() && vec3At(light, "position") != Vec3d{0.0, 0.0, 0.0}) return false;
  const SceneJson& shadows = fieldOf(light, "castShadows");
  if (!shadows.is_null() && shadows != SceneJson(true)) return false;
  const auto type = parseLightType(textOf(light, "lightType").empty() ? "directional" : textOf(light, "lightType"));
  return textOf(light, "id") == "sun" && textOf(light, "name") == "Sun" && type == LightType::Directional &&
         vec3At(light, "color").value_or(Vec3d{1.0, 1.0, 1.0}) == Vec3d{1.0, 1.0, 1.0} &&
         numberAt(light, "intensity").value_or(1.0) == kDefaultLightIntensity &&
         vec3At(light, "rotation") == kDefaultLightRotation;
}

// Both cameraOrientation overloads go through eulerToQuat; this one takes the order explicitly
// instead of reading it from a record.
Quatd cameraOrientation(const Vec3d& rotation, RotationOrder order) { return eulerToQuat(rotation, order); }

// Lights always use the Xyz order, whatever the record says; a missing rotation gives zero angles
// and so the identity orientation.
Quatd lightOrientation(const SceneJson& light) {
  return eulerToQuat(vec3At(light, "rotation").value_or(Vec3d{0.0, 0.0, 0.0}), RotationOrder::Xyz);
}

Quatd cameraOrientation(const SceneJson& camera) {
  return eulerToQuat(vec3At(camera, "rotation").value_or(Vec3d{0.0, 0.0, 0.0}), readRotationOrder(camera));
}

// Resolves a light record into the values a renderer draws with. Only non-directional lights get a
// reach: an explicit range is kept only if it is finite and above 0, so a range of 0 or -5 falls
// back to the automatic reach and sets rangeAutomatic. Cone angles are filled only for spot lights
// and stay empty, serialised as null, for the other types.
EffectiveLight effectiveLight(const SceneJson& light) {
  if (!light.is_object()) fail(SceneErrorKind::BadInput, "a light must be an object");
  EffectiveLight out;
  out.id = textOf(light, "id");
  out.type = readLightType(light);
  out.color = vec3At(light, "color").value_or(Vec3d{1.0, 1.0, 1.0});
  out.intensity = numberAt(light, "intensity").value_or(1.0);
  if (out.type != LightType::Directional) {
    const auto explicitRange = numberAt(light, "range");
    if (explicitRange && std::isfinite(*explicitRange) && *explicitRange > 0.0) {
      out.range = *explicitRange;
    } else {
      out.range = automaticLightRange(out.intensity);
      out.rangeAutomatic = true;
    }
  }
  if (out.type == LightType::Spot) {
    out.innerConeAngle = numberAt(light, "innerConeAngle").value_or(0.0);
    out.outerConeAngle = numberAt(light, "outerConeAngle").value_or(kPi / 4.0);
  }
  const SceneJson& shadows = fieldOf(light, "castShadows");
  // Without an explicit boolean, directional and spot lights cast shadows and point lights do not.
  out.castShadows = shadows.is_boolean() ? shadows.get<bool>() : out.type != LightType::Point;
  out.position = vec3At(light, "position").value_or(Vec3d{0.0, 0.0, 0.0});
  out.rotation = lightOrientation(light);
  // The light shines along its local -Z axis, turned by its orientation.
  out.direction = scene::rotate(out.rotation, Vec3d{0.0, 0.0, -1.0});
  out.parent = textField(light, "parent");
  return out;
}

SceneJson EffectiveLight::toJson() const {
  SceneJson out = SceneJson::object();
  out["id"] = id;
  out["lightType"] = std::string(lightTypeName(type));
  out["color"] = vecJson(color);
  out["intensity"] = intensity;
  out["range"] = optionalNumber(range);
  out["rangeAutomatic"] = rangeAutomatic;
  out["innerConeAngle"] = optionalNumber(innerConeAngle);
  out["outerConeAngle"] = optionalNumber(outerConeAngle);
  out["castShadows"] = castShadows;
  out["position"] = vecJson(position);
  out["rotation"] = quatJson(rotation);
  out["direction"] = vecJson(direction);
  out["parent"] = optionalText(parent);
  return out;
}

// Resolves a camera record. It is orthographic only when kind is exactly "orthographic"; any other
// kind, or no kind at all, gives a perspective camera. Projection fields that are absent stay
// empty and are written as null.
EffectiveCamera effectiveCamera(const SceneJson& camera) {
  if (!camera.is_object()) fail(SceneErrorKind::BadInput, "a camera must be an object");
  EffectiveCamera out;
  out.id = textOf(camera, "id");
  out.orthographic = textOf(camera, "kind") == "orthographic";
  out.yfov = numberAt(camera, "yfov");
  out.aspectRatio = numberAt(camera, "aspectRatio");
  out.xmag = numberAt(camera, "xmag");
  out.ymag = numberAt(camera, "ymag");
  out.znear = numberAt(camera, "znear").value_or(0.0);
  out.zfar = numberAt(camera, "zfar");
  out.position = vec3At(camera, "position").value_or(Vec3d{0.0, 0.0, 0.0});
  out.rotationOrder = readRotationOrder(camera);
  out.rotation = cameraOrientation(camera);
  // Reads znear after its own default has been applied, so a camera with neither focusDistance nor
  // znear focuses at 0.
  out.focusDistance = numberAt(camera, "focusDistance").value_or(out.znear);
  out.aperture = numberAt(camera, "aperture").value_or(16.0);
  out.focusTarget = textField(camera, "focusTarget");
  out.parent = textField(camera, "parent");
  return out;
}

SceneJson EffectiveCamera::toJson() const {
  SceneJson out = SceneJson::object();
  out["id"] = id;
  out["kind"] = orthographic ? "orthographic" : "perspective";
  out["yfov"] = optionalNumber(yfov);
  out["aspectRatio"] = optionalNumber(aspectRatio);
  out["xmag"] = optionalNumber(xmag);
  out["ymag"] = optionalNumber(ymag);
  out["znear"] = znear;
  out["zfar"] = optionalNumber(zfar);
  out["position"] = vecJson(position);
  out["rotation"] = quatJson(rotation);
  // Any order other than Xyz is written as "yxz".
  out["rotationOrder"] = rotationOrder == RotationOrder::Xyz ? "xyz" : "yxz";
  out["focusDistance"] = focusDistance;
  out["aperture"] = aperture;
  out["focusTarget"] = optionalText(focusTarget);
  out["parent"] = optionalText(parent);
  return out;
}

// Returns a pointer into the manifest, which stays valid only while the manifest is unchanged. It
// returns nullptr if activeCamera is not a string, if cameras is not an array, or if no camera's
// id equals it as JSON. When ids repeat, the first match wins.
const SceneJson* renderingCamera(const SceneJson& manifest) {
  const SceneJson& active = fieldOf(fieldOf(manifest, "scene"), "activeCamera");
  if (!active.is_string()) return nullptr;
  const SceneJson& cameras = fieldOf(manifest, "cameras");
  if (!cameras.is_array()) return nullptr;
  for (const SceneJson& camera : cameras)
    if (fieldOf(camera, "id") == active) return &camera;
  return nullptr;
}

// Collects the scene's node uids first, then checks each camera's focus target and carrier, and
// finally checks that the active camera exists. Notices come back in that order.
std::vector<std::string> cameraNotices(const SceneJson& manifest) {
  std::vector<std::string> notices;
  const SceneJson& cameras = fieldOf(manifest, "cameras");
  const SceneJson& nodes = fieldOf(manifest, "nodes");
  std::set<std::string> uids;
  if (nodes.is_array())
    for (const SceneJson& node : nodes)
      if (fieldOf(node, "uid").is_string()) uids.insert(fieldOf(node, "uid").get<std::string>());

  // Only a baked archive of an older release says where its carriers landed
  // and may lack one: a scene still being edited has no maps yet, and one of
  // this release gets a carrier for every camera at its next bake.
  const SceneJson& carriers = fieldOf(manifest, "carrierMetadata");
  const SceneJson& nodeMeta = fieldOf(manifest, "nodeMetadata");
  // A carrier list counts only if it is an array with at least one entry.
  const bool hasCarriers = carriers.is_array() && !carriers.empty();
  const auto current = schema::parseFormatVersion(schema::FORMAT_VERSION);
  // If the current format version cannot be parsed, no archive counts as older and no carrier
  // notices are produced.
  const bool older = current && schema::isOlderThan(textOf(manifest, "orbelRuntimeVersion"), *current);
  // A non-empty nodeMetadata list alone also marks an older archive as baked, which is the case
  // that gets the "written before cameras had carrier nodes" reason.
  const bool baked = older && (hasCarriers || (nodeMeta.is_array() && !nodeMeta.empty()));
  std::set<std::string> carried;
  if (hasCarriers)
    for (const SceneJson& entry : carriers)
      if (fieldOf(entry, "id").is_string()) carried.insert(fieldOf(entry, "id").get<std::string>());

  if (cameras.is_array()) {
    for (const SceneJson& camera : cameras) {
      const std::string id = textOf(camera, "id");
      const SceneJson& target = fieldOf(camera, "focusTarget");
      if (target.is_string() && !uids.count(target.get<std::string>()))
        notices.push_back("camera '" + id + "' focuses on node '" + target.get<std::string>() +
                          "', which the scene does not have — the focus falls back to focusDistance");
      if (baked && !carried.count(id)) {
        const std::string reason = hasCarriers ? "its archive lists no carrier node for it"
                                               : "its archive was written before cameras had carrier nodes";
        notices.push_back("legacy archive: camera '" + id + "' gets no carrier — " + reason +
                          "; the host shows its own camera");
      }
    }
  }
  const SceneJson& active = fieldOf(fieldOf(manifest, "scene"), "activeCamera");
  // renderingCamera also returns nullptr when cameras is not an array, so that case gets this
  // notice as well.
  if (active.is_string() && renderingCamera(manifest) == nullptr)
    notices.push_back("scene.activeCamera names camera '" + active.get<std::string>() +
                      "', which is not in the scene — the host shows its own camera");
  return notices;
}

}  // namespace orbel::core
