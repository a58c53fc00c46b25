#pragma once

// Sine and cosine from IEEE arithmetic alone (fdlibm's kernels after a
// Cody-Waite reduction), so a native build and the WebAssembly module, whose
// libm differ in the last bit, build byte-identical meshes.

#include <cmath>

namespace orbel::core::procedural_math {

inline constexpr double kPi = 3.14159265358979323846;

inline double kernelSin(double x) {
  constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                   S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                   S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
  const double z = x * x;
  const double v = z * x;
  const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  return x + v * (S1 + z * r);
}

inline double kernelCos(double x) {
  constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                   C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                   C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
  const double z = x * x;
  const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + z * r);
}

// Both at once; accurate to about an ulp for |x| below 1e6, which covers
// every angle a recipe can hold.
inline void sinCos(double x, double& s, double& c) {
  if (!std::isfinite(x)) {
    s = c = 0.0;
    return;
  }
  constexpr double kInvPio2 = 6.36619772367581382433e-01;
  constexpr double kPio2_1 = 1.57079632673412561417e+00;
  constexpr double kPio2_1t = 6.07710050650619224932e-11;
  const double n = std::nearbyint(x * kInvPio2);
  const double r = (x - n * kPio2_1) - n * kPio2_1t;
  const double sr = kernelSin(r), cr = kernelCos(r);
  const long q = static_cast<long>(std::fmod(n, 4.0) + 4.0) & 3;
  switch (q) {
    case 0: s = sr; c = cr; break;
    case 1: s = cr; c = -sr; break;
    case 2: s = -sr; c = -cr; break;
    default: s = -cr; c = sr; break;
  }
}

inline double dsin(double x) {
  double s, c;
  sinCos(x, s, c);
  return s;
}
inline double dcos(double x) {
  double s, c;
  sinCos(x, s, c);
  return c;
}
inline double radians(double degrees) { return degrees * (kPi / 180.0); }

}  // namespace orbel::core::procedural_math
