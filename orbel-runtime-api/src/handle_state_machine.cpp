// The handle's state machine steps: the layers' advance in the tick, the
// actions of the state changes, and the layer queries.

#include <algorithm>
#include <charconv>
#include <exception>
#include <string>
#include <utility>

#include "handle_bindings.h"
#include "handle_state_machine.h"

#include "orbel/core/json_fields.h"
#include "orbel/runtime_api/handle_error.h"
#include "orbel/schema/manifest.h"

namespace orbel::runtime_api {

namespace {

using core::fieldOf;
using core::textOf;

}  // namespace

// Keeps the manifest's address, not a copy, so the manifest must outlive the behaviour.
RuntimeHandle::Behaviour::Behaviour(const OJson& manifest, const SceneInputs& sceneInputs,
                                    const core::BakedClips* baked, bool gltfContext,
                                    const std::vector<std::string>& audioVariables, std::vector<std::string>& notices)
    : timelines(core::compileTimelines(manifest, notices)),
      clips(timelines, baked, gltfContext),
      manifest(&manifest) {
  // Turns each scene input into the record the state machine compiler reads: id, kind name,
  // options and default.
  for (std::size_t i = 0; i < sceneInputs.size(); ++i) {
    const InputSpec& spec = sceneInputs.spec(i);
    inputs.push_back({spec.id, std::string(valueKindName(spec.kind)), spec.options, spec.defaultValue});
  }
  // Compile failures keep their kind but leave as the handle's error type.
  try {
    machine = core::StateMachine::compile(manifest, inputs, &clips, notices, audioVariables);
  } catch (const core::StateMachineError& e) {
    throw RuntimeError(e.kind(), e.what());
  }
  // Each declared event with its payload fields as (name, kind) pairs. An event without a
  // `payloadFields` array gets no fields.
  const OJson& list = fieldOf(manifest, "events");
  if (list.is_array())
    for (const OJson& e : list) {
      EventSpec spec{textOf(e, "id"), {}};
      const OJson& fields = fieldOf(e, "payloadFields");
      if (fields.is_array())
        for (const OJson& f : fields) spec.fields.emplace_back(textOf(f, "name"), textOf(f, "kind"));
      events.push_back(std::move(spec));
    }
}

// Reads "/node/<uid>/weights/<index>". For "/node/n1/weights/2" the uid is "n1" and the index is
// 2. Any other pointer gives nullopt, which marks it as not a morph weight.
std::optional<double> restWeightOf(const OJson& manifest, std::string_view pointer) {
  constexpr std::string_view kNode = "/node/", kWeights = "/weights/";
  if (pointer.substr(0, kNode.size()) != kNode) return std::nullopt;
  const std::size_t cut = pointer.find(kWeights, kNode.size());
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view uid = pointer.substr(kNode.size(), cut - kNode.size());
  const std::string_view digits = pointer.substr(cut + kWeights.size());
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // Rejects "2a" (unparsed rest), an empty index and overflow.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;

  auto numbers = [](const OJson& list) {
    std::vector<double> out;
    if (list.is_array())
      for (const OJson& v : list) out.push_back(v.is_number() ? v.get<double>() : 0.0);
    return out;
  };
  auto byUid = [&](const char* section, std::string_view id) -> const OJson* {
    const OJson& list = fieldOf(manifest, section);
    if (list.is_array())
      for (const OJson& r : list)
        if (textOf(r, "uid") == id) return &r;
    return nullptr;
  };
  const OJson* node = byUid("nodes", uid);
  // A weight pointer naming an unknown node still counts as a weight, with a rest of 0.
  if (!node) return 0.0;
  const std::vector<double> own = numbers(fieldOf(*node, "weights"));
  std::vector<double> block;
  // Without a datablock, the node's own weights give the target count. With one, the count is the
  // most morph targets any primitive has.
  std::size_t targets = own.size();
  if (const OJson* datablock = byUid("datablocks", textOf(*node, "datablock"))) {
    block = numbers(fieldOf(*datablock, "weights"));
    targets = 0;
    const OJson& primitives = fieldOf(*datablock, "primitives");
    if (primitives.is_array())
      for (const OJson& p : primitives) targets = std::max(targets, fieldOf(p, "morphTargets").size());
  }
  const schema::MorphRestWeights rest = schema::morphRestWeights(&own, &block, targets);
  // An index past the rest weights rests at 0.
  return index < rest.weights.size() ? rest.weights[index] : 0.0;
}

// Every layer from index 0 up: transitions, clips, timelines, crossfades.
void RuntimeHandle::advanceStateMachineLayers() {
  if (!behaviour_) return;
  core::SmTickOutput out;
  // Steps one fixed 1/60 s per call, whatever the host's frame time.
  behaviour_->machine.tick(1.0 / 60.0, current_.number, SceneInputReader(inputs_, bindings_->audioValues), out);
  Behaviour& b = *behaviour_;
  // The count of calls, used only to stamp which weights this tick drove.
  const std::uint64_t now = ++b.ticks;
  std::vector<core::PointerId> weights;
  for (core::PoseWrite& w : out.writes) {
    const std::string_view text = b.machine.pointerText(w.pointer);
    // The three vectors are indexed by pointer id and grown together, so any id seen here is in
    // range for all three.
    if (w.pointer >= b.weightKind.size()) {
      b.weightKind.resize(w.pointer + std::size_t{1}, 0);
      b.restWeight.resize(w.pointer + std::size_t{1}, 0.0);
      b.weightDriven.resize(w.pointer + std::size_t{1}, 0);
    }
    // 0 means not yet classified, 1 not a morph weight, and 2 a weight with a cached rest value.
    // Each pointer's text is parsed only once.
    if (b.weightKind[w.pointer] == 0) {
      const auto rest = restWeightOf(*b.manifest, text);
      b.weightKind[w.pointer] = rest ? 2 : 1;
      b.restWeight[w.pointer] = rest.value_or(0.0);
    }
    if (b.weightKind[w.pointer] == 2) {
      weights.push_back(w.pointer);
      b.weightDriven[w.pointer] = now;
    }
    std::string refusal;
    // A failed write with an empty refusal raises no notice.
    if (!output_.write(w.pointer, text, std::move(w.value), &refusal) && !refusal.empty())
      writeNotice("timeline value for '" + std::string(text) + "' did not land in the internal glTF (" + refusal +
                  ") — live readers keep the authored value");
  }
  // A weight the last tick drove and this one does not rests again.
  for (core::PointerId id : b.drivenWeights)
    if (b.weightDriven[id] != now)
      output_.write(id, b.machine.pointerText(id), core::PoseValue::number(b.restWeight[id]));
  b.drivenWeights = std::move(weights);
  for (const auto& c : out.changes)
    frameStateChanges_.push_back(OJson{{"layerIndex", c.layerIndex},
                                       {"layerId", c.layerId},
                                       {"from", c.from},
                                       {"to", c.to},
                                       {"transition", c.transition}});
  for (const auto& d : out.diagnostics) {
    OJson row = {{"pointer", d.pointer}, {"kind", d.kind}, {"message", d.message}};
    if (d.suggestion) row["suggestion"] = *d.suggestion;
    row["tick"] = d.tick;
    frameDiagnostics_.push_back(std::move(row));
  }
  for (const auto& text : out.notices) writeNotice(text);
  // Left for `runActions`, which empties it. An advance that runs before them replaces any actions
  // not yet run.
  behaviour_->pending = std::move(out.actions);
}

// onExit / transition / onEnter actions of each state change, then listener
// actions; their view-model writes are staged for the next tick.
void RuntimeHandle::runActions() {
  if (!behaviour_) return;
  // Moved out and cleared first, so `pending` is empty while the actions run.
  std::vector<core::SmAction> actions = std::move(behaviour_->pending);
  behaviour_->pending.clear();
  for (const auto& [action, owner] : actions) {
    // A dropped action is only noticed, prefixed with the action's owner; the remaining actions
    // still run.
    auto drop = [&owner = owner](const std::string& reason) { writeNotice(owner + ": action dropped — " + reason); };
    const std::string kind = textOf(action, "kind");
    if (kind == "viewModelChange") {
      const std::string id = textOf(action, "binding_id");
      const auto index = inputs_.indexOf(id);
      if (!index) {
        drop("viewModelChange names unknown binding '" + id + "'");
        continue;
      }
      // Checked like a host write and staged: visible from the next tick.
      try {
        // Either a value the host could not write or a refusal by `setBinding` drops only this
        // action.
        inputs_.setBinding(id, hostValueOf(fieldOf(action, "value")));
      } catch (const RuntimeError& e) {
        drop("viewModelChange: " + e.message());
      }
    } else if (kind == "reportEvent") {
      const std::string id = textOf(action, "event_id");
      const Behaviour::EventSpec* spec = nullptr;
      // With duplicate event ids, the last one listed wins.
      for (const auto& e : behaviour_->events)
        if (e.id == id) spec = &e;
      if (!spec) {
        drop("reportEvent names unknown event '" + id + "'");
        continue;
      }
      // Each declared field's constant; trigger fields carry no value.
      const OJson& given = fieldOf(action, "payload");
      OJson payload = OJson::object();
      // Only declared non-trigger fields are copied; null values and undeclared keys of the given
      // payload are left out.
      for (const auto& [name, fieldKind] : spec->fields) {
        if (fieldKind == "trigger") continue;
        const OJson& v = fieldOf(given, name.c_str());
        if (!v.is_null()) payload[name] = v;
      }
      frameEvents_.push_back(OJson{{"name", id}, {"payload", std::move(payload)}});
    } else if (kind == "fireTrigger") {
      const std::string id = textOf(action, "binding_id");
      const auto index = inputs_.indexOf(id);
      if (!index) {
        drop("fireTrigger names unknown binding '" + id + "'");
        continue;
      }
      // A known binding of another kind is dropped rather than written.
      if (inputs_.spec(*index).kind != ValueKind::Trigger) {
        drop("fireTrigger names " + std::string(valueKindName(inputs_.spec(*index).kind)) + " binding '" + id +
             "', not a trigger");
        continue;
      }
      inputs_.trigger(id);
    } else if (kind == "dragValue") {
      drop("dragValue on '" + textOf(action, "binding_id") + "' outside a drag listener");
    } else if (kind == "pointerValue") {
      drop("pointerValue on '" + textOf(action, "binding_id") + "' outside a pointerMove listener");
    } else {
      drop(kind + " runs only in a listener");
    }
  }
}

void RuntimeHandle::resetStateMachine() {
  if (!behaviour_) return;
  // Actions staged before the reset must not run after it.
  behaviour_->pending.clear();
  std::vector<std::string> notices;
  // Resets through the behaviour's own input specs via `DefaultInputReader`, not through the
  // host's current inputs.
  behaviour_->machine.reset(core::DefaultInputReader(behaviour_->inputs), notices);
  for (const auto& text : notices) writeNotice(text);
}

void RuntimeHandle::addClipProgress(OJson& result) const {
  // Without a behaviour, both fields are still present: 0 and an empty list.
  result["clipProgress"] = behaviour_ ? behaviour_->machine.clipProgress() : 0.0;
  OJson layers = OJson::array();
  if (behaviour_)
    for (double p : behaviour_->machine.layerClipProgress()) layers.push_back(p);
  result["layerClipProgress"] = std::move(layers);
}

// --- queries -----------------------------------------------------------------------

OJson RuntimeHandle::currentState() {
  ensureLive();
  // Without a behaviour the answer is null; a nullopt from the machine is null too.
  const auto s = behaviour_ ? behaviour_->machine.currentState() : std::nullopt;
  return s ? OJson(*s) : OJson();
}

std::size_t RuntimeHandle::layerCount() {
  ensureLive();
  // A handle without a behaviour reports no layers.
  return behaviour_ ? behaviour_->machine.layerCount() : 0;
}

OJson RuntimeHandle::layerId(std::size_t index) {
  ensureLive();
  // A nullopt for this index comes back as JSON null rather than an error.
  const auto s = behaviour_ ? behaviour_->machine.layerId(index) : std::nullopt;
  return s ? OJson(*s) : OJson();
}

OJson RuntimeHandle::layerName(std::size_t index) {
  ensureLive();
  // Answers null, in the same way as `layerId`, when the machine gives no name.
  const auto s = behaviour_ ? behaviour_->machine.layerName(index) : std::nullopt;
  return s ? OJson(*s) : OJson();
}

OJson RuntimeHandle::layerCurrentState(std::size_t index) {
  ensureLive();
  // Null without a behaviour, or when the machine has no current state for this index.
  const auto s = behaviour_ ? behaviour_->machine.layerCurrentState(index) : std::nullopt;
  return s ? OJson(*s) : OJson();
}

}  // namespace orbel::runtime_api
