#pragma once

// Helpers shared by the timeline sources.

#include <string>
#include <string_view>

#include "orbel/core/timeline.h"

namespace orbel::core::timeline_detail {

// Number of numeric components a channel of this kind samples.
std::size_t componentCount(ValueKind kind);
// Kinds whose handles carry a value delta; the others shape a 0..1 fraction.
bool hasNumericDelta(ValueKind kind);
// Reads a key value of a channel of kind `channelKind`: a tagged Value
// record ({"kind", "value"}) or the plain value. Throws TimelineError.
KeyValue readKeyValue(const TimelineJson& value, ValueKind channelKind);
// The channel property in the normal slash form ("translation.y" → "translation/1").
std::string normalProperty(std::string_view property);
// 0..2 for a rotation axis property ("rotation.x", "rotation/y"), else -1.
int rotationAxisOf(std::string_view property);
// Whether the target is a node, light or camera (Euler axis channels combine).
bool isTransformTarget(std::string_view target);

// One channel as a clip uses it: under which object, and which Euler axis
// (-1: none) it keys there.
struct ChannelUse {
  const CompiledChannel* channel = nullptr;
  std::string_view target;
  int axis = -1;
};
using ObjectRotations = std::vector<std::pair<std::string, ObjectRotation>>;

// The order of a clip's writes: one per channel with keys, except that the
// Euler axes of one object become one rotation write at the place of its
// first axis channel. Pointers are interned into `table`.
std::vector<ClipOutput> planOutputs(const std::vector<ChannelUse>& uses, const ObjectRotations& rotations,
                                    PointerTable& table);

// A sampled key value as a tick carries it.
PoseValue poseOf(const KeyValue& v);

// Samples a plan at t; `channelAt(i)` is the channel an output's index names.
template <class ChannelAt>
void samplePlan(const std::vector<ClipOutput>& plan, ChannelAt&& channelAt, const ObjectRotations& rotations, double t,
                Pose& out) {
  for (const ClipOutput& o : plan) {
    if (o.rotation < 0) {
      const CompiledChannel& ch = channelAt(o.channel);
      auto v = ch.sample(t);
      if (!v || v->kind == ValueKind::Image) continue;
      if (ch.whole && v->kind == ValueKind::Number) v->c[0] = ch.roundWhole(v->c[0]);
      out.push_back(PoseWrite{o.pointer, poseOf(*v)});
      continue;
    }
    // Keyed axes from their channels, the others from the object itself.
    const ObjectRotation& own = rotations[static_cast<std::size_t>(o.rotation)].second;
    Vec3d euler = own.euler;
    for (std::size_t a = 0; a < 3; ++a) {
      if (o.axes[a] < 0) continue;
      auto v = channelAt(static_cast<std::size_t>(o.axes[a])).sample(t);
      if (v && v->kind == ValueKind::Number) euler[a] = v->c[0];
    }
    if (o.quaternion) {
      const Quatd q = eulerToQuat(euler, own.order);
      out.push_back(PoseWrite{o.pointer, PoseValue::numbers(q.data(), 4)});
    } else {
      // Lights and cameras hold Euler angles composed in their own order.
      out.push_back(PoseWrite{o.pointer, PoseValue::numbers(euler.data(), 3)});
    }
  }
}

// Samples the channels at t and appends their writes in the order
// planOutputs gives, as JSON.
void sampleUses(const std::vector<ChannelUse>& uses, const ObjectRotations& rotations, double t, PointerWrites& out);

}  // namespace orbel::core::timeline_detail
