#pragma once

// Live value edits: whole manifest sections that replace a playing handle's
// copy when only values changed. Anything that would change the scene's
// structure is refused and the host builds a new handle instead.

#include <string_view>

#include "orbel/runtime_api/inputs.h"

namespace orbel::runtime_api {

// The sections an edit may name, in the order they are listed to hosts.
inline constexpr std::string_view kValueEditSections[] = {
    "generators", "effectors", "fields",    "timelines", "timelineChannels", "nodes",
    "datablocks", "materialOverrides", "bindingsGraph", "bindings", "deformers"};

// Applies `editJson` to the handle's manifest and inputs, or to neither.
// Returns the ValueEditResultDto: {ok, applied, refusal, slice, message}.
OJson applyValueEditTo(OJson& manifest, SceneInputs& inputs, std::string_view editJson);

}  // namespace orbel::runtime_api
