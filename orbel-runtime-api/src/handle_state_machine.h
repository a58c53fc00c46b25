#pragma once

// The handle's scene behaviour: the compiled timelines the states play, the
// state machine and the actions its tick queued. Private to the handle.

#include <memory>
#include <string>
#include <vector>

#include "orbel/core/state_machine.h"
#include "orbel/core/timeline.h"
#include "orbel/runtime_api/handle.h"

namespace orbel::runtime_api {

// The scene inputs as the state machine reads them during a tick.
class SceneInputReader final : public core::InputReader {
 public:
  explicit SceneInputReader(const SceneInputs& inputs) : inputs_(inputs) {}
  const OJson& value(std::size_t i) const override { return inputs_.live(i); }
  bool fired(std::size_t i) const override { return inputs_.fired(i); }
  std::string_view imageStatus(std::size_t i) const override { return imageStatusName(inputs_.imageStatus(i)); }

 private:
  const SceneInputs& inputs_;
};

struct RuntimeHandle::Behaviour {
  // Compiles the timelines and the state machine; a state machine that does
  // not build throws RuntimeError `load.state-machine` / `load.no-states`.
  Behaviour(const OJson& manifest, const SceneInputs& inputs, std::vector<std::string>& notices);
  Behaviour(const Behaviour&) = delete;
  Behaviour& operator=(const Behaviour&) = delete;

  core::CompiledTimelines timelines;
  core::TimelineClipSource clips{timelines};
  std::vector<core::SmInput> inputs;
  core::StateMachine machine;
  // The actions of the tick's state changes, run after the bindings.
  std::vector<core::SmAction> pending;
  // The scene's events: id and payload fields (name, kind).
  struct EventSpec {
    std::string id;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  std::vector<EventSpec> events;
};

}  // namespace orbel::runtime_api
