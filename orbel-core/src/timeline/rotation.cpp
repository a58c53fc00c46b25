// Euler angles and quaternions: composing, decomposing near a reference
// (keeping whole turns), and making keyed rotation channels continuous.

#include <algorithm>
#include <cmath>
#include <map>

#include "timeline/timeline_internal.h"

namespace orbel::core {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTurn = 2.0 * kPi;

// Hamilton product a·b with components stored as x, y, z, w (w last); the product rotates by b
// first, then by a.
Quatd multiply(const Quatd& a, const Quatd& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// Rotation about one axis (0 = x, 1 = y, 2 = z) by angle radians, built from the half angle.
Quatd axisQuat(int axis, double angle) {
  Quatd q{0.0, 0.0, 0.0, std::cos(angle / 2.0)};
  q[static_cast<std::size_t>(axis)] = std::sin(angle / 2.0);
  return q;
}

// Rotation matrix m[row][col] of a unit quaternion.
using Mat3 = std::array<std::array<double, 3>, 3>;
// q is taken by value and normalised here, so callers may pass unnormalised quaternions; a zero
// quaternion skips the division and yields the identity matrix.
Mat3 matrixOf(Quatd q) {
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (len > 0.0)
    for (double& c : q) c /= len;
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
           {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
           {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

// One Euler solution of the rotation; the other is derived from it.
Vec3d decompose(const Mat3& m, RotationOrder order) {
  // Beyond this absolute sine the middle angle is treated as ±90 degrees, where the first and last
  // axes line up.
  constexpr double kGimbal = 1.0 - 1e-12;
  if (order == RotationOrder::Xyz) {
    // R = Rx(a)·Ry(b)·Rz(c): m02 = sin b.
    const double b = std::atan2(m[0][2], std::hypot(m[1][2], m[2][2]));
    // Regular case: the first and last angles come from the row and column that hold the middle
    // sine.
    if (std::fabs(m[0][2]) < kGimbal) return {std::atan2(-m[1][2], m[2][2]), b, std::atan2(-m[0][1], m[0][0])};
    // Gimbal case: the last angle is fixed at zero and the first angle takes up the whole
    // remaining twist.
    return {std::atan2(m[2][1], m[1][1]), b, 0.0};
  }
  // R = Ry(b)·Rx(a)·Rz(c): m12 = -sin a.
  const double a = std::atan2(-m[1][2], std::hypot(m[0][2], m[2][2]));
  // The same split for Yxz, where the middle angle is x and is returned first.
  if (std::fabs(m[1][2]) < kGimbal) return {a, std::atan2(m[0][2], m[2][2]), std::atan2(m[1][0], m[1][1])};
  return {a, std::atan2(-m[2][0], m[0][0]), 0.0};
}

// Shifts angle by whole turns so it lands within half a turn of reference. Example: angle 0.1 and
// reference 6.4 give round(1.003) = 1 turn, so the result is 0.1 + 2π ≈ 6.383.
double nearestTurn(double angle, double reference) {
  return angle + kTurn * std::round((reference - angle) / kTurn);
}

Vec3d readVec3(const TimelineJson& j, const char* name) {
  if (!j.is_array() || j.size() != 3)
    throw TimelineError(std::string(name) + " has " + std::to_string(j.is_array() ? j.size() : 0) +
                        " numbers, not 3");
  Vec3d out{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!j[i].is_number()) throw TimelineError(std::string(name) + " holds a value that is not a number");
    out[i] = j[i].get<double>();
  }
  return out;
}

// Wraps parseRotationOrder so that unknown text throws instead of returning empty.
RotationOrder readOrder(std::string_view order) {
  auto o = parseRotationOrder(order);
  if (!o) throw TimelineError("unknown rotation order '" + std::string(order) + "'");
  return *o;
}

}  // namespace

// Only lower-case "xyz" and "yxz" are recognised.
std::optional<RotationOrder> parseRotationOrder(std::string_view text) {
  if (text == "xyz") return RotationOrder::Xyz;
  if (text == "yxz") return RotationOrder::Yxz;
  return std::nullopt;
}

// Composes in the order decompose expects: x·y·z for Xyz and y·x·z for Yxz.
Quatd eulerToQuat(const Vec3d& euler, RotationOrder order) {
  const Quatd qx = axisQuat(0, euler[0]);
  const Quatd qy = axisQuat(1, euler[1]);
  const Quatd qz = axisQuat(2, euler[2]);
  return order == RotationOrder::Xyz ? multiply(multiply(qx, qy), qz) : multiply(multiply(qy, qx), qz);
}

TimelineJson eulerToQuat(const TimelineJson& euler, std::string_view order) {
  const RotationOrder o = readOrder(order);
  const Quatd q = eulerToQuat(readVec3(euler, "euler"), o);
  return TimelineJson::array({q[0], q[1], q[2], q[3]});
}

// Returns the Euler angles for q nearest to reference, choosing between the two solutions after
// each is shifted by whole turns.
Vec3d eulerNearest(const Quatd& q, const Vec3d& reference, RotationOrder order) {
  const Vec3d first = decompose(matrixOf(q), order);
  // The same pose with the middle angle mirrored through a half turn.
  Vec3d second = first;
  const std::size_t middle = order == RotationOrder::Xyz ? 1 : 0;
  // For Xyz the second solution is (a + π, π − b, c + π); for Yxz the x angle is the mirrored one.
  for (std::size_t i = 0; i < 3; ++i) second[i] = i == middle ? kPi - first[i] : first[i] + kPi;
  // Distance is the sum of absolute angle differences after wrapping; on a tie the first solution
  // is kept.
  auto place = [&](Vec3d e, double& distance) {
    distance = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      e[i] = nearestTurn(e[i], reference[i]);
      distance += std::fabs(e[i] - reference[i]);
    }
    return e;
  };
  double d1 = 0.0;
  double d2 = 0.0;
  const Vec3d a = place(first, d1);
  const Vec3d b = place(second, d2);
  return d2 < d1 ? b : a;
}

TimelineJson eulerNearest(const TimelineJson& q, const TimelineJson& reference, std::string_view order) {
  if (!q.is_array() || q.size() != 4)
    throw TimelineError("q has " + std::to_string(q.is_array() ? q.size() : 0) + " numbers, not 4");
  if (!reference.is_array() || reference.size() != 3)
    throw TimelineError("reference has " + std::to_string(reference.is_array() ? reference.size() : 0) +
                        " numbers, not 3");
  const RotationOrder o = readOrder(order);
  Quatd qq{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!q[i].is_number()) throw TimelineError("q holds a value that is not a number");
    qq[i] = q[i].get<double>();
  }
  const Vec3d e = eulerNearest(qq, readVec3(reference, "reference"), o);
  return TimelineJson::array({e[0], e[1], e[2]});
}

TimelineJson EulerFilterReport::toJson() const {
  TimelineJson times = TimelineJson::array();
  for (double t : unalignedTimes) times.push_back(t);
  return TimelineJson{{"changedKeys", changedKeys}, {"unalignedTimes", std::move(times)}};
}

// Edits the three Euler rotation channels of a keyed object in place, so each keyed pose takes the
// equivalent angles nearest the pose before it. The report counts the changed key values and lists
// the times where some axis had no key.
EulerFilterReport eulerFilter(TimelineJson& keyedObject, RotationOrder order) {
  using timeline_detail::rotationAxisOf;
  EulerFilterReport report;
  if (!keyedObject.is_object() || !keyedObject.contains("channels") || !keyedObject["channels"].is_array())
    return report;
  TimelineJson& channels = keyedObject["channels"];
  std::array<TimelineJson*, 3> axis{nullptr, nullptr, nullptr};
  std::array<std::optional<CompiledChannel>, 3> curve;
  for (auto& ch : channels) {
    if (!ch.is_object() || !ch.contains("property") || !ch["property"].is_string()) continue;
    const int a = rotationAxisOf(ch["property"].get<std::string>());
    // Only the first channel found for each axis is used; later duplicates, non-number kinds and
    // channels that fail to compile stay untouched.
    if (a < 0 || axis[static_cast<std::size_t>(a)]) continue;
    if (ch.value("valueKind", std::string("number")) != "number") continue;
    try {
      // A successful compile also proves every key has a finite time, which the unchecked time
      // reads below rely on.
      curve[static_cast<std::size_t>(a)] = CompiledChannel::compile(ch);
    } catch (const TimelineError&) {
      continue;  // an unreadable channel is left as it is
    }
    axis[static_cast<std::size_t>(a)] = &ch;
  }
  // Every key time of every axis, and which key of each axis sits there.
  std::map<double, std::array<std::optional<std::size_t>, 3>> byTime;
  for (std::size_t a = 0; a < 3; ++a) {
    if (!axis[a]) continue;
    const TimelineJson& keys = (*axis[a])["keyframes"];
    for (std::size_t k = 0; k < keys.size(); ++k) byTime[keys[k]["time"].get<double>()][a] = k;
  }
  bool first = true;
  Vec3d previous{0.0, 0.0, 0.0};
  for (auto& [time, slots] : byTime) {
    Vec3d angles{0.0, 0.0, 0.0};
    bool aligned = true;
    for (std::size_t a = 0; a < 3; ++a) {
      if (slots[a]) {
        angles[a] = (*axis[a])["keyframes"][*slots[a]]["value"].is_object()
                        ? (*axis[a])["keyframes"][*slots[a]]["value"]["value"].get<double>()
                        : (*axis[a])["keyframes"][*slots[a]]["value"].get<double>();
      } else {
        aligned = false;
        // An axis without a key at this time takes its curve's sampled value, and the filter must
        // leave that value as it is.
        if (curve[a]) {
          auto v = curve[a]->sample(time);
          if (v) angles[a] = v->c[0];
        }
      }
    }
    if (!aligned) report.unalignedTimes.push_back(time);
    // The earliest time only sets the reference; its keys are never changed.
    if (first) {
      previous = angles;
      first = false;
      continue;
    }
    // Example: with previous (0, 0, 0) and angles (π, π, π), xyz gives the same pose as (0, 0, 0),
    // which is nearer, so the keyed axes would be rewritten to zero.
    Vec3d nearest = eulerNearest(eulerToQuat(angles, order), previous, order);
    double before = 0.0;
    double after = 0.0;
    bool keepsUnkeyed = true;
    for (std::size_t a = 0; a < 3; ++a) {
      before += std::fabs(angles[a] - previous[a]);
      after += std::fabs(nearest[a] - previous[a]);
      if (!slots[a] && std::fabs(nearest[a] - angles[a]) > 1e-9) keepsUnkeyed = false;
    }
    // Only a strictly nearer equivalent replaces the keys, and only when the
    // axes without a key here can stay as they are (else the pose would change).
    if (!(after < before - 1e-9) || !keepsUnkeyed) nearest = angles;
    for (std::size_t a = 0; a < 3; ++a) {
      if (!slots[a]) continue;
      if (std::fabs(nearest[a] - angles[a]) > 1e-9) {
        TimelineJson& value = (*axis[a])["keyframes"][*slots[a]]["value"];
        // A value stored as a record keeps its other fields; only its inner value is replaced.
        if (value.is_object())
          value["value"] = nearest[a];
        else
          value = nearest[a];
        ++report.changedKeys;
      }
    }
    // The next key is placed near this one as it now stands.
    for (std::size_t a = 0; a < 3; ++a) previous[a] = slots[a] ? nearest[a] : angles[a];
  }
  return report;
}

}  // namespace orbel::core
