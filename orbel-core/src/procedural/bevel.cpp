// Fillet profiles: the presets and sampling a profile curve from (0, 1) on
// the first face to (1, 0) on the second.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "orbel/core/procedural.h"
#include "procedural/det_math.h"
#include "procedural/internal.h"

namespace orbel::core {

namespace {

using Json = ProceduralJson;
using P2 = std::array<double, 2>;
namespace pm = procedural_math;

// The usual circle constant: a cubic Bezier with handles this long is a
// quarter circle to within 0.03 %.
constexpr double kCircleHandle = 0.5522847498;

// A cubic Bezier piece of a profile curve. at() evaluates it with the Bernstein weights.
struct Piece {
  P2 a, b, c, d;  // cubic control points; a line has b = a, c = d
  P2 at(double t) const {
    const double s = 1.0 - t;
    const double w0 = s * s * s, w1 = 3.0 * s * s * t, w2 = 3.0 * s * t * t, w3 = t * t * t;
    return {w0 * a[0] + w1 * b[0] + w2 * c[0] + w3 * d[0], w0 * a[1] + w1 * b[1] + w2 * c[1] + w3 * d[1]};
  }
  // Approximates the arc length with 16 chords, which is never longer than the true length. It is
  // only used to share segments between pieces.
  double length() const {
    double total = 0.0;
    P2 prev = a;
    for (int i = 1; i <= 16; ++i) {
      const P2 p = at(i / 16.0);
      total += std::sqrt((p[0] - prev[0]) * (p[0] - prev[0]) + (p[1] - prev[1]) * (p[1] - prev[1]));
      prev = p;
    }
    return total;
  }
};

Piece line(const P2& from, const P2& to) { return {from, from, to, to}; }

// A point with no x or y reads it as 0.
P2 pointOf(const Json& p) { return {p.value("x", 0.0), p.value("y", 0.0)}; }

// A tangent counts only when it is a two-element array; otherwise the handle is derived from the
// neighbours' slope.
bool hasTangent(const Json& p, const char* key) {
  auto it = p.find(key);
  return it != p.end() && it->is_array() && it->size() == 2;
}

// The pieces of a curve, steps split into their two straight runs.
std::vector<Piece> piecesOf(const Json& points) {
  std::vector<Piece> pieces;
  const std::size_t n = points.size();
  // The slope through the neighbours on either side, one-sided at the curve's ends. A vertical run
  // (|dx| < 1e-12) counts as flat.
  auto slope = [&](std::size_t i) {
    const P2 prev = pointOf(points[i == 0 ? 0 : i - 1]);
    const P2 next = pointOf(points[i + 1 >= n ? n - 1 : i + 1]);
    const double dx = next[0] - prev[0];
    return std::abs(dx) < 1e-12 ? 0.0 : (next[1] - prev[1]) / dx;
  };
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const P2 p = pointOf(points[i]), q = pointOf(points[i + 1]);
    // A point's interpolation governs the piece that leaves it, and a missing one is "bezier". The
    // last point's interpolation is never read.
    const std::string kind = points[i].value("interpolation", std::string("bezier"));
    if (kind == "linear") {
      pieces.push_back(line(p, q));
    } else if (kind == "step") {
      // A step runs across to the next point's x at the current height, then down. For example,
      // (0, 1) to (0.5, 0.5) becomes (0, 1) → (0.5, 1) → (0.5, 0.5).
      pieces.push_back(line(p, {q[0], p[1]}));
      pieces.push_back(line({q[0], p[1]}, q));
    } else {
      const double dx = q[0] - p[0];
      P2 out, in;
      if (hasTangent(points[i], "tangentOut")) {
        // Explicit tangents are offsets from their point, not absolute positions.
        out = {p[0] + points[i]["tangentOut"][0].get<double>(), p[1] + points[i]["tangentOut"][1].get<double>()};
      } else {
        const double m = slope(i);
        // Without a tangent, the handle sits a third of the piece's width along the slope, which
        // gives the Hermite slope at the point in Bezier form.
        out = {p[0] + dx / 3.0, p[1] + m * dx / 3.0};
      }
      if (hasTangent(points[i + 1], "tangentIn")) {
        in = {q[0] + points[i + 1]["tangentIn"][0].get<double>(), q[1] + points[i + 1]["tangentIn"][1].get<double>()};
      } else {
        const double m = slope(i + 1);
        in = {q[0] - dx / 3.0, q[1] - m * dx / 3.0};
      }
      pieces.push_back({p, out, in, q});
    }
  }
  return pieces;
}

}  // namespace

std::vector<P2> sampleProfile(const Json& profile, int n, bool* reshaped) {
  // n is clamped to 1–4096, and the result always holds n + 1 points.
  n = std::clamp(n, 1, 4096);
  std::vector<P2> out;
  out.reserve(static_cast<std::size_t>(n) + 1);
  bool moved = false;
  const Json* points = nullptr;
  if (profile.is_object())
    if (auto it = profile.find("points"); it != profile.end() && it->is_array()) points = &*it;
  if (!points) {
    // The exact quarter circle about the inner corner.
    for (int k = 0; k <= n; ++k) {
      double s, c;
      pm::sinCos(pm::kPi / 2.0 * k / n, s, c);
      // The ends are set exactly, so rounding in sinCos never shows up as a reshape.
      out.push_back(k == 0 ? P2{0.0, 1.0} : k == n ? P2{1.0, 0.0} : P2{s, c});
    }
  } else {
    // A curve of fewer than two points, or one that yields no pieces, falls back to a straight
    // chamfer and is reported as reshaped.
    std::vector<Piece> pieces = points->size() >= 2 ? piecesOf(*points) : std::vector<Piece>{};
    if (pieces.empty()) {
      pieces.push_back(line({0.0, 1.0}, {1.0, 0.0}));
      moved = true;
    }
    const std::size_t count = pieces.size();
    if (static_cast<std::size_t>(n) >= count) {
      // Every piece gets its ends (so corners stay sharp), the rest of the
      // segments go by length.
      std::vector<double> lengths(count);
      double total = 0.0;
      for (std::size_t i = 0; i < count; ++i) total += lengths[i] = pieces[i].length();
      std::vector<int> share(count, 1);
      // Each piece first gets one segment. Every remaining segment goes to the piece furthest
      // below its length share of n, with ties going to the earliest piece. For example, n = 4
      // over two equal pieces: the shares start at 1, 1 and the needs are 1, 1, so piece 0 gets
      // one; then the needs are 0, 1, so piece 1 gets one, ending at 2, 2.
      int left = n - static_cast<int>(count);
      while (left > 0) {
        std::size_t best = 0;
        double bestNeed = -1.0;
        for (std::size_t i = 0; i < count; ++i) {
          const double need = (total > 0 ? lengths[i] / total : 1.0 / count) * n - share[i];
          if (need > bestNeed + 1e-12) bestNeed = need, best = i;
        }
        ++share[best];
        --left;
      }
      out.push_back(pieces[0].a);
      for (std::size_t i = 0; i < count; ++i)
        for (int k = 1; k <= share[i]; ++k) out.push_back(pieces[i].at(static_cast<double>(k) / share[i]));
    } else {
      // With fewer segments than pieces, the samples are spread evenly over the pieces' parameter,
      // and the corners between them may be skipped. For example, the four "steps" pieces at n = 2
      // give piece 0 at t = 0, piece 2 at t = 0 and piece 3 at t = 1.
      for (int k = 0; k <= n; ++k) {
        const double g = static_cast<double>(count) * k / n;
        const std::size_t i = std::min(static_cast<std::size_t>(g), count - 1);
        out.push_back(pieces[i].at(g - static_cast<double>(i)));
      }
    }
  }
  // The nearest buildable shape: inside the unit square, x never going back,
  // y never rising, from (0, 1) to (1, 0).
  for (std::size_t i = 0; i < out.size(); ++i) {
    P2 p = out[i];
    // NaN becomes 0 before clamping, since std::clamp would pass it through.
    p[0] = std::isnan(p[0]) ? 0.0 : std::clamp(p[0], 0.0, 1.0);
    p[1] = std::isnan(p[1]) ? 0.0 : std::clamp(p[1], 0.0, 1.0);
    if (i > 0) {
      p[0] = std::max(p[0], out[i - 1][0]);
      p[1] = std::min(p[1], out[i - 1][1]);
    }
    if (i == 0) p = {0.0, 1.0};
    if (i + 1 == out.size()) p = {1.0, 0.0};
    // moved compares against the sampled point, so any clamp, monotone fix or forced end marks the
    // result as reshaped.
    if (std::abs(p[0] - out[i][0]) > 1e-9 || std::abs(p[1] - out[i][1]) > 1e-9) moved = true;
    out[i] = p;
  }
  if (reshaped) *reshaped = moved;
  return out;
}

// A null profile means the exact quarter circle. Any other non-object is refused here rather than
// in sampleProfile, which would quietly fall back to the circle.
Json sampleBevelProfile(const Json& profile, int n) {
  if (!profile.is_null() && !profile.is_object())
    throw ProceduralError(ProceduralErrorKind::Failed, "profile parse: a profile is a curve {points} or null");
  bool reshaped = false;
  Json points = Json::array();
  for (const P2& p : sampleProfile(profile, n, &reshaped)) points.push_back(Json::array({p[0], p[1]}));
  return Json{{"points", std::move(points)}, {"reshaped", reshaped}};
}

Json bevelPresets() {
  auto point = [](double x, double y, const char* interpolation) {
    return Json{{"x", x}, {"y", y}, {"interpolation", interpolation}};
  };
  Json round0 = point(0, 1, "bezier"), round1 = point(1, 0, "bezier");
  // Round leaves (0, 1) along +x and enters (1, 0) from above, giving a quarter circle about (0,
  // 0). Cove's handles point down and left, giving a hollow quarter circle about (1, 1).
  round0["tangentOut"] = {kCircleHandle, 0.0};
  round1["tangentIn"] = {0.0, kCircleHandle};
  Json cove0 = point(0, 1, "bezier"), cove1 = point(1, 0, "bezier");
  cove0["tangentOut"] = {0.0, -kCircleHandle};
  cove1["tangentIn"] = {-kCircleHandle, 0.0};
  auto preset = [](const char* id, const char* label, Json points, Json minSegments) {
    return Json{{"id", id}, {"label", label}, {"profile", {{"points", std::move(points)}}}, {"minSegments", minSegments}};
  };
  // The two "step" points each split into two pieces, four in all. A minSegments of 4 lets every
  // corner of "steps" fall on a segment end.
  return Json::array({
      preset("round", "Round", Json::array({round0, round1}), nullptr),
      preset("chamfer", "Chamfer", Json::array({point(0, 1, "linear"), point(1, 0, "linear")}), 1),
      preset("cove", "Cove", Json::array({cove0, cove1}), nullptr),
      preset("steps", "Steps", Json::array({point(0, 1, "step"), point(0.5, 0.5, "step"), point(1, 0, "linear")}), 4),
  });
}

}  // namespace orbel::core
