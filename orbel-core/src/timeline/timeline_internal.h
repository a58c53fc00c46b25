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

// Samples the channels at t and appends their writes; the Euler axes of one
// object become one rotation write at the place of its first axis channel.
void sampleUses(const std::vector<ChannelUse>& uses, const ObjectRotations& rotations, double t, PointerWrites& out);

}  // namespace orbel::core::timeline_detail
