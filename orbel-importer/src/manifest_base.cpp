// The canonical manifest's frame and its check, shared by both import paths.

#include "internal.h"
#include "orbel/schema/manifest.h"
#include "orbel/schema/version.h"

namespace orbel::importer::detail {

// Builds a manifest object that holds the schema URL, both version fields and a scene entry
// pointing at ./scene.gltf. Every list key starts as an empty array, so the import paths can push
// records without first creating the key.
Json emptyCanonicalManifest() {
  Json m = Json::object();
  m["$schema"] = kSchemaUrl;
  m["manifestVersion"] = schema::STRUCTURAL_VERSION;
  m["orbelRuntimeVersion"] = std::string(schema::FORMAT_VERSION);
  m["scene"] = Json{{"gltfPath", "./scene.gltf"}};
  for (const char* list : {"bindings", "dataBindings", "listeners", "events", "timelines", "bakedClips", "nodeMetadata",
                           "meshMetadata", "carrierMetadata", "materialOverrides", "images", "textures", "samplers",
                           "lights", "cameras", "datablocks", "nodes", "generators", "effectors", "fields", "deformers",
                           "fonts"})
    m[list] = Json::array();
  return m;
}

// Turns the manifest into JSON text and runs it through the schema parser, discarding what the
// parser returns. A ManifestError becomes a kManifestInvalid failure that carries the parser's own
// message.
void checkManifest(const Json& manifest) {
  try {
    (void)schema::parseManifest(manifest.dump());
  } catch (const schema::ManifestError& e) {
    fail(code::kManifestInvalid, "canonical manifest invalid: " + e.message());
  }
}

}  // namespace orbel::importer::detail
