#pragma once

// Punctual lights and scene cameras as every host draws them: the automatic
// reach of a light, the light a scene without lights gets, orientations from
// Euler angles, the effective values behind absent fields, the camera a scene
// renders through and the camera problems worth telling the designer.
//
//   EffectiveLight sun = effectiveLight(defaultLight());   // directional, casts shadows
//   lightRange("point", 30000.0);                          // ≈ 27.8 m

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbel/core/scene_error.h"
#include "orbel/core/timeline.h"

namespace orbel::core {

enum class LightType { Directional, Point, Spot };
// "directional", "point", "spot"; anything else is nullopt.
std::optional<LightType> parseLightType(std::string_view text);
std::string_view lightTypeName(LightType type);

// (max(intensity, 0) / 0.05)^¼, at least 0.01; a result that is not finite is 0.01.
double automaticLightRange(double intensity);
// The automatic range of a point or spot light; nullopt for a directional
// light, which has none. Throws SceneError "unknown light type '<type>'".
std::optional<double> lightRange(std::string_view lightType, double intensity);

// The light a host adds when a scene has neither a light nor an environment.
SceneJson defaultLight();
// True when a scene light is that default light (absent fields at their
// defaults count as equal), which editors treat as no light of the scene's own.
bool isDefaultLight(const SceneJson& light);

// Orientation of a light: its Euler angles always composed as "xyz"; identity
// without rotation. The light shines along its rotated −Z axis.
Quatd lightOrientation(const SceneJson& light);
// Orientation of a camera: its Euler angles composed in its rotationOrder
// (absent: "xyz"). The camera looks along its rotated −Z axis, up along +Y.
// Throws SceneError for a rotationOrder this release does not know.
Quatd cameraOrientation(const SceneJson& camera);
Quatd cameraOrientation(const Vec3d& rotation, RotationOrder order);

// The values a host draws a light with.
struct EffectiveLight {
  std::string id;
  LightType type = LightType::Directional;
  Vec3d color{1.0, 1.0, 1.0};
  double intensity = 1.0;             // lux (directional) or candela
  std::optional<double> range;        // point and spot only; automatic when absent
  bool rangeAutomatic = false;
  std::optional<double> innerConeAngle;  // spot only: glTF's defaults 0 and π/4 when absent
  std::optional<double> outerConeAngle;
  bool castShadows = true;            // absent: directional and spot yes, point no
  Vec3d position{0.0, 0.0, 0.0};      // local to parent
  Quatd rotation{0.0, 0.0, 0.0, 1.0};
  Vec3d direction{0.0, 0.0, -1.0};    // the rotated −Z axis, local to parent
  std::optional<std::string> parent;

  // {"id","lightType","color","intensity","range","rangeAutomatic","innerConeAngle",
  //  "outerConeAngle","castShadows","position","rotation","direction","parent"}
  // (range, cone angles and parent null where they do not apply).
  SceneJson toJson() const;
};
// Throws SceneError "unknown light type '<type>'" for a lightType this release
// does not know. An explicit range that is not a number above 0 reads as automatic.
EffectiveLight effectiveLight(const SceneJson& light);

// The values a host sets a scene camera up with.
struct EffectiveCamera {
  std::string id;
  bool orthographic = false;
  std::optional<double> yfov;
  std::optional<double> aspectRatio;    // absent: from the viewport
  std::optional<double> xmag, ymag;
  double znear = 0.0;
  std::optional<double> zfar;           // absent: infinite
  Vec3d position{0.0, 0.0, 0.0};
  Quatd rotation{0.0, 0.0, 0.0, 1.0};
  RotationOrder rotationOrder = RotationOrder::Xyz;
  double focusDistance = 0.0;           // absent: the near plane
  double aperture = 16.0;               // f-number; scales the blur only
  std::optional<std::string> focusTarget;
  std::optional<std::string> parent;

  SceneJson toJson() const;
};
EffectiveCamera effectiveCamera(const SceneJson& camera);

// The camera a scene renders through: scene.activeCamera when it names one of
// `cameras`, else nullptr (the host shows its own camera).
const SceneJson* renderingCamera(const SceneJson& manifest);

// The camera problems of a scene, one message each, in camera order:
// "camera '<id>' focuses on node '<uid>', which the scene does not have — the focus falls back to focusDistance";
// "legacy archive: camera '<id>' gets no carrier — <reason>; the host shows its own camera" for a
// baked archive (it has nodeMetadata or carrierMetadata) written by an older release
// (orbelRuntimeVersion before this build's format) whose carrierMetadata has no entry for the camera;
// "scene.activeCamera names camera '<id>', which is not in the scene — the host shows its own camera".
std::vector<std::string> cameraNotices(const SceneJson& manifest);

}  // namespace orbel::core
