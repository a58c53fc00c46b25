// Euler helpers and keyed rotations: composing in both orders, decomposing
// near a reference, continuity of keyed angles and the filter that restores it.

#include <cmath>

#include <gtest/gtest.h>

#include "orbel/core/timeline.h"

namespace orbel::core {
namespace {

using Json = nlohmann::ordered_json;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// q and -q are the same rotation.
void expectSameRotation(const Quatd& got, const Quatd& want, double tol) {
  const double dot = got[0] * want[0] + got[1] * want[1] + got[2] * want[2] + got[3] * want[3];
  const double sign = dot < 0 ? -1.0 : 1.0;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(sign * got[i], want[i], tol) << i;
}

TEST(TimelineEuler, ComposesInTheGivenOrder) {
  // sx = sin 0.15, cx = cos 0.15, sy = sin 0.6, cy = cos 0.6 (half angles of 0.3 and 1.2).
  // xyz = Qx*Qy: (sx cy, cx sy, sx sy, cx cy); yxz = Qy*Qx: (cy sx, sy cx, -sy sx, cy cx).
  const Quatd xyz = eulerToQuat(Vec3d{0.3, 1.2, 0.0}, RotationOrder::Xyz);
  const Quatd yxz = eulerToQuat(Vec3d{0.3, 1.2, 0.0}, RotationOrder::Yxz);
  const Quatd wantXyz{0.12333661295605197, 0.5583021470672822, 0.08437911673942802, 0.8160679856132489};
  const Quatd wantYxz{0.12333661295605197, 0.5583021470672822, -0.08437911673942802, 0.8160679856132489};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(xyz[i], wantXyz[i], 1e-12);
    EXPECT_NEAR(yxz[i], wantYxz[i], 1e-12);
  }
  EXPECT_EQ(eulerToQuat(Json::parse("[0.3,1.2,0]"), "yxz").size(), 4u);
}

TEST(TimelineEuler, JsonFormsRefuseBadArguments) {
  struct Case { Json a, b; const char* order; const char* message; bool nearest; };
  const Case cases[] = {
      {Json::parse("[0,0]"), nullptr, "xyz", "euler has 2 numbers, not 3", false},
      {Json::parse("[0,0,0]"), nullptr, "zyx", "unknown rotation order 'zyx'", false},
      {Json::parse("[0,0,1]"), Json::parse("[0,0,0]"), "xyz", "q has 3 numbers, not 4", true},
      {Json::parse("[0,0,0,1]"), Json::parse("[0,0]"), "xyz", "reference has 2 numbers, not 3", true},
  };
  for (const Case& k : cases) {
    try {
      if (k.nearest)
        eulerNearest(k.a, k.b, k.order);
      else
        eulerToQuat(k.a, k.order);
      ADD_FAILURE() << "no refusal: " << k.message;
    } catch (const TimelineError& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
  }
}

TEST(TimelineEuler, NearestKeepsWholeTurns) {
  // A quarter turn about Y near (0, 2pi + 0.1, 0) is (0, 2pi + pi/2, 0).
  const Quatd quarterY{0.0, std::sqrt(0.5), 0.0, std::sqrt(0.5)};
  const Vec3d e = eulerNearest(quarterY, Vec3d{0.0, 2 * kPi + 0.1, 0.0}, RotationOrder::Xyz);
  EXPECT_NEAR(e[0], 0.0, 1e-7);
  EXPECT_NEAR(e[1], 2 * kPi + kPi / 2, 1e-7);
  EXPECT_NEAR(e[2], 0.0, 1e-7);

  // The other solution wins when it is nearer: Ry(190deg) read as (180, -10, 180) degrees,
  // near (0, 170deg, 0) it is (0, 190deg, 0).
  const Quatd y190 = eulerToQuat(Vec3d{0.0, 190 * kDeg, 0.0}, RotationOrder::Xyz);
  const Vec3d f = eulerNearest(y190, Vec3d{0.0, 170 * kDeg, 0.0}, RotationOrder::Xyz);
  EXPECT_NEAR(f[0], 0.0, 1e-9);
  EXPECT_NEAR(f[1], 190 * kDeg, 1e-9);
  EXPECT_NEAR(f[2], 0.0, 1e-9);

  // Round trip in both orders with the angles themselves as reference.
  for (RotationOrder order : {RotationOrder::Xyz, RotationOrder::Yxz}) {
    const Vec3d angles{0.3, 1.2, -0.4};
    const Vec3d back = eulerNearest(eulerToQuat(angles, order), angles, order);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(back[i], angles[i], 1e-9);
    // Shifted by whole turns, the reference pulls the answer along.
    const Vec3d far{0.3 - 2 * kPi, 1.2 + 4 * kPi, -0.4};
    const Vec3d moved = eulerNearest(eulerToQuat(angles, order), far, order);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(moved[i], far[i], 1e-9);
  }
  const Json j = eulerNearest(Json::parse("[0,0.7071067811865476,0,0.7071067811865476]"), Json::parse("[0,0,0]"), "yxz");
  ASSERT_EQ(j.size(), 3u);
  EXPECT_NEAR(j[1].get<double>(), kPi / 2, 1e-7);
}

Json rotationObject(const char* xs, const char* ys, const char* zs) {
  auto chan = [](const char* prop, const char* keys) {
    Json c{{"property", prop}, {"valueKind", "number"}, {"keyframes", Json::array()}};
    Json list = Json::parse(keys);
    for (const auto& k : list) c["keyframes"].push_back(Json{{"time", k[0]}, {"value", Json{{"kind", "number"}, {"value", k[1]}}}});
    return c;
  };
  Json obj{{"target", "/node/u1"}, {"channels", Json::array()}};
  if (xs) obj["channels"].push_back(chan("rotation.x", xs));
  if (ys) obj["channels"].push_back(chan("rotation.y", ys));
  if (zs) obj["channels"].push_back(chan("rotation.z", zs));
  return obj;
}

double keyValue(const Json& obj, std::size_t channel, std::size_t key) {
  return obj["channels"][channel]["keyframes"][key]["value"]["value"].get<double>();
}

TEST(TimelineEuler, FilterUndoesFlipsAndWraps) {
  const double d170 = 170 * kDeg, d180 = 180 * kDeg, dm10 = -10 * kDeg, dm150 = -150 * kDeg;
  // Poses: Ry(170), Ry(190) stored as (180, -10, 180), Ry(210) stored as (0, -150, 0).
  Json obj = rotationObject(("[[0,0],[1," + std::to_string(d180) + "],[2,0]]").c_str(),
                            ("[[0," + std::to_string(d170) + "],[1," + std::to_string(dm10) + "],[2," +
                             std::to_string(dm150) + "]]")
                                .c_str(),
                            ("[[0,0],[1," + std::to_string(d180) + "],[2,0]]").c_str());
  const EulerFilterReport report = eulerFilter(obj, RotationOrder::Xyz);
  // t=1: all three keys change; t=2: only y moves a whole turn.
  EXPECT_EQ(report.changedKeys, 4u);
  EXPECT_TRUE(report.unalignedTimes.empty());
  EXPECT_NEAR(keyValue(obj, 0, 1), 0.0, 1e-6);
  EXPECT_NEAR(keyValue(obj, 1, 1), 190 * kDeg, 1e-6);
  EXPECT_NEAR(keyValue(obj, 2, 1), 0.0, 1e-6);
  EXPECT_NEAR(keyValue(obj, 1, 2), 210 * kDeg, 1e-6);
  EXPECT_NEAR(keyValue(obj, 0, 2), 0.0, 1e-9);
  EXPECT_EQ(report.toJson()["changedKeys"], 4);

  // Running it again finds nothing to do.
  EXPECT_EQ(eulerFilter(obj, RotationOrder::Xyz).changedKeys, 0u);
}

TEST(TimelineEuler, FilterOnOneAxisReportsUnalignedTimes) {
  Json obj = rotationObject(nullptr, nullptr, "[[0, 2.9670597283903604],[1,-2.9670597283903604]]");  // 170, -170 deg
  const EulerFilterReport report = eulerFilter(obj, RotationOrder::Xyz);
  EXPECT_EQ(report.changedKeys, 1u);
  EXPECT_EQ(report.unalignedTimes, (std::vector<double>{0.0, 1.0}));
  EXPECT_NEAR(keyValue(obj, 0, 1), 190 * kDeg, 1e-9);
  EXPECT_EQ(report.toJson()["unalignedTimes"], Json::parse("[0.0,1.0]"));
}

Json manifestWith(Json timelines) {
  return Json{{"nodes", Json::parse(R"([{"uid":"n1","kind":"mesh","rotation":[0.24740395925452294,0,0,0.9689124217106447]}])")},
              {"cameras", Json::parse(R"([{"id":"cam","rotation":[0.1,0.2,0.3],"rotationOrder":"yxz"}])")},
              {"timelines", std::move(timelines)}};
}

Quatd quatOf(const Json& v) { return {v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()}; }

TEST(TimelineRotationChannels, AxesCombineWithTheObjectsOwnRotation) {
  // The node is turned 0.5 rad about X (quaternion (sin .25, 0, 0, cos .25)); only Y is keyed, at pi/2.
  Json m = manifestWith(Json::parse(R"([{"id":"spin","uuid":"u","duration":1,"keyedObjects":[
    {"target":"/node/n1","channels":[{"property":"rotation.y","valueKind":"number","keyframes":[
      {"time":0,"value":{"kind":"number","value":1.5707963267948966}}]}]}]}])"));
  std::vector<std::string> notices;
  const CompiledTimelines tl = compileTimelines(m, notices);
  EXPECT_TRUE(notices.empty());
  PointerWrites out;
  tl.sample(0, 0.5, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, "/node/n1/rotation");
  // Qx(0.5)*Qy(pi/2) = (sin.25 cos45, cos.25 sin45, sin.25 sin45, cos.25 cos45).
  expectSameRotation(quatOf(out[0].second), Quatd{0.17494101728127348, 0.6851245437674768, 0.17494101728127348,
                                                  0.6851245437674768},
                     1e-9);
}

TEST(TimelineRotationChannels, AnglesTurnTheWayTheNumbersGo) {
  // 350 then 370 degrees: a quarter of the way is 355 degrees, not the long way round.
  Json m = manifestWith(Json::parse(R"([{"id":"turn","uuid":"u","duration":1,"keyedObjects":[
    {"target":"/node/n1","channels":[
      {"property":"rotation.x","valueKind":"number","keyframes":[{"time":0,"value":0}]},
      {"property":"rotation.z","valueKind":"number","keyframes":[
        {"time":0,"value":6.1086523819801535},{"time":1,"value":6.457718232379019}]}]}]}])"));
  std::vector<std::string> notices;
  const CompiledTimelines tl = compileTimelines(m, notices);
  PointerWrites out;
  tl.sample(0, 0.25, out);
  ASSERT_EQ(out.size(), 1u);  // one write for the object, not one per axis
  // (0, 0, sin 177.5deg, cos 177.5deg)
  expectSameRotation(quatOf(out[0].second), Quatd{0, 0, 0.04361938736533607, -0.9990482215818578}, 1e-9);
}

TEST(TimelineRotationChannels, CameraKeepsEulerAnglesInItsOrder) {
  Json m = manifestWith(Json::parse(R"([{"id":"pan","uuid":"u","duration":2,"keyedObjects":[
    {"target":"/cameras/cam","channels":[{"property":"rotation.y","valueKind":"number","keyframes":[
      {"time":0,"value":0},{"time":2,"value":1}]}]}]}])"));
  std::vector<std::string> notices;
  const CompiledTimelines tl = compileTimelines(m, notices);
  PointerWrites out;
  tl.sample(0, 1.0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, "/cameras/cam/rotation");
  // x and z from the camera itself, y keyed.
  EXPECT_EQ(out[0].second, Json::parse("[0.1,0.5,0.3]"));
}

}  // namespace
}  // namespace orbel::core
