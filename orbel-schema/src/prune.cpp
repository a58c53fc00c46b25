// Pruning of records nothing uses, as a patch over the root lists.

#include <functional>
#include <set>
#include <unordered_set>

#include "manifest_internal.h"

namespace orbel::schema {
namespace {

// Old index → new index over a table with some entries dropped. A reference
// past the end of the old table stays past the end of the new one, so a
// broken reference never lands on another record.
struct Renumbering {
  // New index for each old index, with -1 marking a dropped entry.
  std::vector<long long> map;  // -1: dropped
  std::size_t oldCount = 0;
  std::size_t newCount = 0;

  // Numbers the kept entries in order: used = {true,false,true,true} gives map {0,-1,1,2} and
  // newCount 3.
  explicit Renumbering(const std::vector<bool>& used) : oldCount(used.size()) {
    map.resize(used.size(), -1);
    for (std::size_t i = 0; i < used.size(); ++i)
      if (used[i]) map[i] = static_cast<long long>(newCount++);
  }
  // True when any index moves or is dropped. Dropping only the last entry still counts, because
  // its -1 differs from its index; an all-kept table needs no rewrite.
  bool changes() const {
    for (std::size_t i = 0; i < map.size(); ++i)
      if (map[i] != static_cast<long long>(i)) return true;
    return false;
  }
  // Rewrites an index value in place; leaves non-index values alone.
  void apply(Json& ref) const {
    if (!ref.is_number_integer()) return;
    const long long old = ref.get<long long>();
    // Negative values are not indices and stay as they are.
    if (old < 0) return;
    if (static_cast<std::size_t>(old) < oldCount) {
      // A reference to a dropped entry is left as it was.
      if (map[static_cast<std::size_t>(old)] >= 0) ref = map[static_cast<std::size_t>(old)];
      return;
    }
    // Past-the-end references shift down by the number dropped: oldCount 5, newCount 3 and value 7
    // gives 5, still past the end of the new table.
    ref = static_cast<long long>(static_cast<std::size_t>(old) - oldCount + newCount);
  }
};

// Non-integer, negative and out-of-range references mark nothing, so a broken reference keeps no
// record alive.
void markIndex(const Json& ref, std::vector<bool>& used) {
  if (!ref.is_number_integer()) return;
  const long long i = ref.get<long long>();
  if (i >= 0 && static_cast<std::size_t>(i) < used.size()) used[static_cast<std::size_t>(i)] = true;
}

// Every texture index a material names, as a place to read or rewrite.
void forEachTextureRef(Json& material, const std::function<void(Json&)>& visit) {
  // Fixed material slots hold the index under a nested "texture" key.
  for (const char* key : {"baseColorTexture", "emissiveTexture", "diffuseTransmissionColorTexture"}) {
    const auto it = material.find(key);
    if (it != material.end() && it->is_object() && it->contains("texture")) visit((*it)["texture"]);
  }
  if (const auto nodes = material.find("nodes"); nodes != material.end() && nodes->is_object()) {
    for (auto& node : *nodes) {
      // Only orbel_image nodes carry texture inputs. Each "texture" or "frames" input may be an
      // object with a texture, an object with a frames array, or a bare array of indices.
      if (!node.is_object() || node.value("type", std::string()) != "orbel_image") continue;
      const auto inputs = node.find("inputs");
      if (inputs == node.end() || !inputs->is_object()) continue;
      for (const char* input : {"texture", "frames"}) {
        const auto value = inputs->find(input);
        if (value == inputs->end()) continue;
        if (value->is_object() && value->contains("texture")) visit((*value)["texture"]);
        if (value->is_object() && value->contains("frames") && (*value)["frames"].is_array())
          for (auto& frame : (*value)["frames"]) visit(frame);
        if (value->is_array())
          for (auto& frame : *value) visit(frame);
      }
    }
  }
  // Compiled packages repeat the indices in their tables: every entry of each group's textures,
  // and each param whose source reads from a layer.
  if (const auto compiled = material.find("compiled"); compiled != material.end() && compiled->is_object()) {
    for (auto& package : *compiled) {
      if (!package.is_object() || !package.contains("table") || !package["table"].is_object()) continue;
      Json& table = package["table"];
      if (table.contains("groups") && table["groups"].is_array())
        for (auto& group : table["groups"])
          if (group.is_object() && group.contains("textures") && group["textures"].is_array())
            for (auto& t : group["textures"]) visit(t);
      if (table.contains("params") && table["params"].is_array())
        for (auto& param : table["params"]) {
          if (!param.is_object() || !param.contains("source") || !param["source"].is_object()) continue;
          Json& source = param["source"];
          if (source.value("from", std::string()) == "layer" && source.contains("texture")) visit(source["texture"]);
        }
    }
  }
}

// Font uids named by text recipes anywhere below a value.
void collectFonts(const Json& value, std::unordered_set<std::string>& fonts) {
  // Walks the whole tree, so a text recipe at any depth counts, and a text object's own children
  // are searched too.
  if (value.is_object()) {
    const auto type = value.find("type");
    const auto font = value.find("font");
    if (type != value.end() && *type == "text" && font != value.end() && font->is_string())
      fonts.insert(font->get<std::string>());
    for (const auto& child : value) collectFonts(child, fonts);
  } else if (value.is_array()) {
    for (const auto& child : value) collectFonts(child, fonts);
  }
}

// Keeps the entries whose flag is set; returns the dropped ones.
Json compact(const Json& list, const std::vector<bool>& keep, Json& kept) {
  // Precondition: keep has at least list.size() flags. Entries keep their relative order in both
  // outputs.
  Json dropped = Json::array();
  kept = Json::array();
  for (std::size_t i = 0; i < list.size(); ++i) (keep[i] ? kept : dropped).push_back(list[i]);
  return dropped;
}

// An emptied list goes into the patch as null rather than as an empty array.
Json listOrNull(Json list) { return list.empty() ? Json(nullptr) : std::move(list); }

}  // namespace

Json pruneUnusedRecordsJson(std::string_view text) {
  Json m;
  try {
    // Parse errors are rethrown under the prune.failed code, carrying the parser's message.
    m = detail::parseText(text).manifest;
  } catch (const ManifestError& e) {
    throw ManifestError("prune.failed", "manifest parse: " + e.message());
  }
  // Holds only the root lists that change. Each entry is the full replacement list, or null for a
  // list that becomes empty.
  Json patch = Json::object();

  // Datablocks: drawn by a node or bound by an L-system module.
  std::unordered_set<std::string> usedDatablocks;
  // A datablock is used when its uid is a node's string datablock or a binding's datablock in any
  // generator's modules object.
  for (const auto& node : m["nodes"])
    if (node["datablock"].is_string()) usedDatablocks.insert(node["datablock"].get<std::string>());
  for (const auto& generator : m["generators"]) {
    const auto modules = generator.find("modules");
    if (modules == generator.end() || !modules->is_object()) continue;
    for (const auto& binding : *modules)
      if (binding.is_object() && binding.contains("datablock") && binding["datablock"].is_string())
        usedDatablocks.insert(binding["datablock"].get<std::string>());
  }
  const Json& datablocks = m["datablocks"];
  std::vector<bool> keepDatablock(datablocks.size());
  for (std::size_t i = 0; i < datablocks.size(); ++i)
    keepDatablock[i] = usedDatablocks.count(datablocks[i]["uid"].get<std::string>()) > 0;
  Json keptDatablocks;
  Json droppedDatablocks = compact(datablocks, keepDatablock, keptDatablocks);
  // Mesh metadata is keyed by datablock uid, so its entries go with dropped datablocks. It is only
  // filtered when a datablock is dropped, and only patched if an entry actually went.
  if (!droppedDatablocks.empty()) {
    std::unordered_set<std::string> droppedUids;
    for (const auto& d : droppedDatablocks) droppedUids.insert(d["uid"].get<std::string>());
    Json meshMeta = Json::array();
    for (const auto& entry : m["meshMetadata"])
      if (!droppedUids.count(entry["uid"].get<std::string>())) meshMeta.push_back(entry);
    patch["datablocks"] = listOrNull(keptDatablocks);
    if (meshMeta.size() != m["meshMetadata"].size()) patch["meshMetadata"] = listOrNull(meshMeta);
  }

  // Textures named by materials; images and samplers named by used textures.
  Json materials = m["materialOverrides"];
  const Json& textures = m["textures"];
  std::vector<bool> keepTexture(textures.size(), false);
  // Marking reads the copied overrides in materials, which are later rewritten in place and
  // patched whole. A texture is kept only if some material names it.
  for (auto& material : materials) forEachTextureRef(material, [&](Json& ref) { markIndex(ref, keepTexture); });
  std::vector<bool> keepImage(m["images"].size(), false);
  std::vector<bool> keepSampler(m["samplers"].size(), false);
  // Images and samplers live only through kept textures, so one named only by a dropped texture is
  // dropped too.
  for (std::size_t i = 0; i < textures.size(); ++i) {
    if (!keepTexture[i]) continue;
    markIndex(textures[i]["source"], keepImage);
    markIndex(textures[i]["sampler"], keepSampler);
  }
  // All three maps come from the same flags that compact uses, so renumbering and compaction
  // agree.
  const Renumbering textureMap(keepTexture), imageMap(keepImage), samplerMap(keepSampler);

  Json keptTextures;
  Json droppedTextures = compact(textures, keepTexture, keptTextures);
  // Kept textures are rewritten whenever their images or samplers shift, even if no texture is
  // dropped: dropping image 0 turns source 1 into 0.
  if (imageMap.changes() || samplerMap.changes() || !droppedTextures.empty()) {
    for (auto& texture : keptTextures) {
      imageMap.apply(texture["source"]);
      samplerMap.apply(texture["sampler"]);
    }
    patch["textures"] = listOrNull(keptTextures);
  }
  Json keptImages, keptSamplers;
  Json droppedImages = compact(m["images"], keepImage, keptImages);
  Json droppedSamplers = compact(m["samplers"], keepSampler, keptSamplers);
  if (!droppedImages.empty()) patch["images"] = listOrNull(keptImages);
  if (!droppedSamplers.empty()) patch["samplers"] = listOrNull(keptSamplers);
  // Runs after every material reference was marked; the whole overrides list then goes into the
  // patch.
  if (textureMap.changes()) {
    for (auto& material : materials) forEachTextureRef(material, [&](Json& ref) { textureMap.apply(ref); });
    patch["materialOverrides"] = listOrNull(materials);
  }

  // Fonts named by text recipes (in procedural datablocks that stay, and in generators).
  std::unordered_set<std::string> usedFonts;
  // Only datablocks that stay are searched, so a font used only by a dropped datablock's recipe is
  // dropped. Generators are searched whole.
  for (const auto& d : keptDatablocks) collectFonts(d["procedural"], usedFonts);
  for (const auto& g : m["generators"]) collectFonts(g, usedFonts);
  const Json& fonts = m["fonts"];
  std::vector<bool> keepFont(fonts.size());
  for (std::size_t i = 0; i < fonts.size(); ++i) keepFont[i] = usedFonts.count(fonts[i]["uid"].get<std::string>()) > 0;
  Json keptFonts;
  if (!compact(fonts, keepFont, keptFonts).empty()) patch["fonts"] = listOrNull(keptFonts);

  // Callers get the patch together with the dropped records themselves; each dropped list may be
  // empty.
  return Json{{"patch", std::move(patch)},
              {"droppedDatablocks", std::move(droppedDatablocks)},
              {"droppedImages", std::move(droppedImages)},
              {"droppedTextures", std::move(droppedTextures)},
              {"droppedSamplers", std::move(droppedSamplers)}};
}

// Same result serialized as JSON text; parse failures still throw.
std::string pruneUnusedRecords(std::string_view text) { return pruneUnusedRecordsJson(text).dump(); }

}  // namespace orbel::schema
