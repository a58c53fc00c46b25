// The typed material node catalogue, built once from the rows the schema's
// generator derives from `x-orbel-material-nodes` and `x-orbel-material-surface`.

#include "orbel/core/material_catalogue.h"

#include <algorithm>
#include <string>

#include "orbel/core/json_fields.h"
#include "orbel/schema/generated/material_catalogue_rows.h"
#include "scene/scene_internal.h"

namespace orbel::core {

namespace rows = orbel::schema::generated;

namespace {

// Any text not listed here becomes Link.
MaterialValueKind valueKind(std::string_view text) {
  if (text == "number") return MaterialValueKind::Number;
  if (text == "flag") return MaterialValueKind::Flag;
  if (text == "color") return MaterialValueKind::Color;
  if (text == "vec3") return MaterialValueKind::Vec3;
  if (text == "choice") return MaterialValueKind::Choice;
  if (text == "picture") return MaterialValueKind::Picture;
  if (text == "gradient") return MaterialValueKind::Gradient;
  return MaterialValueKind::Link;  // the generator admits no other kind
}

// Any unlisted text, including an empty piece, becomes Texture.
MaterialOutputKind outputKind(std::string_view text) {
  if (text == "transform") return MaterialOutputKind::Transform;
  if (text == "projection") return MaterialOutputKind::Projection;
  return MaterialOutputKind::Texture;
}

// Splits on commas: "texture,transform" gives [Texture, Transform]. Empty text gives an empty
// list. A trailing comma adds nothing, because the loop stops once the remaining text is empty.
std::vector<MaterialOutputKind> outputList(std::string_view text) {
  std::vector<MaterialOutputKind> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    out.push_back(outputKind(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Everything the catalogue functions below return, built once from the generated rows.
struct Catalogue {
  std::vector<MaterialNodeSpec> nodes;
  std::vector<MaterialSurfaceInput> surface;
  std::vector<std::string_view> channels;
  std::vector<MaterialOutputKind> surfaceAccepts;
};

// The function-local static is built on the first call and shared after that. References and
// pointers returned by the finders below point into it and stay valid for the rest of the program.
const Catalogue& catalogue() {
  static const Catalogue built = [] {
    Catalogue c;
    for (const rows::MaterialNodeRow& n : rows::kMaterialNodes) {
      MaterialNodeSpec spec;
      spec.type = n.type;
      spec.label = n.label;
      spec.version = static_cast<unsigned>(n.version);
      spec.output = outputKind(n.output);
      // A node's inputs are the slice kMaterialInputs[firstInput, firstInput + inputCount);
      // choices are sliced the same way from kMaterialChoices.
      for (int i = n.firstInput; i < n.firstInput + n.inputCount; ++i) {
        const rows::MaterialInputRow& r = rows::kMaterialInputs[i];
        MaterialInputSpec in;
        in.name = r.name;
        in.label = r.label;
        in.kind = valueKind(r.kind);
        // A null defaultJson leaves defaultValue as a null JSON value.
        if (r.defaultJson) in.defaultValue = SceneJson::parse(r.defaultJson);
        for (int k = r.firstChoice; k < r.firstChoice + r.choiceCount; ++k)
          in.choices.push_back({rows::kMaterialChoices[k].value, rows::kMaterialChoices[k].label});
        in.accepts = outputList(r.accepts);
        in.animation = r.animation;
        if (r.hasRange) {
          in.minimum = r.minimum;
          in.maximum = r.maximum;
        }
        // Keys are version numbers written as text and are parsed with stoul. Sorting them in
        // ascending order lets defaultFor stop at the first threshold the node's version falls
        // under.
        if (r.versionDefaultsJson) {
          const SceneJson older = SceneJson::parse(r.versionDefaultsJson);
          for (auto it = older.begin(); it != older.end(); ++it)
            in.versionDefaults.emplace_back(static_cast<unsigned>(std::stoul(it.key())), it.value());
          std::sort(in.versionDefaults.begin(), in.versionDefaults.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        spec.inputs.push_back(std::move(in));
      }
      c.nodes.push_back(std::move(spec));
    }
    for (const rows::MaterialSurfaceRow& s : rows::kMaterialSurface) {
      MaterialSurfaceInput in;
      in.name = s.name;
      in.label = s.label;
      in.kind = valueKind(s.kind);
      // A surface row without a channel leaves channel as nullopt, which is written as null.
      if (s.channel) in.channel = std::string_view(s.channel);
      c.surface.push_back(in);
    }
    for (const char* channel : rows::kMaterialChannels) c.channels.emplace_back(channel);
    c.surfaceAccepts = outputList(rows::kMaterialSurfaceAccepts);
    return c;
  }();
  return built;
}

// Keys for choices, accepts, animation, range and versionDefaults are written only when set, so a
// reader must treat a missing key as empty or false. Link-only inputs get no default key.
SceneJson inputJson(const MaterialInputSpec& in) {
  SceneJson out = SceneJson::object();
  out["name"] = std::string(in.name);
  out["label"] = std::string(in.label);
  out["kind"] = std::string(materialValueKindName(in.kind));
  if (!in.linkOnly()) out["default"] = in.defaultValue;
  if (!in.choices.empty()) {
    SceneJson choices = SceneJson::array();
    for (const MaterialChoice& ch : in.choices)
      choices.push_back({{"value", std::string(ch.value)}, {"label", std::string(ch.label)}});
    out["choices"] = choices;
  }
  if (!in.accepts.empty()) {
    SceneJson accepts = SceneJson::array();
    for (MaterialOutputKind k : in.accepts) accepts.push_back(std::string(materialOutputKindName(k)));
    out["accepts"] = accepts;
  }
  if (in.animation) out["animation"] = true;
  if (in.minimum) out["minimum"] = *in.minimum;
  if (in.maximum) out["maximum"] = *in.maximum;
  if (!in.versionDefaults.empty()) {
    SceneJson older = SceneJson::object();
    for (const auto& [version, value] : in.versionDefaults) older[std::to_string(version)] = value;
    out["versionDefaults"] = older;
  }
  return out;
}

}  // namespace

std::string_view materialValueKindName(MaterialValueKind kind) {
  switch (kind) {
    case MaterialValueKind::Number: return "number";
    case MaterialValueKind::Flag: return "flag";
    case MaterialValueKind::Color: return "color";
    case MaterialValueKind::Vec3: return "vec3";
    case MaterialValueKind::Choice: return "choice";
    case MaterialValueKind::Picture: return "picture";
    case MaterialValueKind::Gradient: return "gradient";
    case MaterialValueKind::Link: return "link";
  }
  return "link";
}

std::string_view materialOutputKindName(MaterialOutputKind kind) {
  switch (kind) {
    case MaterialOutputKind::Texture: return "texture";
    case MaterialOutputKind::Transform: return "transform";
    case MaterialOutputKind::Projection: return "projection";
  }
  return "texture";
}

bool MaterialInputSpec::takes(MaterialOutputKind output) const {
  return std::find(accepts.begin(), accepts.end(), output) != accepts.end();
}

bool MaterialInputSpec::hasChoice(std::string_view value) const {
  return std::any_of(choices.begin(), choices.end(), [&](const MaterialChoice& c) { return c.value == value; });
}

// With versionDefaults {1: 0.5, 3: 1.0}, version 1 gets 0.5, versions 2 and 3 get 1.0, and version
// 4 or later gets defaultValue.
const SceneJson& MaterialInputSpec::defaultFor(unsigned version) const {
  // The first older definition the node's version falls under decides.
  for (const auto& [older, value] : versionDefaults)
    if (version <= older) return value;
  return defaultValue;
}

// A linear search by exact name; returns nullptr when the node has no such input.
const MaterialInputSpec* MaterialNodeSpec::input(std::string_view name) const {
  for (const MaterialInputSpec& in : inputs)
    if (in.name == name) return &in;
  return nullptr;
}

const std::vector<MaterialNodeSpec>& materialNodeCatalogue() { return catalogue().nodes; }

const MaterialNodeSpec* findMaterialNodeSpec(std::string_view type) {
  for (const MaterialNodeSpec& spec : catalogue().nodes)
    if (spec.type == type) return &spec;
  return nullptr;
}

const std::vector<MaterialSurfaceInput>& materialSurfaceInputs() { return catalogue().surface; }

const MaterialSurfaceInput* findMaterialSurfaceInput(std::string_view name) {
  for (const MaterialSurfaceInput& in : catalogue().surface)
    if (in.name == name) return &in;
  return nullptr;
}

const std::vector<std::string_view>& materialChannels() { return catalogue().channels; }

bool surfaceAccepts(MaterialOutputKind output) {
  const auto& accepts = catalogue().surfaceAccepts;
  return std::find(accepts.begin(), accepts.end(), output) != accepts.end();
}

// A missing, non-whole or sub-1 version reads as 1. Values above 0xFFFFFFFF are clamped so they
// fit an unsigned.
unsigned materialNodeVersion(const SceneJson& node) {
  const auto version = scene::wholeOf(fieldOf(node, "version"));
  if (!version || *version < 1) return 1;
  return *version > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(*version);
}

// Returns null JSON for an unknown node type, an unknown input, or a link-only input. A value
// stored under inputs is returned as it is, without checking its kind. Otherwise the default for
// the node's version applies.
SceneJson materialNodeInputValue(const SceneJson& node, std::string_view input) {
  const MaterialNodeSpec* spec = findMaterialNodeSpec(textOf(node, "type"));
  const MaterialInputSpec* in = spec ? spec->input(input) : nullptr;
  if (!in || in->linkOnly()) return nullptr;
  const SceneJson& inputs = fieldOf(node, "inputs");
  if (inputs.is_object()) {
    auto it = inputs.find(std::string(input));
    if (it != inputs.end()) return *it;
  }
  return in->defaultFor(materialNodeVersion(node));
}

// Writes only type and version, so every input of the new node reads through defaultFor at the
// spec's version.
SceneJson newMaterialNode(std::string_view type) {
  const MaterialNodeSpec* spec = findMaterialNodeSpec(type);
  if (!spec) scene::fail(SceneErrorKind::UnknownName, "unknown material node type '" + std::string(type) + "'");
  SceneJson node = SceneJson::object();
  node["type"] = std::string(spec->type);
  node["version"] = spec->version;
  return node;
}

// Nodes are keyed by type, so if two specs shared a type the later one would replace the earlier
// in the output.
SceneJson materialCatalogueJson() {
  SceneJson nodes = SceneJson::object();
  for (const MaterialNodeSpec& spec : materialNodeCatalogue()) {
    SceneJson inputs = SceneJson::array();
    for (const MaterialInputSpec& in : spec.inputs) inputs.push_back(inputJson(in));
    SceneJson n = SceneJson::object();
    n["label"] = std::string(spec.label);
    n["version"] = spec.version;
    n["output"] = std::string(materialOutputKindName(spec.output));
    n["inputs"] = inputs;
    nodes[std::string(spec.type)] = n;
  }
  SceneJson surfaceInputs = SceneJson::array();
  for (const MaterialSurfaceInput& s : materialSurfaceInputs())
    surfaceInputs.push_back({{"name", std::string(s.name)},
                             {"label", std::string(s.label)},
                             {"kind", std::string(materialValueKindName(s.kind))},
                             {"channel", s.channel ? SceneJson(std::string(*s.channel)) : SceneJson()}});
  SceneJson channels = SceneJson::array();
  for (std::string_view c : materialChannels()) channels.push_back(std::string(c));
  SceneJson accepts = SceneJson::array();
  for (MaterialOutputKind k : catalogue().surfaceAccepts) accepts.push_back(std::string(materialOutputKindName(k)));
  SceneJson out = SceneJson::object();
  out["nodes"] = nodes;
  out["surface"] = {{"inputs", surfaceInputs}, {"channels", channels}, {"accepts", accepts}};
  return out;
}

}  // namespace orbel::core
