/*
 * Implements the shared scene helpers: error-kind codes and the error record, number text for
 * messages, lenient JSON reads that give nullopt instead of failing, and vector and quaternion
 * arithmetic with the quaternion's scalar stored last. fail throws SceneError, so it ends the
 * calling operation wherever it is used.
 */
#include "scene_internal.h"

#include <cstdio>
#include <cstdlib>

namespace orbel::core {

// Maps each kind to the code an error record carries; a value outside the enumerators falls
// through to "scene.input".
std::string_view sceneErrorKindCode(SceneErrorKind kind) {
  switch (kind) {
    case SceneErrorKind::UnknownName: return "scene.unknown";
    case SceneErrorKind::OutOfRange: return "scene.range";
    case SceneErrorKind::BadInput: return "scene.input";
    case SceneErrorKind::NotAvailable: return "scene.unavailable";
  }
  return "scene.input";
}

SceneJson SceneError::toRecord() const {
  SceneJson out = SceneJson::object();
  out["kind"] = std::string(sceneErrorKindCode(kind_));
  out["message"] = what();
  return out;
}

namespace scene {

std::string numberText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[40];
  // Whole numbers below 1e15 print without a decimal point, so 3.0 reads as "3".
  if (x == std::floor(x) && std::fabs(x) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", x);
    return buf;
  }
  // Raises the precision until the text parses back to exactly x, so 0.1 stops at one digit as
  // "0.1"; 17 significant digits suffice for any double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, x);
    if (std::strtod(buf, nullptr) == x) break;
  }
  return buf;
}

void fail(SceneErrorKind kind, const std::string& message) { throw SceneError(kind, message); }

std::optional<double> numberAt(const SceneJson& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::uint64_t> wholeOf(const SceneJson& v) {
  // Unsigned storage reads directly and signed storage only when non-negative; floating values
  // such as 3.0 give nullopt.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<long long>() >= 0) return static_cast<std::uint64_t>(v.get<long long>());
  return std::nullopt;
}

namespace {
template <std::size_t N>
std::optional<std::array<double, N>> numbersAt(const SceneJson& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  // The member must have exactly N elements, and one non-number element gives nullopt.
  if (it == record.end() || !it->is_array() || it->size() != N) return std::nullopt;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (!(*it)[i].is_number()) return std::nullopt;
    out[i] = (*it)[i].get<double>();
  }
  return out;
}
}  // namespace

std::optional<Vec3d> vec3At(const SceneJson& record, const char* key) { return numbersAt<3>(record, key); }
std::optional<Quatd> quatAt(const SceneJson& record, const char* key) { return numbersAt<4>(record, key); }

std::optional<Vec3d> normalized(const Vec3d& a) {
  const double len = length(a);
  // Non-finite lengths or lengths below 1e-12 have no usable direction.
  if (!std::isfinite(len) || len < 1e-12) return std::nullopt;
  return scale(a, 1.0 / len);
}

Quatd quatMul(const Quatd& a, const Quatd& b) {
  // Hamilton product over (x, y, z, w): rotating by quatMul(a, b) rotates by b first, then by a.
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

Quatd quatConjugate(const Quatd& q) { return {-q[0], -q[1], -q[2], q[3]}; }

Quatd quatNormalized(const Quatd& q) {
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!std::isfinite(n) || n < 1e-12) return {0.0, 0.0, 0.0, 1.0};
  return {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
}

// Uses t = 2(u × v) and v + w t + u × t, which matches the full q v q* product only for a unit q.
Vec3d rotate(const Quatd& q, const Vec3d& v) {
  const Vec3d u{q[0], q[1], q[2]};
  const Vec3d t = scale(cross(u, v), 2.0);
  return add(add(v, scale(t, q[3])), cross(u, t));
}

// Half angles, because a quaternion rotates by twice its angle; the axis must already be unit
// length.
Quatd axisAngle(const Vec3d& unitAxis, double angle) {
  const double s = std::sin(angle / 2.0);
  return {unitAxis[0] * s, unitAxis[1] * s, unitAxis[2] * s, std::cos(angle / 2.0)};
}

Quatd quatFromBasis(const Vec3d& x, const Vec3d& y, const Vec3d& z) {
  // Shepperd's method on the matrix [x y z], picking the largest pivot for accuracy.
  const double m00 = x[0], m11 = y[1], m22 = z[2];
  const double trace = m00 + m11 + m22;
  Quatd q;
  // A positive trace computes w first; otherwise the largest diagonal entry picks which component
  // comes first, keeping the square root's argument well above 0.
  if (trace > 0.0) {
    const double s = std::sqrt(trace + 1.0) * 2.0;
    q = {(y[2] - z[1]) / s, (z[0] - x[2]) / s, (x[1] - y[0]) / s, 0.25 * s};
  } else if (m00 > m11 && m00 > m22) {
    const double s = std::sqrt(1.0 + m00 - m11 - m22) * 2.0;
    q = {0.25 * s, (y[0] + x[1]) / s, (z[0] + x[2]) / s, (y[2] - z[1]) / s};
  } else if (m11 > m22) {
    const double s = std::sqrt(1.0 + m11 - m00 - m22) * 2.0;
    q = {(y[0] + x[1]) / s, 0.25 * s, (z[1] + y[2]) / s, (z[0] - x[2]) / s};
  } else {
    const double s = std::sqrt(1.0 + m22 - m00 - m11) * 2.0;
    q = {(z[0] + x[2]) / s, (z[1] + y[2]) / s, 0.25 * s, (x[1] - y[0]) / s};
  }
  // Normalising absorbs rounding and columns that are not quite orthonormal.
  return quatNormalized(q);
}

SceneJson vecJson(const Vec3d& v) { return SceneJson::array({v[0], v[1], v[2]}); }
SceneJson quatJson(const Quatd& q) { return SceneJson::array({q[0], q[1], q[2], q[3]}); }

}  // namespace scene
}  // namespace orbel::core
