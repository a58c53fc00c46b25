// The Bend deformer's arithmetic: the neutral line keeps its length and moves
// on a circle of radius R = H / θ; points past the box's end in "limited" mode
// follow the bent end's tangent.

#include <cmath>

#include "orbel/core/deformer.h"
#include "orbel/core/procedural.h"
#include "orbel/schema/manifest.h"
#include "procedural/det_math.h"

namespace orbel::core {

namespace pm = procedural_math;

// Works out every per-box constant once, so point() only does arithmetic. Half sizes are kept
// because the box is centred on the origin: a point's height above the bottom is y + hy_.
Bend::Bend(const BendParams& params) : params_(params) {
  theta_ = pm::radians(params.strength);
  const double h = params.size[1];
  hx_ = params.size[0] / 2;
  hy_ = h / 2;
  hz_ = params.size[2] / 2;
  pm::sinCos(pm::radians(params.angle), sinA_, cosA_);
  // The bend is off unless it is enabled and θ is finite with |θ| ≥ 1e-7 rad. It also needs a
  // positive height, except in "limited" mode, where a box of no height still bends as a hinge.
  active_ = params.enabled && std::isfinite(theta_) && std::abs(theta_) >= 1e-7 &&
            (h > 0 || params.mode == "limited");
  if (!active_) return;
  // The curvature and radius of the neutral line. For example, H = 2 and strength 90° give θ =
  // π/2, κ ≈ 0.785 and R ≈ 1.273. A box of no height leaves both at 0.
  kappa_ = h > 0 ? theta_ / h : 0.0;
  radius_ = h > 0 ? h / theta_ : 0.0;
  // Without keepLength, the neutral line moves to the box side facing the bend. At angle 0 with
  // size x = 2 this gives d = 1, and the offset blends to hz as the angle nears 90°. The offset
  // takes θ's sign, so a bend the other way moves the line to the other side.
  d_ = params.keepLength ? 0.0 : hx_ * cosA_ * cosA_ + hz_ * sinA_ * sinA_;
  if (theta_ < 0) d_ = -d_;
  // The centred origins bend each half outward from the middle, so each half only has half the
  // height to bend over.
  span_ = params.origin == "centerC" || params.origin == "centerS" ? h / 2 : h;
  if (span_ < 0) span_ = 0;
}

// Wraps the single deformer in a minimal manifest so it goes through the same parser as a full
// one, then reads the parsed record. A parse failure is rethrown as a ProceduralError.
Bend Bend::fromRecipe(const nlohmann::ordered_json& deformer) {
  nlohmann::ordered_json record;
  try {
    nlohmann::ordered_json probe = {{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"},
                                    {"scene", nlohmann::ordered_json::object()},
                                    {"deformers", nlohmann::ordered_json::array({deformer})}};
    record = schema::parseManifest(probe.dump())["deformers"][0];
  } catch (const schema::ManifestError& e) {
    throw ProceduralError(ProceduralErrorKind::Failed, "deformer parse: " + e.detail());
  }
  const auto& p = record["params"];
  BendParams b;
  for (int i = 0; i < 3; ++i) b.size[i] = p["size"][i].get<double>();
  b.mode = p["mode"].get<std::string>();
  b.strength = p["strength"].get<double>();
  b.angle = p["angle"].get<double>();
  b.keepLength = p["keepLength"].get<bool>();
  b.origin = p["origin"].get<std::string>();
  b.alignment = p["alignment"].get<std::string>();
  b.enabled = record["enabled"].get<bool>();
  return Bend(b);
}

std::array<double, 3> Bend::point(const std::array<double, 3>& p, std::array<double, 3>* normal) const {
  if (!active_) return p;
  const double x = p[0], y = p[1], z = p[2];
  // Turns x and z by the bend angle, so u is the coordinate the bend curls and w is carried
  // through unchanged.
  double u = x * cosA_ - z * sinA_;
  const double w = z * cosA_ + x * sinA_;
  const std::string& origin = params_.origin;
  const bool center = origin == "centerC" || origin == "centerS";
  // The distance along the axis from the origin. "top" measures down from the top, the centred
  // origins use |y| so both halves bend away from the middle, and the rest measure up from the
  // bottom.
  double yPrime = origin == "top" ? hy_ - y : center ? std::abs(y) : y + hy_;
  // The axis direction in the bend's own frame: +1 along y, −1 against it.
  const double axisSign = origin == "top" ? -1.0 : (center && y < 0) ? -1.0 : 1.0;
  // "centerS" mirrors the lower half's lateral coordinate, so that half curls to the opposite side
  // and the box forms an S. The mirror is undone on l below.
  const bool flip = origin == "centerS" && y < 0;
  if (flip) u = -u;
  double yHat = yPrime, t = 0.0;
  if (params_.mode == "withinBox") {
    if (std::abs(x) > hx_ || std::abs(y) > hy_ || std::abs(z) > hz_) return p;
  } else if (params_.mode == "limited") {
    // In "limited" mode, points before the origin stay put. Points past span_ bend only up to it
    // and carry the rest, t, along the end's tangent. For example, span 2 and y' = 3 give ŷ = 2
    // and t = 1.
    if (yPrime < 0) return p;
    yHat = std::min(yPrime, span_);
    t = yPrime - yHat;
  }
  // A box of no height is a hinge: the whole turn at the start.
  const double phi = kappa_ != 0.0 ? kappa_ * yHat : (yPrime > 0 ? theta_ : 0.0);
  double s, c;
  pm::sinCos(phi, s, c);
  // A point at lateral u circles the centre at R + d with radius R + d − u. With u = d = 0 and φ =
  // π/2 it lands at h = R and l = R, a quarter circle. The t terms extend the point along the
  // tangent (sin φ, cos φ).
  const double h = (radius_ + d_ - u) * s + t * c;
  double l = u * c + (radius_ + d_) * (1.0 - c) + t * s;
  const double yOut = origin == "top" ? hy_ - h : center ? (y < 0 ? -h : h) : h - hy_;
  if (flip) l = -l;
  if (normal) {
    // The normal turns by φ in the (lateral, axis) plane.
    const auto& n = *normal;
    double nu = n[0] * cosA_ - n[2] * sinA_;
    const double nw = n[2] * cosA_ + n[0] * sinA_;
    // axisSign flips the normal's axis component into the bend's frame, so the same φ rotation
    // fits the "top" origin and the lower centred half. It is flipped back in outY.
    double ny = n[1] * axisSign;
    if (flip) nu = -nu;
    double ru = nu * c + ny * s;
    const double ry = -nu * s + ny * c;
    if (flip) ru = -ru;
    const double outY = ry * axisSign;
    std::array<double, 3> r{ru * cosA_ + nw * sinA_, outY, nw * cosA_ - ru * sinA_};
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    // Renormalises to undo float drift in the input. A zero normal stays zero.
    if (len > 0) r = {r[0] / len, r[1] / len, r[2] / len};
    *normal = r;
  }
  return {l * cosA_ + w * sinA_, yOut, w * cosA_ - l * sinA_};
}

// Positions and normals are packed x, y, z per vertex. The normals may be null. Each point is bent
// in double and written back as float.
void Bend::apply(float* positions, float* normals, std::size_t count) const {
  if (!active_) return;
  for (std::size_t i = 0; i < count; ++i) {
    std::array<double, 3> n;
    if (normals) n = {normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]};
    const auto q = point({positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]}, normals ? &n : nullptr);
    for (int k = 0; k < 3; ++k) {
      positions[3 * i + k] = static_cast<float>(q[k]);
      if (normals) normals[3 * i + k] = static_cast<float>(n[k]);
    }
  }
}

}  // namespace orbel::core
