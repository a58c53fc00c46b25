// Sampler keys to timeline channels. Cubic splines keep the file's tangents
// as Bézier handles (a Hermite segment with tangents m is the Bézier segment
// with handles gap·m/3, the time curve staying linear). Rotations become
// Euler axis channels; where linear Euler motion strays from the file's
// rotation, keys holding the file's rotation are inserted.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <queue>

#include "animation_keys.h"
#include "orbel/core/timeline.h"

namespace orbel::importer::detail {

namespace {

using core::Quatd;
using core::Vec3d;

// Step maps to "step", Cubic to "spline", and every other shape to "linear".
const char* interpolationName(Shape shape) {
  switch (shape) {
    case Shape::Step: return "step";
    case Shape::Cubic: return "spline";
    default: return "linear";
  }
}

// The value of key k, component c (the middle element for cubic splines).
double valueAt(const SamplerKeys& keys, std::size_t k, std::size_t c) {
  // Cubic samplers store three width-wide elements per key: in-tangent, value, out-tangent. With
  // width 3, key 2 and component 1, the value sits at ((2 * 3 + 1) * 3 + 1) = 22.
  const std::size_t stride = keys.shape == Shape::Cubic ? 3 : 1;
  const std::size_t slot = keys.shape == Shape::Cubic ? 1 : 0;
  return keys.values[(k * stride + slot) * keys.width + c];
}

// The in-tangent is the first of a cubic key's three elements, and the out-tangent the third.
double inTangent(const SamplerKeys& keys, std::size_t k, std::size_t c) { return keys.values[(k * 3) * keys.width + c]; }
double outTangent(const SamplerKeys& keys, std::size_t k, std::size_t c) {
  return keys.values[(k * 3 + 2) * keys.width + c];
}

// Keys of a channel over `count` components starting at `first`.
Json channelKeys(const SamplerKeys& keys, std::size_t first, std::size_t count, const char* kind) {
  Json out = Json::array();
  const std::size_t n = keys.times.size();
  auto pack = [&](auto component) -> Json {
    if (count == 1) return component(first);
    Json list = Json::array();
    for (std::size_t c = 0; c < count; ++c) list.push_back(component(first + c));
    return list;
  };
  for (std::size_t k = 0; k < n; ++k) {
    Json key{{"time", keys.times[k]},
             {"value", Json{{"kind", kind}, {"value", pack([&](std::size_t c) { return valueAt(keys, k, c); })}}},
             {"interpolation", interpolationName(keys.shape)}};
    if (keys.shape == Shape::Cubic) {
      key["tangentMode"] = "custom";
      if (k > 0) {
        const double gap = keys.times[k] - keys.times[k - 1];
        key["tangentIn"] = Json{{"dt", -gap / 3.0}, {"dv", pack([&](std::size_t c) { return -gap * inTangent(keys, k, c) / 3.0; })}};
      }
      if (k + 1 < n) {
        const double gap = keys.times[k + 1] - keys.times[k];
        key["tangentOut"] = Json{{"dt", gap / 3.0}, {"dv", pack([&](std::size_t c) { return gap * outTangent(keys, k, c) / 3.0; })}};
      }
    }
    out.push_back(std::move(key));
  }
  return out;
}

Quatd normalized(Quatd q) {
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // A zero, NaN or infinite length gives the identity rotation, with w last.
  if (!(len > 0.0) || !std::isfinite(len)) return {0.0, 0.0, 0.0, 1.0};
  for (double& c : q) c /= len;
  return q;
}

Quatd keyQuat(const SamplerKeys& keys, std::size_t k) {
  return normalized({valueAt(keys, k, 0), valueAt(keys, k, 1), valueAt(keys, k, 2), valueAt(keys, k, 3)});
}

double dot(const Quatd& a, const Quatd& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// The angle one rotation turns away from another.
double turnBetween(const Quatd& a, const Quatd& b) { return 2.0 * std::acos(std::min(1.0, std::fabs(dot(a, b)))); }

// b is negated when needed to take the shorter arc. Nearly equal rotations use a normalised
// straight blend, which avoids dividing by a sine close to zero.
Quatd slerp(const Quatd& a, Quatd b, double u) {
  double d = dot(a, b);
  if (d < 0) {
    for (double& c : b) c = -c;
    d = -d;
  }
  if (d > 0.9999999) {
    Quatd out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = a[i] + (b[i] - a[i]) * u;
    return normalized(out);
  }
  const double theta = std::acos(d);
  const double s = std::sin(theta);
  const double wa = std::sin((1.0 - u) * theta) / s;
  const double wb = std::sin(u * theta) / s;
  Quatd out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = wa * a[i] + wb * b[i];
  return normalized(out);
}

// The file's rotation inside segment s (keys s and s + 1) at time t.
Quatd fileRotation(const SamplerKeys& keys, std::size_t s, double t) {
  const double gap = keys.times[s + 1] - keys.times[s];
  // A zero-length segment gives u = 1, which is the later key.
  const double u = gap > 0 ? std::clamp((t - keys.times[s]) / gap, 0.0, 1.0) : 1.0;
  if (keys.shape == Shape::Linear) return slerp(keyQuat(keys, s), keyQuat(keys, s + 1), u);
  // Cubic Hermite per component, then normalised, as glTF defines it.
  const double u2 = u * u;
  const double u3 = u2 * u;
  // Hermite basis weights. The tangents are scaled by the segment gap because glTF stores them per
  // unit of time.
  const double h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
  Quatd q{};
  for (std::size_t c = 0; c < 4; ++c)
    q[c] = h00 * valueAt(keys, s, c) + h10 * gap * outTangent(keys, s, c) + h01 * valueAt(keys, s + 1, c) +
           h11 * gap * inTangent(keys, s + 1, c);
  return normalized(q);
}

Vec3d lerp(const Vec3d& a, const Vec3d& b, double u) {
  return {a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u, a[2] + (b[2] - a[2]) * u};
}

struct EulerKey {
  double time;
  Vec3d angles;
};

// One span between two Euler keys inside segment `segment` of the file.
struct Span {
  EulerKey a;
  EulerKey b;
  std::size_t segment = 0;
  double deviation = 0.0;
  double worstTime = 0.0;
  bool operator<(const Span& other) const { return deviation < other.deviation; }
};

// Converts the linear Euler blend at t to a rotation in XYZ order and returns its angle from the
// file's rotation, in radians.
double deviationAt(const SamplerKeys& keys, const Span& span, double t) {
  const double gap = span.b.time - span.a.time;
  const double u = gap > 0 ? (t - span.a.time) / gap : 1.0;
  const Quatd ours = core::eulerToQuat(lerp(span.a.angles, span.b.angles, u), core::RotationOrder::Xyz);
  return turnBetween(ours, fileRotation(keys, span.segment, t));
}

// Samples 16 interior times at gap·k/17 and keeps the largest deviation and its time. A
// zero-length span is left at deviation 0, at time a.
void measure(const SamplerKeys& keys, Span& span) {
  span.deviation = 0.0;
  span.worstTime = span.a.time;
  const double gap = span.b.time - span.a.time;
  if (!(gap > 0)) return;
  auto look = [&](double t) {
    const double d = deviationAt(keys, span, t);
    if (d > span.deviation) {
      span.deviation = d;
      span.worstTime = t;
    }
    return d;
  };
  for (int k = 1; k <= 16; ++k) look(span.a.time + gap * k / 17.0);
  // Below kRefineAbove the sampled peak is good enough, and no search is run.
  if (span.deviation <= kRefineAbove) return;
  // Golden-section search for the peak near the worst sample.
  constexpr double r = 0.6180339887498948;
  // The search window spans one sample step either side of the worst sample, kept inside the span.
  double lo = std::max(span.a.time, span.worstTime - gap / 17.0);
  double hi = std::min(span.b.time, span.worstTime + gap / 17.0);
  double c = hi - r * (hi - lo);
  double d = lo + r * (hi - lo);
  double fc = look(c);
  double fd = look(d);
  // Each step keeps 0.618 of the window, so 24 steps leave about 1e-5 of its width. Every probe
  // goes through look, which keeps the largest value seen.
  for (int step = 0; step < 24; ++step) {
    if (fc > fd) {
      hi = d;
      d = c;
      fd = fc;
      c = hi - r * (hi - lo);
      fc = look(c);
    } else {
      lo = c;
      c = d;
      fc = fd;
      d = lo + r * (hi - lo);
      fd = look(d);
    }
  }
  look((lo + hi) / 2.0);
}

}  // namespace

// A linear search keeps targets in first-seen order; an unseen target is appended with an empty
// channel list.
Json& KeyedObjects::channelsOf(const std::string& target) {
  for (auto& [name, channels] : objects_)
    if (name == target) return channels;
  objects_.emplace_back(target, Json::array());
  return objects_.back().second;
}

Json KeyedObjects::toJson() const {
  Json out = Json::array();
  for (const auto& [target, channels] : objects_) out.push_back(Json{{"target", target}, {"channels", channels}});
  return out;
}

// Writes the first three components as one vec3 channel.
void addVectorChannel(Json& channels, const std::string& property, const SamplerKeys& keys) {
  channels.push_back(Json{{"property", property}, {"valueKind", "vec3"}, {"keyframes", channelKeys(keys, 0, 3, "vec3")}});
}

// One number channel per weight component, named weights/0, weights/1 and so on.
void addWeightChannels(Json& channels, const SamplerKeys& keys) {
  for (std::size_t n = 0; n < keys.width; ++n)
    channels.push_back(Json{{"property", "weights/" + std::to_string(n)},
                            {"valueKind", "number"},
                            {"keyframes", channelKeys(keys, n, 1, "number")}});
}

// Writes rotation.x, .y and .z channels. Returns the largest deviation still above kInsertAbove
// once the key budget is spent, or 0 when none is left.
double addRotationChannels(Json& channels, const SamplerKeys& keys) {
  const std::size_t n = keys.times.size();
  std::vector<EulerKey> eulerKeys;
  Vec3d previous{0.0, 0.0, 0.0};
  for (std::size_t k = 0; k < n; ++k) {
    // Follow the file's motion from the previous key in small steps, so each
    // key's angles lie on the branch the motion reaches, not merely on the
    // solution nearest the previous key (which may be the other one).
    if (k > 0 && keys.shape != Shape::Step)
      for (int step = 1; step < 16; ++step)
        previous = core::eulerNearest(fileRotation(keys, k - 1, keys.times[k - 1] + (keys.times[k] - keys.times[k - 1]) * step / 16.0),
                                      previous, core::RotationOrder::Xyz);
    // Each key's angles are the solution nearest the angles carried along the path, so successive
    // keys do not jump between equivalent solutions.
    previous = core::eulerNearest(keyQuat(keys, k), previous, core::RotationOrder::Xyz);
    eulerKeys.push_back({keys.times[k], previous});
  }
  double left = 0.0;
  // Step channels and single-key channels get no inserted keys, since there is no blend between
  // keys to correct.
  if (keys.shape != Shape::Step && n > 1) {
    // Worst span first, so a limited budget of keys goes where it helps most.
    std::priority_queue<Span> spans;
    for (std::size_t s = 0; s + 1 < n; ++s) {
      Span span{eulerKeys[s], eulerKeys[s + 1], s};
      measure(keys, span);
      spans.push(span);
    }
    std::size_t inserted = 0;
    // Stops once the worst span is within kInsertAbove or kMaxInsertedKeys keys have been added.
    while (!spans.empty() && spans.top().deviation > kInsertAbove && inserted < kMaxInsertedKeys) {
      const Span span = spans.top();
      spans.pop();
      const double t = span.worstTime;
      const double u = (t - span.a.time) / (span.b.time - span.a.time);
      const EulerKey middle{
          t, core::eulerNearest(fileRotation(keys, span.segment, t), lerp(span.a.angles, span.b.angles, u),
                                core::RotationOrder::Xyz)};
      // Inserted keys are appended out of time order and sorted after the loop.
      eulerKeys.push_back(middle);
      ++inserted;
      Span first{span.a, middle, span.segment};
      Span second{middle, span.b, span.segment};
      measure(keys, first);
      measure(keys, second);
      spans.push(first);
      spans.push(second);
    }
    // The spans still in the queue after the loop hold the error that is left over.
    if (!spans.empty() && spans.top().deviation > kInsertAbove) left = spans.top().deviation;
    std::stable_sort(eulerKeys.begin(), eulerKeys.end(),
                     [](const EulerKey& a, const EulerKey& b) { return a.time < b.time; });
  }
  static constexpr const char* kAxes[3] = {"rotation.x", "rotation.y", "rotation.z"};
  // Cubic rotations are written as linear Euler keys; the inserted keys stand in for the curve's
  // shape.
  const char* shape = keys.shape == Shape::Step ? "step" : "linear";
  for (std::size_t axis = 0; axis < 3; ++axis) {
    Json frames = Json::array();
    for (const auto& key : eulerKeys)
      frames.push_back(Json{{"time", key.time},
                            {"value", Json{{"kind", "number"}, {"value", key.angles[axis]}}},
                            {"interpolation", shape}});
    channels.push_back(Json{{"property", kAxes[axis]}, {"valueKind", "number"}, {"keyframes", std::move(frames)}});
  }
  return left;
}

// Radians as degrees with two decimals, so 0.5 gives "28.65".
std::string degreesText(double radians) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", radians * 180.0 / 3.14159265358979323846);
  return buffer;
}

}  // namespace orbel::importer::detail
