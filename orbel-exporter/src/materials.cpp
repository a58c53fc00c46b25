// Material records as glTF materials: the flat values, the KHR material
// extensions where a value is not the default, and the pictures glTF can show.

#include <algorithm>
#include <cmath>
#include <limits>

#include "bake_internal.h"

namespace orbel::exporter::detail {
namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

void useExtension(std::vector<std::string>& used, const char* name) {
  if (std::find(used.begin(), used.end(), name) == used.end()) used.emplace_back(name);
}

// {"index", "texCoord"?} when the TextureRef names a texture of the table.
std::optional<Json> textureInfo(const Json& ref, std::size_t textureCount, std::optional<std::uint64_t> texCoord) {
  const Json* index = field(ref, "texture");
  const auto i = index ? wholeNumberOf(*index) : std::nullopt;
  if (!i || *i >= textureCount) return std::nullopt;
  if (!texCoord) {
    const Json* tc = field(ref, "texCoord");
    texCoord = tc ? wholeNumberOf(*tc).value_or(0) : 0;
  }
  Json info = Json::object();
  info["index"] = *i;
  if (*texCoord != 0) info["texCoord"] = *texCoord;
  return info;
}

// A number input of a node: its value, or the kind's default when absent
// (booleans read as 0 and 1).
double inputNumber(const Json& inputs, const char* key, double fallback) {
  const Json* v = field(inputs, key);
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_number()) return v->get<double>();
  return std::numeric_limits<double>::quiet_NaN();  // a value of another shape never equals a default
}

const char* channelOf(std::string_view surface) {
  if (surface == "emissive") return "emission";
  if (surface == "normal") return "normal";
  if (surface == "diffuseTransmissionColor") return "diffuseTransmission";
  return nullptr;
}

// The graph node a node's link input names, when that link acts: nullopt for
// no link or a link to a disabled node (which acts as unwired); a null
// pointer for a link to a node the graph lacks.
std::optional<const Json*> activeLink(const Json& node, const char* input, const Json& nodes) {
  const Json* links = field(node, "links");
  const Json* target = links ? field(*links, input) : nullptr;
  if (!target) return std::nullopt;
  if (!target->is_string()) return nullptr;
  const auto it = nodes.find(target->get<std::string>());
  if (it == nodes.end() || !it->is_object()) return nullptr;
  if (it->value("disabled", false)) return std::nullopt;
  return &*it;
}

// The picture an Image Texture shows unchanged into `surface`, or nullopt.
std::optional<Json> straightWired(const Json& material, const Json& image, std::string_view surface, const Json& nodes,
                                  std::size_t textureCount) {
  if (textOr(image, "type", "") != "orbel_image" || image.value("disabled", false)) return std::nullopt;
  if (const char* channel = channelOf(surface)) {
    const Json* channels = field(material, "channels");
    const Json* on = channels ? field(*channels, channel) : nullptr;
    if (on && on->is_boolean() && !on->get<bool>()) return std::nullopt;
  }
  static const Json kNoInputs = Json::object();
  const Json* inputsField = field(image, "inputs");
  const Json& inputs = inputsField && inputsField->is_object() ? *inputsField : kNoInputs;
  if (textOr(inputs, "imageType", "normal") != "normal") return std::nullopt;
  if (inputNumber(inputs, "power", 1.0) != 1.0 || inputNumber(inputs, "invert", 0.0) != 0.0) return std::nullopt;
  const std::string space = textOr(inputs, "colorSpace", "srgb");
  if (space != (surface == "normal" ? "linear" : "srgb")) return std::nullopt;
  // A value computed by another node is not the node's own.
  if (const Json* links = field(image, "links"))
    for (const char* input : {"power", "invert", "imageType", "colorSpace", "texture"})
      if (field(*links, input)) return std::nullopt;
  if (activeLink(image, "transform", nodes)) return std::nullopt;
  std::optional<std::uint64_t> texCoord;
  if (const auto projection = activeLink(image, "projection", nodes)) {
    const Json* p = *projection;
    if (!p || textOr(*p, "type", "") != "orbel_projection") return std::nullopt;
    const Json* pInputs = field(*p, "inputs");
    const Json& pi = pInputs && pInputs->is_object() ? *pInputs : kNoInputs;
    if (textOr(pi, "mode", "meshUv") != "meshUv") return std::nullopt;
    const std::string uvSet = textOr(pi, "uvSet", "uv0");
    if (uvSet != "uv0" && uvSet != "uv1") return std::nullopt;
    texCoord = uvSet == "uv1" ? 1 : 0;
  }
  const Json* texture = field(inputs, "texture");
  if (!texture || !texture->is_object()) return std::nullopt;  // a host picture with no placeholder of its own
  if (const Json* frames = field(*texture, "frames")) {
    // A frame sequence shows its first frame.
    if (!frames->is_array() || frames->empty()) return std::nullopt;
    return textureInfo(Json{{"texture", frames->front()}}, textureCount, texCoord.value_or(0));
  }
  return textureInfo(*texture, textureCount, texCoord);
}

}  // namespace

std::optional<Json> surfaceTexture(const Json& material, std::string_view surface, const char* recordKey,
                                   std::size_t textureCount) {
  const Json* nodes = field(material, "nodes");
  const Json* links = field(material, "links");
  const Json* link = links ? field(*links, std::string(surface).c_str()) : nullptr;
  if (nodes && nodes->is_object() && link && link->is_string()) {
    const auto it = nodes->find(link->get<std::string>());
    // A link to a node the graph has decides alone; a link to a missing node
    // breaks the graph, which then draws from the flat values.
    if (it != nodes->end() && it->is_object()) return straightWired(material, *it, surface, *nodes, textureCount);
  }
  if (!recordKey) return std::nullopt;
  const Json* ref = field(material, recordKey);
  return ref ? textureInfo(*ref, textureCount, std::nullopt) : std::nullopt;
}

Json gltfMaterial(const Json& material, std::size_t textureCount, std::vector<std::string>& extensionsUsed) {
  Json out = Json::object();
  if (const Json* name = field(material, "name"); name && name->is_string() && !name->get<std::string>().empty())
    out["name"] = *name;

  Json pbr = Json::object();
  const auto base = numbersOf(material, "baseColor", 4).value_or(std::vector<double>{1, 1, 1, 1});
  pbr["baseColorFactor"] = Json::array({clamp01(base[0]), clamp01(base[1]), clamp01(base[2]), clamp01(base[3])});
  if (auto t = surfaceTexture(material, "baseColor", "baseColorTexture", textureCount)) pbr["baseColorTexture"] = *t;
  pbr["metallicFactor"] = clamp01(numberOr(material, "metallic", 0.0));
  pbr["roughnessFactor"] = clamp01(numberOr(material, "roughness", 0.5));
  out["pbrMetallicRoughness"] = std::move(pbr);

  if (auto t = surfaceTexture(material, "normal", nullptr, textureCount)) {
    const double strength = numberOr(material, "normalStrength", 1.0);
    if (strength != 1.0) (*t)["scale"] = strength;
    out["normalTexture"] = *t;
  }

  // glTF keeps emissiveFactor within 0..1: a brighter colour moves its peak
  // into the strength, which gives the same emitted light.
  auto emissive = numbersOf(material, "emissive", 3).value_or(std::vector<double>{0, 0, 0});
  double strength = std::max(0.0, numberOr(material, "emissiveStrength", 1.0));
  for (double& c : emissive) c = std::max(0.0, c);
  const double peak = std::max({emissive[0], emissive[1], emissive[2]});
  if (peak > 1.0) {
    for (double& c : emissive) c /= peak;
    strength *= peak;
  }
  if (auto t = surfaceTexture(material, "emissive", "emissiveTexture", textureCount)) out["emissiveTexture"] = *t;
  const bool emits = emissive[0] != 0.0 || emissive[1] != 0.0 || emissive[2] != 0.0;
  if (emits) out["emissiveFactor"] = Json::array({emissive[0], emissive[1], emissive[2]});

  const std::string alpha = textOr(material, "alphaMode", "opaque");
  if (alpha == "mask") {
    out["alphaMode"] = "MASK";
    out["alphaCutoff"] = std::max(0.0, numberOr(material, "alphaCutoff", 0.5));
  } else if (alpha == "blend" || alpha == "add") {
    out["alphaMode"] = "BLEND";
  } else {
    out["alphaMode"] = "OPAQUE";
  }
  if (const Json* ds = field(material, "doubleSided"); ds && ds->is_boolean() && ds->get<bool>())
    out["doubleSided"] = true;

  Json ext = Json::object();
  // A strength scales the emissive factor: with no emission it would change nothing.
  if (strength != 1.0 && emits) ext["KHR_materials_emissive_strength"] = Json{{"emissiveStrength", strength}};
  if (textOr(material, "materialType", "lit") == "unlit") ext["KHR_materials_unlit"] = Json::object();
  if (const double transmission = clamp01(numberOr(material, "transmission", 0.0)); transmission != 0.0)
    ext["KHR_materials_transmission"] = Json{{"transmissionFactor", transmission}};
  if (const double ior = numberOr(material, "ior", 1.5); ior != 1.5 && (ior >= 1.0 || ior == 0.0))
    ext["KHR_materials_ior"] = Json{{"ior", ior}};
  {
    const double thickness = std::max(0.0, numberOr(material, "thickness", 0.0));
    const auto color = numbersOf(material, "attenuationColor", 3).value_or(std::vector<double>{1, 1, 1});
    const double distance = numberOr(material, "attenuationDistance", std::numeric_limits<double>::infinity());
    const bool white = color[0] == 1.0 && color[1] == 1.0 && color[2] == 1.0;
    const bool finiteDistance = std::isfinite(distance) && distance > 0.0;
    if (thickness != 0.0 || !white || finiteDistance) {
      Json volume = Json::object();
      if (thickness != 0.0) volume["thicknessFactor"] = thickness;
      if (finiteDistance) volume["attenuationDistance"] = distance;
      if (!white) volume["attenuationColor"] = Json::array({clamp01(color[0]), clamp01(color[1]), clamp01(color[2])});
      ext["KHR_materials_volume"] = std::move(volume);
    }
  }
  if (const double dispersion = std::max(0.0, numberOr(material, "dispersion", 0.0)); dispersion != 0.0)
    ext["KHR_materials_dispersion"] = Json{{"dispersion", dispersion}};
  {
    const double factor = clamp01(numberOr(material, "diffuseTransmission", 0.0));
    const auto color = numbersOf(material, "diffuseTransmissionColor", 3).value_or(std::vector<double>{1, 1, 1});
    const bool white = color[0] == 1.0 && color[1] == 1.0 && color[2] == 1.0;
    auto texture = surfaceTexture(material, "diffuseTransmissionColor", "diffuseTransmissionColorTexture", textureCount);
    if (factor != 0.0 || !white || texture) {
      Json dt = Json::object();
      if (factor != 0.0) dt["diffuseTransmissionFactor"] = factor;
      if (!white)
        dt["diffuseTransmissionColorFactor"] = Json::array({clamp01(color[0]), clamp01(color[1]), clamp01(color[2])});
      if (texture) dt["diffuseTransmissionColorTexture"] = *texture;
      ext["KHR_materials_diffuse_transmission"] = std::move(dt);
    }
  }
  if (!ext.empty()) {
    for (auto it = ext.begin(); it != ext.end(); ++it) useExtension(extensionsUsed, it.key().c_str());
    out["extensions"] = std::move(ext);
  }
  return out;
}

}  // namespace orbel::exporter::detail
