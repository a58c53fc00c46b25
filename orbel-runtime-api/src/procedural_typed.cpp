#include "orbel/runtime_api/procedural_typed.h"

#include <string>

#include "orbel/runtime_api/schema_ops.h"

namespace orbel::runtime_api {

namespace core = orbel::core;

void TypedProceduralMesh::buildText(std::string_view recipeJson) {
  nlohmann::ordered_json recipe;
  try {
    recipe = nlohmann::ordered_json::parse(recipeJson);
  } catch (const nlohmann::json::exception&) {
    throw BoundaryError(std::string(core::proceduralErrorKindCode(core::ProceduralErrorKind::Failed)),
                        "recipe parse: argument 1 is not JSON text");
  }
  build(recipe);
}

void TypedProceduralMesh::build(const nlohmann::ordered_json& recipe) {
  nlohmann::ordered_json normalized;
  try {
    normalized = core::normalizeRecipe(recipe);
  } catch (const core::ProceduralError& e) {
    throw BoundaryError(std::string(core::proceduralErrorKindCode(e.kind())), e.what());
  } catch (const nlohmann::json::exception& e) {
    throw BoundaryError("argument.invalid", std::string("the recipe has the wrong shape (") + e.what() + ")");
  }
  // Refusals come from the recipe alone, so the last mesh is only replaced
  // once the new one is sure to build; its arrays keep their room.
  core::buildRecipeMesh(normalized, mesh_);
}

}  // namespace orbel::runtime_api
