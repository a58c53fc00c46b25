// Crossfade curves: the weight of the incoming state at a crossfade's progress.

#include <algorithm>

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

}  // namespace orbel::core
