#pragma once

// The handle's scene behaviour: the compiled timelines the states play, the
// state machine and the actions its tick queued. Private to the handle.

#include <memory>
#include <string>
#include <vector>

#include "orbel/core/state_machine.h"
#include "orbel/core/timeline.h"
#include "orbel/core/timeline_baked.h"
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

// The clips states play: the scene's timelines, then the baked clips of older
// imports under their own ids (a timeline wins a shared id). A baked clip
// whose data was lost or is damaged plays nothing.
class SceneClipSource final : public core::ClipSource {
 public:
  SceneClipSource(const core::CompiledTimelines& timelines, const core::BakedClips* baked)
      : timelines_(timelines), baked_(baked) {}
  std::optional<std::size_t> find(std::string_view id) const override {
    if (auto i = timelines_.find(id)) return i;
    if (baked_)
      if (auto i = baked_->find(id)) return timelines_.timelines.size() + *i;
    return std::nullopt;
  }
  double duration(std::size_t clip) const override {
    const std::size_t own = timelines_.timelines.size();
    return clip < own ? timelines_.duration(clip) : baked_->clips[clip - own].duration;
  }
  void sample(std::size_t clip, double t, std::vector<core::PropertyWrite>& out) const override {
    if (clip < timelines_.timelines.size()) return timelines_.sample(clip, t, out);
    const core::BakedClip& baked = baked_->clips[clip - timelines_.timelines.size()];
    if (baked.playable()) baked.sample(t, out);
  }

 private:
  const core::CompiledTimelines& timelines_;
  const core::BakedClips* baked_;
};

struct RuntimeHandle::Behaviour {
  // Compiles the timelines and the state machine; a state machine that does
  // not build throws RuntimeError `load.state-machine` / `load.no-states`.
  // `baked` (may be null) outlives the behaviour.
  Behaviour(const OJson& manifest, const SceneInputs& inputs, const core::BakedClips* baked,
            std::vector<std::string>& notices);
  Behaviour(const Behaviour&) = delete;
  Behaviour& operator=(const Behaviour&) = delete;

  core::CompiledTimelines timelines;
  SceneClipSource clips;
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
