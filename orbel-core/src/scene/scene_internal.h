#pragma once

// Small helpers shared by the scene content operations: number text for
// messages, lenient JSON reads and the vector and quaternion arithmetic the
// camera and tag code needs.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orbel/core/scene_error.h"
#include "orbel/core/timeline.h"

namespace orbel::core::scene {

// Shortest text that reads back as the same double: 2.5, 3, -0.25, 1e-07.
std::string numberText(double x);

[[noreturn]] void fail(SceneErrorKind kind, const std::string& message);

// A member as a number, or nullopt when it is absent, null or not a number.
std::optional<double> numberAt(const SceneJson& record, const char* key);
// A whole number of 0 or more, written signed or unsigned; nullopt otherwise.
std::optional<std::uint64_t> wholeOf(const SceneJson& v);
// A member as exactly three numbers, or nullopt.
std::optional<Vec3d> vec3At(const SceneJson& record, const char* key);
// A member as exactly four numbers, or nullopt.
std::optional<Quatd> quatAt(const SceneJson& record, const char* key);

inline Vec3d add(const Vec3d& a, const Vec3d& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3d scale(const Vec3d& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3d cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double length(const Vec3d& a) { return std::sqrt(dot(a, a)); }
// The unit vector along a, or nullopt for a vector too short to have a direction.
std::optional<Vec3d> normalized(const Vec3d& a);

Quatd quatMul(const Quatd& a, const Quatd& b);
Quatd quatConjugate(const Quatd& q);
Quatd quatNormalized(const Quatd& q);  // identity for a zero or non-finite quaternion
Vec3d rotate(const Quatd& q, const Vec3d& v);
Quatd axisAngle(const Vec3d& unitAxis, double angle);
// The rotation whose matrix has these three unit columns (a right-handed basis).
Quatd quatFromBasis(const Vec3d& x, const Vec3d& y, const Vec3d& z);

SceneJson vecJson(const Vec3d& v);
SceneJson quatJson(const Quatd& q);

}  // namespace orbel::core::scene
