#pragma once

// The handle's bindings: the scene's property catalogue, its compiled
// bindings graph and the audio inputs the host feeds. Private to the handle.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "orbel/core/audio.h"
#include "orbel/core/bindings_graph.h"
#include "orbel/core/catalogue.h"
#include "orbel/runtime_api/handle.h"

namespace orbel::runtime_api {

struct HandleBindings {
  core::PropertyCatalogue catalogue;
  core::GraphScene scene;
  core::BindingsGraph graph;
  core::AudioInputs audio;
  // The scene's audio variables with their decay history and this tick's values.
  std::vector<core::AudioVariable> audioVariables;
  std::vector<core::AudioInputs::DecayState> decay;
  std::vector<double> audioValues;
  // Graph audio variable → index in audioVariables (npos: no probe declares it).
  std::vector<std::size_t> graphAudio;
  // Graph property → output slot (-1 until first written).
  std::vector<std::ptrdiff_t> propertySlots;
  std::uint64_t ticks = 0;

  void bindGraph();
};

// Moves older files' `dataBindings` routes and inputs' `computed` formulas
// into the bindings graph, in place; what the move noticed joins `notices`.
// A formula that does not parse throws RuntimeError `load.bindings-compile`.
void migrateOlderBindings(OJson& manifest, std::vector<std::string>& notices);

// The bindings operations of the handle's `call`, by name.
const std::vector<std::string_view>& bindingsOperationNames();

}  // namespace orbel::runtime_api
