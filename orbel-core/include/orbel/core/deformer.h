#pragma once

// The Bend deformer: bends points of its node's local space about the box's
// Y axis. Stateless: a host transforms a mesh into the deformer's space,
// bends it and transforms it back.
//
//   Bend bend = Bend::fromRecipe(deformerRecord);   // "deformer parse: …"
//   if (bend.active()) bend.apply(positions, normals, count);

#include <array>
#include <cstddef>
#include <string>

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

}  // namespace orbel::core
