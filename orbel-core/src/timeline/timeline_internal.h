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

}  // namespace orbel::core::timeline_detail
