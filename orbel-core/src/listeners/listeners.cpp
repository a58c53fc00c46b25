/*
 * Compiles the manifest's list of listeners into Listener records. Along the way it checks each
 * drive (dragValue, pointerValue, pointerWorld) against the number inputs it writes, and it
 * refuses viewModelChange writes to computed inputs, both in listeners and in the first state
 * machine. compile also records, for each written input, which action and listener write it
 * (writers_), and which drag axes are in use (axes_). At pointer time, hearingPaths and
 * hearingPathsFrom walk from the picked nodes up through their parents, collecting the paths that
 * hear an action. listenersAt then turns those paths into listener indices. Every refusal is
 * thrown as a ListenerError, while listenForEvent listeners are kept and only reported in notices.
 */
#include "orbel/core/listeners.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "orbel/core/json_fields.h"

namespace orbel::core {

namespace {

using Json = nlohmann::ordered_json;

// Both lookup directions use this table. userActionKindName falls back to "click" for a kind that
// is not listed here.
constexpr std::pair<UserActionKind, std::string_view> kUserActionNames[] = {
    {UserActionKind::Click, "click"},
    {UserActionKind::PointerDown, "pointerDown"},
    {UserActionKind::PointerUp, "pointerUp"},
    {UserActionKind::PointerEnter, "pointerEnter"},
    {UserActionKind::PointerExit, "pointerExit"},
    {UserActionKind::PointerMove, "pointerMove"},
    {UserActionKind::Drag, "drag"},
    {UserActionKind::ListenForEvent, "listenForEvent"},
};

// Whole numbers below 1e15 in magnitude are dumped as integers, so 3.0 prints as "3" in messages
// while 2.5 stays "2.5".
std::string numberText(double v) {
  Json j = v;
  if (v == std::floor(v) && std::abs(v) < 1e15) j = static_cast<long long>(v);
  return j.dump();
}

// Missing, null and text values all give nullopt. Callers that need the number turn that into NAN
// so the finiteness checks refuse it.
std::optional<double> optionalNumber(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

// Compiles one listener's action against the scene's inputs.
class ActionCompiler {
 public:
  // Only references are held, so a compiler must not outlive the inputs, the scene or the
  // listener. compileDrive creates it locally for one action.
  ActionCompiler(const std::vector<ListenerInput>& inputs, const PickScene& scene, const Listener& listener)
      : inputs_(inputs), scene_(scene), l_(listener) {}

  // The index of the number input a drive writes; refuses what it cannot write.
  std::size_t driveInput(const std::string& id, std::string_view kind) const {
    // There are three refusals, in this order: an id that is not among the inputs, a computed
    // input, and an input whose kind is not "number". On success it returns the index into inputs.
    const std::string in = "bindings." + id;
    const auto i = find(id);
    if (!i) fail(in + " is not in the scene — " + std::string(kind) + " in " + l_.owner + " writes it");
    const ListenerInput& input = inputs_[*i];
    if (input.computed) fail(in + " is computed — " + std::string(kind) + " in " + l_.owner + " cannot write it");
    if (input.kind != "number")
      fail(in + " is a " + input.kind + " binding — " + std::string(kind) + " in " + l_.owner + " needs a number");
    return *i;
  }

  // Anything other than "y", including a missing axis, means X.
  DragAxis axis(const Json& action) const { return textOf(action, "axis") == "y" ? DragAxis::Y : DragAxis::X; }

  // A `through` or `space` path: the scene ("") or one of its nodes.
  std::optional<std::size_t> nodeOrScene(const Json& path, std::string_view what) const {
    // A missing, non-text or empty path means the scene itself (nullopt). A path that names no
    // node fails, and because fail never returns, no value is needed after it.
    const std::string text = path.is_string() ? path.get<std::string>() : std::string();
    if (text.empty()) return std::nullopt;
    if (auto node = scene_.nodeByPath(text)) return node;
    fail(l_.owner + ": pointerWorld's " + std::string(what) + " '" + text +
         "' is neither the scene ('') nor a node of the scene");
  }

  // When ids repeat, the first matching input wins.
  std::optional<std::size_t> find(const std::string& id) const {
    for (std::size_t i = 0; i < inputs_.size(); ++i)
      if (inputs_[i].id == id) return i;
    return std::nullopt;
  }

  [[noreturn]] static void fail(const std::string& message) { throw ListenerError(message); }

 private:
  const std::vector<ListenerInput>& inputs_;
  const PickScene& scene_;
  const Listener& l_;
};

// The caller passes only the three drive kinds, so any kind that is not dragValue or pointerValue
// is compiled as pointerWorld.
PointerDrive compileDrive(const Json& action, const std::string& kind, const std::vector<ListenerInput>& inputs,
                          const PickScene& scene, const Listener& l) {
  const ActionCompiler c(inputs, scene, l);
  if (kind == "dragValue") {
    const std::string id = textOf(action, "binding_id");
    const std::string in = "bindings." + id;
    if (l.userAction != UserActionKind::Drag)
      c.fail(in + " is driven by dragValue in " + l.owner +
             " — only a listener with userAction drag can drive a binding");
    DragValueDrive d;
    d.input = c.driveInput(id, kind);
    d.axis = c.axis(action);
    // per_view is required, because a missing or non-number value becomes NAN and is refused. A
    // missing or null throw means 0, while a non-number throw becomes NAN and is refused. min and
    // max are optional, but when both are given they must be ordered; for example, min 5 with max
    // 2 fails with "min 5 above max 2".
    d.perView = fieldOf(action, "per_view").is_number() ? fieldOf(action, "per_view").get<double>() : NAN;
    d.throwSeconds = fieldOf(action, "throw").is_null() ? 0.0 : optionalNumber(fieldOf(action, "throw")).value_or(NAN);
    d.min = optionalNumber(fieldOf(action, "min"));
    d.max = optionalNumber(fieldOf(action, "max"));
    if (!std::isfinite(d.perView) || !std::isfinite(d.throwSeconds) || (d.min && !std::isfinite(*d.min)) ||
        (d.max && !std::isfinite(*d.max)))
      c.fail(in + " is dragged by " + l.owner + " with a non-finite per_view / throw / min / max");
    if (d.min && d.max && *d.min > *d.max)
      c.fail(in + " is dragged by " + l.owner + " with min " + numberText(*d.min) + " above max " +
             numberText(*d.max));
    return d;
  }
  if (kind == "pointerValue") {
    const std::string id = textOf(action, "binding_id");
    const std::string in = "bindings." + id;
    if (l.userAction != UserActionKind::PointerMove)
      c.fail(in + " is set by pointerValue in " + l.owner +
             " — only a listener with userAction pointerMove can set a binding from the pointer position");
    PointerValueDrive d;
    d.input = c.driveInput(id, kind);
    d.axis = c.axis(action);
    // from and to are both required: a missing one becomes NAN and fails the finiteness check
    // below.
    d.from = optionalNumber(fieldOf(action, "from")).value_or(NAN);
    d.to = optionalNumber(fieldOf(action, "to")).value_or(NAN);
    if (!std::isfinite(d.from) || !std::isfinite(d.to))
      c.fail(in + " is set by pointerValue in " + l.owner + " with a non-finite from / to");
    return d;
  }
  // pointerWorld
  if (l.userAction != UserActionKind::PointerMove && l.userAction != UserActionKind::Drag)
    c.fail(l.owner + ": pointerWorld runs only under a pointerMove or drag listener, not " +
           std::string(userActionKindName(l.userAction)));
  PointerWorldDrive d;
  const Json& bindings = fieldOf(action, "bindings");
  static constexpr const char* kAxes[] = {"x", "y", "z"};
  // Axes whose binding is not text are skipped. A name already used on an earlier axis is refused;
  // for example, x and z both set to "t" fails when z is reached. Each bound axis must pass
  // driveInput.
  for (int a = 0; a < 3; ++a) {
    const Json& id = fieldOf(bindings, kAxes[a]);
    if (!id.is_string()) continue;
    const std::string name = id.get<std::string>();
    for (int b = 0; b < a; ++b)
      if (fieldOf(bindings, kAxes[b]).is_string() && fieldOf(bindings, kAxes[b]).get<std::string>() == name)
        c.fail("bindings." + name + " is written on two axes by pointerWorld in " + l.owner +
               " — give each axis its own input");
    d.inputs[a] = c.driveInput(name, kind);
  }
  if (!d.inputs[0] && !d.inputs[1] && !d.inputs[2])
    c.fail(l.owner + ": pointerWorld binds no input — set at least one of x, y and z");
  const Json& plane = fieldOf(action, "plane");
  const std::string facing = textOf(plane, "facing");
  // Only "x", "y" and "z" pick a fixed plane. Any other value, including a missing one, faces the
  // camera.
  d.facing = facing == "x" ? PlaneFacing::X : facing == "y" ? PlaneFacing::Y : facing == "z" ? PlaneFacing::Z
                                                                                               : PlaneFacing::Camera;
  d.through = c.nodeOrScene(fieldOf(plane, "through"), "through");
  d.space = c.nodeOrScene(fieldOf(action, "space"), "space");
  // surface is on only for a literal true. Any off_surface value other than "hold", including a
  // missing one, leaves holdOffSurface false.
  d.surface = fieldOf(action, "surface").is_boolean() && fieldOf(action, "surface").get<bool>();
  d.holdOffSurface = textOf(action, "off_surface") == "hold";
  return d;
}

// A viewModelChange of a state or transition of the running state machine on
// a computed input: the expression writes that input every tick.
void checkStateMachineWrites(const Json& manifest, const std::vector<ListenerInput>& inputs) {
  // Only the first state machine is checked, through the onEnter and onExit of its states and the
  // actions of its transitions. An error names its owner, for example "state 'idle' of layer
  // 'main'".
  const Json& machines = fieldOf(fieldOf(manifest, "scene"), "stateMachines");
  if (!machines.is_array() || machines.empty()) return;
  auto check = [&](const Json& actions, const std::string& owner) {
    if (!actions.is_array()) return;
    for (const Json& action : actions) {
      if (textOf(action, "kind") != "viewModelChange") continue;
      const std::string id = textOf(action, "binding_id");
      for (const ListenerInput& input : inputs)
        if (input.id == id && input.computed)
          throw ListenerError("bindings." + id + " is computed — " + owner + " cannot write it with viewModelChange");
    }
  };
  const Json& layers = fieldOf(machines[0], "layers");
  if (!layers.is_array()) return;
  for (const Json& layer : layers) {
    const std::string of = " of layer '" + textOf(layer, "id") + "'";
    const Json& states = fieldOf(layer, "states");
    for (std::size_t i = 0; states.is_array() && i < states.size(); ++i) {
      const std::string owner = "state '" + textOf(states[i], "id") + "'" + of;
      check(fieldOf(states[i], "onEnter"), owner);
      check(fieldOf(states[i], "onExit"), owner);
    }
    const Json& transitions = fieldOf(layer, "transitions");
    for (std::size_t i = 0; transitions.is_array() && i < transitions.size(); ++i)
      check(fieldOf(transitions[i], "actions"), "transition '" + textOf(transitions[i], "id") + "'" + of);
  }
}

}  // namespace

std::optional<UserActionKind> parseUserActionKind(std::string_view text) {
  for (const auto& [kind, name] : kUserActionNames)
    if (name == text) return kind;
  return std::nullopt;
}

std::string_view userActionKindName(UserActionKind kind) {
  for (const auto& [k, name] : kUserActionNames)
    if (k == kind) return name;
  return "click";
}

// The state machine check runs first, so its error is thrown before any listener is read. A
// manifest without a listeners array gives an empty result. Each record needs a known userAction
// kind, and opaqueTarget counts only when it is the boolean true.
Listeners Listeners::compile(const Json& manifest, const std::vector<ListenerInput>& inputs, const PickScene& scene,
                             std::vector<std::string>& notices) {
  Listeners out;
  checkStateMachineWrites(manifest, inputs);
  const Json& list = fieldOf(manifest, "listeners");
  if (!list.is_array()) return out;
  for (const Json& record : list) {
    Listener l;
    l.id = textOf(record, "id");
    l.owner = "listener '" + l.id + "'";
    l.targetPath = textOf(record, "targetNodePath");
    const auto kind = parseUserActionKind(textOf(fieldOf(record, "userAction"), "kind"));
    if (!kind)
      throw ListenerError(l.owner + ": unknown userAction '" + textOf(fieldOf(record, "userAction"), "kind") + "'");
    l.userAction = *kind;
    l.opaque = fieldOf(record, "opaqueTarget").is_boolean() && fieldOf(record, "opaqueTarget").get<bool>();
    l.action = fieldOf(record, "action");
    const std::string actionKind = textOf(l.action, "kind");
    if (actionKind == "dragValue" || actionKind == "pointerValue" || actionKind == "pointerWorld") {
      l.drive = compileDrive(l.action, actionKind, inputs, scene, l);
      // Each written input gets one writers_ entry naming the action kind and the listener id, so
      // a pointerWorld with two bound axes adds two entries.
      auto writes = [&](std::size_t input) { out.writers_.push_back({input, actionKind, l.id}); };
      if (const auto* drag = std::get_if<DragValueDrive>(&l.drive)) {
        writes(drag->input);
        (drag->axis == DragAxis::X ? out.axes_.x : out.axes_.y) = true;
      } else if (const auto* value = std::get_if<PointerValueDrive>(&l.drive)) {
        writes(value->input);
      } else if (const auto* world = std::get_if<PointerWorldDrive>(&l.drive)) {
        for (const auto& input : world->inputs)
          if (input) writes(*input);
        // A drag that places a point in the scene follows the finger both ways.
        if (l.userAction == UserActionKind::Drag) out.axes_.x = out.axes_.y = true;
      }
    } else if (actionKind == "viewModelChange") {
      const std::string id = textOf(l.action, "binding_id");
      for (const ListenerInput& input : inputs)
        if (input.id == id && input.computed)
          throw ListenerError("bindings." + id + " is computed — " + l.owner + " cannot write it with viewModelChange");
    }
    // The listener is still stored, and it can still be matched by listenersAt.
    if (l.userAction == UserActionKind::ListenForEvent)
      notices.push_back(l.owner + ": listenForEvent input is not executed yet — the listener never fires");
    out.listeners_.push_back(std::move(l));
  }
  return out;
}

// A node stops the walk when any opaque listener for this action kind targets exactly its path.
bool Listeners::stops(const std::string& path, UserActionKind kind) const {
  for (const Listener& l : listeners_)
    if (l.opaque && l.userAction == kind && l.targetPath == path) return true;
  return false;
}

// For each start node in turn, the walk climbs parent links to the root. It skips hidden nodes and
// nodes already collected from an earlier start, but keeps climbing past them. If any node on a
// chain stops the walk, the rest of that chain is still collected and the result returns without
// the scene (""); otherwise "" is appended at the end. For example, with hits [button, panel]
// where button is under panel under root, the result is [button, panel, root, ""]. If button has
// an opaque click listener, the result is [button, panel, root].
std::vector<std::string> Listeners::walk(const PickScene& scene, const std::vector<std::size_t>& startNodes,
                                         UserActionKind kind) const {
  std::vector<std::string> paths;
  std::set<std::size_t> heard;
  for (std::size_t start : startNodes) {
    bool stop = false;
    for (std::optional<std::size_t> n = start; n; n = scene.nodes()[*n].parent) {
      // A hidden node (or one inside a hidden group) hears nothing.
      if (!scene.nodes()[*n].visible || !heard.insert(*n).second) continue;
      const std::string& path = scene.nodes()[*n].path;
      paths.push_back(path);
      // Its ancestors still hear; what lies behind it does not.
      if (stops(path, kind)) stop = true;
    }
    if (stop) return paths;
  }
  paths.emplace_back();
  return paths;
}

std::vector<std::string> Listeners::hearingPaths(const PickScene& scene, const std::vector<PickHit>& hits,
                                                 UserActionKind kind) const {
  // Hits are used in the order given, so an earlier hit's chain is collected, and can stop the
  // walk, first.
  std::vector<std::size_t> starts;
  for (const PickHit& h : hits) starts.push_back(h.node);
  return walk(scene, starts, kind);
}

std::vector<std::string> Listeners::hearingPathsFrom(const PickScene& scene, std::string_view path,
                                                     UserActionKind kind) const {
  // An empty path addresses the scene itself, which has no parents, so only the scene hears.
  if (path.empty()) return {std::string()};
  const auto node = scene.nodeByPath(path);
  // A hidden node's listeners never run, not even as if it had been tapped.
  if (!node || !scene.nodes()[*node].visible) return {};
  return walk(scene, {*node}, kind);
}

// Results are grouped by path in the order of paths, and within each path by listener order. A
// path listed twice yields its listeners twice.
std::vector<std::size_t> Listeners::listenersAt(const std::vector<std::string>& paths, UserActionKind kind) const {
  std::vector<std::size_t> out;
  for (const std::string& path : paths)
    for (std::size_t i = 0; i < listeners_.size(); ++i)
      if (listeners_[i].userAction == kind && listeners_[i].targetPath == path) out.push_back(i);
  return out;
}

}  // namespace orbel::core
