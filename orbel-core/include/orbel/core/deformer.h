#pragma once

// The Bend deformer: bends points of its node's local space about the box's
// Y axis. Stateless: a host transforms a mesh into the deformer's space,
// bends it and transforms it back.
//
//   Bend bend = Bend::fromRecipe(deformerRecord);   // "deformer parse: …"
//   if (bend.active()) bend.apply(positions, normals, count);

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbel::core {

struct BendParams {
  std::array<double, 3> size{2.5, 2.5, 2.5};
  std::string mode = "limited";    // withinBox, limited, unlimited
  double strength = 0.0;           // degrees over the box height
  double angle = 0.0;              // degrees about the axis; 0 bends toward +X
  bool keepLength = false;
  std::string origin = "bottom";   // bottom, top, centerC, centerS
  bool enabled = true;
  std::string alignment = "posY";  // the parent axis fitting lays +Y along, or "auto"
};

class Bend {
 public:
  explicit Bend(const BendParams& params);
  // A `DeformerRecipe` record; throws ProceduralError "deformer parse: <error>"
  // (kind procedural.failed) for one that does not parse.
  static Bend fromRecipe(const nlohmann::ordered_json& deformer);

  // False when the bend moves nothing (disabled, no strength, no height).
  bool active() const noexcept { return active_; }
  const BendParams& params() const noexcept { return params_; }

  // Bends one point and, when given, its normal (turned by the same angle).
  std::array<double, 3> point(const std::array<double, 3>& p, std::array<double, 3>* normal = nullptr) const;
  // Bends `count` points (x, y, z floats) and their normals (may be null).
  void apply(float* positions, float* normals, std::size_t count) const;

 private:
  BendParams params_;
  bool active_ = false;
  double theta_ = 0, kappa_ = 0, radius_ = 0, d_ = 0, span_ = 0, cosA_ = 1, sinA_ = 0;
  double hx_ = 0, hy_ = 0, hz_ = 0;
};

// Editor helpers and fitting (deformer_display.cpp): what the viewport draws
// for a deformer and which objects it reaches. All in the deformer's local
// space unless said otherwise.

// The box's 12 edges bent as the mesh is: the four edges along Y cut into
// `pieces` segments each (the bend curves them), the eight across the axis
// straight (a bend keeps lines at one height straight). Points x, y, z and
// segment index pairs.
struct BoxOutline {
  std::vector<double> positions;
  std::vector<std::uint32_t> indices;
};
BoxOutline bendBoxOutline(const Bend& bend, int pieces = 16);

// `deformerBoxOutline(deformer)`: {positions, indices, bent} for a
// `DeformerRecipe`; a disabled or straight Bend gives the plain box.
nlohmann::ordered_json deformerBoxOutline(const nlohmann::ordered_json& deformer);

// Why node `node` of `scene` (a manifest, or an object holding its `nodes`,
// `datablocks` and `generators`) stays straight under a deformer: "morph
// targets", "skin", "cloner" or "L-system"; empty when it is bent or draws
// nothing a deformer could bend (see drawsBendable).
std::string unbentReasonOf(const nlohmann::ordered_json& scene, std::size_t node);
// True when the node draws something: a mesh (stored, or a solid or text
// recipe) or a generator's output.
bool drawsBendable(const nlohmann::ordered_json& scene, std::size_t node);

// `deformDisplayReach(scene, deformer id)`:
//   {deformer, node (host uid or null), parent (uid or null), enabled,
//    reason (null, "no parent" or "disabled"),
//    reached: [{node, name}], unbent: [{node, name, reason}]}
// `reached` lists the parent and its descendants that the deformer bends, in
// node order; `unbent` those it would reach that stay straight. A disabled
// deformer reaches nothing: its nodes are listed unbent ("disabled" unless a
// reason of their own holds). Throws ProceduralError for an unknown id.
nlohmann::ordered_json deformDisplayReach(const nlohmann::ordered_json& scene, std::string_view deformerId);
// The nodes under which the deformer hosted by node `host` bends (its parent
// and every descendant), in node order; empty when it has no parent.
std::vector<std::size_t> deformerSubtree(const nlohmann::ordered_json& scene, std::size_t host);

// Fitting: the box laid along a parent axis and sized to the bounds of the
// parent's subtree, all in the parent's space.
struct DeformerFit {
  std::string axis;                       // the parent axis the box's +Y lies along
  std::array<double, 3> size{0, 0, 0};    // params.size
  std::array<double, 3> translation{0, 0, 0};
  std::array<double, 4> rotation{0, 0, 0, 1};  // x, y, z, w
};
// `alignment` is one of "posX" … "negZ" or "auto" (the axis nearest the
// current +Y, keeping the deformer's own turn about it); `rotation` is the
// deformer's current rotation in the parent's space. Throws ProceduralError
// "unknown alignment '<value>'" for anything else.
DeformerFit fitDeformerBox(const std::array<double, 3>& boundsMin, const std::array<double, 3>& boundsMax,
                           std::string_view alignment, const std::array<double, 4>& rotation);
// The rotation part of a column-major affine transform (scale taken out).
std::array<double, 4> rotationOfTransform(const std::array<double, 16>& m);

}  // namespace orbel::core
