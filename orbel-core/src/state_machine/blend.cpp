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
  // With y control points 0 and 1, the Bézier's y at parameter s reduces to 3s²(1−s) + s³. For
  // example, s = 0.5 gives 0.375 + 0.125 = 0.5.
  const double s = solveTimeCurve(0.42, 0.42, p);
  return 3 * s * s * (1 - s) + s * s * s;
}

}  // namespace

double crossfadeWeight(CrossfadeCurve curve, double p) {
  // !(p > 0) sends NaN as well as negatives and 0 to 0, and p ≥ 1 gives 1, so the curves below
  // only see the open interval (0, 1).
  if (!(p > 0)) return 0;
  if (p >= 1) return 1;
  double w = p;
  switch (curve) {
    case CrossfadeCurve::Linear: w = p; break;
    case CrossfadeCurve::Cubic: w = easeInOut(p); break;
    // Hold keeps the first value for every p below 1, then jumps at 1.
    case CrossfadeCurve::Hold: w = 0; break;
  }
  return std::clamp(w, 0.0, 1.0);
}

// True for pointers ending in "/rotation", such as "/nodes/3/rotation"; a plain "rotation" without
// the slash is false.
bool isRotationPointer(std::string_view pointer) {
  constexpr std::string_view kLeaf = "/rotation";
  return pointer.size() >= kLeaf.size() && pointer.substr(pointer.size() - kLeaf.size()) == kLeaf;
}

namespace {

bool allNumbers(const OJson& a) {
  if (!a.is_array()) return false;
  for (const auto& v : a)
    if (!v.is_number()) return false;
  return true;
}

OJson slerp(const OJson& a, const OJson& b, double wIn) {
  // The weight is clamped to 0..1 and the maths runs in float.
  const float w = static_cast<float>(std::clamp(wIn, 0.0, 1.0));
  float qa[4], qb[4];
  for (int i = 0; i < 4; ++i) {
    qa[i] = a[static_cast<std::size_t>(i)].get<float>();
    qb[i] = b[static_cast<std::size_t>(i)].get<float>();
  }
  float dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
  // q and −q are the same rotation; flipping b takes the shorter arc.
  if (dot < 0) {
    for (float& c : qb) c = -c;
    dot = -dot;
  }
  float out[4];
  // For nearly equal quaternions sin(theta) is close to 0, so a normalised linear blend is used
  // instead.
  if (dot > 0.9995f) {
    float len = 0;
    for (int i = 0; i < 4; ++i) {
      out[i] = qa[i] + (qb[i] - qa[i]) * w;
      len += out[i] * out[i];
    }
    len = std::sqrt(len);
    if (len > 0)
      for (float& c : out) c /= len;
  } else {
    const float theta = std::acos(std::min(dot, 1.0f));
    const float s = std::sin(theta);
    const float ka = std::sin((1 - w) * theta) / s, kb = std::sin(w * theta) / s;
    for (int i = 0; i < 4; ++i) out[i] = ka * qa[i] + kb * qb[i];
  }
  OJson r = OJson::array();
  for (float c : out) r.push_back(static_cast<double>(c));
  return r;
}

}  // namespace

// Numbers blend linearly. Numeric lists blend element by element, and four-element lists flagged
// as quaternions use slerp. Anything else switches from a to b at w = 0.5. Only slerp clamps w, so
// other blends extrapolate when w is outside 0..1.
OJson blendPropertyValues(const OJson& a, const OJson& b, double w, bool quaternion) {
  if (a.is_number() && b.is_number()) {
    const double x = a.get<double>(), y = b.get<double>();
    return x + (y - x) * w;
  }
  if (allNumbers(a) && allNumbers(b)) {
    if (quaternion && a.size() == 4 && b.size() == 4) return slerp(a, b, w);
    // Same lengths, or a 3-list meeting a 4-list. For example, [1,0,0] and [0,0,0,0.5] at w = 0.5
    // give [0.5, 0, 0, 0.75].
    if (a.size() == b.size() || (std::min(a.size(), b.size()) == 3 && std::max(a.size(), b.size()) == 4)) {
      // A colour without alpha meets one with it: the missing alpha reads as 1.
      const std::size_t n = std::max(a.size(), b.size());
      OJson r = OJson::array();
      for (std::size_t i = 0; i < n; ++i) {
        const double x = i < a.size() ? a[i].get<double>() : 1.0;
        const double y = i < b.size() ? b[i].get<double>() : 1.0;
        r.push_back(x + (y - x) * w);
      }
      return r;
    }
  }
  return w < 0.5 ? a : b;
}

}  // namespace orbel::core
