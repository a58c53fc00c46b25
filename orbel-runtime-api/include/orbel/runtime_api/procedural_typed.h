#pragma once

// A procedural solid built for hosts that read its arrays where they lie: the
// WebAssembly module hands out typed views over them instead of copying a
// blob out. The arrays are the same bytes buildProceduralDatablock stores
// (positions f32 vec3, normals f32 vec3, texture coordinates f32 vec2, u32
// indices), and they stay good until the next build, which may move them.

#include <string_view>

#include <nlohmann/json.hpp>

#include "orbel/core/procedural.h"

namespace orbel::runtime_api {

class TypedProceduralMesh {
 public:
  // Normalises and builds a recipe; a spline or a text has no body and gives
  // empty arrays. Throws BoundaryError "procedural.failed" with "recipe
  // parse: <error>"; a refused recipe leaves the last mesh as it was.
  void build(const nlohmann::ordered_json& recipe);
  // The same from the recipe's JSON text.
  void buildText(std::string_view recipeJson);

  const core::ProceduralMesh& mesh() const noexcept { return mesh_; }

 private:
  core::ProceduralMesh mesh_;
};

}  // namespace orbel::runtime_api
