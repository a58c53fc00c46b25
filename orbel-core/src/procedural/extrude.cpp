// Extrusion: closed outlines become filled regions (the GLU tessellator,
// even-odd, so the counters of glyphs are holes), a face at z = 0, a back at
// z = −depth, a side in rings between them and rounded edges that follow the
// fillet profile. Rounded edges move each outline point along its miter into
// the material, as the extruders of the field do; points the tessellator adds
// where outlines cross move by the blend of the points they come from.

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "orbel/core/procedural.h"
#include "procedural/internal.h"

#ifndef CALLBACK
#define CALLBACK
#endif

namespace orbel::core {

namespace {

using Json = ProceduralJson;
using P2 = std::array<double, 2>;
using procedural_detail::pushVertex;
using procedural_detail::V3;

// A smoother turn than this (cosine of 30°) shares one normal across the corner.
constexpr double kSmoothCos = 0.8660254037844387;
// A miter longer than this many radii is cut, so needle corners do not shoot out.
constexpr double kMaxMiter = 4.0;

struct Loop {
  std::vector<P2> points;
  std::vector<P2> miter;  // into the material, 1 = one radius in from each edge
  std::vector<bool> smooth;
};

double signedArea(const std::vector<P2>& p) {
  double a = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const P2& q = p[i];
    const P2& r = p[(i + 1) % p.size()];
    a += q[0] * r[1] - r[0] * q[1];
  }
  return a / 2.0;
}

bool inside(const std::vector<P2>& poly, const P2& pt) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const P2& a = poly[i];
    const P2& b = poly[j];
    if ((a[1] > pt[1]) != (b[1] > pt[1]) && pt[0] < (b[0] - a[0]) * (pt[1] - a[1]) / (b[1] - a[1]) + a[0]) in = !in;
  }
  return in;
}

P2 unit(const P2& v) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  return l > 0 ? P2{v[0] / l, v[1] / l} : P2{0, 0};
}
P2 leftOf(const P2& d) { return {-d[1], d[0]}; }

// Clean loops, each turned so the material lies on its left: outer
// outlines counter-clockwise, holes (inside an odd number of others)
// clockwise.
std::vector<Loop> prepare(const Outline& outline) {
  std::vector<Loop> loops;
  for (const auto& flat : outline.loops) {
    Loop loop;
    for (std::size_t i = 0; i + 1 < flat.size(); i += 2) {
      const P2 p{flat[i], flat[i + 1]};
      if (!loop.points.empty() && p == loop.points.back()) continue;
      loop.points.push_back(p);
    }
    while (loop.points.size() > 1 && loop.points.front() == loop.points.back()) loop.points.pop_back();
    if (loop.points.size() >= 3) loops.push_back(std::move(loop));
  }
  std::vector<std::array<double, 4>> boxes;
  for (const auto& l : loops) {
    std::array<double, 4> b{l.points[0][0], l.points[0][1], l.points[0][0], l.points[0][1]};
    for (const P2& p : l.points) b = {std::min(b[0], p[0]), std::min(b[1], p[1]), std::max(b[2], p[0]), std::max(b[3], p[1])};
    boxes.push_back(b);
  }
  for (std::size_t i = 0; i < loops.size(); ++i) {
    int depth = 0;
    const P2 probe = loops[i].points[0];
    for (std::size_t j = 0; j < loops.size(); ++j) {
      if (i == j) continue;
      const auto& b = boxes[j];
      if (probe[0] < b[0] || probe[0] > b[2] || probe[1] < b[1] || probe[1] > b[3]) continue;
      if (inside(loops[j].points, probe)) ++depth;
    }
    const bool hole = depth % 2 == 1;
    if ((signedArea(loops[i].points) > 0) == hole) std::reverse(loops[i].points.begin(), loops[i].points.end());
  }
  for (auto& l : loops) {
    const std::size_t n = l.points.size();
    l.miter.resize(n);
    l.smooth.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const P2& prev = l.points[(i + n - 1) % n];
      const P2& p = l.points[i];
      const P2& next = l.points[(i + 1) % n];
      const P2 din = unit({p[0] - prev[0], p[1] - prev[1]});
      const P2 dout = unit({next[0] - p[0], next[1] - p[1]});
      const P2 a = leftOf(din), b = leftOf(dout);
      const P2 bis = unit({a[0] + b[0], a[1] + b[1]});
      const double c = bis[0] * b[0] + bis[1] * b[1];
      const double len = c > 1.0 / kMaxMiter ? 1.0 / c : kMaxMiter;
      l.miter[i] = bis == P2{0, 0} ? b : P2{bis[0] * len, bis[1] * len};
      l.smooth[i] = din[0] * dout[0] + din[1] * dout[1] >= kSmoothCos;
    }
  }
  return loops;
}

// --- where outlines cross ------------------------------------------------------

// The tessellator's time grows with the crossings of its outlines more than
// with their points: a star polygon of 801 points, crossing itself some
// 320,000 times, takes seconds. They are counted first on a grid of about
// one cell a segment, each pair once (in the cell where they meet), stopping
// at `limit`. Segments that pile into the same cells without meeting (long
// ones, or many in one spot) cost pair tests instead; past a budget of those
// the outlines count as crossing too often. False when they cross more.
bool crossingsWithin(const std::vector<Loop>& loops, std::size_t limit) {
  struct Segment {
    P2 a, b;
    std::uint32_t loop, index, count;  // its loop, its place there, the loop's length
  };
  std::vector<Segment> segments;
  std::size_t total = 0;
  for (const auto& l : loops) total += l.points.size();
  segments.reserve(total);
  P2 lo{0, 0}, hi{0, 0};
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const auto& p = loops[l].points;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (!std::isfinite(p[i][0]) || !std::isfinite(p[i][1])) return false;
      segments.push_back({p[i], p[(i + 1) % p.size()], static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(i),
                          static_cast<std::uint32_t>(p.size())});
      if (segments.size() == 1) lo = hi = p[i];
      lo = {std::min(lo[0], p[i][0]), std::min(lo[1], p[i][1])};
      hi = {std::max(hi[0], p[i][0]), std::max(hi[1], p[i][1])};
    }
  }
  const std::size_t n = segments.size();
  if (n < 4) return true;
  // Cells as near square as the outlines' box allows (a long line of text
  // is thousands of times wider than high).
  const double width = hi[0] - lo[0], height = hi[1] - lo[1];
  const double count = static_cast<double>(n);
  const double across = height > 0 && width > 0 ? std::sqrt(count * width / height) : width > 0 ? count : 1.0;
  const std::size_t columns = static_cast<std::size_t>(std::clamp(std::round(across), 1.0, count));
  const std::size_t rows = height > 0 ? (n + columns - 1) / columns : 1;
  const double w = width > 0 ? width / static_cast<double>(columns) : 1.0;
  const double h = height > 0 ? height / static_cast<double>(rows) : 1.0;
  // The cell a coordinate falls in, clamped (and never cast from a value an
  // index cannot hold).
  auto cellAt = [](double q, std::size_t cells) {
    return q > 0 ? q < static_cast<double>(cells) ? static_cast<std::size_t>(q) : cells - 1 : std::size_t{0};
  };
  auto column = [&](double x) { return cellAt((x - lo[0]) / w, columns); };
  auto row = [&](double y) { return cellAt((y - lo[1]) / h, rows); };

  // Each segment in the cells it passes, column by column.
  const std::size_t maxEntries = 4 * n + (std::size_t{1} << 18);
  struct Entry {
    std::uint32_t cell, segment;
    double left;  // the segment's left end
  };
  std::vector<Entry> entries;
  entries.reserve(2 * n);
  for (std::size_t s = 0; s < n; ++s) {
    const P2& a = segments[s].a;
    const P2& b = segments[s].b;
    const double left = std::min(a[0], b[0]);
    const std::size_t c0 = column(left), c1 = column(std::max(a[0], b[0]));
    for (std::size_t c = c0; c <= c1; ++c) {
      double y0 = a[1], y1 = b[1];
      if (c0 != c1) {
        // The part of the segment inside this column.
        const double x0 = std::max(std::min(a[0], b[0]), lo[0] + w * static_cast<double>(c));
        const double x1 = std::min(std::max(a[0], b[0]), lo[0] + w * static_cast<double>(c + 1));
        const double slope = (b[1] - a[1]) / (b[0] - a[0]);
        y0 = a[1] + (x0 - a[0]) * slope;
        y1 = a[1] + (x1 - a[0]) * slope;
      }
      const std::size_t r0 = row(std::min(y0, y1)), r1 = row(std::max(y0, y1));
      for (std::size_t r = r0; r <= r1; ++r)
        entries.push_back({static_cast<std::uint32_t>(r * columns + c), static_cast<std::uint32_t>(s), left});
      if (entries.size() > maxEntries) return false;
    }
  }
  // In each cell by their left ends, so only pairs side by side are tried
  // (the many small steps of a fine curve share a cell but rarely a column).
  std::vector<std::uint32_t> first(rows * columns + 1, 0);  // where each cell's entries begin
  for (const Entry& e : entries) ++first[e.cell + 1];
  for (std::size_t c = 1; c < first.size(); ++c) first[c] += first[c - 1];
  {
    std::vector<Entry> byCell(entries.size());
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (const Entry& e : entries) byCell[next[e.cell]++] = e;
    entries = std::move(byCell);
  }
  for (std::size_t c = 0; c + 1 < first.size(); ++c)
    if (first[c + 1] - first[c] > 1)
      std::sort(entries.begin() + first[c], entries.begin() + first[c + 1], [](const Entry& p, const Entry& q) {
        return p.left != q.left ? p.left < q.left : p.segment < q.segment;
      });

  auto orient = [](const P2& p, const P2& q, const P2& r) {
    return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  };
  auto within = [](const P2& p, const P2& q, const P2& r) {  // r on the line pq: within its box?
    return std::min(p[0], q[0]) <= r[0] && r[0] <= std::max(p[0], q[0]) && std::min(p[1], q[1]) <= r[1] &&
           r[1] <= std::max(p[1], q[1]);
  };
  const std::size_t maxTests = 32 * n + (std::size_t{1} << 22);
  std::size_t tests = 0, crossings = 0;
  for (std::size_t begin = 0; begin < entries.size();) {
    std::size_t end = begin;
    while (end < entries.size() && entries[end].cell == entries[begin].cell) ++end;
    const std::size_t cell = entries[begin].cell;
    for (std::size_t i = begin; i < end; ++i) {
      const Segment& s = segments[entries[i].segment];
      const double right = std::max(s.a[0], s.b[0]);
      for (std::size_t j = i + 1; j < end && entries[j].left <= right; ++j) {
        if (++tests > maxTests) return false;
        const Segment& t = segments[entries[j].segment];
        if (std::max(s.a[1], s.b[1]) < std::min(t.a[1], t.b[1]) || std::max(t.a[1], t.b[1]) < std::min(s.a[1], s.b[1])) continue;
        if (s.loop == t.loop) {
          // Neighbours along a loop meet at their shared point.
          const std::uint32_t d = s.index > t.index ? s.index - t.index : t.index - s.index;
          if (d == 1 || d + 1 == s.count) continue;
        }
        const double d1 = orient(t.a, t.b, s.a), d2 = orient(t.a, t.b, s.b);
        const double d3 = orient(s.a, s.b, t.a), d4 = orient(s.a, s.b, t.b);
        P2 at;
        if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
          const double k = d1 / (d1 - d2);
          at = {s.a[0] + (s.b[0] - s.a[0]) * k, s.a[1] + (s.b[1] - s.a[1]) * k};
        } else if (d1 == 0 && within(t.a, t.b, s.a)) {
          at = s.a;
        } else if (d2 == 0 && within(t.a, t.b, s.b)) {
          at = s.b;
        } else if (d3 == 0 && within(s.a, s.b, t.a)) {
          at = t.a;
        } else if (d4 == 0 && within(s.a, s.b, t.b)) {
          at = t.b;
        } else {
          continue;
        }
        // Counted in one cell only, the one holding the meeting point.
        if (row(at[1]) * columns + column(at[0]) == cell && ++crossings > limit) return false;
      }
    }
    begin = end;
  }
  return true;
}

// --- the tessellator -----------------------------------------------------------

struct Tess {
  std::vector<P2> points;  // the outlines' points, then the ones the tessellator adds
  std::vector<P2> miter;
  std::vector<std::uint32_t> triangles;
  GLenum error = 0;
};

void* tag(std::size_t index) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index + 1)); }
std::size_t untag(void* p) { return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(p)) - 1; }

extern "C" {
static void CALLBACK onBegin(GLenum, void*) {}
static void CALLBACK onEdgeFlag(GLboolean, void*) {}  // asks for plain triangles only
static void CALLBACK onEnd(void*) {}
static void CALLBACK onVertex(void* vertex, void* data) {
  static_cast<Tess*>(data)->triangles.push_back(static_cast<std::uint32_t>(untag(vertex)));
}
static void CALLBACK onCombine(GLdouble coords[3], void* from[4], GLfloat weight[4], void** out, void* data) {
  auto* t = static_cast<Tess*>(data);
  P2 m{0, 0};
  for (int i = 0; i < 4; ++i)
    if (from[i]) {
      const P2& s = t->miter[untag(from[i])];
      m[0] += weight[i] * s[0];
      m[1] += weight[i] * s[1];
    }
  t->points.push_back({coords[0], coords[1]});
  t->miter.push_back(m);
  *out = tag(t->points.size() - 1);
}
static void CALLBACK onError(GLenum error, void* data) { static_cast<Tess*>(data)->error = error; }
}

// Triangles over the loops' points (counter-clockwise seen from +Z); false
// when the tessellator refused the outlines.
bool tessellate(const std::vector<Loop>& loops, Tess& t) {
  std::vector<std::array<GLdouble, 3>> coords;
  for (const auto& l : loops)
    for (std::size_t i = 0; i < l.points.size(); ++i) {
      if (!std::isfinite(l.points[i][0]) || !std::isfinite(l.points[i][1])) return false;
      coords.push_back({l.points[i][0], l.points[i][1], 0.0});
      t.points.push_back(l.points[i]);
      t.miter.push_back(l.miter[i]);
    }
  GLUtesselator* tess = gluNewTess();
  if (!tess) return false;
  using Fn = void(CALLBACK*)();
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Fn>(onBegin));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Fn>(onEdgeFlag));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Fn>(onEnd));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Fn>(onVertex));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Fn>(onCombine));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Fn>(onError));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
  gluTessNormal(tess, 0.0, 0.0, 1.0);
  gluTessBeginPolygon(tess, &t);
  std::size_t k = 0;
  for (const auto& l : loops) {
    gluTessBeginContour(tess);
    for (std::size_t i = 0; i < l.points.size(); ++i, ++k) gluTessVertex(tess, coords[k].data(), tag(k));
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  if (t.error != 0 || t.triangles.size() % 3 != 0) return false;
  // Whatever order the tessellator chose, the face looks at +Z.
  for (std::size_t i = 0; i < t.triangles.size(); i += 3) {
    const P2& a = t.points[t.triangles[i]];
    const P2& b = t.points[t.triangles[i + 1]];
    const P2& c = t.points[t.triangles[i + 2]];
    if ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) < 0) std::swap(t.triangles[i + 1], t.triangles[i + 2]);
  }
  return true;
}

// --- the parts ---------------------------------------------------------------------

void cap(ProceduralMesh& m, const Tess& t, double z, double inset, bool front, const std::array<double, 4>& box) {
  const std::uint32_t base = static_cast<std::uint32_t>(m.vertexCount());
  const double extent = std::max({box[2] - box[0], box[3] - box[1], 1e-12});
  for (std::size_t i = 0; i < t.points.size(); ++i) {
    const P2& p = t.points[i];
    const P2& d = t.miter[i];
    pushVertex(m, {p[0] + d[0] * inset, p[1] + d[1] * inset, z}, {0.0, 0.0, front ? 1.0 : -1.0},
               (p[0] - box[0]) / extent, 1.0 - (p[1] - box[1]) / extent);
  }
  for (std::size_t i = 0; i < t.triangles.size(); i += 3) {
    const std::uint32_t a = base + t.triangles[i], b = base + t.triangles[i + 1], c = base + t.triangles[i + 2];
    if (front) m.indices.insert(m.indices.end(), {a, b, c});
    else m.indices.insert(m.indices.end(), {a, c, b});
  }
}

// One ring of the wall: how far in from the outline, at what z, and the
// normal as (outward, along +Z).
struct Row {
  double inset, z, outward, up, v;
};

// Quads between consecutive rows along every edge of every loop. Each edge
// has its own vertices, so a sharp corner keeps a crisp normal on both sides;
// a smooth one shares the corner's averaged normal.
void wall(ProceduralMesh& m, const std::vector<Loop>& loops, const std::vector<Row>& rows) {
  if (rows.size() < 2) return;
  for (const auto& l : loops) {
    const std::size_t n = l.points.size();
    double perimeter = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const P2& a = l.points[i];
      const P2& b = l.points[(i + 1) % n];
      perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    double along = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = (i + 1) % n;
      const P2& a = l.points[i];
      const P2& b = l.points[j];
      const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
      const P2 edgeOut = unit({b[1] - a[1], a[0] - b[0]});
      const P2 outA = l.smooth[i] ? unit({-l.miter[i][0], -l.miter[i][1]}) : edgeOut;
      const P2 outB = l.smooth[j] ? unit({-l.miter[j][0], -l.miter[j][1]}) : edgeOut;
      const std::uint32_t base = static_cast<std::uint32_t>(m.vertexCount());
      const double uA = perimeter > 0 ? along / perimeter : 0.0;
      along += length;
      const double uB = perimeter > 0 ? along / perimeter : 0.0;
      for (const Row& r : rows) {
        pushVertex(m, {a[0] + l.miter[i][0] * r.inset, a[1] + l.miter[i][1] * r.inset, r.z},
                   procedural_detail::normalize(V3{outA[0] * r.outward, outA[1] * r.outward, r.up}), uA, r.v);
        pushVertex(m, {b[0] + l.miter[j][0] * r.inset, b[1] + l.miter[j][1] * r.inset, r.z},
                   procedural_detail::normalize(V3{outB[0] * r.outward, outB[1] * r.outward, r.up}), uB, r.v);
      }
      for (std::uint32_t k = 0; k + 1 < rows.size(); ++k) {
        const std::uint32_t aTop = base + 2 * k, bTop = aTop + 1, aBot = aTop + 2, bBot = aTop + 3;
        m.indices.insert(m.indices.end(), {aTop, aBot, bBot, aTop, bBot, bTop});
      }
    }
  }
}

}  // namespace

std::size_t ExtrudedMesh::vertexCount() const noexcept {
  return face.vertexCount() + back.vertexCount() + side.vertexCount() + fillet.vertexCount();
}
std::size_t ExtrudedMesh::triangleCount() const noexcept {
  return face.triangleCount() + back.triangleCount() + side.triangleCount() + fillet.triangleCount();
}

ExtrudedMesh extrudeOutlines(const Outline& outline, const Json& spec) {
  ExtrudedMesh out;
  const std::vector<Loop> loops = prepare(outline);
  if (loops.empty()) return out;
  std::array<double, 4> box{loops[0].points[0][0], loops[0].points[0][1], loops[0].points[0][0], loops[0].points[0][1]};
  for (const auto& l : loops)
    for (const P2& p : l.points) box = {std::min(box[0], p[0]), std::min(box[1], p[1]), std::max(box[2], p[0]), std::max(box[3], p[1])};

  const double depth = spec["depth"].get<double>();
  const Json& fillet = spec["fillet"];
  const bool flat = depth <= 0.0;
  const bool rounded = !flat && fillet["enabled"].get<bool>() && fillet["radius"].get<double>() > 0.0;
  const bool front = rounded && spec["front"].get<bool>();
  const bool back = rounded && spec["back"].get<bool>();
  const double radius = rounded ? std::min(fillet["radius"].get<double>(), front && back ? depth / 2.0 : depth) : 0.0;

  std::size_t points = 0;
  for (const auto& l : loops) points += l.points.size();
  Tess t;
  // Past the bounds the tessellator's time, not the outline, is what a
  // hostile input controls: the caps are left out as for outlines it refuses.
  if (points <= kMaxOutlinePoints && crossingsWithin(loops, kMaxOutlineCrossings) && tessellate(loops, t)) {
    cap(out.face, t, 0.0, front ? radius : 0.0, true, box);
    cap(out.back, t, flat ? 0.0 : -depth, back ? radius : 0.0, false, box);
  } else {
    out.capsMissing = true;
  }
  if (flat) return out;

  // The profile from the cap (0, 1) to the side (1, 0), with its normals.
  std::vector<P2> profile;
  std::vector<P2> normals;
  if (front || back) {
    profile = sampleProfile(fillet["profile"], fillet["segments"].get<int>());
    const bool circle = fillet["profile"].is_null();
    for (std::size_t k = 0; k < profile.size(); ++k) {
      if (circle) {
        normals.push_back(profile[k]);
        continue;
      }
      P2 sum{0, 0};
      for (std::size_t s : {k == 0 ? std::size_t(0) : k - 1, std::min(k, profile.size() - 2)}) {
        const P2 d = unit({profile[s + 1][0] - profile[s][0], profile[s + 1][1] - profile[s][1]});
        sum = {sum[0] - d[1], sum[1] + d[0]};
      }
      normals.push_back(unit(sum));
    }
  }
  auto v = [&](double z) { return -z / depth; };
  if (front) {
    std::vector<Row> rows;
    for (std::size_t k = 0; k < profile.size(); ++k) {
      const double z = -radius * (1.0 - profile[k][1]);
      rows.push_back({radius * (1.0 - profile[k][0]), z, normals[k][0], normals[k][1], v(z)});
    }
    wall(out.fillet, loops, rows);
  }
  {
    std::vector<Row> rows;
    const double z0 = front ? -radius : 0.0, z1 = back ? -depth + radius : -depth;
    const int rings = spec["subdivisions"].get<int>();
    for (int k = 0; k <= rings; ++k) {
      const double z = z0 + (z1 - z0) * k / rings;
      rows.push_back({0.0, z, 1.0, 0.0, v(z)});
    }
    if (z0 > z1) wall(out.side, loops, rows);
  }
  if (back) {
    std::vector<Row> rows;
    for (std::size_t k = profile.size(); k-- > 0;) {
      const double z = -depth + radius * (1.0 - profile[k][1]);
      rows.push_back({radius * (1.0 - profile[k][0]), z, normals[k][0], -normals[k][1], v(z)});
    }
    wall(out.fillet, loops, rows);
  }
  return out;
}

Json extrudeMaterials(const Json& spec) {
  const Json& m = spec.contains("materials") ? spec["materials"] : Json::object();
  auto slot = [&](const char* key) { return m.contains(key) && m[key].is_string() ? m[key] : Json(nullptr); };
  const Json face = slot("face");
  const Json back = slot("back").is_null() ? face : slot("back");
  const Json side = slot("side").is_null() ? face : slot("side");
  const Json fillet = slot("fillet").is_null() ? side : slot("fillet");
  return Json{{"face", face}, {"back", back}, {"side", side}, {"fillet", fillet}};
}

std::string capsMissingNotice(std::string_view generatorId) {
  return "extrude '" + std::string(generatorId) + "': a contour could not be triangulated — its caps are missing";
}

}  // namespace orbel::core
