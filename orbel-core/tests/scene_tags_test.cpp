// Look at Camera tags: which side turns toward which camera, with which up.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orbel/core/tags.h"

using namespace orbel::core;

namespace {

using Json = SceneJson;
// Enough digits that the quarter turns below stay within the 1e-9 tolerance.
constexpr double kPi = 3.14159265358979323846;

// Rotates v by the unit quaternion q stored as x, y, z, w, using v + w·t + (q × t) with t = 2(q ×
// v). The result is only a rotation when q has unit length.
Vec3d turn(const Quatd& q, const Vec3d& v) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double tx = 2 * (y * v[2] - z * v[1]), ty = 2 * (z * v[0] - x * v[2]), tz = 2 * (x * v[1] - y * v[0]);
  return {v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz), v[2] + w * tz + (x * ty - y * tx)};
}

// Half-angle quaternions for turns about Y, X and Z; yaw(π/2) carries +Z onto +X.
Quatd yaw(double angle) { return {0.0, std::sin(angle / 2), 0.0, std::cos(angle / 2)}; }
Quatd pitch(double angle) { return {std::sin(angle / 2), 0.0, 0.0, std::cos(angle / 2)}; }
Quatd roll(double angle) { return {0.0, 0.0, std::sin(angle / 2), std::cos(angle / 2)}; }
// Hamilton product in x, y, z, w layout; turning by the result applies b first and then a.
Quatd times(const Quatd& a, const Quatd& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

Json q(const Quatd& v) { return Json::array({v[0], v[1], v[2], v[3]}); }

// The type is always forced to lookAtCamera; an empty params object leaves every option to
// tagRotations' defaults. The uuid is the same in every tag.
Json tag(Json params, const std::string& id = "look", bool enabled = true) {
  params["type"] = "lookAtCamera";
  return {{"id", id}, {"uuid", "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42"}, {"enabled", enabled}, {"params", params}};
}

// Each node carries uid n1 and, unless given, sits at the origin with the identity rotation.
Json node(Json tags, Vec3d position = {0, 0, 0}, Quatd rotation = {0, 0, 0, 1}) {
  return {{"uid", "n1"}, {"position", {position[0], position[1], position[2]}}, {"rotation", q(rotation)}, {"tags", tags}};
}

Json camera(Vec3d position, Quatd rotation, const char* kind = "perspective") {
  return {{"kind", kind}, {"position", {position[0], position[1], position[2]}}, {"rotation", q(rotation)}};
}

void expectNear(const Vec3d& a, const Vec3d& b, const char* what) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << what << " component " << i;
}

// Expects exactly one rotation; on failure it still returns the identity so the geometric checks
// after it can run.
Quatd only(const TagRotations& r) {
  EXPECT_EQ(r.rotations.size(), 1u);
  return r.rotations.empty() ? Quatd{0, 0, 0, 1} : r.rotations[0].worldRotation;
}

// The named axis must point at +X, where the camera is, with its up on +Y; the Y axes cannot use
// +Y as up, so posY takes −Z and negY takes +Z.
TEST(LookAtCamera, EachAxisFacesTheCameraWithItsOwnUp) {
  // Camera on the +X side of the node, looking back at it.
  const Json cam = camera({5, 0, 0}, yaw(kPi / 2));
  struct Case {
    const char* axis;
    Vec3d side;
    Vec3d up;
  };
  for (const Case& c : {Case{"posZ", {0, 0, 1}, {0, 1, 0}}, Case{"negZ", {0, 0, -1}, {0, 1, 0}},
                        Case{"posX", {1, 0, 0}, {0, 1, 0}}, Case{"negX", {-1, 0, 0}, {0, 1, 0}},
                        Case{"posY", {0, 1, 0}, {0, 0, -1}}, Case{"negY", {0, -1, 0}, {0, 0, 1}}}) {
    SCOPED_TRACE(c.axis);
    const Quatd r = only(tagRotations(Json::array({node({tag({{"axis", c.axis}})})}), cam));
    expectNear(turn(r, c.side), {1, 0, 0}, "side toward the camera");
    expectNear(turn(r, c.up), {0, 1, 0}, "its up toward world +Y");
  }
}

// With the camera on +Z, the node's −Y turns toward +Z and its +Z becomes the up along +Y.
TEST(LookAtCamera, NegYTurnsTheBottomTowardTheCameraWithPlusZUp) {
  const Json cam = camera({0, 0, 5}, {0, 0, 0, 1});
  const Quatd r = only(tagRotations(Json::array({node({tag({{"axis", "negY"}})})}), cam));
  expectNear(turn(r, {0, -1, 0}), {0, 0, 1}, "bottom");
  expectNear(turn(r, {0, 0, 1}), {0, 1, 0}, "+Z");
}

// face mode aims +Z from the node's position at the camera's: (0, 3, 6) − (2, 0, 0) = (−2, 3, 6),
// length 7. plane mode copies the camera's orientation instead, ignoring where the node sits.
TEST(LookAtCamera, FaceAimsAtThePositionPlaneAgainstTheView) {
  // A camera above and in front, pitched down toward the origin; the node sits off to the side.
  const Quatd view = pitch(-0.5);
  const Json cam = camera({0, 3, 6}, view);
  const Vec3d at{2, 0, 0};
  const Quatd face = only(tagRotations(Json::array({node({tag({})}, at)}), cam));
  const Vec3d toCamera{-2, 3, 6};
  const double len = std::sqrt(4.0 + 9.0 + 36.0);
  expectNear(turn(face, {0, 0, 1}), {toCamera[0] / len, toCamera[1] / len, toCamera[2] / len}, "face");
  const Quatd plane = only(tagRotations(Json::array({node({tag({{"mode", "plane"}})}, at)}), cam));
  expectNear(turn(plane, {0, 0, 1}), turn(view, {0, 0, 1}), "plane lies parallel to the screen");
  expectNear(turn(plane, {0, 1, 0}), turn(view, {0, 1, 0}), "plane's up is the camera's up");
}

// up world keeps the node's +Y on world +Y despite the camera's 0.4 roll; up camera turns it with
// the roll.
TEST(LookAtCamera, UpFollowsTheWorldOrTheCamera) {
  const Quatd view = roll(0.4);  // a camera on +Z, rolled
  const Json cam = camera({0, 0, 5}, view);
  const Quatd world = only(tagRotations(Json::array({node({tag({{"up", "world"}})})}), cam));
  expectNear(turn(world, {0, 1, 0}), {0, 1, 0}, "level horizon");
  const Quatd follow = only(tagRotations(Json::array({node({tag({{"up", "camera"}})})}), cam));
  expectNear(turn(follow, {0, 1, 0}), turn(view, {0, 1, 0}), "rolled with the camera");
}

// An orthographic view has one direction for every point, so face and plane must agree in both
// facing and up, for both up choices.
TEST(LookAtCamera, OrthographicCamerasMakeFaceAndPlaneTheSame) {
  const Quatd view = times(times(yaw(0.7), pitch(-0.4)), roll(0.3));
  const Json cam = camera({4, 5, 6}, view, "orthographic");
  for (const char* up : {"world", "camera"}) {
    SCOPED_TRACE(up);
    const Json nodes = Json::array({node({tag({{"mode", "face"}, {"up", up}})}, {1, -2, 0.5})});
    const Json planes = Json::array({node({tag({{"mode", "plane"}, {"up", up}})}, {1, -2, 0.5})});
    const Quatd face = only(tagRotations(nodes, cam));
    const Quatd plane = only(tagRotations(planes, cam));
    expectNear(turn(face, {0, 0, 1}), turn(plane, {0, 0, 1}), "same facing");
    expectNear(turn(face, {0, 1, 0}), turn(plane, {0, 1, 0}), "same up");
  }
}

// upright keeps the tipped node's up axis and only spins about it. The expected front is the
// direction to the camera, (5, 4, 0), with its part along that up removed and then normalised.
TEST(LookAtCamera, UprightKeepsOnlyTheTurnAboutTheNodesUp) {
  // A node tipped about X; the camera straight above-front. Only its yaw about its own up may change.
  const Quatd tipped = pitch(0.3);
  const Json cam = camera({5, 4, 0}, {0, 0, 0, 1});
  const Quatd r = only(tagRotations(Json::array({node({tag({{"upright", true}})}, {0, 0, 0}, tipped)}), cam));
  const Vec3d upBefore = turn(tipped, {0, 1, 0});
  expectNear(turn(r, {0, 1, 0}), upBefore, "the node's up axis stays");
  // Its front now points at the camera as seen along that up axis.
  const Vec3d front = turn(r, {0, 0, 1});
  const Vec3d toCamera{5, 4, 0};
  const double along = toCamera[0] * upBefore[0] + toCamera[1] * upBefore[1] + toCamera[2] * upBefore[2];
  const Vec3d flat{toCamera[0] - along * upBefore[0], toCamera[1] - along * upBefore[1], toCamera[2] - along * upBefore[2]};
  const double len = std::sqrt(flat[0] * flat[0] + flat[1] * flat[1] + flat[2] * flat[2]);
  expectNear(front, {flat[0] / len, flat[1] / len, flat[2] / len}, "front toward the camera");
}

// A camera named in the tag is looked up in cameras, with Euler angles read in the given
// rotationOrder. An unknown name falls back to the view camera and adds one notice; with no view
// the active camera serves, and with no camera data no rotation is produced.
TEST(LookAtCamera, PicksTheNamedCameraOrFallsBackWithANotice) {
  const Json set = {{"view", camera({0, 0, 5}, {0, 0, 0, 1})},
                    {"cameras", Json::array({{{"id", "side"}, {"kind", "perspective"}, {"position", {5, 0, 0}},
                                              {"rotation", {0.0, kPi / 2, 0.0}}, {"rotationOrder", "yxz"}}})},
                    {"activeCamera", "side"}};
  const Quatd named = only(tagRotations(Json::array({node({tag({{"camera", "side"}})})}), set));
  expectNear(turn(named, {0, 0, 1}), {1, 0, 0}, "the named camera");

  const TagRotations missing = tagRotations(Json::array({node({tag({{"camera", "gone"}})})}), set);
  expectNear(turn(only(missing), {0, 0, 1}), {0, 0, 1}, "the view camera");
  EXPECT_EQ(missing.notices, (std::vector<std::string>{
                                 "a Look at Camera tag pins camera 'gone', which is not in the scene — it faces the view camera"}));

  // Without a view the active scene camera serves; with no camera at all nothing turns.
  const Json activeOnly = {{"cameras", set["cameras"]}, {"activeCamera", "side"}};
  expectNear(turn(only(tagRotations(Json::array({node({tag({})})}), activeOnly)), {0, 0, 1}), {1, 0, 0}, "active camera");
  EXPECT_TRUE(tagRotations(Json::array({node({tag({})})}), nullptr).rotations.empty());
}

// Disabled tags produce no rotation. Under a parent the local rotation is what, multiplied after
// the parent's, gives the world facing.
TEST(LookAtCamera, DisabledTagsParentsAndOrder) {
  const Json cam = camera({0, 0, 5}, {0, 0, 0, 1});
  EXPECT_TRUE(tagRotations(Json::array({node({tag({}, "off", false)})}), cam).rotations.empty());

  // Under a parent turned a quarter about Y, the local rotation undoes the parent's turn.
  Json child = node({tag({})});
  child["parentRotation"] = q(yaw(kPi / 2));
  const TagRotations r = tagRotations(Json::array({child}), cam);
  ASSERT_EQ(r.rotations.size(), 1u);
  expectNear(turn(r.rotations[0].worldRotation, {0, 0, 1}), {0, 0, 1}, "world facing");
  expectNear(turn(times(yaw(kPi / 2), r.rotations[0].rotation), {0, 0, 1}), {0, 0, 1}, "parent × local");

  // Two tags: the later one decides, and both are named.
  const TagRotations two = tagRotations(Json::array({node({tag({{"axis", "posX"}}, "a"), tag({{"axis", "negY"}}, "b")})}), cam);
  EXPECT_EQ(two.rotations[0].tags, (std::vector<std::string>{"a", "b"}));
  expectNear(turn(two.rotations[0].worldRotation, {0, -1, 0}), {0, 0, 1}, "last tag wins");
  EXPECT_EQ(two.toJson()["rotations"][0]["uid"], "n1");

  // A node list that is not an array, and a camera of an unknown kind, are refused with
  // SceneError.
  EXPECT_THROW(tagRotations(Json::object(), cam), SceneError);
  EXPECT_THROW(tagRotations(Json::array(), Json{{"kind", "fisheye"}}), SceneError);
}

}  // namespace
