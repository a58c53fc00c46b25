// Crossfade curves and the blend of two property values.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "internal.h"

namespace orbel::core {

namespace {

// The CSS-style ease-in-out (0.42, 0, 0.58, 1), solved for x = p by the
// keyframes' own time-curve solver.
double easeInOut(double p) {
  const double s = solveTimeCurve(0.42, 0.42, p);
  return 3 * s * s * (1 - s) + s * s * s;
}

}  // namespace

double crossfadeWeight(CrossfadeCurve curve, double p) {
  if (!(p > 0)) return 0;
  if (p >= 1) return 1;
  double w = p;
  switch (curve) {
    case CrossfadeCurve::Linear: w = p; break;
    case CrossfadeCurve::Cubic: w = easeInOut(p); break;
    case CrossfadeCurve::Hold: w = 0; break;
  }
  return std::clamp(w, 0.0, 1.0);
}

bool isRotationPointer(std::string_view pointer) {
  constexpr std::string_view kLeaf = "/rotation";
  return pointer.size() >= kLeaf.size() && pointer.substr(pointer.size() - kLeaf.size()) == kLeaf;
}

OJson blendPropertyValues(const OJson& a, const OJson& b, double w, bool quaternion) {
  return blendPose(PoseValue::fromJson(a), PoseValue::fromJson(b), w, quaternion).toJson();
}

}  // namespace orbel::core
