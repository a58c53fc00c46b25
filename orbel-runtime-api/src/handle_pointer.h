#pragma once

// The handle's pointer: the scene as picking sees it, the compiled listeners,
// the view and its camera, and the state of the press, the drag and the nodes
// under the pointer. Private to the handle.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orbel/core/listeners.h"
#include "orbel/core/picking.h"
#include "orbel/runtime_api/handle.h"

namespace orbel::runtime_api {

enum class PointerPhase { Down, Move, Up, Cancel };

// The names of the pointer operations `call` answers, in table order.
std::vector<std::string_view> pointerOperationNames();

struct RuntimeHandle::Pointer {
  core::PickScene scene;
  core::Listeners listeners;

  // Whether the scene's node poses may have changed since picking last
  // followed them (every tick, and a value edit of the nodes), and the node
  // index of each uid, to read the frame's node writes.
  bool poseStale = true;
  // Whether the nodes stand in their rest poses, as placed at load.
  bool atRest = true;
  std::map<std::string, std::size_t, std::less<>> nodeIndex;

  // The view, once the host set it; the host's camera when it gave one.
  std::optional<core::ViewSize> view;
  std::optional<core::ViewCamera> hostCamera;
  // The active scene camera as the last tick left it, in its parent's space
  // (nullopt without one). Rays use the host's camera when it gave one: that
  // is the camera it draws with.
  std::optional<core::ViewCamera> sceneCamera;
  // What the scene camera is made of: its id, its pose and Euler angles as
  // the file sets them, and the node it hangs under.
  struct CameraRest {
    std::string id;
    core::ViewCamera pose;
    core::Vec3d euler{0.0, 0.0, 0.0};
    core::RotationOrder order = core::RotationOrder::Xyz;
    std::optional<std::size_t> parent;
  };
  std::optional<CameraRest> cameraRest;
  // The scene camera's parent in world space (identity at the root).
  core::Mat4d sceneCameraParent() const;

  // Host calls made since the last tick, delivered by the next one in order.
  struct Event {
    PointerPhase phase;
    double x, y;
    bool touch = false;
  };
  std::vector<Event> events;
  std::vector<std::pair<core::UserActionKind, std::string>> dispatched;

  // Where the pointer is, and whether it moved during this tick.
  bool inView = false;
  double x = 0.0, y = 0.0;
  bool moved = false;
  // The paths under the pointer, for enter and leave ("" is the view).
  std::vector<std::string> under;

  struct Press {
    double x = 0.0, y = 0.0;
    std::vector<core::PickHit> hits;
    bool dragging = false;
  };
  std::optional<Press> press;
  // The drives of the drag listeners that heard the drag, and where the
  // pointer was when each last moved its input.
  struct DragDrive {
    std::size_t listener = 0;
    double lastX = 0.0, lastY = 0.0;
  };
  std::vector<DragDrive> drags;
  // Timed pointer positions while pressed, for the release speed.
  struct Sample {
    std::uint64_t ns;
    double x, y;
  };
  std::deque<Sample> samples;
  // The values drives wrote during this tick, by input index: several moves
  // in one tick add up before the input is written once.
  struct Written {
    double value = 0.0;
    std::string owner;  // the listener, for the notice if the input refuses it
  };
  std::map<std::size_t, Written> written;

  // The ray through a view point; nullopt without a view or a camera.
  std::optional<core::Ray> rayAt(double px, double py) const;
  // The camera's view direction in world space, for planes facing it.
  std::optional<core::Vec3d> cameraForward() const;
  std::vector<core::PickHit> hitsAt(double px, double py) const;

  // The value a drive moves an input from: what a drive wrote earlier in
  // this tick, else the input's current value.
  double driveBase(const SceneInputs& inputs, std::size_t input) const;

  void resetGestures();
};

}  // namespace orbel::runtime_api
