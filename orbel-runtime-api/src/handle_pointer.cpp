// The handle's pointer, picking and listeners: the operations hosts call (one
// table, joined by `call`), the gestures the tick recognises from the queued
// pointer events, and the pointer drives it evaluates.
#include "handle_pointer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "handle_state_machine.h"
#include "orbel/core/lights_cameras.h"
#include "orbel/core/scene_error.h"
#include "orbel/runtime_api/property_pointer.h"

namespace orbel::runtime_api {

namespace {

using core::UserActionKind;

// A press becomes a drag once the pointer travelled more than this from it.
constexpr double kDragPoints = 10.0;
// The release speed is measured over the samples of this last stretch.
constexpr std::uint64_t kReleaseWindowNs = 100'000'000;
// Shared wording for pointer and pick when setViewport has not been called.
constexpr std::string_view kNoView = "the view has no size yet — call setViewport first";

// Formats a number for messages. Finite whole values below 1e15 print without a fraction (3.0 as
// "3"), other finite values as JSON (2.5 as "2.5"), and non-finite values by name, since JSON has
// no form for them.
std::string numberText(double v) {
  OJson j = v;
  if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) j = static_cast<long long>(v);
  return std::isfinite(v) ? j.dump() : (std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"));
}

std::optional<PointerPhase> parsePhase(std::string_view text) {
  if (text == "down") return PointerPhase::Down;
  if (text == "move") return PointerPhase::Move;
  if (text == "up") return PointerPhase::Up;
  if (text == "cancel") return PointerPhase::Cancel;
  return std::nullopt;
}

// Gives exactly N finite numbers or nothing: for N = 3, both [1, 2, "3"] and [1, 2] give nullopt.
template <std::size_t N>
std::optional<std::array<double, N>> finiteNumbers(const OJson& v) {
  if (!v.is_array() || v.size() != N) return std::nullopt;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (!v[i].is_number() || !std::isfinite(v[i].get<double>())) return std::nullopt;
    out[i] = v[i].get<double>();
  }
  return out;
}

// The host's camera record: {position, rotation (quaternion, or Euler xyz
// radians), yfov}.
core::ViewCamera hostCameraOf(const OJson& record) {
  // Declared to return a camera so each check can `return refuse()`; it always throws, with the
  // whole record in the message.
  const auto refuse = [&]() -> core::ViewCamera {
    throw RuntimeError("pointer.viewport",
                       "setViewport: the camera needs `position` (3 numbers), `rotation` (a quaternion of 4 numbers "
                       "or Euler angles of 3) and `yfov` (radians above 0 and below π), got " +
                           record.dump(-1, ' ', false, OJson::error_handler_t::replace));
  };
  if (!record.is_object()) return refuse();
  // Any key besides position, rotation and yfov refuses the record.
  for (auto it = record.begin(); it != record.end(); ++it)
    if (it.key() != "position" && it.key() != "rotation" && it.key() != "yfov") return refuse();
  core::ViewCamera camera;
  const auto position = finiteNumbers<3>(record.value("position", OJson()));
  if (!position) return refuse();
  camera.position = *position;
  const OJson rotation = record.value("rotation", OJson());
  if (auto q = finiteNumbers<4>(rotation)) {
    // An all-zero quaternion has no rotation and is refused.
    if ((*q)[0] == 0 && (*q)[1] == 0 && (*q)[2] == 0 && (*q)[3] == 0) return refuse();
    camera.rotation = *q;
  } else if (auto e = finiteNumbers<3>(rotation)) {
    camera.rotation = core::eulerToQuat(*e, core::RotationOrder::Xyz);
  } else {
    return refuse();
  }
  const OJson yfov = record.value("yfov", OJson());
  constexpr double kPi = 3.14159265358979323846;
  // Written as negations so NaN fails too. The bounds are open, so 0 and π themselves are refused.
  if (!yfov.is_number() || !(yfov.get<double>() > 0) || !(yfov.get<double>() < kPi)) return refuse();
  camera.yfov = yfov.get<double>();
  return camera;
}

double dot(const core::Vec3d& a, const core::Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector is returned unchanged rather than divided by zero.
core::Vec3d unit(const core::Vec3d& v) {
  const double n = std::sqrt(dot(v, v));
  return n > 0 ? core::Vec3d{v[0] / n, v[1] / n, v[2] / n} : v;
}

// --- the operations table ----------------------------------------------------------

struct PointerOperation {
  std::string_view name;
  // Inclusive range of argument counts, checked by callPointerOp before run.
  std::size_t minArgs, maxArgs;
  // Description of the arguments, used in every refusal for the operation.
  std::string_view shape;
  std::function<OJson(RuntimeHandle&, const OJson&)> run;
};

// Reports the whole argument array, with invalid UTF-8 replaced in the dump.
[[noreturn]] void badArgument(std::string_view op, std::string_view shape, const OJson& got) {
  throw RuntimeError("argument.invalid", std::string(op) + " takes " + std::string(shape) + ", got " +
                                             got.dump(-1, ' ', false, OJson::error_handler_t::replace));
}

// Index i must exist. The count check in callPointerOp covers the required indices, and each
// optional one is read only behind a size check.
double numberArg(std::string_view op, std::string_view shape, const OJson& args, std::size_t i) {
  if (!args[i].is_number()) badArgument(op, shape, args);
  return args[i].get<double>();
}

std::string textArg(std::string_view op, std::string_view shape, const OJson& args, std::size_t i) {
  if (!args[i].is_string()) badArgument(op, shape, args);
  return args[i].get<std::string>();
}

// Built once, on first use. Each row's run reads its arguments by position; setViewport passes
// null when no camera is given, and pointer defaults its kind to "mouse".
const std::vector<PointerOperation>& pointerOperations() {
  static const std::vector<PointerOperation> table = {
      {"setViewport", 2, 3, "a width and a height in points and an optional camera",
       [](RuntimeHandle& h, const OJson& a) {
         const auto shape = "a width and a height in points and an optional camera";
         h.setViewport(numberArg("setViewport", shape, a, 0), numberArg("setViewport", shape, a, 1),
                       a.size() > 2 ? a[2] : OJson());
         return OJson();
       }},
      {"pointer", 3, 4, "a phase, a point (x, y) and optionally the kind of pointer",
       [](RuntimeHandle& h, const OJson& a) {
         const auto shape = "a phase, a point (x, y) and optionally the kind of pointer";
         h.pointer(textArg("pointer", shape, a, 0), numberArg("pointer", shape, a, 1), numberArg("pointer", shape, a, 2),
                   a.size() > 3 ? textArg("pointer", shape, a, 3) : std::string("mouse"));
         return OJson();
       }},
      {"pick", 2, 2, "a point (x, y)",
       [](RuntimeHandle& h, const OJson& a) {
         return h.pick(numberArg("pick", "a point (x, y)", a, 0), numberArg("pick", "a point (x, y)", a, 1));
       }},
      {"dispatchUserAction", 1, 2, "a user action and an optional target path",
       [](RuntimeHandle& h, const OJson& a) {
         const auto shape = "a user action and an optional target path";
         h.dispatchUserAction(textArg("dispatchUserAction", shape, a, 0),
                              a.size() > 1 ? textArg("dispatchUserAction", shape, a, 1) : std::string());
         return OJson();
       }},
      {"dragAxes", 0, 0, "no arguments", [](RuntimeHandle& h, const OJson&) { return h.dragAxes(); }},
  };
  return table;
}

}  // namespace

// Names in table order.
std::vector<std::string_view> pointerOperationNames() {
  std::vector<std::string_view> names;
  for (const auto& op : pointerOperations()) names.push_back(op.name);
  return names;
}

// nullopt means the name is not a pointer operation, so the caller can look elsewhere. A wrong
// count is refused before run, as in "pick takes a point (x, y), got 1 argument".
std::optional<OJson> RuntimeHandle::callPointerOp(std::string_view op, const OJson& args) {
  for (const PointerOperation& row : pointerOperations()) {
    if (row.name != op) continue;
    if (args.size() < row.minArgs || args.size() > row.maxArgs)
      throw RuntimeError("argument.invalid", std::string(op) + " takes " + std::string(row.shape) + ", got " +
                                                 std::to_string(args.size()) + " argument" +
                                                 (args.size() == 1 ? "" : "s"));
    return row.run(*this, args);
  }
  return std::nullopt;
}

// --- the pointer's own queries ---------------------------------------------------------

core::Mat4d RuntimeHandle::Pointer::sceneCameraParent() const {
  // The camera's parent world matrix, or the identity when there is no parent or the stored index
  // is past the scene's nodes.
  if (cameraRest && cameraRest->parent && *cameraRest->parent < scene.nodes().size())
    return scene.nodes()[*cameraRest->parent].world;
  return core::composeTransform({0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1});
}

// The host's camera, when it gave one, is the camera it draws with: rays
// start from what the viewer sees. A host that shows the scene through its
// own camera gives none.
std::optional<core::Ray> RuntimeHandle::Pointer::rayAt(double px, double py) const {
  if (!view) return std::nullopt;
  if (hostCamera) return core::viewRay(*hostCamera, *view, px, py);
  if (sceneCamera) {
    const core::Mat4d parent = sceneCameraParent();
    // The ray is made in the camera's own frame, then moved into world space by its parent. The
    // direction is renormalised because the parent may scale.
    core::Ray local = core::viewRay(*sceneCamera, *view, px, py);
    return core::Ray{core::transformPoint(parent, local.origin), unit(core::transformDirection(parent, local.direction))};
  }
  // No viewport size, or no camera of either kind, gives no ray and so no hits.
  return std::nullopt;
}

// Same preference as rayAt: the host's camera over the scene's.
std::optional<core::Vec3d> RuntimeHandle::Pointer::cameraForward() const {
  if (hostCamera) return hostCamera->forward();
  if (sceneCamera) return unit(core::transformDirection(sceneCameraParent(), sceneCamera->forward()));
  return std::nullopt;
}

std::vector<core::PickHit> RuntimeHandle::Pointer::hitsAt(double px, double py) const {
  const auto ray = rayAt(px, py);
  return ray ? scene.hitsAlong(*ray) : std::vector<core::PickHit>{};
}

// Drops queued events, dispatched actions and all gesture state; the view size, cameras and last
// pointer position are kept.
void RuntimeHandle::Pointer::resetGestures() {
  events.clear();
  dispatched.clear();
  inView = false;
  moved = false;
  under.clear();
  press.reset();
  drags.clear();
  samples.clear();
  written.clear();
}

// --- loading -------------------------------------------------------------------------------

void RuntimeHandle::loadListeners(const std::function<const std::vector<std::uint8_t>*(std::string_view)>& blob,
                                  std::vector<std::string>& notices) {
  // Replaces the whole pointer state, so a viewport, host camera or queued events set before
  // loading are dropped and setViewport must be called again.
  pointer_ = std::make_unique<Pointer>();
  pointer_->scene = core::PickScene::build(manifest(), blob, notices);
  for (std::size_t i = 0; i < pointer_->scene.nodes().size(); ++i)
    pointer_->nodeIndex.emplace(pointer_->scene.nodes()[i].uid, i);
  if (const OJson* camera = core::renderingCamera(manifest())) {
    try {
      // A camera that effectiveCamera rejects leaves no scene camera, so picking then needs a host
      // camera. The failure becomes a notice, not a load error.
      const core::EffectiveCamera c = core::effectiveCamera(*camera);
      Pointer::CameraRest rest;
      rest.id = c.id;
      rest.pose.position = c.position;
      rest.pose.rotation = c.rotation;
      rest.pose.yfov = c.yfov.value_or(rest.pose.yfov);
      rest.pose.orthographic = c.orthographic;
      rest.pose.ymag = c.ymag.value_or(rest.pose.ymag);
      rest.order = c.rotationOrder;
      // The Euler angles are kept only when the file wrote rotation as three numbers;
      // followSceneCamera edits them for single-angle writes.
      if (auto euler = finiteNumbers<3>(camera->value("rotation", OJson()))) rest.euler = *euler;
      if (c.parent) rest.parent = pointer_->scene.nodeByPath("/node/" + *c.parent);
      pointer_->sceneCamera = rest.pose;
      pointer_->cameraRest = std::move(rest);
    } catch (const core::SceneError& e) {
      notices.push_back(std::string("picking uses the host's camera: ") + e.what());
    }
  }
  std::vector<core::ListenerInput> facts;
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    const InputSpec& spec = inputs_.spec(i);
    // Each input's id, kind name and computed flag are what Listeners::compile is told about the
    // scene's inputs.
    facts.push_back({spec.id, std::string(valueKindName(spec.kind)), spec.computed});
  }
  try {
    // A listener error fails the load with the kind "load.action".
    pointer_->listeners = core::Listeners::compile(manifest(), facts, pointer_->scene, notices);
  } catch (const core::ListenerError& e) {
    throw RuntimeError("load.action", e.what());
  }
}

// --- host operations -----------------------------------------------------------------------

void RuntimeHandle::setViewport(double width, double height, const OJson& camera) {
  ensureLive();
  // Every argument is checked before anything is stored, so a refused size or camera leaves the
  // previous view and host camera in place.
  if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0))
    throw RuntimeError("pointer.viewport", "setViewport: the view's width and height must be finite numbers above 0 "
                                           "(got " + numberText(width) + " × " + numberText(height) + ")");
  std::optional<core::ViewCamera> host;
  if (!camera.is_null()) host = hostCameraOf(camera);
  pointer_->view = core::ViewSize{width, height};
  // A null camera clears any host camera given before, sending picking back to the scene camera.
  pointer_->hostCamera = host;
}

// Checks phase, kind, position and viewport in that order, then queues the event for the next
// tick; nothing is delivered here.
void RuntimeHandle::pointer(std::string_view phase, double x, double y, std::string_view kind) {
  ensureLive();
  const auto parsed = parsePhase(phase);
  if (!parsed)
    throw RuntimeError("pointer.phase",
                       "pointer: the phase must be down, move, up or cancel, got \"" + std::string(phase) + "\"");
  if (kind != "mouse" && kind != "pen" && kind != "touch")
    throw RuntimeError("pointer.kind",
                       "pointer: the pointer is a mouse, pen or touch, got \"" + std::string(kind) + "\"");
  if (!std::isfinite(x) || !std::isfinite(y))
    throw RuntimeError("pointer.position", "pointer: x and y must be finite numbers of points (got " +
                                               numberText(x) + ", " + numberText(y) + ")");
  if (!pointer_->view) throw RuntimeError("pointer.viewport", "pointer: " + std::string(kNoView));
  // Hosts send a move per display event; a long stall between ticks must not
  // grow the queue without bound, and only the newest of a run of moves matters.
  auto& events = pointer_->events;
  const bool touch = kind == "touch";
  // Only consecutive moves merge: down, move A, move B queues as down, move B, while move A, up,
  // move B keeps all three.
  if (*parsed == PointerPhase::Move && !events.empty() && events.back().phase == PointerPhase::Move)
    events.back() = {*parsed, x, y, touch};
  else
    events.push_back({*parsed, x, y, touch});
}

// Picks at once, unlike pointer. Poses are brought up to date first, and the result is the nearest
// hit, or null when there is no ray or nothing is hit.
OJson RuntimeHandle::pick(double x, double y) {
  ensureLive();
  if (!std::isfinite(x) || !std::isfinite(y))
    throw RuntimeError("pointer.position", "pick: x and y must be finite numbers of points (got " + numberText(x) +
                                               ", " + numberText(y) + ")");
  if (!pointer_->view) throw RuntimeError("pointer.viewport", "pick: " + std::string(kNoView));
  followScenePose();
  const auto ray = pointer_->rayAt(x, y);
  const auto hit = ray ? pointer_->scene.nearestAlong(*ray) : std::nullopt;
  if (!hit) return OJson();
  const auto& node = pointer_->scene.nodes()[hit->node];
  OJson out = OJson::object();
  out["node"] = node.uid;
  out["key"] = node.path;
  // index is the hit triangle. instance stays null unless the hit landed on an instance, in which
  // case it holds that instance's index and frame.
  out["index"] = hit->triangle;
  out["instance"] = OJson();
  if (hit->instance) {
    OJson frame = OJson::array();
    for (double v : hit->instance->frame) frame.push_back(v);
    out["instance"] = OJson{{"index", hit->instance->index}, {"frame", std::move(frame)}};
  }
  out["distance"] = hit->distance;
  return out;
}

void RuntimeHandle::dispatchUserAction(std::string_view action, std::string_view targetPath) {
  ensureLive();
  const auto kind = core::parseUserActionKind(action);
  if (!kind) throw RuntimeError("pointer.action", "invalid action: " + std::string(action));
  // An empty path stands for the whole view and skips the node check.
  if (!targetPath.empty() && !pointer_->scene.nodeByPath(targetPath))
    throw RuntimeError("pointer.target", "dispatchUserAction: '" + std::string(targetPath) +
                                             "' is neither the whole view ('') nor a node of the scene");
  // Queued, and run by the next tick after that tick's pointer events.
  pointer_->dispatched.emplace_back(*kind, std::string(targetPath));
}

OJson RuntimeHandle::dragAxes() {
  ensureLive();
  const core::DragAxes axes = pointer_->listeners.dragAxes();
  return OJson{{"x", axes.x}, {"y", axes.y}};
}

// --- in the tick ------------------------------------------------------------------------------

// One-shot actions join the tick's actions after the state changes'; a drag
// listener's drive starts from where the press began, so the travel before
// the press became a drag counts too.
void RuntimeHandle::runListeners(const std::vector<std::string>& paths, UserActionKind kind) {
  // ListenForEvent is ignored here. A listener without a drive queues its action with its owner. A
  // listener with a drive does nothing for any action except Drag, and even then only while a
  // press is held.
  if (kind == UserActionKind::ListenForEvent) return;
  Pointer& p = *pointer_;
  for (std::size_t i : p.listeners.listenersAt(paths, kind)) {
    const core::Listener& l = p.listeners[i];
    if (std::holds_alternative<std::monostate>(l.drive)) {
      behaviour_->pending.push_back({l.action, l.owner});
    } else if (kind == UserActionKind::Drag && p.press) {
      p.drags.push_back({i, p.press->x, p.press->y});
    }
  }
}


// Applies one queued event: it updates the position, runs exits and enters, then the phase's own
// gestures. The view must be set, which pointer checked when it queued the event. The bounds are
// inclusive, so (0, 0) and (width, height) are inside.
void RuntimeHandle::deliverPointerEvent(PointerPhase phase, double x, double y, bool touch) {
  Pointer& p = *pointer_;
  const bool inside = x >= 0 && y >= 0 && x <= p.view->width && y <= p.view->height;
  // A cancel keeps the last position.
  if (phase != PointerPhase::Cancel) {
    // moved stays set until runPointerDrives resets it; a down or up at a new point also counts as
    // movement.
    p.moved = p.moved || phase == PointerPhase::Move || x != p.x || y != p.y;
    p.x = x;
    p.y = y;
  }
  // Outside the view nothing is hit, so every path under the pointer is left.
  const std::vector<core::PickHit> hits = inside ? p.hitsAt(x, y) : std::vector<core::PickHit>{};

  // Enter and leave: the paths under the pointer now against before.
  if (phase != PointerPhase::Cancel) {
    std::vector<std::string> now;
    if (inside) now = p.listeners.hearingPaths(p.scene, hits, UserActionKind::PointerEnter);
    std::vector<std::string> left, entered;
    for (const auto& path : p.under)
      if (std::find(now.begin(), now.end(), path) == now.end()) left.push_back(path);
    for (const auto& path : now)
      if (std::find(p.under.begin(), p.under.end(), path) == p.under.end()) entered.push_back(path);
    // Exits run before enters.
    runListeners(left, UserActionKind::PointerExit);
    runListeners(entered, UserActionKind::PointerEnter);
    p.under = std::move(now);
    p.inView = inside;
  }

  auto record = [&](double sx, double sy) {
    // One sample per tick time: a later event in the same tick replaces that tick's sample.
    if (!p.samples.empty() && p.samples.back().ns == current_.nominalNs) p.samples.pop_back();
    p.samples.push_back({current_.nominalNs, sx, sy});
  };

  switch (phase) {
    case PointerPhase::Down:
      // A new press drops any drags and samples left from before.
      p.press = Pointer::Press{x, y, hits, false};
      p.drags.clear();
      p.samples.clear();
      record(x, y);
      runListeners(p.listeners.hearingPaths(p.scene, hits, UserActionKind::PointerDown), UserActionKind::PointerDown);
      break;
    case PointerPhase::Move:
      if (inside)
        runListeners(p.listeners.hearingPaths(p.scene, hits, UserActionKind::PointerMove), UserActionKind::PointerMove);
      if (p.press) {
        record(x, y);
        // The distance must be strictly more than kDragPoints. From (0, 0), a move to (6, 8) is
        // exactly 10 and stays a press, while (6, 9) becomes a drag. Drag listeners are found from
        // what the press hit, not from what is under the pointer now.
        if (!p.press->dragging && std::hypot(x - p.press->x, y - p.press->y) > kDragPoints) {
          p.press->dragging = true;
          runListeners(p.listeners.hearingPaths(p.scene, p.press->hits, UserActionKind::Drag), UserActionKind::Drag);
        }
      }
      break;
    case PointerPhase::Up:
      // Up fires on what is under the release point. Click fires on what the press hit, and only
      // when the press never became a drag.
      runListeners(p.listeners.hearingPaths(p.scene, hits, UserActionKind::PointerUp), UserActionKind::PointerUp);
      if (p.press && !p.press->dragging)
        runListeners(p.listeners.hearingPaths(p.scene, p.press->hits, UserActionKind::Click), UserActionKind::Click);
      if (p.press && p.press->dragging) {
        record(x, y);
        // The travel up to the release point, then the release speed once:
        // measured from the oldest sample within the window before the last.
        const Pointer::Sample last = p.samples.back();
        // Samples are in time order, so the first one within the window is the oldest. With
        // samples at 0, 50, 120 and 150 ms, the window from 150 reaches back to 50, giving 0.1 s;
        // a lone sample gives 0 and no throw.
        Pointer::Sample oldest = last;
        for (const auto& s : p.samples)
          if (last.ns - s.ns <= kReleaseWindowNs) {
            oldest = s;
            break;
          }
        const double seconds = static_cast<double>(last.ns - oldest.ns) / 1e9;
        for (auto& drag : p.drags) {
          const auto* d = std::get_if<core::DragValueDrive>(&p.listeners[drag.listener].drive);
          if (!d) continue;
          const bool alongX = d->axis == core::DragAxis::X;
          const double size = alongX ? p.view->width : p.view->height;
          double value = p.driveBase(inputs_, d->input);
          // Adds the travel since the drive last stepped, as a share of the view along its axis,
          // times perView: 100 points on a 400-point width with perView 2 adds 0.5.
          value += ((alongX ? x - drag.lastX : y - drag.lastY) / size) * d->perView;
          if (seconds > 0 && d->throwSeconds != 0) {
            const double share = (alongX ? last.x - oldest.x : last.y - oldest.y) / size;
            // The throw adds the window's speed, in view shares per second, times perView and
            // throwSeconds. For example, 0.25 of the width in 0.1 s, with perView 2 and
            // throwSeconds 0.2, adds 1.
            value += share * d->perView / seconds * d->throwSeconds;
          }
          // min is applied before max, so a max below min wins.
          if (d->min) value = std::max(value, *d->min);
          if (d->max) value = std::min(value, *d->max);
          // Kept in written for runPointerDrives to commit. A later drive on the same input in
          // this tick builds on it through driveBase.
          p.written[d->input] = {value, p.listeners[drag.listener].owner};
        }
      }
      // After any up, the press, drags and samples are gone.
      p.press.reset();
      p.drags.clear();
      p.samples.clear();
      break;
    case PointerPhase::Cancel:
      p.press.reset();
      p.drags.clear();
      p.samples.clear();
      break;
  }
  // A finger has no hover: once lifted it is gone from the view.
  if (touch && (phase == PointerPhase::Up || phase == PointerPhase::Cancel)) {
    // Every path still under the finger hears an exit.
    runListeners(p.under, UserActionKind::PointerExit);
    p.under.clear();
    p.inView = false;
  }
}

// The scene camera as its clips and bindings left it: the file's pose with
// the last values written under "/cameras/<id>/" over it. A single angle
// edits the camera's Euler angles in its own order.
void RuntimeHandle::followSceneCamera() {
  // Rebuilt from the rest pose on every call, with the writes applied in slot order, so a later
  // write to the same property wins. A write counts only when its pointer names this camera and a
  // single property; components past 2 are ignored.
  Pointer& p = *pointer_;
  if (!p.cameraRest) return;
  const Pointer::CameraRest& rest = *p.cameraRest;
  const auto written = output_.drivenUnder("/cameras/" + rest.id + "/");
  core::ViewCamera camera = rest.pose;
  core::Vec3d euler = rest.euler;
  bool eulerWritten = false;
  for (const auto& row : written) {
    const std::string& text = row.first;
    const OJson& value = row.second;
    PropertyPointer at;
    try {
      at = parsePropertyPointer(text);
    } catch (const PropertyPointerError&) {
      continue;
    }
    if (at.object != rest.id || at.path.size() != 1) continue;
    const std::string& property = at.path[0];
    const bool number = value.is_number() && std::isfinite(value.get<double>());
    if (property == "position" || property == "translation") {
      if (at.component && number && *at.component < 3) camera.position[*at.component] = value.get<double>();
      if (!at.component)
        if (auto v = finiteNumbers<3>(value)) camera.position = *v;
    } else if (property == "rotation") {
      if (at.component && number && *at.component < 3) {
        euler[*at.component] = value.get<double>();
        eulerWritten = true;
      } else if (!at.component) {
        if (auto v = finiteNumbers<3>(value)) {
          euler = *v;
          eulerWritten = true;
        } else if (auto q = finiteNumbers<4>(value); q && ((*q)[0] || (*q)[1] || (*q)[2] || (*q)[3])) {
          camera.rotation = *q;
          eulerWritten = false;
        }
      }
    } else if (property == "yfov" && !at.component && number) {
      constexpr double kPi = 3.14159265358979323846;
      // A lens the view cannot be drawn through keeps the last good one.
      if (value.get<double>() > 0 && value.get<double>() < kPi) camera.yfov = value.get<double>();
    }
  }
  // Any Euler edit is converted in the file's rotation order; angles that were not written come
  // from the file's rest Euler values.
  if (eulerWritten) camera.rotation = core::eulerToQuat(euler, rest.order);
  p.sceneCamera = camera;
}

// Runs at most once per stale mark, and the flag is cleared first. The steps run in order: the
// camera, then node poses, then the built meshes.
void RuntimeHandle::followScenePose() {
  Pointer& p = *pointer_;
  if (!p.poseStale) return;
  p.poseStale = false;
  followSceneCamera();
  placeNodesAsTicked();
  followBuiltMeshes();
}

// The rest poses with the last tick's node writes over them.
void RuntimeHandle::placeNodesAsTicked() {
  // Rebuilt from the rest poses each time, with the last value of every slot under /node/ applied
  // in slot order.
  Pointer& p = *pointer_;
  const auto written = output_.drivenUnder("/node/");
  // A scene whose nodes nothing moves keeps the placement it loaded with.
  if (written.empty() && p.atRest) return;
  // When the writes are gone, one more pass restores the rest poses, then atRest stops further
  // passes.
  p.atRest = written.empty();
  std::vector<core::PickScene::NodePose> poses = p.scene.restPoses();
  for (const auto& row : written) {
    // Named, not bound: a lambda below reads the value.
    const std::string& text = row.first;
    const OJson& value = row.second;
    PropertyPointer at;
    try {
      at = parsePropertyPointer(text);
    } catch (const PropertyPointerError&) {
      continue;
    }
    const auto node = p.nodeIndex.find(at.object);
    if (node == p.nodeIndex.end() || at.path.empty() || node->second >= poses.size()) continue;
    core::PickScene::NodePose& pose = poses[node->second];
    const std::string& property = at.path[0];
    // A scalar value answers every index, so one number written to a whole vector reads the same
    // at each place.
    auto numberAt = [&](std::size_t i) -> std::optional<double> {
      if (value.is_number()) return value.get<double>();
      if (value.is_array() && i < value.size() && value[i].is_number()) return value[i].get<double>();
      return std::nullopt;
    };
    if (property == "visible") {
      if (value.is_boolean()) pose.visible = value.get<bool>();
    } else if (property == "translation" || property == "position" || property == "scale") {
      core::Vec3d& v = property == "scale" ? pose.scale : pose.translation;
      if (at.component) {
        // A component write takes the number, or an array's first element. Translation and scale
        // components past 2, and rotation components past 3, are ignored.
        if (auto x = numberAt(0); x && *at.component < 3) v[*at.component] = *x;
      } else if (value.is_array() && value.size() == 3) {
        // Non-numeric elements keep the current value: [1, "x", 3] leaves y as it was.
        for (std::size_t i = 0; i < 3; ++i) v[i] = numberAt(i).value_or(v[i]);
      }
    } else if (property == "rotation") {
      if (at.component) {
        if (auto x = numberAt(0); x && *at.component < 4) pose.rotation[*at.component] = *x;
      } else if (value.is_array() && value.size() == 4) {
        for (std::size_t i = 0; i < 4; ++i) pose.rotation[i] = numberAt(i).value_or(pose.rotation[i]);
      } else if (value.is_array() && value.size() == 3) {
        // Three numbers are Euler XYZ radians, and a missing one counts as 0.
        pose.rotation = core::eulerToQuat({numberAt(0).value_or(0), numberAt(1).value_or(0), numberAt(2).value_or(0)},
                                          core::RotationOrder::Xyz);
      }
    }
  }
  p.scene.pose(poses);
}

// Tick step: the pointer events and dispatched user actions the host sent
// since the last tick, in order.
void RuntimeHandle::queueUserActions() {
  Pointer& p = *pointer_;
  // The layers of this tick may have moved, shown or hidden nodes.
  p.poseStale = true;
  // The pose is brought up to date only when there is something to deliver, so hits see this
  // tick's layers.
  if (!p.events.empty() || !p.dispatched.empty()) followScenePose();
  std::vector<Pointer::Event> events = std::move(p.events);
  p.events.clear();
  for (const auto& e : events) deliverPointerEvent(e.phase, e.x, e.y, e.touch);
  auto dispatched = std::move(p.dispatched);
  p.dispatched.clear();
  // All pointer events go before any dispatched action, and dispatched actions are heard from
  // their target path rather than from hits.
  for (const auto& [kind, path] : dispatched) runListeners(p.listeners.hearingPathsFrom(p.scene, path, kind), kind);
}

// A value already written this tick wins over the live input, so several drives on one input in
// one tick build on each other. The live input may be {"value": n} or n itself, and anything that
// is not a number reads as 0.
double RuntimeHandle::Pointer::driveBase(const SceneInputs& inputs, std::size_t input) const {
  if (auto it = written.find(input); it != written.end()) return it->second.value;
  const OJson& live = inputs.live(input);
  const OJson& v = live.is_object() && live.contains("value") ? live["value"] : live;
  return v.is_number() ? v.get<double>() : 0.0;
}

// Tick step: the drives of the drag and of the pointer over its targets, then
// one write per input they moved.
void RuntimeHandle::runPointerDrives() {
  Pointer& p = *pointer_;
  // Poses are refreshed only while the pointer is in the view or pressed.
  if (p.inView || p.press) followScenePose();
  if (p.press && p.inView) {
    // A pointer held in the view adds a sample per tick at its current position even without
    // events, so a pause before release lowers the throw.
    if (p.samples.empty() || p.samples.back().ns != current_.nominalNs)
      p.samples.push_back({current_.nominalNs, p.x, p.y});
  }
  // Samples more than twice the release window, 200 ms, behind the newest are dropped, and at
  // least one sample is always kept.
  while (p.samples.size() > 1 && p.samples.back().ns - p.samples.front().ns > 2 * kReleaseWindowNs)
    p.samples.pop_front();

  // Finds the world point under the pointer for a PointerWorldDrive and writes its coordinates to
  // the drive's inputs.
  auto place = [&](const core::PointerWorldDrive& d, const std::string& target, const std::string& owner) {
    const auto ray = p.rayAt(p.x, p.y);
    if (!ray) return;
    std::optional<core::Vec3d> point;
    // For a surface drive, the first hit along the ray on the target node or one of its
    // descendants wins; an empty target takes any hit.
    if (d.surface) {
      const auto target_node = target.empty() ? std::nullopt : p.scene.nodeByPath(target);
      for (const core::PickHit& h : p.scene.hitsAlong(*ray)) {
        bool reaches = target.empty();
        for (std::optional<std::size_t> n = h.node; n && !reaches; n = p.scene.nodes()[*n].parent)
          reaches = n == target_node;
        if (!reaches) continue;
        point = core::Vec3d{ray->origin[0] + ray->direction[0] * h.distance,
                            ray->origin[1] + ray->direction[1] * h.distance,
                            ray->origin[2] + ray->direction[2] * h.distance};
        break;
      }
      // With holdOffSurface, a miss writes nothing; otherwise the plane below is used.
      if (!point && d.holdOffSurface) return;
    }
    if (!point) {
      core::Vec3d origin{0, 0, 0};
      core::Vec3d normal{0, 0, 0};
      const core::Mat4d* through = d.through ? &p.scene.nodes()[*d.through].world : nullptr;
      // The plane passes through the node's translation, elements 12 to 14 of its world matrix, or
      // through the origin when there is no node.
      if (through) origin = {(*through)[12], (*through)[13], (*through)[14]};
      if (d.facing == core::PlaneFacing::Camera) {
        const auto forward = p.cameraForward();
        if (!forward) return;
        normal = *forward;
      } else {
        const int axis = d.facing == core::PlaneFacing::X ? 0 : d.facing == core::PlaneFacing::Y ? 1 : 2;
        if (through) {
          // The node's axis is the matching column of its world matrix, normalised; without a
          // node, the world axis is used.
          normal = unit({(*through)[axis * 4], (*through)[axis * 4 + 1], (*through)[axis * 4 + 2]});
        } else {
          normal[axis] = 1.0;
        }
      }
      const double denom = dot(normal, ray->direction);
      // A ray along the plane, or a plane behind the camera, gives no point.
      if (std::abs(denom) < 1e-9) return;
      const double t = dot(normal, {origin[0] - ray->origin[0], origin[1] - ray->origin[1], origin[2] - ray->origin[2]}) /
                       denom;
      // Only points in front of the ray's origin count, and t is the ray parameter.
      if (!(t > 0) || !std::isfinite(t)) return;
      point = core::Vec3d{ray->origin[0] + ray->direction[0] * t, ray->origin[1] + ray->direction[1] * t,
                          ray->origin[2] + ray->direction[2] * t};
    }
    // The point is then put in the space node's frame; a space node with no inverse writes
    // nothing.
    if (d.space) {
      const auto inverse = core::inverseTransform(p.scene.nodes()[*d.space].world);
      if (!inverse) return;
      point = core::transformPoint(*inverse, *point);
    }
    // Only axes that have an input are written.
    for (int a = 0; a < 3; ++a)
      if (d.inputs[a]) p.written[*d.inputs[a]] = {(*point)[a], owner};
  };

  // The drag's drives.
  for (auto& drag : p.drags) {
    const core::Listener& l = p.listeners[drag.listener];
    if (const auto* d = std::get_if<core::DragValueDrive>(&l.drive)) {
      const bool alongX = d->axis == core::DragAxis::X;
      // Each tick adds the travel since the last step, then lastX and lastY follow the pointer, so
      // the release in deliverPointerEvent adds only what remains.
      const double travel = alongX ? p.x - drag.lastX : p.y - drag.lastY;
      drag.lastX = p.x;
      drag.lastY = p.y;
      // Zero travel writes nothing, so while the drag holds still, the input is left to whatever
      // else sets it.
      if (travel == 0) continue;
      double value = p.driveBase(inputs_, d->input) +
                     travel / (alongX ? p.view->width : p.view->height) * d->perView;
      if (d->min) value = std::max(value, *d->min);
      if (d->max) value = std::min(value, *d->max);
      p.written[d->input] = {value, l.owner};
    } else if (const auto* w = std::get_if<core::PointerWorldDrive>(&l.drive); w && p.inView) {
      place(*w, l.targetPath, l.owner);
    }
  }

  // The pointer over its targets: who hears a move where the pointer is (a
  // pressed pointer outside the view stays with what it pressed).
  std::optional<std::vector<std::string>> hearing;
  // Worked out once per call, and only when some listener needs it.
  auto reaches = [&](const std::string& target) {
    if (!hearing) {
      if (p.inView)
        hearing = p.listeners.hearingPaths(p.scene, p.hitsAt(p.x, p.y), UserActionKind::PointerMove);
      else if (p.press)
        hearing = p.listeners.hearingPaths(p.scene, p.press->hits, UserActionKind::PointerMove);
      else
        hearing.emplace();
    }
    return std::find(hearing->begin(), hearing->end(), target) != hearing->end();
  };
  for (const core::Listener& l : p.listeners.all()) {
    if (l.userAction != UserActionKind::PointerMove) continue;
    if (const auto* d = std::get_if<core::PointerValueDrive>(&l.drive)) {
      // Runs only when the pointer moved since the last call, so a resting pointer leaves the
      // input free.
      if (!p.moved || !(p.inView || p.press) || !reaches(l.targetPath)) continue;
      const bool alongX = d->axis == core::DragAxis::X;
      // Maps the position across the view, clamped to 0 to 1: x = 100 on a 400-point width gives t
      // = 0.25 and writes from + 0.25 × (to − from).
      const double t =
          std::clamp(alongX ? p.x / p.view->width : p.y / p.view->height, 0.0, 1.0);
      p.written[d->input] = {d->from + (d->to - d->from) * t, l.owner};
    } else if (const auto* w = std::get_if<core::PointerWorldDrive>(&l.drive)) {
      if (p.inView && reaches(l.targetPath)) place(*w, l.targetPath, l.owner);
    }
  }
  p.moved = false;

  // One write per input, checked like any write and visible from the next tick.
  auto written = std::move(p.written);
  p.written.clear();
  // Each input is written once, with its final value. A refused write becomes a notice naming the
  // owner, and writeNotice prints each such text once.
  for (const auto& [input, w] : written) {
    try {
      inputs_.setBinding(inputs_.spec(input).id, OJson(w.value));
    } catch (const RuntimeError& e) {
      writeNotice(w.owner + ": action dropped — " + e.message());
    }
  }
}

}  // namespace orbel::runtime_api
