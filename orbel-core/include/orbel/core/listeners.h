#pragma once

// Listeners: a user action on an object or on the whole view tied to one
// action. They compile once when a scene loads, with every check that can be
// made then; the pointer drives (dragValue, pointerValue, pointerWorld) come
// out typed so the tick reads numbers, not records.
//
//   Listeners listeners = Listeners::compile(manifest, inputFacts, isNodePath, notices);
//   for (std::size_t i : listeners.hearing(scene, hits, UserActionKind::Click)) run(listeners[i]);

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/core/picking.h"

namespace orbel::core {

enum class UserActionKind { Click, PointerDown, PointerUp, PointerEnter, PointerExit, PointerMove, Drag, ListenForEvent };
// "click", "pointerDown", … "listenForEvent"; nullopt for anything else.
std::optional<UserActionKind> parseUserActionKind(std::string_view text);
std::string_view userActionKindName(UserActionKind kind);

enum class DragAxis { X, Y };
enum class PlaneFacing { Camera, X, Y, Z };

// What the listeners need to know of one scene input.
struct ListenerInput {
  std::string id;
  std::string kind;  // a ValueKind name: "number", "bool", …
  bool computed = false;
};

struct DragValueDrive {
  std::size_t input = 0;
  DragAxis axis = DragAxis::X;
  double perView = 0.0;       // input units per travel across the whole view
  double throwSeconds = 0.0;  // release speed × this is added once on release
  std::optional<double> min, max;
};

struct PointerValueDrive {
  std::size_t input = 0;
  DragAxis axis = DragAxis::X;
  double from = 0.0, to = 0.0;
};

struct PointerWorldDrive {
  std::array<std::optional<std::size_t>, 3> inputs;  // x, y, z
  PlaneFacing facing = PlaneFacing::Camera;
  std::optional<std::size_t> through;  // node index; none: the scene origin and world axes
  bool surface = false;
  bool holdOffSurface = false;         // off_surface `hold`
  std::optional<std::size_t> space;    // node index; none: world
};

using PointerDrive = std::variant<std::monostate, DragValueDrive, PointerValueDrive, PointerWorldDrive>;

struct Listener {
  std::string id;
  std::string owner;       // "listener '<id>'", as notices name it
  std::string targetPath;  // "/node/<uid>" or "" for the whole view
  UserActionKind userAction = UserActionKind::Click;
  bool opaque = false;
  nlohmann::ordered_json action;  // the action record as written
  PointerDrive drive;             // set for the three pointer drives
};

// A listener that cannot load; the runtime reports it as `load.action`.
class ListenerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DragAxes {
  bool x = false;
  bool y = false;
};

class Listeners {
 public:
  // Throws ListenerError naming the listener and the input ("bindings.<id>");
  // a state or transition action that writes a computed input is refused too.
  // `scene` resolves `through` and `space` paths. A listenForEvent listener
  // loads with a notice and never fires.
  static Listeners compile(const nlohmann::ordered_json& manifest, const std::vector<ListenerInput>& inputs,
                           const PickScene& scene, std::vector<std::string>& notices);

  const std::vector<Listener>& all() const noexcept { return listeners_; }
  const Listener& operator[](std::size_t i) const { return listeners_[i]; }
  DragAxes dragAxes() const noexcept { return axes_; }
  // Inputs a pointer drive writes: input index → the drive's action kind and
  // the listener's id, for the one-writer check of host sources.
  struct DriveWriter {
    std::size_t input = 0;
    std::string actionKind;
    std::string listener;
  };
  const std::vector<DriveWriter>& driveWriters() const noexcept { return writers_; }

  // Who hears a user action at a list of hits (nearest first): each hit node
  // and then its ancestors (each node once), then the next hit, then the whole
  // view. An opaque listener that runs stops the walk after its node's
  // ancestors. Returns the paths that heard, in order ("" for the view).
  std::vector<std::string> hearingPaths(const PickScene& scene, const std::vector<PickHit>& hits,
                                        UserActionKind kind) const;
  // The same walk starting from one path (a node and its ancestors, then the
  // view; or the view alone for "").
  std::vector<std::string> hearingPathsFrom(const PickScene& scene, std::string_view path, UserActionKind kind) const;
  // The listeners of `kind` on those paths, path by path, each path's in list order.
  std::vector<std::size_t> listenersAt(const std::vector<std::string>& paths, UserActionKind kind) const;

 private:
  bool stops(const std::string& path, UserActionKind kind) const;
  std::vector<std::string> walk(const PickScene& scene, const std::vector<std::size_t>& startNodes,
                                UserActionKind kind) const;

  std::vector<Listener> listeners_;
  std::vector<DriveWriter> writers_;
  DragAxes axes_;
};

}  // namespace orbel::core
