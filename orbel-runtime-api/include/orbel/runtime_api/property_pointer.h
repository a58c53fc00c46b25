#pragma once

// Property pointers: where a mutation's value lands in the scene. Writers may
// address a node by minted uid or by glTF index and a component by index, by
// letter after a slash or by letter after a dot; every pointer leaving the
// runtime is in one normal form, so a host can key its renderer by the text.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orbel::runtime_api {

// The object family a pointer starts with.
enum class PointerRoot {
  Node,              // /node/<uid>
  GltfNode,          // /nodes/<glTF index>
  MaterialOverride,  // /materialOverrides/<id>
  Light,             // /lights/<id>
  Camera,            // /cameras/<id>
  Environment,       // /environment_settings
  RenderSettings,    // /render_settings
  Generator,         // /generators/<id>
  Effector,          // /effectors/<id>
  Field,             // /fields/<id>
  Datablock,         // /datablocks/<uid>
  Deformer,          // /deformers/<id>
  Material,          // /materials/<index>
  Tag,               // /tags/<id>
};

// What a pointer's value is. `Leaf` is a recipe, material, tag or render
// setting leaf whose type the owning record decides (a number, a boolean or a
// colour).
enum class PointerValue { Number, Bool, Vec3, Quat, Color, Leaf };

struct PropertyPointer {
  PointerRoot root = PointerRoot::Node;
  std::string object;               // uid, id or index; empty for the two settings roots
  std::vector<std::string> path;    // the property, e.g. {"translation"} or {"params", "point"}
  std::optional<unsigned> component;  // one component of a vector, rotation or colour
  PointerValue value = PointerValue::Number;

  // The normal form: slashes only; vector and colour components by index
  // ("translation/0", "color/2"), rotation components by letter
  // ("rotation/x"), as the property catalogue writes them.
  std::string text() const;
  friend bool operator==(const PropertyPointer&, const PropertyPointer&) = default;
};

class PropertyPointerError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Parses any accepted spelling. Throws PropertyPointerError naming the
// pointer and what is wrong with it.
PropertyPointer parsePropertyPointer(std::string_view text);

// The normal form of a pointer text (parse, then text()).
std::string normalisePropertyPointer(std::string_view text);

}  // namespace orbel::runtime_api
