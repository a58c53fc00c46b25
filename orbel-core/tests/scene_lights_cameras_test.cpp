// Lights and cameras: automatic reach, the default light, orientations,
// effective values, the rendering camera and camera notices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "orbel/core/lights_cameras.h"

using namespace orbel::core;

namespace {

using Json = SceneJson;
// Used for the π/2 heading and the default spot cone angle of π/4.
constexpr double kPi = 3.14159265358979323846;

// Components are ordered x, y, z, w (w at index 3). With t = 2(q⃗ × v), the rotated vector is v +
// w·t + q⃗ × t.
Vec3d apply(const Quatd& q, const Vec3d& v) {
  // v' = q v q*, written out.
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double tx = 2 * (y * v[2] - z * v[1]), ty = 2 * (z * v[0] - x * v[2]), tz = 2 * (x * v[1] - y * v[0]);
  return {v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz), v[2] + w * tz + (x * ty - y * tx)};
}

TEST(LightRange, PointLightReachFollowsIntensity) {
  // The reach is (intensity / 0.05)^(1/4). For 30000 that is 600000^(1/4) ≈ 27.83, and spot lights
  // follow the same rule.
  EXPECT_NEAR(*lightRange("point", 30000.0), std::pow(30000.0 / 0.05, 0.25), 1e-12);
  EXPECT_NEAR(*lightRange("point", 30000.0), 27.83, 0.01);
  EXPECT_NEAR(*lightRange("spot", 30000.0), 27.83, 0.01);
  // An intensity of zero gives the 1 cm floor.
  EXPECT_DOUBLE_EQ(*lightRange("point", 0.0), 0.01);
  EXPECT_DOUBLE_EQ(*lightRange("point", -50.0), 0.01);  // negative intensity reads as 0
  EXPECT_DOUBLE_EQ(*lightRange("point", 1e-12), 0.01);  // tiny reach floors at 1 cm
  // A directional light has no reach at all, so the optional is empty rather than floored.
  EXPECT_FALSE(lightRange("directional", 30000.0).has_value());
}

TEST(LightRange, NonFiniteResultsFallBackToOneCentimetre) {
  // An infinite or NaN intensity gives the same 0.01 as a zero intensity.
  EXPECT_DOUBLE_EQ(*lightRange("point", std::numeric_limits<double>::infinity()), 0.01);
  EXPECT_DOUBLE_EQ(*lightRange("point", std::numeric_limits<double>::quiet_NaN()), 0.01);
}

TEST(LightRange, UnknownTypeIsRefusedByName) {
  try {
    // The error carries the type name in its message, the UnknownName kind, and the record kind
    // "scene.unknown".
    lightRange("area", 10.0);
    FAIL() << "an unknown type must be refused";
  } catch (const SceneError& e) {
    EXPECT_STREQ(e.what(), "unknown light type 'area'");
    EXPECT_EQ(e.kind(), SceneErrorKind::UnknownName);
    EXPECT_EQ(e.toRecord()["kind"], "scene.unknown");
  }
}

TEST(DefaultLight, IsTheSunTheEditorRecognises) {
  const Json sun = defaultLight();
  EXPECT_EQ(sun["id"], "sun");
  EXPECT_EQ(sun["name"], "Sun");
  EXPECT_EQ(sun["intensity"], 30000.0);
  EXPECT_EQ(sun["rotation"], Json::array({-1.0303768265243125, 0.2517884763066306, 0.0}));
  // The record defaultLight returns must itself count as the default.
  EXPECT_TRUE(isDefaultLight(sun));

  // As a directional light it casts shadows and has no range.
  const EffectiveLight e = effectiveLight(sun);
  EXPECT_EQ(e.type, LightType::Directional);
  EXPECT_TRUE(e.castShadows);
  EXPECT_FALSE(e.range.has_value());
  // It shines downward (the −Z axis turned by the pitch), not along the horizon.
  EXPECT_LT(e.direction[1], -0.5);

  // isDefaultLight compares values: a changed intensity or a parent makes the light not the
  // default, while a field set to its default value does not.
  Json brighter = sun;
  brighter["intensity"] = 40000.0;
  EXPECT_FALSE(isDefaultLight(brighter));
  Json withPosition = sun;
  withPosition["position"] = Json::array({0.0, 0.0, 0.0});
  EXPECT_TRUE(isDefaultLight(withPosition));  // a position at its default changes nothing
  Json parented = sun;
  parented["parent"] = "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42";
  EXPECT_FALSE(isDefaultLight(parented));
}

TEST(EffectiveLight, AbsentFieldsTakeTheirDefaultsByType) {
  // The defaults depend on the type. Directional: shadows, no range. Point: range but no shadows.
  // Spot: shadows, range and a cone.
  struct Case {
    const char* type;
    bool shadows;
    bool hasRange;
    bool hasCone;
  };
  for (const Case& c : {Case{"directional", true, false, false}, Case{"point", false, true, false},
                        Case{"spot", true, true, true}}) {
    SCOPED_TRACE(c.type);
    const EffectiveLight e = effectiveLight({{"id", "l"}, {"lightType", c.type}, {"intensity", 30000.0}});
    EXPECT_EQ(e.castShadows, c.shadows);
    EXPECT_EQ(e.range.has_value(), c.hasRange);
    EXPECT_EQ(e.innerConeAngle.has_value(), c.hasCone);
    if (c.hasRange) {
      // An absent range is automatic and equals lightRange at this intensity (27.83 at 30000).
      EXPECT_TRUE(e.rangeAutomatic);
      EXPECT_NEAR(*e.range, 27.83, 0.01);
    }
    if (c.hasCone) {
      // The spot cone defaults to an inner angle of 0 and an outer angle of π/4.
      EXPECT_DOUBLE_EQ(*e.innerConeAngle, 0.0);
      EXPECT_DOUBLE_EQ(*e.outerConeAngle, kPi / 4.0);
    }
  }
  // A light with only an id is a white directional light of intensity 1.
  const EffectiveLight bare = effectiveLight({{"id", "l"}});
  EXPECT_EQ(bare.type, LightType::Directional);
  EXPECT_EQ(bare.intensity, 1.0);
  EXPECT_EQ(bare.color, (Vec3d{1.0, 1.0, 1.0}));
  // A directional light writes its range as JSON null.
  EXPECT_EQ(bare.toJson()["range"], nullptr);
}

TEST(EffectiveLight, ExplicitValuesWinAndBadRangesReadAsAutomatic) {
  // An explicit range of 5 is kept and marked not automatic. An explicit castShadows overrides the
  // point default of no shadows.
  const EffectiveLight e =
      effectiveLight({{"id", "l"}, {"lightType", "point"}, {"range", 5.0}, {"castShadows", true}, {"intensity", 100.0}});
  EXPECT_EQ(*e.range, 5.0);
  EXPECT_FALSE(e.rangeAutomatic);
  EXPECT_TRUE(e.castShadows);
  // Zero, negative and null ranges all fall back to automatic. At intensity 0 the automatic reach
  // is the 0.01 floor.
  for (const Json& bad : {Json(0.0), Json(-3.0), Json(nullptr)}) {
    const EffectiveLight a = effectiveLight({{"id", "l"}, {"lightType", "point"}, {"range", bad}, {"intensity", 0.0}});
    EXPECT_TRUE(a.rangeAutomatic);
    EXPECT_DOUBLE_EQ(*a.range, 0.01);
  }
  // An unknown type is refused here as well as in lightRange.
  EXPECT_THROW(effectiveLight({{"id", "l"}, {"lightType", "area"}}), SceneError);
}

TEST(Orientation, CameraOrderMattersAndLightsAlwaysUseXyz) {
  // The same Euler angles are applied in two orders to the −Z view axis.
  const Json xyzCamera = {{"id", "c"}, {"rotation", {0.3, 1.2, 0.0}}};
  Json yxzCamera = xyzCamera;
  yxzCamera["rotationOrder"] = "yxz";
  const Vec3d lookXyz = apply(cameraOrientation(xyzCamera), {0.0, 0.0, -1.0});
  const Vec3d lookYxz = apply(cameraOrientation(yxzCamera), {0.0, 0.0, -1.0});
  // The two results are compared by the sum of their absolute component differences.
  double apart = 0.0;
  for (int i = 0; i < 3; ++i) apart += std::fabs(lookXyz[static_cast<std::size_t>(i)] - lookYxz[static_cast<std::size_t>(i)]);
  EXPECT_GT(apart, 0.1) << "the same angles in the other order point elsewhere";

  // "yxz": heading turns the view about world +Y first, so a pure heading keeps it level.
  const Vec3d heading = apply(cameraOrientation({{"rotation", {0.0, kPi / 2, 0.0}}, {"rotationOrder", "yxz"}}),
                              {0.0, 0.0, -1.0});
  // A +90° turn about Y takes (0, 0, −1) to (−1, 0, 0): x' = x·cos θ + z·sin θ = −1, and y stays
  // 0.
  EXPECT_NEAR(heading[0], -1.0, 1e-12);
  EXPECT_NEAR(heading[1], 0.0, 1e-12);

  // A light given rotationOrder "yxz" still composes its angles as xyz.
  Json light = {{"id", "l"}, {"rotation", {0.3, 1.2, 0.0}}, {"rotationOrder", "yxz"}};
  // lightOrientation ignores rotationOrder, so it must match the xyz camera component for
  // component.
  const Quatd ql = lightOrientation(light);
  const Quatd qc = cameraOrientation(xyzCamera);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(ql[i], qc[i], 1e-15);
  // "zyx" is refused as a camera rotation order.
  EXPECT_THROW(cameraOrientation(Json{{"rotationOrder", "zyx"}}), SceneError);
}

TEST(EffectiveCamera, DefaultsFollowTheRecord) {
  // With no focus distance given, the focus distance takes znear (0.1). With no zfar given, zfar
  // stays empty. The aperture defaults to 16.
  const EffectiveCamera c = effectiveCamera({{"id", "c"}, {"znear", 0.1}});
  EXPECT_FALSE(c.orthographic);
  EXPECT_EQ(c.aperture, 16.0);
  EXPECT_EQ(c.focusDistance, 0.1);  // the near plane
  EXPECT_FALSE(c.zfar.has_value());
  // The written record names the default rotation order explicitly.
  EXPECT_EQ(c.toJson()["rotationOrder"], "xyz");
  // The "orthographic" kind switches the projection.
  EXPECT_TRUE(effectiveCamera({{"id", "o"}, {"kind", "orthographic"}, {"ymag", 2.0}}).orthographic);
}

// Extra keys are merged at the top level of the manifest and overwrite any key of the same name.
Json sceneWith(Json cameras, Json active, Json extra = Json::object()) {
  Json m = {{"scene", {{"activeCamera", active}}}, {"cameras", cameras}};
  for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
  return m;
}

// renderingCamera returns a pointer into the given scene, or nullptr. The nullptr cases are:
// activeCamera is null, it names no camera, or the scene record is absent.
TEST(RenderingCamera, ActiveCameraWhenItNamesOneElseTheHostCamera) {
  const Json cams = Json::array({{{"id", "front"}}, {{"id", "side"}}});
  const Json scene = sceneWith(cams, "side");
  // The pointer is dereferenced only while the named scene is alive. The later calls on
  // temporaries only compare it with nullptr.
  const Json* chosen = renderingCamera(scene);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ((*chosen)["id"], "side");
  EXPECT_EQ(renderingCamera(sceneWith(cams, nullptr)), nullptr);
  EXPECT_EQ(renderingCamera(sceneWith(cams, "gone")), nullptr);
  EXPECT_EQ(renderingCamera(Json::object()), nullptr);
}

TEST(CameraNotices, MissingFocusTargetsLegacyCarriersAndActiveCamera) {
  const std::string here = "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42";
  const std::string gone = "1b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42";
  // "front" focuses on a node the scene has. "side" focuses on an id missing from nodes.
  const Json cams = Json::array({{{"id", "front"}, {"focusTarget", here}}, {{"id", "side"}, {"focusTarget", gone}}});
  const Json nodes = Json::array({{{"uid", here}, {"kind", "mesh"}}});

  // A scene still being edited: no maps yet, so no carrier notices.
  EXPECT_EQ(cameraNotices(sceneWith(cams, "front", {{"nodes", nodes}})),
            (std::vector<std::string>{"camera 'side' focuses on node '" + gone +
                                      "', which the scene does not have — the focus falls back to focusDistance"}));

  // A baked scene whose carriers list only one camera.
  const Json baked = sceneWith(cams, "missing",
                               {{"orbelRuntimeVersion", "0.50.0"},
                                {"nodes", nodes},
                                {"nodeMetadata", Json::array({{{"id", here}, {"gltfIndex", 0}}})},
                                {"carrierMetadata", Json::array({{{"id", "front"}, {"gltfIndex", 1}}})}});
  // Three notices in order: the missing focus target, the carrier missing for "side", and the
  // unknown active camera.
  const std::vector<std::string> notes = cameraNotices(baked);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[1], "legacy archive: camera 'side' gets no carrier — its archive lists no carrier node for it; the "
                      "host shows its own camera");
  EXPECT_EQ(notes[2], "scene.activeCamera names camera 'missing', which is not in the scene — the host shows its own camera");

  // The same scene saved by this release is not a legacy archive: its next bake gives every camera a carrier.
  Json current = baked;
  // With this runtime version the carrier notice is dropped, leaving the focus and active-camera
  // notices.
  current["orbelRuntimeVersion"] = "0.72.0";
  EXPECT_EQ(cameraNotices(current).size(), 2u);

  // An archive baked before carriers existed.
  const Json old = sceneWith(Json::array({{{"id", "front"}}}), nullptr,
                             {{"nodes", nodes}, {"nodeMetadata", Json::array({{{"id", here}, {"gltfIndex", 0}}})}});
  // Without carrierMetadata the archive predates carriers. "front" has no focus target and
  // activeCamera is null, so the carrier notice is the only one.
  EXPECT_EQ(cameraNotices(old), (std::vector<std::string>{"legacy archive: camera 'front' gets no carrier — its archive was "
                                                          "written before cameras had carrier nodes; the host shows its "
                                                          "own camera"}));
}

}  // namespace
