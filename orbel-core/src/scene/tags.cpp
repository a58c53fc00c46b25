// Look at Camera tags: the rotation that turns a node's chosen side toward
// the camera.

#include "orbel/core/tags.h"

#include <cmath>
#include <optional>
#include <set>

#include "orbel/core/json_fields.h"
#include "scene/scene_internal.h"

namespace orbel::core {

using scene::cross;
using scene::dot;
using scene::fail;
using scene::normalized;
using scene::rotate;

namespace {

// The identity quaternion, with w last as the rotation fields are written ([x, y, z, w]); nodes
// and cameras that carry no rotation fall back to it.
constexpr Quatd kIdentity{0.0, 0.0, 0.0, 1.0};

// One camera as the aiming code needs it: an id for pinned lookups, whether it is orthographic,
// and its world position and normalised rotation.
struct CameraPose {
  std::string id;
  bool orthographic = false;
  Vec3d position{0.0, 0.0, 0.0};
  Quatd rotation = kIdentity;
};

// A side of a node that a tag can turn toward the camera, matched by the tag's "axis" param
// against name.
struct Side {
  const char* name;
  Vec3d axis;
  Vec3d up;  // keeps a picture on that side upright
};
// Each up is at right angles to its axis, so the pair fixes a full frame in aim; the two Y sides
// cannot use +Y as up and take -Z and +Z instead.
constexpr Side kSides[] = {
    {"posZ", {0, 0, 1}, {0, 1, 0}},  {"negZ", {0, 0, -1}, {0, 1, 0}}, {"posX", {1, 0, 0}, {0, 1, 0}},
    {"negX", {-1, 0, 0}, {0, 1, 0}}, {"posY", {0, 1, 0}, {0, 0, -1}}, {"negY", {0, -1, 0}, {0, 0, 1}},
};

// Reads one camera record and keeps the default for each absent field, so an empty object gives a
// perspective camera at the origin with the identity rotation; a malformed field fails with
// BadInput.
CameraPose readCamera(const SceneJson& camera) {
  if (!camera.is_object()) fail(SceneErrorKind::BadInput, "a camera must be {\"kind\", \"position\", \"rotation\"}");
  CameraPose pose;
  pose.id = textOf(camera, "id");
  const std::string kind = textOf(camera, "kind");
  // An empty kind means perspective; only the two named kinds are accepted.
  if (!kind.empty() && kind != "perspective" && kind != "orthographic")
    fail(SceneErrorKind::BadInput, "unknown camera kind '" + kind + "'");
  pose.orthographic = kind == "orthographic";
  const SceneJson& position = fieldOf(camera, "position");
  if (!position.is_null()) {
    const auto p = scene::vec3At(camera, "position");
    if (!p) fail(SceneErrorKind::BadInput, "a camera's position must be 3 numbers");
    pose.position = *p;
  }
  const SceneJson& rotation = fieldOf(camera, "rotation");
  // A three-element array is read as Euler angles in rotationOrder, or xyz when that field is
  // empty; any other non-null value must be a quaternion.
  if (rotation.is_array() && rotation.size() == 3) {
    const std::string orderText = textOf(camera, "rotationOrder");
    const auto order = parseRotationOrder(orderText.empty() ? "xyz" : orderText);
    if (!order) fail(SceneErrorKind::BadInput, "unknown rotation order '" + orderText + "'");
    pose.rotation = eulerToQuat(*scene::vec3At(camera, "rotation"), *order);
  } else if (!rotation.is_null()) {
    const auto q = scene::quatAt(camera, "rotation");
    if (!q) fail(SceneErrorKind::BadInput, "a camera's rotation must be a quaternion [x, y, z, w] or 3 Euler angles");
    // Normalised so later rotate calls get a unit rotation even when the scene stores a slightly
    // scaled one.
    pose.rotation = scene::quatNormalized(*q);
  }
  return pose;
}

// Every camera a scene offers: an optional view camera, any number of listed cameras, and the id
// of the active one.
struct CameraSet {
  std::optional<CameraPose> view;
  std::vector<CameraPose> cameras;
  std::optional<std::string> active;

  // A linear search, so with duplicate ids the first listed camera wins.
  const CameraPose* find(const std::string& id) const {
    for (const CameraPose& c : cameras)
      if (c.id == id) return &c;
    return nullptr;
  }
  // The camera for a tag that pins none or pins a missing one. The view camera comes first, then
  // the active camera. The result is null when neither exists or when the active id names no
  // listed camera.
  const CameraPose* fallback() const {
    if (view) return &*view;
    if (active) return find(*active);
    return nullptr;
  }
};

// Accepts null (no cameras), a single camera record (used as the view camera), or a set object
// with any of the keys view, cameras or activeCamera.
CameraSet readCameras(const SceneJson& camera) {
  CameraSet set;
  if (camera.is_null()) return set;
  if (!camera.is_object()) fail(SceneErrorKind::BadInput, "the camera must be a camera record, a camera set or null");
  // A lone camera record has none of these keys, so their presence alone decides which shape is
  // read.
  const bool isSet = camera.contains("view") || camera.contains("cameras") || camera.contains("activeCamera");
  if (!isSet) {
    set.view = readCamera(camera);
    return set;
  }
  if (!fieldOf(camera, "view").is_null()) set.view = readCamera(camera["view"]);
  const SceneJson& cameras = fieldOf(camera, "cameras");
  if (!cameras.is_null() && !cameras.is_array()) fail(SceneErrorKind::BadInput, "cameras must be a list");
  if (cameras.is_array())
    for (const SceneJson& c : cameras) set.cameras.push_back(readCamera(c));
  // A non-string activeCamera is ignored rather than rejected.
  if (fieldOf(camera, "activeCamera").is_string()) set.active = camera["activeCamera"].get<std::string>();
  return set;
}

// Any unit vector at right angles to v.
Vec3d perpendicular(const Vec3d& v) {
  // Crossing with an axis far from v keeps the cross product well away from zero length. For
  // example, v = (1,0,0) fails the 0.9 test and is crossed with (0,1,0), which gives (0,0,1). v
  // must be a nonzero unit vector for the result to exist.
  const Vec3d other = std::fabs(v[0]) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
  return *normalized(cross(v, other));
}

// The rotation taking `side.axis` onto `forward` with `side.up` toward `up`
// (projected square to forward). Both inputs are unit vectors.
Quatd aim(const Side& side, const Vec3d& forward, const Vec3d& up, const Vec3d& spareUp) {
  // Removes the part of u that lies along forward and normalises the rest. The result is empty
  // when u is parallel to forward.
  auto upright = [&](const Vec3d& u) { return normalized(scene::sub(u, scene::scale(forward, dot(u, forward)))); };
  std::optional<Vec3d> u = upright(up);
  if (!u) u = upright(spareUp);  // looking straight along the up direction
  // If the spare up is parallel to forward as well, any perpendicular serves.
  if (!u) u = perpendicular(forward);
  // forward, u and third form a right-handed orthonormal frame in world space.
  const Vec3d third = cross(forward, *u);
  // The side's own third axis, built the same way, so both frames have the same handedness.
  const Vec3d local3 = cross(side.axis, side.up);
  // Columns of W·Lᵀ, where L = [axis up axis×up] and W = [forward u forward×u].
  Vec3d col[3];
  // Column i is the image of local unit vector e_i: the world frame vectors weighted by the i-th
  // components of the local frame. For posZ, local3 = (0,0,1)×(0,1,0) = (-1,0,0), so column 0 is
  // -third, column 1 is u and column 2 is forward.
  for (std::size_t i = 0; i < 3; ++i)
    col[i] = scene::add(scene::add(scene::scale(forward, side.axis[i]), scene::scale(*u, side.up[i])),
                        scene::scale(third, local3[i]));
  return scene::quatFromBasis(col[0], col[1], col[2]);
}

// Keeps only the turn of `before` about its own up axis that brings the side toward forward.
Quatd uprightTurn(const Side& side, const Quatd& before, const Vec3d& forward) {
  // n is the side's up as the node is currently turned; the turn happens about n only, so that up
  // stays where it was.
  const Vec3d n = rotate(before, side.up);
  // The direction to the camera and the side's current facing (next line) are both flattened into
  // the plane at right angles to n.
  const auto target = normalized(scene::sub(forward, scene::scale(n, dot(forward, n))));
  const auto facing = normalized(scene::sub(rotate(before, side.axis), scene::scale(n, dot(rotate(before, side.axis), n))));
  // If either flattened vector has no length, for example with the camera straight along n, the
  // rotation is kept unchanged.
  if (!target || !facing) return before;
  // Signed angle from facing to target about n, from atan2 of the sine (cross product projected on
  // n) and the cosine. A target a quarter turn counter-clockwise about n gives π/2.
  const double angle = std::atan2(dot(cross(*facing, *target), n), dot(*facing, *target));
  // Premultiplying applies the turn after `before`, in world space about n.
  return scene::quatNormalized(scene::quatMul(scene::axisAngle(n, angle), before));
}

}  // namespace

// Writes each node's local and world rotation through quatJson with the ids of the tags that were
// applied, followed by the notices.
SceneJson TagRotations::toJson() const {
  SceneJson list = SceneJson::array();
  for (const TagRotation& r : rotations) {
    SceneJson tags = SceneJson::array();
    for (const std::string& t : r.tags) tags.push_back(t);
    list.push_back({{"uid", r.uid},
                    {"rotation", scene::quatJson(r.rotation)},
                    {"worldRotation", scene::quatJson(r.worldRotation)},
                    {"tags", tags}});
  }
  SceneJson notes = SceneJson::array();
  for (const std::string& n : notices) notes.push_back(n);
  return {{"rotations", list}, {"notices", notes}};
}

// For each node with tags, applies its enabled lookAtCamera tags in list order and reports the
// world and parent-relative rotations. A node gets no entry when none of its tags took effect.
TagRotations tagRotations(const SceneJson& nodes, const SceneJson& camera) {
  if (!nodes.is_array()) fail(SceneErrorKind::BadInput, "nodes must be a list of {uid, position, rotation, tags}");
  const CameraSet cameras = readCameras(camera);
  TagRotations out;
  // Keys of the notices already given, so the same complaint from the same tag id is added once
  // across all nodes.
  std::set<std::string> told;
  auto notice = [&](const std::string& tagId, const std::string& text) {
    // The newline only separates id from text inside the key; the stored notice is the text alone.
    if (told.insert(tagId + "\n" + text).second) out.notices.push_back(text);
  };

  for (const SceneJson& node : nodes) {
    const SceneJson& tags = fieldOf(node, "tags");
    // Nodes without a non-empty tag list are skipped with no entry.
    if (!tags.is_array() || tags.empty()) continue;
    const Vec3d position = scene::vec3At(node, "position").value_or(Vec3d{0.0, 0.0, 0.0});
    // world starts as the node's own rotation, and each applied tag replaces it in turn. Upright
    // mode builds on the rotation that came before it.
    Quatd world = scene::quatNormalized(scene::quatAt(node, "rotation").value_or(kIdentity));
    const Quatd parent = scene::quatNormalized(scene::quatAt(node, "parentRotation").value_or(kIdentity));
    TagRotation result;
    result.uid = textOf(node, "uid");

    for (const SceneJson& tag : tags) {
      // Only an explicit false disables a tag; a missing enabled field leaves it on.
      if (fieldOf(tag, "enabled") == SceneJson(false)) continue;
      const std::string tagId = textOf(tag, "id");
      const SceneJson& params = fieldOf(tag, "params");
      if (textOf(params, "type") != "lookAtCamera") {
        notice(tagId, "tag '" + tagId + "' is of unknown type '" + textOf(params, "type") + "' — it does nothing");
        continue;
      }
      // Defaults when a param is absent or empty: face mode, the posZ side and world up.
      const std::string mode = textOf(params, "mode").empty() ? "face" : textOf(params, "mode");
      const std::string axisName = textOf(params, "axis").empty() ? "posZ" : textOf(params, "axis");
      const std::string upName = textOf(params, "up").empty() ? "world" : textOf(params, "up");
      const Side* side = nullptr;
      // An unknown axis name leaves side null, and the next check reports it.
      for (const Side& s : kSides)
        if (axisName == s.name) side = &s;
      if ((mode != "face" && mode != "plane") || !side || (upName != "world" && upName != "camera")) {
        notice(tagId, "tag '" + tagId + "' has a mode, axis or up this release does not know — it does nothing");
        continue;
      }

      const CameraPose* cam = nullptr;
      const SceneJson& named = fieldOf(params, "camera");
      if (named.is_string()) {
        // A pinned camera is looked up only among the listed cameras, not the view camera.
        cam = cameras.find(named.get<std::string>());
        if (!cam)
          notice(tagId, "a Look at Camera tag pins camera '" + named.get<std::string>() +
                            "', which is not in the scene — it faces the view camera");
      }
      // Falls back both when the tag pins no camera and when the pinned camera is missing.
      if (!cam) cam = cameras.fallback();
      if (!cam) continue;  // no camera at all: the node keeps its rotation

      // The camera's local +Z and +Y in world space. In plane mode the side is aimed along
      // camBack, so every tagged node gets the same orientation regardless of where it sits.
      const Vec3d camBack = rotate(cam->rotation, Vec3d{0.0, 0.0, 1.0});
      const Vec3d camUp = rotate(cam->rotation, Vec3d{0.0, 1.0, 0.0});
      // An orthographic view has no position to turn toward: every tag lies parallel to it.
      const bool plane = mode == "plane" || cam->orthographic;
      Vec3d forward = camBack;
      // Face mode aims at the camera's position. If the node sits exactly on the camera, the
      // direction has no length and camBack is used instead.
      if (!plane) forward = normalized(scene::sub(cam->position, position)).value_or(camBack);
      // In plane mode, or when the tag asks for camera up, the side stays upright relative to the
      // camera; otherwise world +Y is the preferred up.
      const Vec3d up = plane || upName == "camera" ? camUp : Vec3d{0.0, 1.0, 0.0};

      // upright: true only turns the current rotation about the side's up. Any other value
      // rebuilds the whole rotation from forward and up, so what came before plays no part.
      world = fieldOf(params, "upright") == SceneJson(true) ? uprightTurn(*side, world, forward)
                                                            : aim(*side, forward, up, camUp);
      result.tags.push_back(tagId);
    }
    if (result.tags.empty()) continue;
    result.worldRotation = world;
    // Local rotation = parent⁻¹ · world; the conjugate serves as the inverse because parent was
    // normalised.
    result.rotation = scene::quatNormalized(scene::quatMul(scene::quatConjugate(parent), world));
    out.rotations.push_back(std::move(result));
  }
  return out;
}

}  // namespace orbel::core
