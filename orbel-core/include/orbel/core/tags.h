#pragma once

// Tags: behaviours attached to scene nodes. The one kind, "lookAtCamera",
// turns a node's chosen side toward a camera after animation, bindings and
// state machines have run.
//
//   nodes  = [{"uid": "…", "position": [0, 0, 0], "rotation": [0, 0, 0, 1],
//              "parentRotation": [0, 0, 0, 1], "tags": [<Tag>, …]}]     (world poses)
//   camera = {"kind": "perspective", "position": [0, 0, 5], "rotation": [0, 0, 0, 1]}
//   TagRotations r = tagRotations(nodes, camera);   // per node the rotation its tags impose

#include <string>
#include <vector>

#include "orbel/core/scene_error.h"
#include "orbel/core/timeline.h"

namespace orbel::core {

// The rotation a node's enabled tags leave it with.
struct TagRotation {
  std::string uid;
  Quatd rotation{0.0, 0.0, 0.0, 1.0};       // local: replaces the node's own rotation
  Quatd worldRotation{0.0, 0.0, 0.0, 1.0};  // the same in world space
  std::vector<std::string> tags;           // ids of the tags that turned it, in order
};

struct TagRotations {
  std::vector<TagRotation> rotations;  // nodes no tag turned are left out
  std::vector<std::string> notices;    // once per tag and call
  // {"rotations": [{"uid","rotation","worldRotation","tags"}], "notices": [...]}
  SceneJson toJson() const;
};

// nodes: a list of {"uid", "position" (world), "rotation" (world quaternion),
// "parentRotation" (the parent's world rotation; identity when absent), "tags"}.
// camera: the view camera {"kind", "position", "rotation"} (rotation a world
// quaternion, or Euler angles with "rotationOrder"), or null; or
// {"view": <camera> or null, "cameras": [{"id", …camera}], "activeCamera": id}
// when tags may name scene cameras.
//
// Each enabled tag, in order, picks its camera (its own `camera` when the
// scene has it, else the view, else the active scene camera; a named camera
// that is missing gives "a Look at Camera tag pins camera '<id>', which is not
// in the scene — it faces the view camera"), and turns the node's `axis` onto
// the direction to the camera ("face" with a perspective camera) or against
// the camera's view ("plane", and any orthographic camera), the axis's own up
// axis (+Y for ±Z and ±X, −Z for +Y, +Z for −Y) toward world +Y ("world") or
// the camera's up ("camera", and always "plane" and orthographic cameras).
// With `upright` only the turn about the node's up axis as it stands is kept.
// With no camera at all the node keeps its rotation. Throws SceneError
// (BadInput) when nodes is not a list or a camera is not a camera record.
TagRotations tagRotations(const SceneJson& nodes, const SceneJson& camera);

}  // namespace orbel::core
