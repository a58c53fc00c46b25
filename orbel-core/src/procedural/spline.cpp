// Spline shapes as closed contours: straight runs and arcs, flattened to
// points by the recipe's interpolation mode. Corners (where pieces meet) are
// kept in every mode.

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

// Points a loop may hold: the live vertex budget of a datablock. Finer
// settings are coarsened to fit, so memory stays bounded whatever the recipe.
constexpr std::size_t kMaxLoopPoints = 65536;

// A straight run (`sweep` 0) or an arc: C + A cos θ + B sin θ for θ in
// [0, sweep]; its turning equals its sweep.
struct Piece {
  P2 start;
  P2 center{0, 0}, a{0, 0}, b{0, 0};
  double sweep = 0.0;
  P2 at(double t) const {
    if (sweep == 0.0) return start;
    double s, c;
    pm::sinCos(t * sweep, s, c);
    return {center[0] + a[0] * c + b[0] * s, center[1] + a[1] * c + b[1] * s};
  }
};

struct Mode {
  std::string name;
  int points = 8;
  double angle = 5.0;
  double maxLength = 0.05;
};

P2 lerp(const P2& p, const P2& q, double t) { return {p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t}; }
double distance(const P2& p, const P2& q) { return std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1])); }

// Corners of a convex polygon (counter-clockwise) rounded by `radius`: an arc
// tangent to both edges at each corner, runs between them.
std::vector<Piece> roundedPolygon(const std::vector<P2>& corners, double radius) {
  const std::size_t n = corners.size();
  std::vector<Piece> pieces;
  if (radius <= 0.0) {
    for (const P2& c : corners) pieces.push_back({c});
    return pieces;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const P2& prev = corners[(i + n - 1) % n];
    const P2& v = corners[i];
    const P2& next = corners[(i + 1) % n];
    const double lin = distance(prev, v), lout = distance(v, next);
    const P2 din{(v[0] - prev[0]) / lin, (v[1] - prev[1]) / lin};
    const P2 dout{(next[0] - v[0]) / lout, (next[1] - v[1]) / lout};
    // Half the turn at this corner: the tangent points sit r·tan(turn/2) away.
    const double cosTurn = std::clamp(din[0] * dout[0] + din[1] * dout[1], -1.0, 1.0);
    const double tanHalf = std::sqrt(std::max(0.0, (1.0 - cosTurn) / (1.0 + cosTurn)));
    double r = radius;
    // The two roundings of one edge may meet but never cross.
    if (r * tanHalf > std::min(lin, lout) / 2.0) r = std::min(lin, lout) / 2.0 / tanHalf;
    const double t = r * tanHalf;
    const P2 p1{v[0] - din[0] * t, v[1] - din[1] * t};
    const P2 center{p1[0] - din[1] * r, p1[1] + din[0] * r};
    const P2 a{p1[0] - center[0], p1[1] - center[1]};
    Piece arc{p1, center, a, {-a[1], a[0]}, 0.0};
    // The sweep is the corner's turn; its angle from its cosine and sine.
    const double sinTurn = din[0] * dout[1] - din[1] * dout[0];
    double lo = 0.0, hi = pm::kPi;  // bisection keeps this free of the platform's acos
    for (int k = 0; k < 60; ++k) {
      const double mid = (lo + hi) / 2.0;
      (pm::dcos(mid) > cosTurn ? lo : hi) = mid;
    }
    arc.sweep = sinTurn < 0 ? -(lo + hi) / 2.0 : (lo + hi) / 2.0;
    if (arc.sweep < 0) arc.b = {a[1], -a[0]}, arc.sweep = -arc.sweep;
    pieces.push_back(arc);
    const P2 p2{v[0] + dout[0] * t, v[1] + dout[1] * t};
    pieces.push_back({p2});
  }
  return pieces;
}

std::vector<Piece> shapePieces(const Json& shape) {
  const std::string type = shape["type"].get<std::string>();
  std::vector<P2> corners;
  double rounding = 0.0;
  if (type == "rectangle") {
    const double w = shape["width"].get<double>() / 2, h = shape["height"].get<double>() / 2;
    corners = {{-w, h}, {-w, -h}, {w, -h}, {w, h}};
    rounding = shape["rounding"].get<double>();
  } else if (type == "ellipse") {
    const double rx = shape["radius"].get<double>();
    const double ry = shape["radiusY"].is_number() ? shape["radiusY"].get<double>() : rx;
    // Quarters from +Y counter-clockwise; the quarter starts are exact.
    const P2 starts[4] = {{0, 1}, {-1, 0}, {0, -1}, {1, 0}};
    std::vector<Piece> pieces;
    for (const P2& s : starts)
      pieces.push_back({{s[0] * rx, s[1] * ry}, {0, 0}, {s[0] * rx, s[1] * ry}, {-s[1] * rx, s[0] * ry}, pm::kPi / 2});
    return pieces;
  } else if (type == "polygon") {
    const double radius = shape["radius"].get<double>();
    const int sides = shape["sides"].get<int>();
    for (int k = 0; k < sides; ++k) {
      double s, c;
      pm::sinCos(pm::kPi / 2 + 2 * pm::kPi * k / sides, s, c);
      corners.push_back(k == 0 ? P2{0, radius} : P2{radius * c, radius * s});
    }
    rounding = shape["rounding"].get<double>();
  } else if (type == "star") {
    const double inner = shape["inner"].get<double>(), outer = shape["outer"].get<double>();
    const int points = shape["points"].get<int>();
    for (int k = 0; k < 2 * points; ++k) {
      double s, c;
      pm::sinCos(pm::kPi / 2 + pm::kPi * k / points, s, c);
      const double r = k % 2 == 0 ? outer : inner;
      corners.push_back(k == 0 ? P2{0, r} : P2{r * c, r * s});
    }
  }
  return roundedPolygon(corners, rounding);
}

// Parameters in (0, 1) of the points inside one arc, by mode.
std::vector<double> arcSteps(const Piece& arc, const Mode& mode) {
  std::vector<double> steps;
  int parts = 1;
  if (mode.name == "natural" || mode.name == "uniform") {
    parts = std::max(mode.points, 1);
  } else if (mode.name == "adaptive" || mode.name == "subdivided") {
    // A point wherever the curve has turned by twice the angle.
    parts = std::max(1, static_cast<int>(std::ceil(arc.sweep / pm::radians(2.0 * mode.angle) - 1e-9)));
  }
  if (mode.name == "uniform") {
    // Equal lengths along the arc, from a table of its chords.
    constexpr int kTable = 64;
    std::vector<double> length(kTable + 1, 0.0);
    for (int i = 1; i <= kTable; ++i)
      length[i] = length[i - 1] + distance(arc.at((i - 1.0) / kTable), arc.at(static_cast<double>(i) / kTable));
    for (int k = 1; k < parts; ++k) {
      const double want = length[kTable] * k / parts;
      int i = 1;
      while (i < kTable && length[i] < want) ++i;
      const double span = length[i] - length[i - 1];
      steps.push_back((i - 1 + (span > 0 ? (want - length[i - 1]) / span : 0.0)) / kTable);
    }
    return steps;
  }
  for (int k = 1; k < parts; ++k) steps.push_back(static_cast<double>(k) / parts);
  return steps;
}

std::vector<P2> flatten(const std::vector<Piece>& pieces, const Mode& mode) {
  std::vector<P2> points;
  for (const Piece& piece : pieces) {
    points.push_back(piece.start);
    if (piece.sweep == 0.0 || mode.name == "none") continue;
    for (double t : arcSteps(piece, mode)) points.push_back(piece.at(t));
  }
  return points;
}

// Every piece longer than `maxLength` split evenly, within the loop budget.
std::vector<P2> subdivide(const std::vector<P2>& loop, double maxLength) {
  double total = 0.0;
  for (std::size_t i = 0; i < loop.size(); ++i) total += distance(loop[i], loop[(i + 1) % loop.size()]);
  if (total / maxLength > static_cast<double>(kMaxLoopPoints - loop.size()))
    maxLength = total / static_cast<double>(kMaxLoopPoints - loop.size());
  std::vector<P2> out;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const P2& p = loop[i];
    const P2& q = loop[(i + 1) % loop.size()];
    const int parts = std::max(1, static_cast<int>(std::ceil(distance(p, q) / maxLength - 1e-9)));
    for (int k = 0; k < parts; ++k) out.push_back(lerp(p, q, static_cast<double>(k) / parts));
  }
  return out;
}

Mode modeOf(const Json& interpolation) {
  Mode m;
  m.name = interpolation["mode"].get<std::string>();
  m.points = interpolation["points"].get<int>();
  m.angle = interpolation["angle"].get<double>();
  m.maxLength = interpolation["maxLength"].get<double>();
  return m;
}

}  // namespace

namespace procedural_detail {

std::vector<double> splineLoop(const Json& shape, const Json& interpolation) {
  const Mode mode = modeOf(interpolation);
  std::vector<P2> loop = flatten(shapePieces(shape), mode);
  // Drop points that repeat their predecessor (roundings that meet).
  std::vector<P2> kept;
  for (const P2& p : loop)
    if (kept.empty() || distance(kept.back(), p) > 1e-12) kept.push_back(p);
  while (kept.size() > 1 && distance(kept.front(), kept.back()) <= 1e-12) kept.pop_back();
  if (mode.name == "subdivided") kept = subdivide(kept, mode.maxLength);
  std::vector<double> flat;
  flat.reserve(kept.size() * 2);
  for (const P2& p : kept) flat.insert(flat.end(), {p[0], p[1]});
  return flat;
}

}  // namespace procedural_detail

Outline splineOutline(const Json& normalized) {
  Outline out;
  if (normalized.value("type", std::string()) == "spline")
    out.loops.push_back(procedural_detail::splineLoop(normalized["shape"], normalized["interpolation"]));
  return out;
}

Json contourOutline(const Json& recipe) {
  const Json r = normalizeRecipe(recipe);
  const std::string type = r["type"].get<std::string>();
  if (type != "spline")
    throw ProceduralError(ProceduralErrorKind::Failed,
                          "contourOutline takes a spline or a text recipe, got a " + type);
  const Outline outline = splineOutline(r);
  Json positions = Json::array(), indices = Json::array();
  std::size_t base = 0;
  for (const auto& loop : outline.loops) {
    const std::size_t n = loop.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
      positions.insert(positions.end(), {Json(loop[2 * i]), Json(loop[2 * i + 1]), Json(0.0)});
      indices.insert(indices.end(), {Json(base + i), Json(base + (i + 1) % n)});
    }
    base += n;
  }
  return Json{{"positions", std::move(positions)}, {"indices", std::move(indices)}};
}

}  // namespace orbel::core
