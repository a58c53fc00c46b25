#pragma once

// Pieces shared by the procedural builders: the value ranges, the notice
// texts and small vector helpers.

#include <array>
#include <string_view>
#include <vector>

#include "orbel/core/procedural.h"

namespace orbel::core::procedural_detail {

struct Limits {
  double minSize = 0.001, maxSize = 10000.0;
  int sphereSegments[2] = {3, 256};
  int polyhedronSegments[2] = {1, 64};
  int cubeSegments[2] = {1, 100};
  int planeSegments[2] = {1, 256};
  int bevelSegments[2] = {1, 64};
  int polygonSides[2] = {3, 256};
  int starPoints[2] = {3, 256};
  int splinePoints[2] = {0, 256};
  double splineAngle[2] = {0.1, 90.0};
  int extrudeSubdivisions[2] = {1, 256};
  double textLineSpacing[2] = {0.0, 10.0};
  double textTracking[2] = {-1.0, 10.0};
};
inline constexpr Limits kLimits{};

inline constexpr std::string_view kProfileReshaped =
    "fillet profile reshaped to be buildable: y kept in [0, 1] and never rising";

void clampBevel(ProceduralJson& bevel, double maxRadius);

using V3 = std::array<double, 3>;
inline V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V3 scale(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 normalize(const V3& a);

// Appends one vertex.
void pushVertex(ProceduralMesh& mesh, const V3& p, const V3& n, double u, double v);

// Flattened contour pieces of a spline shape, in order around the shape,
// counter-clockwise seen from +Z.
std::vector<double> splineLoop(const ProceduralJson& shape, const ProceduralJson& interpolation);

}  // namespace orbel::core::procedural_detail
