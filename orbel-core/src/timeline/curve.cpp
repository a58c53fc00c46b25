// One channel's curve: keys read and sorted, handles resolved once, sampling
// by binary search plus the time-curve solver on spline segments.

#include <algorithm>
#include <cmath>
#include <limits>

#include "timeline/timeline_internal.h"

namespace orbel::core {

using namespace timeline_detail;

namespace {

// The default handle time fraction; with both sides at this value the time curve is the straight
// line s.
constexpr double kThird = 1.0 / 3.0;
// Upper bound for either time fraction before limitTimeFractions trades the two sides against each
// other.
constexpr double kMaxFraction = 4.0 / 3.0;
// Serves both as the solver's allowed error in time and as its near-zero slope test.
constexpr double kSolveTolerance = 1e-7;

using Components = std::array<double, 4>;

// Time of a cubic Bézier with control points 0, a, 1 - b and 1 at parameter s; with a = b = 1/3
// the points are 0, 1/3, 2/3, 1 and it returns s itself.
double timeCurve(double a, double b, double s) {
  const double m = 1.0 - s;
  return 3.0 * a * s * m * m + 3.0 * (1.0 - b) * s * s * m + s * s * s;
}

double timeCurveSlope(double a, double b, double s) {
  const double m = 1.0 - s;
  // Derivative of the cubic above with control points 0, a, 1 - b, 1.
  return 3.0 * a * m * m + 6.0 * (1.0 - b - a) * s * m + 3.0 * b * s * s;
}

// Cubic Bernstein form shared by numeric value curves and by the blend-fraction curve of
// non-numeric kinds.
double bezier(double p0, double p1, double p2, double p3, double s) {
  const double m = 1.0 - s;
  return p0 * m * m * m + p1 * 3.0 * s * m * m + p2 * 3.0 * s * s * m + p3 * s * s * s;
}

// A handle delta: one number for every component, an array or a colour
// record read per component. nullopt when it cannot be read.
std::optional<Components> readDelta(const TimelineJson& dv, std::size_t components) {
  // Components not written stay zero, so an array shorter than the component count leaves its tail
  // at zero, and entries past the count are ignored.
  Components out{0.0, 0.0, 0.0, 0.0};
  auto finite = [](const TimelineJson& j) { return j.is_number() && std::isfinite(j.get<double>()); };
  // A single finite number fills all four components, even those past the kind's count.
  if (finite(dv)) {
    out.fill(dv.get<double>());
    return out;
  }
  if (dv.is_array()) {
    for (std::size_t i = 0; i < components && i < dv.size(); ++i) {
      if (!finite(dv[i])) return std::nullopt;
      out[i] = dv[i].get<double>();
    }
    return out;
  }
  if (dv.is_object()) {
    // Each component accepts a colour name or a vector name; when a record has both, the second
    // one read (x, y, z or w) wins.
    static constexpr const char* kNames[4][2] = {{"r", "x"}, {"g", "y"}, {"b", "z"}, {"a", "w"}};
    for (std::size_t i = 0; i < 4; ++i) {
      for (const char* name : kNames[i]) {
        if (!dv.contains(name)) continue;
        if (!finite(dv[name])) return std::nullopt;
        out[i] = dv[name].get<double>();
      }
    }
    return out;
  }
  return std::nullopt;
}

// Holds only what a key supplies: a missing dt stays NaN and a missing or unreadable dv stays
// empty, so compile keeps the automatic value for that part.
struct CustomHandle {
  double dt = std::numeric_limits<double>::quiet_NaN();  // NaN: the time fraction reads 1/3
  std::optional<Components> dv;
};

// A custom handle of one side, when the key is `custom` and the side present.
std::optional<CustomHandle> customHandle(const TimelineJson& key, const char* side, std::size_t components,
                                         bool numeric) {
  // A missing tangentMode counts as auto, so a key must ask for custom before its handle records
  // are read at all.
  if (key.value("tangentMode", std::string("auto")) != "custom") return std::nullopt;
  if (!key.contains(side) || !key[side].is_object()) return std::nullopt;
  const TimelineJson& h = key[side];
  CustomHandle out;
  if (h.contains("dt") && h["dt"].is_number()) out.dt = h["dt"].get<double>();
  // Non-numeric kinds read a single component, their blend-fraction handle, instead of the kind's
  // component count.
  if (h.contains("dv")) out.dv = readDelta(h["dv"], numeric ? components : 1);
  return out;
}

// Exact comparison of kind, all four components and text, used to find segments whose two ends are
// the same.
bool sameValue(const KeyValue& a, const KeyValue& b) {
  return a.kind == b.kind && a.c == b.c && a.text == b.text;
}

}  // namespace

// Worked examples: a = 1.2 and b = 1.1 are both over 1, so 0.1 comes off each and gives (1.1,
// 1.0). With only a = 1.2 over, the excess e = 0.2 clamps the other side to [0.2, 1 - 0.2 - 0.12]
// = [0.2, 0.68]. At a = 4/3, e = 1/3 pins the other side to exactly 1/3.
std::pair<double, double> limitTimeFractions(double a, double b) {
  // Non-finite fractions fall back to the straight-line third; negative ones clamp to zero below.
  if (!std::isfinite(a)) a = kThird;
  if (!std::isfinite(b)) b = kThird;
  a = std::clamp(a, 0.0, kMaxFraction);
  b = std::clamp(b, 0.0, kMaxFraction);
  if (a > 1.0 && b > 1.0) {
    const double over = std::min(a, b) - 1.0;
    a -= over;
    b -= over;
  } else if (a > 1.0 || b > 1.0) {
    const double e = std::max(a, b) - 1.0;
    double& other = a > 1.0 ? b : a;
    other = std::clamp(other, e, 1.0 - e - 3.0 * e * e);
  }
  return {a, b};
}

// Finds the curve parameter s whose time equals the segment fraction u in [0, 1]. Newton's method
// starts at s = u, which is already exact for the straight 1/3 curve, and runs for at most eight
// steps.
double solveTimeCurve(double a, double b, double u) {
  double s = u;
  for (int i = 0; i < 8; ++i) {
    const double err = timeCurve(a, b, s) - u;
    if (std::fabs(err) < kSolveTolerance) return s;
    const double slope = timeCurveSlope(a, b, s);
    // A near-flat slope would make the Newton step huge, so the search hands over to bisection
    // instead.
    if (std::fabs(slope) < kSolveTolerance) break;
    s -= err / slope;
    // Leaving [0, 1] means Newton has diverged; the check after the loop then rejects this s.
    if (s < 0.0 || s > 1.0) break;
  }
  if (s >= 0.0 && s <= 1.0 && std::fabs(timeCurve(a, b, s) - u) < kSolveTolerance) return s;
  // Bisection fallback over [0, 1]. It assumes the time curve rises with s, probes u first rather
  // than the midpoint, and after 64 halvings returns the last midpoint even if the tolerance was
  // never met.
  double lo = 0.0;
  double hi = 1.0;
  s = u;
  for (int i = 0; i < 64; ++i) {
    const double x = timeCurve(a, b, s);
    if (std::fabs(x - u) < kSolveTolerance) return s;
    if (x < u)
      lo = s;
    else
      hi = s;
    s = 0.5 * (lo + hi);
  }
  return s;
}

// Any malformed part throws TimelineError, and key errors name the key's position in the file
// rather than its sorted position.
CompiledChannel CompiledChannel::compile(const TimelineJson& channel, std::string target) {
  if (!channel.is_object()) throw TimelineError("the channel is not a record");
  CompiledChannel out;
  out.target = std::move(target);
  if (!channel.contains("property") || !channel["property"].is_string())
    throw TimelineError("the channel has no property");
  out.property = channel["property"].get<std::string>();
  const std::string kindText = channel.value("valueKind", std::string("number"));
  auto kind = parseValueKind(kindText);
  if (!kind) throw TimelineError("unknown value kind '" + kindText + "'");
  out.kind = *kind;
  out.components = componentCount(out.kind);
  out.path = normalProperty(out.property);
  out.pointer = out.target + "/" + out.path;
  if (isTransformTarget(out.target)) out.rotationAxis = rotationAxisOf(out.property);

  // A channel without keyframes compiles to zero keys, which sample reports as no value.
  const TimelineJson empty = TimelineJson::array();
  const TimelineJson& keys = channel.contains("keyframes") ? channel["keyframes"] : empty;
  if (!keys.is_array()) throw TimelineError("keyframes is not a list");

  // Keys are stored sorted; a stable sort keeps a file that is not in order
  // playing its keys in time order without reordering equal times.
  std::vector<std::size_t> order(keys.size());
  std::vector<double> times(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const TimelineJson& k = keys[i];
    // Every time is checked before sorting, so the sort comparator only ever sees finite numbers.
    if (!k.is_object() || !k.contains("time") || !k["time"].is_number() || !std::isfinite(k["time"].get<double>()))
      throw TimelineError("keyframe " + std::to_string(i) + " has no finite time");
    times[i] = k["time"].get<double>();
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) { return times[l] < times[r]; });

  const bool numeric = hasNumericDelta(out.kind);
  const std::size_t n = keys.size();
  out.keys.resize(n);
  std::vector<const TimelineJson*> src(n);
  for (std::size_t i = 0; i < n; ++i) {
    // order[i] maps the sorted slot back to the file position; that position appears in error
    // messages, and src keeps the record for the handle and easing reads below.
    const TimelineJson& k = keys[order[i]];
    src[i] = &k;
    ResolvedKey& rk = out.keys[i];
    rk.time = times[order[i]];
    if (!k.contains("value")) throw TimelineError("keyframe " + std::to_string(order[i]) + " has no value");
    try {
      rk.value = readKeyValue(k["value"], out.kind);
    } catch (const TimelineError& e) {
      throw TimelineError("keyframe " + std::to_string(order[i]) + ": " + e.what());
    }
    // A missing interpolation means linear; a key's interpolation shapes the segment that starts
    // at it.
    const std::string interp = k.value("interpolation", std::string("linear"));
    if (interp == "linear")
      rk.interpolation = KeyInterpolation::Linear;
    else if (interp == "spline")
      rk.interpolation = KeyInterpolation::Spline;
    else if (interp == "step")
      rk.interpolation = KeyInterpolation::Step;
    else
      throw TimelineError("keyframe " + std::to_string(order[i]) + " has interpolation '" + interp + "'");
  }

  // Automatic handles first, then custom sides laid over them.
  for (std::size_t i = 0; i < n; ++i) {
    ResolvedKey& rk = out.keys[i];
    const bool hasPrev = i > 0;
    const bool hasNext = i + 1 < n;
    // Automatic handles reach a third of the way to each neighbour in time; inDt is negative
    // because it points backward, and an end key gets zero on its open side.
    rk.outDt = hasNext ? (out.keys[i + 1].time - rk.time) / 3.0 : 0.0;
    rk.inDt = hasPrev ? -(rk.time - out.keys[i - 1].time) / 3.0 : 0.0;
    if (numeric) {
      Components slope{0.0, 0.0, 0.0, 0.0};
      // Central slope across both neighbours; the first and last keys keep a zero slope and ease
      // flat. Example: keys at times 0, 1 and 3 with values 0, 2 and 6 give the middle key slope 6
      // / 3 = 2, so outDt is 2/3 with outDv 4/3, and inDt is -1/3 with inDv -2/3.
      if (hasPrev && hasNext) {
        const ResolvedKey& p = out.keys[i - 1];
        const ResolvedKey& q = out.keys[i + 1];
        const double span = q.time - p.time;
        if (span > 0.0 && p.value.kind == out.kind && q.value.kind == out.kind)
          for (std::size_t c = 0; c < 4; ++c) slope[c] = (q.value.c[c] - p.value.c[c]) / span;
      }
      for (std::size_t c = 0; c < 4; ++c) {
        rk.outDv[c] = rk.outDt * slope[c];
        rk.inDv[c] = rk.inDt * slope[c];
      }
    } else {
      // Non-numeric kinds store blend-fraction handles instead; ±1/3 makes that fraction curve a
      // straight line.
      rk.outDv.fill(kThird);
      rk.inDv.fill(-kThird);
    }
    // Custom handles replace dt and dv separately, so a key may override just one of them.
    if (auto h = customHandle(*src[i], "tangentOut", out.components, numeric)) {
      if (std::isfinite(h->dt)) rk.outDt = h->dt;
      if (h->dv) rk.outDv = *h->dv;
    }
    if (auto h = customHandle(*src[i], "tangentIn", out.components, numeric)) {
      if (std::isfinite(h->dt)) rk.inDt = h->dt;
      if (h->dv) rk.inDv = *h->dv;
    }
  }

  // Zero or one key yields no segments.
  if (n > 1) out.segments.resize(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const ResolvedKey& k0 = out.keys[i];
    const ResolvedKey& k1 = out.keys[i + 1];
    PreparedSegment& seg = out.segments[i];
    seg.shape = k0.interpolation;
    const double gap = k1.time - k0.time;
    const TimelineJson& key = *src[i];
    // Handles count as absent only when both tangent fields are missing or null; only then does an
    // easing record decide the segment.
    const bool noHandles = (!key.contains("tangentIn") || key["tangentIn"].is_null()) &&
                           (!key.contains("tangentOut") || key["tangentOut"].is_null());
    if (noHandles && key.contains("easing") && key["easing"].is_object()) {
      // An older CSS easing: read into handles of this segment.
      const TimelineJson& e = key["easing"];
      auto num = [&](const char* name, double fallback) {
        return e.contains(name) && e[name].is_number() && std::isfinite(e[name].get<double>()) ? e[name].get<double>()
                                                                                            : fallback;
      };
      // Missing or non-finite control points fall back to the straight curve (1/3, 1/3, 2/3, 2/3).
      const double x1 = num("x1", kThird);
      const double y1 = num("y1", kThird);
      const double x2 = num("x2", 2.0 * kThird);
      const double y2 = num("y2", 2.0 * kThird);
      // The easing turns the segment into a spline even when its key is marked step or linear.
      seg.shape = KeyInterpolation::Spline;
      // CSS x2 is measured from the segment start, while the second time fraction is measured from
      // the end, hence 1 - x2.
      std::tie(seg.a, seg.b) = limitTimeFractions(x1, 1.0 - x2);
      for (std::size_t c = 0; c < 4; ++c) {
        // y1 and y2 - 1 scale the value change. Example: easing (0.25, 0.1, 0.25, 1) from 10 to 20
        // gives a = 0.25, b = 0.75, outDv 1 and inDv 0. Non-numeric kinds use a unit change so the
        // handles become blend fractions; keys of differing kinds get zero.
        const double dv = numeric ? (k0.value.kind == k1.value.kind ? k1.value.c[c] - k0.value.c[c] : 0.0) : 1.0;
        seg.outDv[c] = y1 * dv;
        seg.inDv[c] = (y2 - 1.0) * dv;
      }
      continue;
    }
    // A segment pairs the start key's out handle with the end key's in handle.
    seg.outDv = k0.outDv;
    seg.inDv = k1.inDv;
    if (gap > 0.0)
      std::tie(seg.a, seg.b) = limitTimeFractions(k0.outDt / gap, -k1.inDt / gap);
    else
      std::tie(seg.a, seg.b) = limitTimeFractions(kThird, kThird);
  }
  return out;
}

std::optional<KeyValue> CompiledChannel::sample(double t) const {
  if (keys.empty()) return std::nullopt;
  // Times at or before the first key hold the first value; a NaN t lands here too, because the
  // comparison fails.
  if (!(t > keys.front().time)) return keys.front().value;
  if (t >= keys.back().time) return keys.back().value;
  // First key after t; the segment starts one before it.
  auto it = std::upper_bound(keys.begin(), keys.end(), t, [](double x, const ResolvedKey& k) { return x < k.time; });
  const std::size_t i = static_cast<std::size_t>(it - keys.begin()) - 1;
  const ResolvedKey& k0 = keys[i];
  const ResolvedKey& k1 = keys[i + 1];
  const double gap = k1.time - k0.time;
  // A non-positive gap returns the later key rather than dividing by it.
  if (!(gap > 0.0)) return k1.value;
  const double u = (t - k0.time) / gap;
  const PreparedSegment& seg = segments[i];
  switch (seg.shape) {
    // Step holds the start value across the whole segment; the next key's value only shows once t
    // reaches it.
    case KeyInterpolation::Step: return k0.value;
    case KeyInterpolation::Linear: return blendValues(k0.value, k1.value, u);
    case KeyInterpolation::Spline: break;
  }
  // The time curve turns u into the parameter s, and that same s drives the value curve, so time
  // and value handles stay paired.
  const double s = solveTimeCurve(seg.a, seg.b, u);
  if (hasNumericDelta(kind)) {
    // Keys of differing kinds cannot be mixed per component, so the later key is returned as is.
    if (k0.value.kind != k1.value.kind) return k1.value;
    KeyValue r = k0.value;
    for (std::size_t c = 0; c < 4; ++c) {
      const double v0 = k0.value.c[c];
      const double v1 = k1.value.c[c];
      // Control points are the two key values, each offset by its handle delta.
      r.c[c] = bezier(v0, v0 + seg.outDv[c], v1 + seg.inDv[c], v1, s);
    }
    return r;
  }
  // Non-numeric kinds shape a blend fraction from 0 to 1 and hand it to blendValues; the default
  // ±1/3 handles give f = s.
  const double f = bezier(0.0, seg.outDv[0], 1.0 + seg.inDv[0], 1.0, s);
  return blendValues(k0.value, k1.value, f);
}

std::vector<double> CompiledChannel::sampleNumbers(double t) const {
  std::vector<double> out;
  auto v = sample(t);
  if (!v) return out;
  // Only the kind's own components are copied; whole-number rounding applies just to plain
  // numbers.
  const std::size_t n = componentCount(v->kind);
  out.assign(v->c.begin(), v->c.begin() + static_cast<std::ptrdiff_t>(n));
  if (whole && v->kind == ValueKind::Number) out[0] = roundWhole(out[0]);
  return out;
}

double CompiledChannel::roundWhole(double x) const {
  if (!whole) return x;
  // The range shrinks to the whole numbers inside it: min 0.5 and max 3.7 give [1, 3], so 4.6
  // rounds to 5 and clamps to 3. Min 0.2 and max 0.8 give an empty range (1 > 0), which leaves the
  // rounded value unclamped.
  const double lo = std::ceil(whole->min);
  const double hi = std::floor(whole->max);
  x = std::round(x);
  return lo <= hi ? std::clamp(x, lo, hi) : x;
}

// One flag per segment, true where the value cannot change across it: step segments, or equal end
// values that no handle can move.
std::vector<bool> CompiledChannel::holds() const {
  std::vector<bool> out(segments.size(), false);
  const bool numeric = hasNumericDelta(kind);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const PreparedSegment& seg = segments[i];
    if (seg.shape == KeyInterpolation::Step) {
      out[i] = true;
      continue;
    }
    if (!sameValue(keys[i].value, keys[i + 1].value)) continue;
    // A linear blend, or a non-numeric fraction curve, between equal values yields that same value
    // whatever the handles are.
    if (seg.shape == KeyInterpolation::Linear || !numeric) {
      out[i] = true;
      continue;
    }
    bool flat = true;
    // A numeric spline between equal values holds only when every handle delta is zero, unused
    // components included; an easing read over equal values always has zero deltas.
    for (std::size_t c = 0; c < 4; ++c) flat = flat && seg.outDv[c] == 0.0 && seg.inDv[c] == 0.0;
    out[i] = flat;
  }
  return out;
}

}  // namespace orbel::core
