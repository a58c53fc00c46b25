// Facts about a material for the editor: tangents, the state of its stored
// package on a family, its photo slots and the memory of a flipbook.

#include <set>

#include "orbel/core/json_fields.h"
#include "orbel/core/material_catalogue.h"
#include "orbel/core/material_pictures.h"
#include "scene/scene_internal.h"

namespace orbel::core {

using scene::fail;

namespace {

// Reports editor facts about materials by reusing the graph checks: whether tangents are needed,
// the state of a stored package for one family, photo slots across a manifest, and a flipbook's
// memory. Package state compares the stored package with the current graph through
// materialGraphProblem and materialGraphKey. Flipbook sizing first validates the sequence with
// sequenceProblem. Bad input is refused through fail with SceneErrorKind::BadInput.
constexpr std::string_view kNoNodePrefix = "node ''";

// True only when the slug names an object record in the nodes map.
bool hasNode(const SceneJson& material, const std::string& slug) {
  const SceneJson& nodes = fieldOf(material, "nodes");
  return nodes.is_object() && nodes.contains(slug) && nodes[slug].is_object();
}

}  // namespace

bool materialNeedsTangents(const SceneJson& material) {
  if (!material.is_object()) fail(SceneErrorKind::BadInput, "a material must be an object");
  // Only active links count, so a normal link on a switched-off channel needs no tangents.
  const SceneJson active = materialActiveLinks(material);
  for (const char* input : {"normal", "bump"}) {
    const SceneJson& slug = fieldOf(active, input);
    // A link to a missing or non-object node does not count.
    if (slug.is_string() && hasNode(material, slug.get<std::string>())) return true;
  }
  return false;
}

// The status comes from the first case that matches, in this order: flat, missing, stale by graph
// problem, stale by renderer version, stale by key, otherwise current.
SceneJson materialPackageInfo(const SceneJson& material, MaterialFamily family, const ScenePictures& pictures,
                              unsigned rendererMaterialVersion) {
  // Key, checks and fields are all read from effectiveMaterial's view, so they agree with one
  // another.
  const SceneJson values = effectiveMaterial(material);
  const std::string id = textOf(values, "id");
  const std::string familyName(materialFamilyName(family));
  const SceneJson& nodes = fieldOf(values, "nodes");
  const bool graph = nodes.is_object() && !nodes.empty();
  const SceneJson& pkg = fieldOf(fieldOf(values, "compiled"), familyName.c_str());
  const SceneJson& table = fieldOf(pkg, "table");

  SceneJson out = SceneJson::object();
  out["material"] = id;
  out["family"] = familyName;
  // Only graph materials get a key. Flat materials report a null graphKey, and the empty key is
  // never compared.
  const std::string key = graph ? materialGraphKey(values, family) : std::string();
  out["graphKey"] = graph ? SceneJson(key) : SceneJson();

  std::string status = "current";
  SceneJson reason;
  if (!graph) {
    status = "flat";
  } else if (!pkg.is_object()) {
    status = "missing";
    reason = "no package for " + familyName + " objects — it draws flat until it is exported again";
  } else if (auto problem = materialGraphProblem(values, pictures)) {
    status = "stale";
    reason = *problem;
  } else if (fieldOf(pkg, "materialVersion") != SceneJson(rendererMaterialVersion)) {
    status = "stale";
    reason = "its package is built for Filament MATERIAL_VERSION " + fieldOf(pkg, "materialVersion").dump() +
             ", this release reads " + std::to_string(rendererMaterialVersion);
  } else if (textOf(pkg, "graphKey") != key) {
    status = "stale";
    reason = "its " + familyName + " package was built for another graph — it draws flat until it is exported again";
  }
  out["status"] = status;
  out["reason"] = reason;
  const bool stored = pkg.is_object();
  out["package"] = stored ? fieldOf(pkg, "package") : SceneJson();
  out["path"] = stored && fieldOf(pkg, "package").is_string()
                    ? SceneJson("assets/materials/" + textOf(pkg, "package") + ".filamat")
                    : SceneJson();
  out["materialVersion"] = stored ? fieldOf(pkg, "materialVersion") : SceneJson();
  out["blending"] = fieldOf(table, "blending");
  // An array whenever a package is stored, empty if the table lacks one, and null when there is no
  // package.
  out["requires"] = fieldOf(table, "requires").is_array() ? fieldOf(table, "requires")
                                                          : (stored ? SceneJson::array() : SceneJson());
  out["castShadows"] = fieldOf(table, "castShadows");
  out["instanceColors"] = fieldOf(table, "instanceColors");
  return out;
}

// Reads the raw inputs.texture of each orbel_image node. Overrides that are not an array give an
// empty list.
SceneJson imageSlots(const SceneJson& manifest) {
  SceneJson out = SceneJson::array();
  const SceneJson& materials = fieldOf(manifest, "materialOverrides");
  if (!materials.is_array()) return out;
  for (const SceneJson& material : materials) {
    const SceneJson& nodes = fieldOf(material, "nodes");
    if (!nodes.is_object()) continue;
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
      if (textOf(it.value(), "type") != "orbel_image") continue;
      const SceneJson& picture = fieldOf(fieldOf(it.value(), "inputs"), "texture");
      const SceneJson& input = fieldOf(picture, "hostImage");
      if (!input.is_string()) continue;
      out.push_back({{"material", textOf(material, "id")}, {"node", it.key()}, {"input", input}});
    }
  }
  return out;
}

std::uint64_t sequenceMemoryBytes(const SceneJson& sequence, const ScenePictures& pictures) {
  // An empty node name makes every refusal start with kNoNodePrefix.
  if (auto problem = sequenceProblem("", sequence, pictures)) {
    // The problem names no node here: say "the sequence" instead.
    std::string text = *problem;
    // For example, "node '': its sequence has 0 frames…" becomes "the sequence: its sequence has 0
    // frames…".
    if (text.compare(0, kNoNodePrefix.size(), kNoNodePrefix) == 0) text = "the sequence" + text.substr(kNoNodePrefix.size());
    fail(SceneErrorKind::BadInput, text);
  }
  const SceneJson& frames = sequence["frames"];
  const std::uint64_t first = *scene::wholeOf(frames[0]);
  const auto& size = pictures.textures[first];
  if (!size)
    fail(SceneErrorKind::BadInput, "the size of texture " + std::to_string(first) + ", the sequence's first frame, is not known");
  std::set<std::uint64_t> layers;
  // Distinct indices only, so frames [3,3,4] count 2 layers.
  for (const SceneJson& f : frames) layers.insert(*scene::wholeOf(f));
  // Four bytes per pixel per distinct layer. 512×512 with 2 layers gives 2,097,152 bytes.
  return static_cast<std::uint64_t>(size->width) * size->height * 4u * layers.size();
}

}  // namespace orbel::core
