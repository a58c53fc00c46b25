// The handle's state machine steps: the layers' advance in the tick, the
// actions of the state changes, and the layer queries.

#include <exception>
#include <string>
#include <utility>

#include "handle_state_machine.h"

#include "orbel/core/json_fields.h"
#include "orbel/runtime_api/handle_error.h"

namespace orbel::runtime_api {

namespace {

using core::fieldOf;
using core::textOf;

}  // namespace

RuntimeHandle::Behaviour::Behaviour(const OJson& manifest, const SceneInputs& sceneInputs,
                                    const core::BakedClips* baked, std::vector<std::string>& notices)
    : timelines(core::compileTimelines(manifest, notices)), clips(timelines, baked) {
  for (std::size_t i = 0; i < sceneInputs.size(); ++i) {
    const InputSpec& spec = sceneInputs.spec(i);
    inputs.push_back({spec.id, std::string(valueKindName(spec.kind)), spec.options, spec.defaultValue});
  }
  try {
    machine = core::StateMachine::compile(manifest, inputs, &clips, notices);
  } catch (const core::StateMachineError& e) {
    throw RuntimeError(e.kind(), e.what());
  }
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

// Every layer from index 0 up: transitions, clips, timelines, crossfades.
void RuntimeHandle::advanceStateMachineLayers() {
  if (!behaviour_) return;
  core::SmTickOutput out;
  behaviour_->machine.tick(1.0 / 60.0, current_.number, SceneInputReader(inputs_), out);
  for (core::PoseWrite& w : out.writes)
    output_.write(w.pointer, behaviour_->machine.pointerText(w.pointer), std::move(w.value));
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
  behaviour_->pending = std::move(out.actions);
}

// onExit / transition / onEnter actions of each state change, then listener
// actions; their view-model writes are staged for the next tick.
void RuntimeHandle::runActions() {
  if (!behaviour_) return;
  std::vector<core::SmAction> actions = std::move(behaviour_->pending);
  behaviour_->pending.clear();
  for (const auto& [action, owner] : actions) {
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
        inputs_.setBinding(id, hostValueOf(fieldOf(action, "value")));
      } catch (const RuntimeError& e) {
        drop("viewModelChange: " + e.message());
      }
    } else if (kind == "reportEvent") {
      const std::string id = textOf(action, "event_id");
      const Behaviour::EventSpec* spec = nullptr;
      for (const auto& e : behaviour_->events)
        if (e.id == id) spec = &e;
      if (!spec) {
        drop("reportEvent names unknown event '" + id + "'");
        continue;
      }
      // Each declared field's constant; trigger fields carry no value.
      const OJson& given = fieldOf(action, "payload");
      OJson payload = OJson::object();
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
  behaviour_->pending.clear();
  std::vector<std::string> notices;
  behaviour_->machine.reset(core::DefaultInputReader(behaviour_->inputs), notices);
  for (const auto& text : notices) writeNotice(text);
}

void RuntimeHandle::addClipProgress(OJson& result) const {
  result["clipProgress"] = behaviour_ ? behaviour_->machine.clipProgress() : 0.0;
  OJson layers = OJson::array();
  if (behaviour_)
    for (double p : behaviour_->machine.layerClipProgress()) layers.push_back(p);
  result["layerClipProgress"] = std::move(layers);
}

// --- queries -----------------------------------------------------------------------

OJson RuntimeHandle::currentState() {
  ensureLive();
  const auto s = behaviour_ ? behaviour_->machine.currentState() : std::nullopt;
  return s ? OJson(*s) : OJson();
}

std::size_t RuntimeHandle::layerCount() {
  ensureLive();
  return behaviour_ ? behaviour_->machine.layerCount() : 0;
}

OJson RuntimeHandle::layerId(std::size_t index) {
  ensureLive();
  const auto s = behaviour_ ? behaviour_->machine.layerId(index) : std::nullopt;
  return s ? OJson(*s) : OJson();
}

OJson RuntimeHandle::layerName(std::size_t index) {
  ensureLive();
  const auto s = behaviour_ ? behaviour_->machine.layerName(index) : std::nullopt;
  return s ? OJson(*s) : OJson();
}

OJson RuntimeHandle::layerCurrentState(std::size_t index) {
  ensureLive();
  const auto s = behaviour_ ? behaviour_->machine.layerCurrentState(index) : std::nullopt;
  return s ? OJson(*s) : OJson();
}

}  // namespace orbel::runtime_api
