#pragma once

// The material node catalogue: the sixteen node kinds a material graph may
// hold, with their versions, inputs, defaults, choices and output kinds, and
// the material's own surface inputs. The rows come from the published schema
// (`x-orbel-material-nodes`, `x-orbel-material-surface`); this is their typed form.
//
//   const MaterialNodeSpec* noise = findMaterialNodeSpec("orbel_noise");
//   noise->input("lattice")->defaultFor(1);   // "classic": the pattern of older files

#include <optional>
#include <string_view>
#include <vector>

#include "orbel/core/scene_error.h"

namespace orbel::core {

enum class MaterialValueKind {
  Number,    // a number
  Flag,      // 0 or 1 (a boolean reads as one)
  Color,     // three numbers (a fourth, alpha, is allowed)
  Vec3,      // three numbers
  Choice,    // a name from the input's choices
  Picture,   // a TextureRef, a TextureSequence or a host picture slot
  Gradient,  // a Gradient record
  Link,      // takes links only, holds no value
};
enum class MaterialOutputKind { Texture, Transform, Projection };

std::string_view materialValueKindName(MaterialValueKind kind);
std::string_view materialOutputKindName(MaterialOutputKind kind);

struct MaterialChoice {
  std::string_view value;
  std::string_view label;
};

struct MaterialInputSpec {
  std::string_view name;
  std::string_view label;
  MaterialValueKind kind = MaterialValueKind::Number;
  SceneJson defaultValue;                   // null for a link-only input
  std::vector<MaterialChoice> choices;      // choices only
  std::vector<MaterialOutputKind> accepts;  // what a link may bring; empty: takes no link
  bool animation = false;                   // drives a flipbook's clock, not the shading
  std::optional<double> minimum, maximum;   // the range an editor offers
  // Defaults that nodes written with an older version read, oldest first.
  std::vector<std::pair<unsigned, SceneJson>> versionDefaults;

  bool takesLink() const { return !accepts.empty(); }
  bool linkOnly() const { return kind == MaterialValueKind::Link; }
  bool takes(MaterialOutputKind output) const;  // a link bringing this output kind
  bool hasChoice(std::string_view value) const;
  // The default a node of this version reads.
  const SceneJson& defaultFor(unsigned version) const;
};

struct MaterialNodeSpec {
  std::string_view type;
  std::string_view label;
  unsigned version = 1;  // the current version; new nodes are written with it
  MaterialOutputKind output = MaterialOutputKind::Texture;
  std::vector<MaterialInputSpec> inputs;  // in pin order

  const MaterialInputSpec* input(std::string_view name) const;
};

struct MaterialSurfaceInput {
  std::string_view name;
  std::string_view label;
  MaterialValueKind kind = MaterialValueKind::Number;  // Number or Color
  std::optional<std::string_view> channel;            // nullopt: always on
};

const std::vector<MaterialNodeSpec>& materialNodeCatalogue();
const MaterialNodeSpec* findMaterialNodeSpec(std::string_view type);

const std::vector<MaterialSurfaceInput>& materialSurfaceInputs();
const MaterialSurfaceInput* findMaterialSurfaceInput(std::string_view name);
// The channels a material may switch off: emission, opacity, transmission,
// diffuseTransmission, rim, normal.
const std::vector<std::string_view>& materialChannels();
// Surface inputs take texture outputs only.
bool surfaceAccepts(MaterialOutputKind output);

// The version a node is read as: its `version`, 1 when absent or below 1.
unsigned materialNodeVersion(const SceneJson& node);
// The value an input of a node holds: its own, else its kind's default for the
// node's version (null for a link-only input or an unknown type or input).
SceneJson materialNodeInputValue(const SceneJson& node, std::string_view input);
// A new node of a kind at its current version: {"type", "version"}. Throws
// SceneError "unknown material node type '<type>'".
SceneJson newMaterialNode(std::string_view type);

// {"nodes": {<type>: {label, version, output, inputs: [...]}}, "surface": {inputs, channels, accepts}}
// as the schema publishes it, for hosts that show the catalogue.
SceneJson materialCatalogueJson();

}  // namespace orbel::core
