// The three solids: spheres (meridians and parallels, a hemisphere, or a
// split polyhedron pushed onto the sphere), cubes with or without rounded
// edges, and one-sided planes. Triangles wind counter-clockwise seen from
// outside.

#include <algorithm>
#include <cmath>
#include <string>

#include "orbel/core/procedural.h"
#include "procedural/det_math.h"
#include "procedural/internal.h"

namespace orbel::core {

namespace procedural_detail {

V3 normalize(const V3& a) {
  const double l = std::sqrt(dot(a, a));
  return l > 0.0 ? scale(a, 1.0 / l) : V3{0.0, 0.0, 0.0};
}

void pushVertex(ProceduralMesh& mesh, const V3& p, const V3& n, double u, double v) {
  for (int i = 0; i < 3; ++i) mesh.positions.push_back(static_cast<float>(p[i]));
  for (int i = 0; i < 3; ++i) mesh.normals.push_back(static_cast<float>(n[i]));
  mesh.uvs.push_back(static_cast<float>(u));
  mesh.uvs.push_back(static_cast<float>(v));
}

}  // namespace procedural_detail

namespace {

using Json = ProceduralJson;
using namespace procedural_detail;
namespace pm = procedural_math;

void tri(ProceduralMesh& m, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  m.indices.insert(m.indices.end(), {a, b, c});
}

std::uint32_t nextIndex(const ProceduralMesh& m) { return static_cast<std::uint32_t>(m.vertexCount()); }

// Room for what a generator is about to add, so its arrays grow once instead
// of through a chain of copies (the copies and fresh pages cost more than the
// geometry itself).
void reserveMore(ProceduralMesh& m, std::size_t vertices, std::size_t triangles) {
  m.positions.reserve(m.positions.size() + 3 * vertices);
  m.normals.reserve(m.normals.size() + 3 * vertices);
  m.uvs.reserve(m.uvs.size() + 2 * vertices);
  m.indices.reserve(m.indices.size() + 3 * triangles);
}

// A grid of (cols + 1) × (rows + 1) vertices starting at `base`, row by row,
// each row running along +right and rows running along +up.
void gridTriangles(ProceduralMesh& m, std::uint32_t base, std::size_t cols, std::size_t rows) {
  const auto stride = static_cast<std::uint32_t>(cols + 1);
  for (std::uint32_t j = 0; j < rows; ++j)
    for (std::uint32_t i = 0; i < cols; ++i) {
      const std::uint32_t a = base + j * stride + i;
      tri(m, a, a + 1, a + stride + 1);
      tri(m, a, a + stride + 1, a + stride);
    }
}

// One side of a box: its outward axis and the two axes across it, so that
// right × up = normal.
struct Face {
  int normalAxis;
  double normalSign;
  int rightAxis;
  double rightSign;
  int upAxis;
  double upSign;
};
constexpr Face kFaces[6] = {
    {0, 1, 2, -1, 1, 1},  {0, -1, 2, 1, 1, 1},  // +X, −X
    {1, 1, 0, 1, 2, -1},  {1, -1, 0, 1, 2, 1},  // +Y, −Y
    {2, 1, 0, 1, 1, 1},   {2, -1, 0, -1, 1, 1}, // +Z, −Z
};

V3 axis(int index, double sign) {
  V3 v{0.0, 0.0, 0.0};
  v[index] = sign;
  return v;
}

// --- spheres -----------------------------------------------------------------

// Rows of latitude from the +Y pole down through `span` radians; a pole row is
// one vertex per meridian (so each fan triangle has its own texture
// coordinate), other rows close their seam with a repeated vertex. Every row
// turns through the same meridians, so their sines and cosines are worked out
// once, and the arrays are sized once and written in place.
void latitudeSphere(ProceduralMesh& m, double radius, int meridians, int bands, double span, bool closeBottom) {
  const auto columns = static_cast<std::size_t>(meridians), rows = static_cast<std::size_t>(bands);
  // The top pole row (and the bottom one when closed) holds one vertex and
  // one triangle per meridian; every other row and band has a seam column.
  const std::size_t poleRows = closeBottom ? 2 : 1;
  const std::size_t vertices = poleRows * columns + (rows + 1 - poleRows) * (columns + 1);
  const std::size_t triangles = poleRows * columns + (rows - poleRows) * 2 * columns;

  struct Meridian {
    double u, s, c;
  };
  auto meridianTable = [&](bool pole) {
    std::vector<Meridian> table(pole ? columns : columns + 1);
    for (std::size_t j = 0; j < table.size(); ++j) {
      const double u = pole ? (static_cast<int>(j) + 0.5) / meridians : static_cast<double>(j) / meridians;
      table[j].u = u;
      pm::sinCos(2.0 * pm::kPi * u, table[j].s, table[j].c);
    }
    return table;
  };
  const std::vector<Meridian> poleMeridians = meridianTable(true), ringMeridians = meridianTable(false);

  const std::size_t firstVertex = m.vertexCount();
  m.positions.resize(m.positions.size() + 3 * vertices);
  m.normals.resize(m.normals.size() + 3 * vertices);
  m.uvs.resize(m.uvs.size() + 2 * vertices);
  float* position = m.positions.data() + 3 * firstVertex;
  float* normal = m.normals.data() + 3 * firstVertex;
  float* uv = m.uvs.data() + 2 * firstVertex;

  std::vector<std::uint32_t> rowStart;
  rowStart.reserve(rows + 1);
  auto next = static_cast<std::uint32_t>(firstVertex);
  for (int i = 0; i <= bands; ++i) {
    rowStart.push_back(next);
    const bool pole = i == 0 || (closeBottom && i == bands);
    double st, ct;
    pm::sinCos(span * i / bands, st, ct);
    if (i == 0) st = 0.0, ct = 1.0;
    if (pole && i == bands) st = 0.0, ct = -1.0;
    const double v = static_cast<double>(i) / bands * (span / pm::kPi);
    for (const Meridian& col : pole ? poleMeridians : ringMeridians) {
      const V3 n{st * col.s, ct, st * col.c};
      const V3 p = scale(n, radius);
      for (int k = 0; k < 3; ++k) {
        *position++ = static_cast<float>(p[k]);
        *normal++ = static_cast<float>(n[k]);
      }
      *uv++ = static_cast<float>(col.u);
      *uv++ = static_cast<float>(v);
      ++next;
    }
  }

  const std::size_t firstIndex = m.indices.size();
  m.indices.resize(firstIndex + 3 * triangles);
  std::uint32_t* index = m.indices.data() + firstIndex;
  auto triangle = [&index](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    index[0] = a;
    index[1] = b;
    index[2] = c;
    index += 3;
  };
  for (int i = 0; i < bands; ++i) {
    const std::uint32_t a = rowStart[i], b = rowStart[i + 1];
    for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(meridians); ++j) {
      if (i == 0) {
        triangle(a + j, b + j, b + j + 1);
      } else if (closeBottom && i + 1 == bands) {
        triangle(a + j, b + j, a + j + 1);
      } else {
        triangle(a + j, b + j, b + j + 1);
        triangle(a + j, b + j + 1, a + j + 1);
      }
    }
  }
}

struct Solid {
  std::vector<V3> vertices;
  std::vector<std::array<int, 3>> faces;
};

Solid polyhedron(const std::string& topology) {
  if (topology == "tetrahedron")
    return {{{1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}}, {{2, 1, 0}, {0, 3, 2}, {1, 3, 0}, {2, 3, 1}}};
  if (topology == "octahedron")
    return {{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
            {{0, 2, 4}, {0, 4, 3}, {0, 3, 5}, {0, 5, 2}, {1, 2, 5}, {1, 5, 3}, {1, 3, 4}, {1, 4, 2}}};
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  return {{{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
           {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}},
          {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
           {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
           {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}}};
}

// Each face split `n` times along each edge; texture coordinates lay every
// face out as the same triangle.
void splitPolyhedron(ProceduralMesh& m, const Solid& solid, double radius, int n) {
  for (const auto& f : solid.faces) {
    V3 a = solid.vertices[f[0]], b = solid.vertices[f[1]], c = solid.vertices[f[2]];
    if (dot(cross(sub(b, a), sub(c, a)), add(add(a, b), c)) < 0) std::swap(b, c);
    const std::uint32_t base = nextIndex(m);
    auto index = [&](int i, int j) {
      // Rows of j, each holding n − j + 1 vertices.
      return base + static_cast<std::uint32_t>(j * (n + 1) - j * (j - 1) / 2 + i);
    };
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i + j <= n; ++i) {
        const V3 p = add(a, add(scale(sub(b, a), static_cast<double>(i) / n), scale(sub(c, a), static_cast<double>(j) / n)));
        const V3 dir = normalize(p);
        pushVertex(m, scale(dir, radius), dir, (i + 0.5 * j) / n, 1.0 - static_cast<double>(j) / n);
      }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i + j < n; ++i) {
        tri(m, index(i, j), index(i + 1, j), index(i, j + 1));
        if (i + j + 1 < n) tri(m, index(i + 1, j), index(i + 1, j + 1), index(i, j + 1));
      }
  }
}

void hexahedronSphere(ProceduralMesh& m, double radius, int n) {
  const auto side = static_cast<std::size_t>(n);
  reserveMore(m, 6 * (side + 1) * (side + 1), 6 * 2 * side * side);
  for (const Face& f : kFaces) {
    const std::uint32_t base = nextIndex(m);
    const V3 nrm = axis(f.normalAxis, f.normalSign), right = axis(f.rightAxis, f.rightSign),
             up = axis(f.upAxis, f.upSign);
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const double s = 2.0 * i / n - 1.0, t = 2.0 * j / n - 1.0;
        const V3 dir = normalize(add(nrm, add(scale(right, s), scale(up, t))));
        pushVertex(m, scale(dir, radius), dir, static_cast<double>(i) / n, 1.0 - static_cast<double>(j) / n);
      }
    gridTriangles(m, base, static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  }
}

void buildSphere(ProceduralMesh& m, const Json& r) {
  const double radius = r["radius"].get<double>();
  const int segments = r["segments"].get<int>();
  const std::string topology = r["topology"].get<std::string>();
  if (topology == "standard")
    latitudeSphere(m, radius, segments, std::max(segments / 2, 2), pm::kPi, true);
  else if (topology == "hemisphere")
    latitudeSphere(m, radius, segments, std::max(segments / 4, 1), pm::kPi / 2.0, false);
  else if (topology == "hexahedron")
    hexahedronSphere(m, radius, segments);
  else
    splitPolyhedron(m, polyhedron(topology), radius, segments);
}

// --- cubes -------------------------------------------------------------------

// The rounding seen from one face: ratios (lateral over normal offset) of the
// profile's samples that lie on this face's half, ending at the diagonal where
// the neighbouring face takes over.
struct Rounding {
  double radius = 0.0;
  bool circle = true;                         // the exact quarter circle
  std::vector<std::array<double, 2>> profile; // (lateral, normal), 0..1
  std::vector<double> ratios;                 // 0 first, 1 last
};

Rounding roundingOf(const Json& fillet, double radius) {
  Rounding out;
  out.radius = radius;
  const int n = fillet["segments"].get<int>();
  out.circle = fillet["profile"].is_null();
  out.profile = sampleProfile(fillet["profile"], n);
  for (const auto& p : out.profile)
    if (p[0] < p[1] * (1.0 - 1e-9)) out.ratios.push_back(p[0] / p[1]);
  if (out.ratios.empty() || out.ratios.front() != 0.0) out.ratios.insert(out.ratios.begin(), 0.0);
  out.ratios.push_back(1.0);
  return out;
}

// Where the ray from the inner corner along (lateral, up) meets the profile,
// as a distance in radii and the profile's outward normal there.
void profileHit(const Rounding& r, double lateral, double up, double& distance, double& nl, double& nu) {
  distance = 1.0;
  nl = lateral;
  nu = up;
  for (std::size_t k = 0; k + 1 < r.profile.size(); ++k) {
    const auto& p = r.profile[k];
    const auto& q = r.profile[k + 1];
    const double a = lateral * p[1] - up * p[0];
    const double b = lateral * q[1] - up * q[0];
    if ((a > 0 && b > 0) || (a < 0 && b < 0) || a == b) continue;
    const double t = a / (a - b);
    const double x = p[0] + t * (q[0] - p[0]), y = p[1] + t * (q[1] - p[1]);
    distance = x * lateral + y * up;
    const double dx = q[0] - p[0], dy = q[1] - p[1];
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len > 0) nl = -dy / len, nu = dx / len;
    if (lateral == 0.0) nl = 0.0, nu = 1.0;  // the flat part faces straight out
    return;
  }
}

// One axis of a face grid: coordinates from −h to +h with the rounding's
// bands at both ends and `segments` across the flat middle.
std::vector<double> axisStops(double half, double radius, int segments, const std::vector<double>& ratios) {
  const double inner = half - radius;
  std::vector<double> stops;
  for (std::size_t k = ratios.size(); k-- > 1;) stops.push_back(-(inner + radius * ratios[k]));
  if (inner > 1e-12 * half) {
    for (int i = 0; i <= segments; ++i) stops.push_back(-inner + 2.0 * inner * i / segments);
  } else {
    stops.push_back(0.0);  // no flat part: the two roundings meet in the middle
  }
  for (std::size_t k = 1; k < ratios.size(); ++k) stops.push_back(inner + radius * ratios[k]);
  return stops;
}

void buildCube(ProceduralMesh& m, const Json& r) {
  const V3 half{r["size"][0].get<double>() / 2, r["size"][1].get<double>() / 2, r["size"][2].get<double>() / 2};
  const int seg[3] = {r["segments"][0].get<int>(), r["segments"][1].get<int>(), r["segments"][2].get<int>()};
  const Json& fillet = r["fillet"];
  const double radius = fillet["enabled"].get<bool>() ? fillet["radius"].get<double>() : 0.0;
  const Rounding rounding = radius > 0 ? roundingOf(fillet, radius) : Rounding{};
  const std::vector<double> noBand{0.0};
  const V3 inner = sub(half, V3{radius, radius, radius});
  for (const Face& f : kFaces) {
    const std::uint32_t base = nextIndex(m);
    const auto& ratios = radius > 0 ? rounding.ratios : noBand;
    const std::vector<double> across = axisStops(half[f.rightAxis], radius, seg[f.rightAxis], ratios);
    const std::vector<double> along = axisStops(half[f.upAxis], radius, seg[f.upAxis], ratios);
    for (std::size_t j = 0; j < along.size(); ++j)
      for (std::size_t i = 0; i < across.size(); ++i) {
        V3 q{0.0, 0.0, 0.0};
        q[f.normalAxis] = f.normalSign * half[f.normalAxis];
        q[f.rightAxis] = f.rightSign * across[i];
        q[f.upAxis] = f.upSign * along[j];
        const double u = (across[i] + half[f.rightAxis]) / (2.0 * half[f.rightAxis]);
        const double v = 1.0 - (along[j] + half[f.upAxis]) / (2.0 * half[f.upAxis]);
        if (radius <= 0) {
          pushVertex(m, q, axis(f.normalAxis, f.normalSign), u, v);
          continue;
        }
        V3 c, d;
        for (int k = 0; k < 3; ++k) {
          c[k] = std::clamp(q[k], -inner[k], inner[k]);
          d[k] = q[k] - c[k];
        }
        const V3 dir = normalize(d);
        if (rounding.circle) {
          pushVertex(m, add(c, scale(dir, radius)), dir, u, v);
          continue;
        }
        // The profile seen from the face the point leans toward most.
        int major = 0;
        for (int k = 1; k < 3; ++k)
          if (std::abs(dir[k]) > std::abs(dir[major])) major = k;
        const double up = std::abs(dir[major]);
        const double lateral = std::sqrt(std::max(0.0, 1.0 - up * up));
        double distance, nl, nu;
        profileHit(rounding, lateral, up, distance, nl, nu);
        const V3 eMajor = axis(major, dir[major] < 0 ? -1.0 : 1.0);
        const V3 side = lateral > 1e-12 ? scale(sub(dir, scale(eMajor, up)), 1.0 / lateral) : V3{0.0, 0.0, 0.0};
        const V3 normal = normalize(add(scale(side, nl), scale(eMajor, nu)));
        pushVertex(m, add(c, scale(dir, radius * distance)), normal, u, v);
      }
    gridTriangles(m, base, across.size() - 1, along.size() - 1);
  }
}

// --- planes ------------------------------------------------------------------

void buildPlane(ProceduralMesh& m, const Json& r) {
  const std::string orientation = r["orientation"].get<std::string>();
  const int axisIndex = orientation[3] == 'X' ? 0 : orientation[3] == 'Y' ? 1 : 2;
  const double sign = orientation.compare(0, 3, "pos") == 0 ? 1.0 : -1.0;
  const Face* face = &kFaces[0];
  for (const Face& f : kFaces)
    if (f.normalAxis == axisIndex && f.normalSign == sign) face = &f;
  const double width = r["size"][0].get<double>(), height = r["size"][1].get<double>();
  const int cols = r["segments"][0].get<int>(), rows = r["segments"][1].get<int>();
  const V3 normal = axis(face->normalAxis, face->normalSign), right = axis(face->rightAxis, face->rightSign),
           up = axis(face->upAxis, face->upSign);
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= cols; ++i) {
      const double s = static_cast<double>(i) / cols, t = static_cast<double>(j) / rows;
      pushVertex(m, add(scale(right, (s - 0.5) * width), scale(up, (t - 0.5) * height)), normal, s, 1.0 - t);
    }
  gridTriangles(m, 0, static_cast<std::size_t>(cols), static_cast<std::size_t>(rows));
}

}  // namespace

ProceduralMesh buildRecipeMesh(const Json& normalized) {
  ProceduralMesh mesh;
  buildRecipeMesh(normalized, mesh);
  return mesh;
}

void buildRecipeMesh(const Json& normalized, ProceduralMesh& mesh) {
  mesh.positions.clear();
  mesh.normals.clear();
  mesh.uvs.clear();
  mesh.indices.clear();
  const auto type = normalized.find("type");
  if (type == normalized.end() || !type->is_string()) return;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "sphere") buildSphere(mesh, normalized);
  else if (kind == "cube") buildCube(mesh, normalized);
  else if (kind == "plane") buildPlane(mesh, normalized);
}

}  // namespace orbel::core
