#pragma once

// Live value edits: whole manifest sections that replace a playing handle's
// copy when only values changed. Anything that would change the scene's
// structure is refused and the host builds a new handle instead.

#include <string>
#include <string_view>
#include <vector>

#include "orbel/core/timeline.h"
#include "orbel/runtime_api/inputs.h"

namespace orbel::runtime_api {

// The sections an edit may name, in the order they are listed to hosts.
inline constexpr std::string_view kValueEditSections[] = {
    "generators", "effectors", "fields",    "timelines", "timelineChannels", "nodes",
    "datablocks", "materialOverrides", "bindingsGraph", "bindings", "deformers"};

// Applies `editJson` to the handle's manifest, inputs and compiled timelines,
// or to none of them. Returns the ValueEditResultDto: {ok, applied, refusal,
// slice, message}; `applied` lists the sections taken over.
//
// `nodes` replaces the node list: the same nodes in the same order with the
// same children, kind, datablock, hosted objects, visibility and tags; their
// names, translations, rotations (quaternions of some length), scales and
// morph weights may change. Clips that key single Euler angles of a turned
// node are compiled again.
//
// `timelines` replaces the whole list: the same timeline ids in the same
// order, anything inside them may change. `timelineChannels` replaces single
// channels, an array of
//   {"timelineId": "<timeline id>", "target": "<keyed object's target>",
//    "channel": <Channel record: property, valueKind, keyframes>}
// each naming a channel the handle holds by timeline id, target and the
// channel's `property`; later entries for the same channel win. An edit with
// either rebuilds `timelines` (when given) so the next tick samples the new
// keys; notices of channels left out while compiling land in `notices`.
OJson applyValueEditTo(OJson& manifest, SceneInputs& inputs, core::CompiledTimelines* timelines,
                       std::vector<std::string>& notices, std::string_view editJson);

}  // namespace orbel::runtime_api
