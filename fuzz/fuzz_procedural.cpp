// Procedural recipes from untrusted JSON: normalise, build, take statistics,
// extrude a spline's outline and sample fillet profiles. A finding is any
// exception but ProceduralError, a mesh whose indices run past its vertices,
// or one larger than the limits allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "orbel/core/procedural.h"

namespace core = orbel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::ProceduralJson input;
  try {
    input = core::ProceduralJson::parse(data, data + size);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  try {
    const auto recipe = core::normalizeRecipe(input);
    const auto mesh = core::buildRecipeMesh(recipe);
    for (std::uint32_t i : mesh.indices)
      if (i >= mesh.vertexCount()) std::abort();
    // A 256 × 256 plane is the largest solid: 66049 vertices; a 64-split
    // icosahedron 42900; a 256-segment sphere 33151.
    if (mesh.vertexCount() > 66049) std::abort();
    if (recipe["type"] == "spline") {
      const auto outline = core::splineOutline(recipe);
      for (const auto& loop : outline.loops)
        if (loop.size() / 2 > 65536) std::abort();
      const auto spec = core::extrudeNormalize(input.is_object() && input.contains("extrude") ? input["extrude"]
                                                                                            : core::ProceduralJson::object());
      const auto extruded = core::extrudeOutlines(outline, spec);
      for (const auto* part : {&extruded.face, &extruded.back, &extruded.side, &extruded.fillet})
        for (std::uint32_t i : part->indices)
          if (i >= part->vertexCount()) std::abort();
    }
  } catch (const core::ProceduralError&) {
  }
  try {
    if (input.is_object() && input.contains("profile")) core::sampleBevelProfile(input["profile"], 64);
  } catch (const core::ProceduralError&) {
  }
  return 0;
}
