#pragma once

// The handle's scene behaviour: the compiled timelines the states play, the
// state machine and the actions its tick queued. Private to the handle.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orbel/core/state_machine.h"
#include "orbel/core/timeline.h"
#include "orbel/core/timeline_baked.h"
#include "orbel/runtime_api/handle.h"

namespace orbel::runtime_api {

// The scene inputs and this tick's probe values as the state machine reads
// them during a tick.
class SceneInputReader final : public core::InputReader {
 public:
  SceneInputReader(const SceneInputs& inputs, const std::vector<double>& audio) : inputs_(inputs), audio_(audio) {}
  const OJson& value(std::size_t i) const override { return inputs_.live(i); }
  bool fired(std::size_t i) const override { return inputs_.fired(i); }
  std::string_view imageStatus(std::size_t i) const override { return imageStatusName(inputs_.imageStatus(i)); }
  double audio(std::size_t v) const override { return v < audio_.size() ? audio_[v] : 0.0; }

 private:
  const SceneInputs& inputs_;
  const std::vector<double>& audio_;
};

// The clips states play: the scene's timelines, then the baked clips of older
// imports under their own ids (a timeline wins a shared id). A baked clip
// whose data was lost or is damaged plays nothing.
class SceneClipSource final : public core::ClipSource {
 public:
  // The baked clips' pointers join the timelines' table, so every clip's
  // writes share one set of ids.
  // Without a glTF buffer (`gltfContext` false) baked clips play nothing.
  SceneClipSource(const core::CompiledTimelines& timelines, const core::BakedClips* baked, bool gltfContext)
      : timelines_(timelines), baked_(baked), gltfContext_(gltfContext) {
    if (baked_)
      for (const core::BakedClip& clip : baked_->clips) {
        std::vector<core::PointerId> ids;
        for (const std::string& pointer : clip.outputPointers()) ids.push_back(timelines_.pointers->intern(pointer));
        bakedIds_.push_back(std::move(ids));
      }
  }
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
  void sample(std::size_t clip, double t, core::Pose& out) const override {
    const std::size_t own = timelines_.timelines.size();
    if (clip < own) return timelines_.sample(clip, t, out);
    if (gltfContext_) baked_->clips[clip - own].sample(t, bakedIds_[clip - own], out);
  }
  std::string unplayable(std::size_t clip, std::string_view ref) const override {
    const std::size_t own = timelines_.timelines.size();
    if (clip < own) return {};
    const core::BakedClip& baked = baked_->clips[clip - own];
    const std::string quoted = "clipRef '" + std::string(ref) + "'";
    if (!gltfContext_) return quoted + " references baked clip but no glTF context available, no-op";
    if (baked.lost)
      return quoted +
             ": the clip has no keyframes in this file (an older version lost them when saving); import the source "
             "file again (" + (baked.name.empty() ? baked.id : baked.name) + ")";
    if (!baked.failure.empty()) return quoted + ": BakedClipSampler construction failed: " + baked.failure;
    return {};
  }
  std::string_view pointerText(core::PointerId id) const override { return timelines_.pointers->text(id); }

 private:
  const core::CompiledTimelines& timelines_;
  const core::BakedClips* baked_;
  bool gltfContext_;
  std::vector<std::vector<core::PointerId>> bakedIds_;
};

struct RuntimeHandle::Behaviour {
  // Compiles the timelines and the state machine; a state machine that does
  // not build throws RuntimeError `load.state-machine` / `load.no-states`.
  // `baked` (may be null) outlives the behaviour. `audioVariables` are the
  // probe variables its expressions may read, in the handle's order.
  Behaviour(const OJson& manifest, const SceneInputs& inputs, const core::BakedClips* baked, bool gltfContext,
            const std::vector<std::string>& audioVariables, std::vector<std::string>& notices);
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
  // Morph weights a clip stops driving go back to rest. Per pointer id:
  // whether it is a morph weight (0 not known yet, 1 no, 2 yes), its rest
  // weight and the last tick that drove it (counted from 1); and the weights
  // the last tick drove.
  std::vector<std::uint8_t> weightKind;
  std::vector<double> restWeight;
  std::vector<std::uint64_t> weightDriven;
  std::uint64_t ticks = 0;
  std::vector<core::PointerId> drivenWeights;
  // The scene's manifest (owned by the handle, edited in place).
  const OJson* manifest = nullptr;
};

// The rest weight of a morph weight pointer ("/node/<uid>/weights/<n>"): the
// node's own weights, else its datablock's, else 0; nullopt for any other
// pointer.
std::optional<double> restWeightOf(const OJson& manifest, std::string_view pointer);

}  // namespace orbel::runtime_api
