/*
 * Finds what a ray hits in a scene of posed nodes and triangle meshes. Camera rays come from view
 * coordinates, each mesh part keeps its own bounding-volume hierarchy of triangles, and a second
 * hierarchy covers the world boxes of the visible objects. PickScene::build reads the manifest's
 * nodes and datablocks, orders the nodes parents first and builds one MeshBvh per part. It then
 * calls pose, which computes world transforms, their inverses and visibility and rebuilds the
 * object tree. Queries go through collect, which walks the object tree nearest box first, moves
 * the ray into each object's local space and asks each part for its nearest triangle. After any
 * change of pose or parts, pose or setNodeParts must run so the cached inverses and object tree
 * stay current.
 */
#include "orbel/core/picking.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

#include "orbel/core/json_fields.h"
#include "orbel/core/procedural.h"
#include "orbel/schema/archive_reader.h"
#include "orbel/schema/geometry.h"

namespace orbel::core {

namespace {

// Marks a miss for boxEntry and for the object tree's entry test; callers compare against it
// directly.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Ranges of at most this many triangles, or objects in the object tree, become leaves.
constexpr std::uint32_t kLeafSize = 4;

// Rotates v by q stored as x, y, z, w, with t = 2(u×v) and result v + w·t + u×t. Only a unit q
// gives a pure rotation, so every caller here passes it through unitQuat first. With q =
// {0,0,0,1}, t is zero and v comes back unchanged.
Vec3d rotate(const Quatd& q, const Vec3d& v) {
  // v + 2w(q×v) + 2 q×(q×v)
  const Vec3d u{q[0], q[1], q[2]};
  const double w = q[3];
  const Vec3d t{2 * (u[1] * v[2] - u[2] * v[1]), 2 * (u[2] * v[0] - u[0] * v[2]), 2 * (u[0] * v[1] - u[1] * v[0])};
  return {v[0] + w * t[0] + (u[1] * t[2] - u[2] * t[1]), v[1] + w * t[1] + (u[2] * t[0] - u[0] * t[2]),
          v[2] + w * t[2] + (u[0] * t[1] - u[1] * t[0])};
}

// A zero vector comes back unchanged instead of dividing by zero.
Vec3d normalized(const Vec3d& v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return n > 0 ? Vec3d{v[0] / n, v[1] / n, v[2] / n} : v;
}

// A zero, NaN or infinite norm falls back to the identity rotation, so a broken rotation in a file
// cannot spread NaN into transforms. The negated test also catches NaN.
Quatd unitQuat(const Quatd& q) {
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(n > 0) || !std::isfinite(n)) return {0, 0, 0, 1};
  return {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
}

// Takes all or nothing: an array of the wrong length or with any non-number gives back the whole
// fallback. For example, translation [1, 2] with N = 3 yields {0, 0, 0}.
template <std::size_t N>
std::array<double, N> numbersOr(const nlohmann::ordered_json& v, std::array<double, N> fallback) {
  if (!v.is_array() || v.size() != N) return fallback;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (!v[i].is_number()) return fallback;
    out[i] = v[i].get<double>();
  }
  return out;
}

// Corners of the triangles of one part, three indices each, from its
// topology; points and lines have no surface.
std::vector<std::uint32_t> trianglesOf(const std::string& topology, std::vector<std::uint32_t> indices) {
  std::vector<std::uint32_t> out;
  if (topology == "triangles") {
    // Drops a trailing incomplete triangle: 7 indices keep 6.
    indices.resize(indices.size() / 3 * 3);
    return indices;
  }
  if (topology == "triangleStrip") {
    for (std::size_t i = 2; i < indices.size(); ++i) {
      // Odd triangles swap their last two corners so every triangle keeps the strip's winding.
      // Indices 0..4 give (0,1,2), (1,3,2), (2,3,4).
      const bool even = i % 2 == 0;
      out.insert(out.end(), {indices[i - 2], even ? indices[i - 1] : indices[i], even ? indices[i] : indices[i - 1]});
    }
  } else if (topology == "triangleFan") {
    // Every triangle shares the first index: 0..4 give (0,1,2), (0,2,3), (0,3,4).
    for (std::size_t i = 2; i < indices.size(); ++i) out.insert(out.end(), {indices[0], indices[i - 1], indices[i]});
  }
  // Any other topology, including points, lines or an unknown name, yields no triangles.
  return out;
}

// The ray's slab test against a box; the entry distance, or +inf on a miss.
inline double boxEntry(const float* lo, const float* hi, const Vec3d& origin, const Vec3d& inverse, double maxT) {
  // Starting at 0 clamps the entry to the origin, so a ray starting inside a box enters at 0.
  // Starting at maxT rejects boxes that lie wholly beyond the best hit so far.
  double t0 = 0.0, t1 = maxT;
  for (int a = 0; a < 3; ++a) {
    double n = (lo[a] - origin[a]) * inverse[a];
    double f = (hi[a] - origin[a]) * inverse[a];
    // A negative direction component reverses the slab's near and far planes.
    if (n > f) std::swap(n, f);
    // NaN from 0 × inf (a ray in the slab's plane) leaves the bound as it is.
    t0 = n > t0 ? n : t0;
    t1 = f < t1 ? f : t1;
    if (t0 > t1) return kInf;
  }
  return t0;
}

}  // namespace

// --- transforms -----------------------------------------------------------------

Mat4d composeTransform(const Vec3d& t, const Quatd& rotation, const Vec3d& s) {
  // Builds a column-major matrix, translation in elements 12 to 14, whose columns are the
  // rotation's basis vectors each scaled by s, that is T·R·S. Normalising first keeps a non-unit
  // quaternion from adding scale.
  const Quatd q = unitQuat(rotation);
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  Mat4d m{};
  m[0] = (1 - 2 * (y * y + z * z)) * s[0];
  m[1] = (2 * (x * y + z * w)) * s[0];
  m[2] = (2 * (x * z - y * w)) * s[0];
  m[4] = (2 * (x * y - z * w)) * s[1];
  m[5] = (1 - 2 * (x * x + z * z)) * s[1];
  m[6] = (2 * (y * z + x * w)) * s[1];
  m[8] = (2 * (x * z + y * w)) * s[2];
  m[9] = (2 * (y * z - x * w)) * s[2];
  m[10] = (1 - 2 * (x * x + y * y)) * s[2];
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  m[15] = 1;
  return m;
}

// Both operands and the result are column-major, with element (r, c) at c·4 + r. So
// multiply(parent, local) applies local first, as pose needs.
Mat4d multiply(const Mat4d& a, const Mat4d& b) {
  Mat4d m{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += a[k * 4 + r] * b[c * 4 + k];
      m[c * 4 + r] = v;
    }
  return m;
}

// Inverts an affine transform as R⁻¹ for the 3×3 part and −R⁻¹·t for the translation.
std::optional<Mat4d> inverseTransform(const Mat4d& m) {
  // The 3×3 part by cofactors; the last row of an affine transform is 0 0 0 1.
  const double a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  // A zero scale on any axis gives a zero determinant and so no inverse; pose and setNodeParts
  // mark such nodes flat and never test them.
  if (!std::isfinite(det) || std::abs(det) < 1e-300) return std::nullopt;
  const double s = 1.0 / det;
  Mat4d r{};
  r[0] = A * s;
  r[1] = B * s;
  r[2] = C * s;
  r[4] = -(b * i - c * h) * s;
  r[5] = (a * i - c * g) * s;
  r[6] = -(a * h - b * g) * s;
  r[8] = (b * f - c * e) * s;
  r[9] = -(a * f - c * d) * s;
  r[10] = (a * e - b * d) * s;
  r[15] = 1;
  // Applies the inverted 3×3 to the original translation; negated, it becomes the inverse
  // translation.
  const Vec3d t = transformDirection(r, {m[12], m[13], m[14]});
  r[12] = -t[0];
  r[13] = -t[1];
  r[14] = -t[2];
  return r;
}

// Points take the translation column; transformDirection ignores it, so directions only rotate and
// scale.
Vec3d transformPoint(const Mat4d& m, const Vec3d& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

Vec3d transformDirection(const Mat4d& m, const Vec3d& d) {
  return {m[0] * d[0] + m[4] * d[1] + m[8] * d[2], m[1] * d[0] + m[5] * d[1] + m[9] * d[2],
          m[2] * d[0] + m[6] * d[1] + m[10] * d[2]};
}

// --- camera rays --------------------------------------------------------------------

Vec3d ViewCamera::forward() const { return rotate(unitQuat(rotation), {0.0, 0.0, -1.0}); }

// x and y are view coordinates from the top left with y growing downward. They map to −1..1 with y
// up: in an 800×600 view, (400, 0) gives nx = 0, ny = 1.
Ray viewRay(const ViewCamera& camera, const ViewSize& view, double x, double y) {
  const double aspect = view.width / view.height;
  const double nx = 2.0 * x / view.width - 1.0;
  const double ny = 1.0 - 2.0 * y / view.height;
  const Quatd q = unitQuat(camera.rotation);
  Ray ray;
  // Orthographic rays all share the camera's forward direction; only their origins spread across
  // the image plane, by ymag·aspect in x and ymag in y.
  if (camera.orthographic) {
    ray.origin = camera.position;
    const Vec3d offset = rotate(q, {nx * camera.ymag * aspect, ny * camera.ymag, 0.0});
    for (int a = 0; a < 3; ++a) ray.origin[a] += offset[a];
    ray.direction = rotate(q, {0.0, 0.0, -1.0});
    return ray;
  }
  // std::tan takes radians, so yfov is an angle in radians; the half-angle tangent sets the image
  // plane's half-height at distance 1.
  const double t = std::tan(camera.yfov / 2.0);
  ray.origin = camera.position;
  // Normalised, so distances found along this ray are world lengths.
  ray.direction = normalized(rotate(q, {nx * aspect * t, ny * t, -1.0}));
  return ray;
}

// --- one mesh -------------------------------------------------------------------------

MeshBvh::MeshBvh(std::vector<float> positions, std::vector<std::uint32_t> triangles)
    : positions_(std::move(positions)), triangles_(std::move(triangles)) {
  // Triangles naming a vertex the mesh lacks have no place to be.
  const std::size_t vertices = positions_.size() / 3;
  // Triangles with any corner index past the vertex count are dropped, as is a trailing incomplete
  // triple, so later code can index positions_ unchecked.
  std::vector<std::uint32_t> kept;
  kept.reserve(triangles_.size());
  for (std::size_t t = 0; t + 2 < triangles_.size(); t += 3)
    if (triangles_[t] < vertices && triangles_[t + 1] < vertices && triangles_[t + 2] < vertices)
      kept.insert(kept.end(), {triangles_[t], triangles_[t + 1], triangles_[t + 2]});
  triangles_ = std::move(kept);
  // An empty mesh leaves nodes_ empty; nearest and bounds then return nothing.
  const auto count = static_cast<std::uint32_t>(triangleCount());
  if (count == 0) return;
  // order_ is a permutation of triangle indices that nth_element reorders, so each leaf names a
  // contiguous range of it.
  order_.resize(count);
  std::iota(order_.begin(), order_.end(), 0u);
  // Centroids are computed once here and only read while splitting.
  std::vector<float> centroids(std::size_t{count} * 3);
  for (std::uint32_t t = 0; t < count; ++t)
    for (int a = 0; a < 3; ++a) {
      float sum = 0;
      for (int k = 0; k < 3; ++k) sum += positions_[std::size_t{triangles_[t * 3 + k]} * 3 + a];
      centroids[std::size_t{t} * 3 + a] = sum / 3.0f;
    }
  // This is only a capacity hint: buildRange addresses nodes by index, so growing past it does no
  // harm.
  nodes_.reserve(2 * (count / kLeafSize + 1));
  buildRange(0, count, centroids);
}

// Splits at the median centroid along the longest side of the centroids' box:
// a balanced tree, built in O(n log n).
std::uint32_t MeshBvh::buildRange(std::uint32_t begin, std::uint32_t end, std::vector<float>& centroids) {
  // Nodes are laid out in pre-order: a node is pushed before its subtrees, so its left child is
  // always index + 1. nearest relies on that.
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back({});
  Node box{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}, begin, end - begin};
  float clo[3] = {INFINITY, INFINITY, INFINITY}, chi[3] = {-INFINITY, -INFINITY, -INFINITY};
  // Two boxes are gathered: the triangles' full extent becomes the node's box, and the centroids'
  // extent picks the split axis.
  for (std::uint32_t i = begin; i < end; ++i) {
    const std::uint32_t t = order_[i];
    for (int k = 0; k < 3; ++k) {
      const float* p = &positions_[std::size_t{triangles_[t * 3 + k]} * 3];
      for (int a = 0; a < 3; ++a) {
        box.lo[a] = std::min(box.lo[a], p[a]);
        box.hi[a] = std::max(box.hi[a], p[a]);
      }
    }
    for (int a = 0; a < 3; ++a) {
      clo[a] = std::min(clo[a], centroids[std::size_t{t} * 3 + a]);
      chi[a] = std::max(chi[a], centroids[std::size_t{t} * 3 + a]);
    }
  }
  // A leaf keeps first as the start of its range in order_ and count as its size.
  if (end - begin <= kLeafSize) {
    nodes_[index] = box;
    return index;
  }
  // The axis along which the centroids spread widest.
  int axis = 0;
  for (int a = 1; a < 3; ++a)
    if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
  // For begin 0 and end 10, mid is 5 and the halves are [0,5) and [5,10); nth_element puts every
  // centroid in the left half at or below those in the right along the axis.
  const std::uint32_t mid = begin + (end - begin) / 2;
  std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                   [&](std::uint32_t x, std::uint32_t y) {
                     return centroids[std::size_t{x} * 3 + axis] < centroids[std::size_t{y} * 3 + axis];
                   });
  // Built first, so it lands at index + 1.
  buildRange(begin, mid, centroids);
  const std::uint32_t right = buildRange(mid, end, centroids);
  // An interior node has count 0 and keeps its right child's index in first.
  box.first = right;
  box.count = 0;
  nodes_[index] = box;
  return index;
}

// Möller–Trumbore; keeps the nearer hit in `best`.
bool MeshBvh::triangleHit(std::uint32_t t, const Vec3d& o, const Vec3d& d, double& best) const {
  const float* p0 = &positions_[std::size_t{triangles_[t * 3]} * 3];
  const float* p1 = &positions_[std::size_t{triangles_[t * 3 + 1]} * 3];
  const float* p2 = &positions_[std::size_t{triangles_[t * 3 + 2]} * 3];
  // Edges are taken in double, so float positions far from the origin lose no more precision.
  const double e1[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
  const double e2[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
  const double pv[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
  const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
  // A ray parallel to the triangle's plane misses. The absolute value means both faces can be hit.
  if (std::abs(det) < 1e-300) return false;
  const double inv = 1.0 / det;
  const double tv[3] = {o[0] - p0[0], o[1] - p0[1], o[2] - p0[2]};
  const double u = (tv[0] * pv[0] + tv[1] * pv[1] + tv[2] * pv[2]) * inv;
  if (u < 0.0 || u > 1.0) return false;
  const double qv[3] = {tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2], tv[0] * e1[1] - tv[1] * e1[0]};
  const double v = (d[0] * qv[0] + d[1] * qv[1] + d[2] * qv[2]) * inv;
  if (v < 0.0 || u + v > 1.0) return false;
  const double dist = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) * inv;
  // The hit must lie strictly ahead of the origin and strictly nearer than best; NaN fails the
  // first test. On an equal distance the earlier triangle is kept.
  if (!(dist > 0.0) || dist >= best) return false;
  best = dist;
  return true;
}

std::optional<MeshBvh::Hit> MeshBvh::nearest(const Vec3d& origin, const Vec3d& direction, double maxDistance) const {
  if (nodes_.empty()) return std::nullopt;
  // A zero direction component becomes ±infinity, which boxEntry's slab test absorbs.
  const Vec3d inverse{1.0 / direction[0], 1.0 / direction[1], 1.0 / direction[2]};
  // Hits at or beyond maxDistance are ignored from the start.
  double best = maxDistance;
  std::optional<Hit> hit;
  std::uint32_t stack[64];
  int top = 0;
  if (boxEntry(nodes_[0].lo, nodes_[0].hi, origin, inverse, best) == kInf) return std::nullopt;
  stack[top++] = 0;
  while (top > 0) {
    const Node& node = nodes_[stack[--top]];
    if (node.count > 0) {
      for (std::uint32_t i = node.first; i < node.first + node.count; ++i)
        if (triangleHit(order_[i], origin, direction, best)) hit = Hit{best, order_[i]};
      continue;
    }
    // Visit the nearer child first so the farther one is often culled.
    const std::uint32_t left = static_cast<std::uint32_t>(&node - nodes_.data()) + 1, right = node.first;
    // Children are tested against the current best, so boxes beyond the nearest hit found are not
    // pushed. The nearer one is pushed last and so popped first.
    const double tl = boxEntry(nodes_[left].lo, nodes_[left].hi, origin, inverse, best);
    const double tr = boxEntry(nodes_[right].lo, nodes_[right].hi, origin, inverse, best);
    // The tree is balanced, so its depth stays far below the stack's size.
    if (tl <= tr) {
      if (tr != kInf) stack[top++] = right;
      if (tl != kInf) stack[top++] = left;
    } else {
      if (tl != kInf) stack[top++] = left;
      if (tr != kInf) stack[top++] = right;
    }
  }
  return hit;
}

// The root box in the mesh's own space, widened from float to double.
std::optional<std::pair<Vec3d, Vec3d>> MeshBvh::bounds() const {
  if (nodes_.empty()) return std::nullopt;
  const Node& root = nodes_[0];
  return std::pair<Vec3d, Vec3d>{{root.lo[0], root.lo[1], root.lo[2]}, {root.hi[0], root.hi[1], root.hi[2]}};
}

// Tests every triangle with the same triangleHit and no tree. On equal distances the lowest
// triangle index wins here, while nearest keeps whichever it visits first.
std::optional<MeshBvh::Hit> MeshBvh::nearestByTestingAll(const Vec3d& origin, const Vec3d& direction,
                                                         double maxDistance) const {
  double best = maxDistance;
  std::optional<Hit> hit;
  const auto count = static_cast<std::uint32_t>(triangleCount());
  for (std::uint32_t t = 0; t < count; ++t)
    if (triangleHit(t, origin, direction, best)) hit = Hit{best, t};
  return hit;
}

// --- the scene ------------------------------------------------------------------------

PickScene PickScene::build(const nlohmann::ordered_json& manifest, const BlobLookup& blob,
                           std::vector<std::string>& notices) {
  PickScene scene;
  const auto& nodeList = fieldOf(manifest, "nodes");
  // A manifest without a nodes array gives an empty scene.
  const std::size_t n = nodeList.is_array() ? nodeList.size() : 0;
  scene.nodes_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    scene.nodes_[i].uid = textOf(nodeList[i], "uid");
    // nodeByPath finds nodes by this path.
    scene.nodes_[i].path = "/node/" + scene.nodes_[i].uid;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto& children = fieldOf(nodeList[i], "children");
    if (!children.is_array()) continue;
    for (const auto& c : children) {
      // Negative and non-integer child entries are skipped.
      if (!c.is_number_integer() || c.get<std::int64_t>() < 0) continue;
      const auto child = c.get<std::size_t>();
      // The first parent to name a child keeps it; a node is not its own child.
      if (child < n && child != i && !scene.nodes_[child].parent) scene.nodes_[child].parent = i;
    }
  }
  // Parents before children; a node on a loop of parents (a damaged file) is
  // reached from nowhere and stays hidden.
  std::vector<std::vector<std::size_t>> childrenOf(n);
  // Adjacency from parent to children, used only to order nodes.
  for (std::size_t i = 0; i < n; ++i)
    if (scene.nodes_[i].parent) childrenOf[*scene.nodes_[i].parent].push_back(i);
  for (std::size_t i = 0; i < n; ++i)
    if (!scene.nodes_[i].parent) scene.order_.push_back(i);
  // Breadth-first from the roots. The loop indexes order_ rather than iterating it, because
  // push_back can invalidate iterators while order_ grows.
  for (std::size_t k = 0; k < scene.order_.size(); ++k)
    for (std::size_t c : childrenOf[scene.order_[k]]) scene.order_.push_back(c);
  scene.rest_ = restPosesOf(manifest);
  scene.rest_.resize(n);

  // Each datablock with stored triangles becomes one hierarchy per part,
  // built once however many nodes draw it.
  struct Parts {
    // A datablock's parts sit contiguously in meshes_, starting at first.
    std::size_t first = 0, count = 0;
  };
  std::map<std::string, Parts, std::less<>> datablocks;
  const auto& blocks = fieldOf(manifest, "datablocks");
  if (blocks.is_array())
    for (const auto& block : blocks) {
      const std::string uid = textOf(block, "uid");
      // A datablock without a uid is skipped, and a repeated uid keeps its first entry.
      if (uid.empty() || datablocks.count(uid)) continue;
      Parts parts{scene.meshes_.size(), 0};
      if (const auto& recipe = fieldOf(block, "procedural"); !recipe.is_null()) {
        // A procedural solid is hit where every player builds it from its recipe.
        try {
          ProceduralMesh built = buildRecipeMesh(normalizeRecipe(recipe));
          // A procedural mesh with no triangles keeps count 0, so no node draws it.
          if (built.triangleCount()) {
            scene.meshes_.emplace_back(std::move(built.positions), std::move(built.indices));
            parts.count = 1;
          }
        } catch (const ProceduralError& e) {
          notices.push_back("datablock '" + uid + "' cannot be picked: " + e.what());
        }
        // Registered even on failure, so a later block with the same uid is not tried again.
        datablocks.emplace(uid, parts);
        continue;
      }
      try {
        const auto& prims = fieldOf(block, "primitives");
        std::vector<MeshBvh> built;
        for (std::size_t k = 0; prims.is_array() && k < prims.size(); ++k) {
          const auto& prim = prims[k];
          // A primitive without a topology string is read as triangles.
          const std::string topology = fieldOf(prim, "topology").is_string() ? textOf(prim, "topology") : "triangles";
          std::vector<float> positions;
          const auto& attributes = fieldOf(prim, "attributes");
          for (std::size_t a = 0; attributes.is_array() && a < attributes.size(); ++a) {
            const auto& attribute = attributes[a];
            // Only the position attribute is read; if there are several, the last one wins.
            if (textOf(fieldOf(attribute, "semantic"), "kind") != "position") continue;
            if (textOf(attribute, "elementType") != "vec3")
              throw schema::GeometryError("its positions are not three numbers each");
            const std::string uri = textOf(fieldOf(attribute, "data"), "uri");
            const auto* bytes = blob(uri);
            if (!bytes) throw schema::GeometryError("blob `" + uri + "` is not in the archive");
            positions = schema::readAttribute(*bytes, attribute);
          }
          const std::size_t vertices = positions.size() / 3;
          std::vector<std::uint32_t> indices;
          const auto& ib = fieldOf(prim, "indices");
          // Without an index buffer vertices are used in order. Six vertices as triangles give
          // (0,1,2) and (3,4,5).
          if (ib.is_object()) {
            const std::string uri = textOf(fieldOf(ib, "data"), "uri");
            const auto* bytes = blob(uri);
            if (!bytes) throw schema::GeometryError("blob `" + uri + "` is not in the archive");
            indices = schema::readIndices(*bytes, ib);
          } else {
            indices.resize(vertices);
            std::iota(indices.begin(), indices.end(), 0u);
          }
          // MeshBvh drops triangles whose indices lie past the positions.
          built.emplace_back(std::move(positions), trianglesOf(topology, std::move(indices)));
        }
        // Parts move into meshes_ only after every primitive has read, so a failure partway
        // through leaves none of them behind.
        for (auto& mesh : built) scene.meshes_.push_back(std::move(mesh));
        parts.count = built.size();
      } catch (const std::exception& e) {
        // Damaged or missing geometry draws nothing and so is never hit.
        notices.push_back("datablock '" + uid + "' cannot be picked: " + e.what());
        parts.count = 0;
      }
      datablocks.emplace(uid, parts);
    }

  // drawn_ is filled in node order; setNodeParts keeps that order when it inserts.
  for (std::size_t i = 0; i < n; ++i) {
    const std::string datablock = textOf(nodeList[i], "datablock");
    if (datablock.empty()) continue;
    const auto it = datablocks.find(datablock);
    if (it == datablocks.end() || it->second.count == 0) continue;
    // Both part counts start at the datablock's count. A node whose datablock failed or is unknown
    // gets no entry and is never hit.
    scene.drawn_.push_back({i, it->second.first, it->second.count, it->second.count, nullptr, {}, false, std::nullopt});
  }
  // Computes world transforms, inverses and the object tree for the rest pose.
  scene.pose(scene.rest_);
  return scene;
}

std::vector<PickScene::NodePose> PickScene::restPosesOf(const nlohmann::ordered_json& manifest) {
  std::vector<NodePose> poses;
  const auto& nodeList = fieldOf(manifest, "nodes");
  for (std::size_t i = 0; nodeList.is_array() && i < nodeList.size(); ++i) {
    const auto& record = nodeList[i];
    const auto& visible = fieldOf(record, "visible");
    // Visibility defaults to true: only an explicit false hides a node, so a non-boolean such as a
    // string leaves it visible.
    poses.push_back({numbersOr<3>(fieldOf(record, "translation"), {0, 0, 0}),
                     numbersOr<4>(fieldOf(record, "rotation"), {0, 0, 0, 1}),
                     numbersOr<3>(fieldOf(record, "scale"), {1, 1, 1}),
                     !(visible.is_boolean() && !visible.get<bool>())});
  }
  return poses;
}

// Pads with default poses or truncates to the node count. It does not re-pose the scene; that
// waits for a call to pose.
void PickScene::setRestPoses(std::vector<NodePose> poses) {
  poses.resize(nodes_.size());
  rest_ = std::move(poses);
}

void PickScene::pose(const std::vector<NodePose>& poses) {
  // World transforms and visibility from the roots down.
  for (SceneNode& node : nodes_) node.visible = false;
  for (std::size_t i : order_) {
    SceneNode& node = nodes_[i];
    // A node without a pose gets the default NodePose.
    const NodePose& own = i < poses.size() ? poses[i] : NodePose{};
    const Mat4d local = composeTransform(own.translation, own.rotation, own.scale);
    node.visible = own.visible;
    if (node.parent) {
      // order_ puts parents first, so the parent's world matrix is already current here.
      node.world = multiply(nodes_[*node.parent].world, local);
      // A hidden parent hides all its descendants.
      node.visible = node.visible && nodes_[*node.parent].visible;
    } else {
      node.world = local;
    }
  }
  for (Drawn& d : drawn_) {
    // A node scaled flat has no surface to hit.
    const auto inverse = inverseTransform(nodes_[d.node].world);
    d.flat = !inverse;
    if (inverse) d.toLocal = *inverse;
  }
  buildObjectTree();
}

// Gathers each visible, non-flat drawn entry's world box from the eight transformed corners of
// every part's local box, then builds a tree over them with the same pre-order layout as MeshBvh.
void PickScene::buildObjectTree() {
  struct Item {
    std::uint32_t drawn;
    Vec3d lo, hi, centre;
  };
  std::vector<Item> items;
  for (std::size_t k = 0; k < drawn_.size(); ++k) {
    const Drawn& d = drawn_[k];
    if (!nodes_[d.node].visible || d.flat) continue;
    Item item{static_cast<std::uint32_t>(k), {kInf, kInf, kInf}, {-kInf, -kInf, -kInf}, {}};
    for (std::size_t p = 0; p < d.parts; ++p) {
      const auto box = partOf(d, p).bounds();
      if (!box) continue;
      for (int corner = 0; corner < 8; ++corner) {
        const Vec3d local{(corner & 1 ? box->second : box->first)[0], (corner & 2 ? box->second : box->first)[1],
                          (corner & 4 ? box->second : box->first)[2]};
        const Vec3d w = transformPoint(nodes_[d.node].world, local);
        for (int a = 0; a < 3; ++a) {
          item.lo[a] = std::min(item.lo[a], w[a]);
          item.hi[a] = std::max(item.hi[a], w[a]);
        }
      }
    }
    // The box stays inverted only when no part had a box.
    if (item.lo[0] > item.hi[0]) continue;  // no triangles at all
    for (int a = 0; a < 3; ++a) item.centre[a] = (item.lo[a] + item.hi[a]) / 2;
    items.push_back(item);
  }
  objectTree_.clear();
  objectOrder_.clear();
  if (items.empty()) return;
  // Median splits along the longest side of the centres' box, as for triangles.
  std::function<std::uint32_t(std::size_t, std::size_t)> build = [&](std::size_t begin, std::size_t end) {
    const auto index = static_cast<std::uint32_t>(objectTree_.size());
    objectTree_.push_back({});
    ObjectNode node{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}, 0, 0};
    Vec3d clo{kInf, kInf, kInf}, chi{-kInf, -kInf, -kInf};
    for (std::size_t i = begin; i < end; ++i)
      for (int a = 0; a < 3; ++a) {
        node.lo[a] = std::min(node.lo[a], items[i].lo[a]);
        node.hi[a] = std::max(node.hi[a], items[i].hi[a]);
        clo[a] = std::min(clo[a], items[i].centre[a]);
        chi[a] = std::max(chi[a], items[i].centre[a]);
      }
    if (end - begin <= kLeafSize) {
      // Leaves name a range of objectOrder_, which holds indices into drawn_.
      node.first = static_cast<std::uint32_t>(objectOrder_.size());
      node.count = static_cast<std::uint32_t>(end - begin);
      for (std::size_t i = begin; i < end; ++i) objectOrder_.push_back(items[i].drawn);
      objectTree_[index] = node;
      return index;
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
    const std::size_t mid = begin + (end - begin) / 2;
    std::nth_element(items.begin() + static_cast<std::ptrdiff_t>(begin), items.begin() + static_cast<std::ptrdiff_t>(mid),
                     items.begin() + static_cast<std::ptrdiff_t>(end),
                     [axis](const Item& x, const Item& y) { return x.centre[axis] < y.centre[axis]; });
    build(begin, mid);
    // The left subtree was built first at index + 1, so only the right child's index is stored.
    node.first = build(mid, end);
    node.count = 0;
    objectTree_[index] = node;
    return index;
  };
  build(0, items.size());
}

void PickScene::setNodeParts(const std::vector<std::pair<std::size_t, Parts>>& changes) {
  for (const auto& change : changes) {
    // Named, not bound: the lambdas below read them.
    const std::size_t node = change.first;
    const Parts& parts = change.second;
    if (node >= nodes_.size()) continue;
    // Only the entry with no instance belongs to the node itself.
    auto it = std::find_if(drawn_.begin(), drawn_.end(), [&](const Drawn& d) { return d.node == node && !d.instance; });
    if (it == drawn_.end()) {
      // Clearing the parts of a node with no entry has nothing to undo.
      if (!parts) continue;
      // Kept in node order, so hits at the same distance keep it too.
      it = drawn_.insert(std::upper_bound(drawn_.begin(), drawn_.end(), node,
                                          [](std::size_t n, const Drawn& d) { return n < d.node; }),
                         Drawn{node, 0, 0, 0, nullptr, {}, false, std::nullopt});
    }
    it->own = parts;
    // With its own parts set, the entry uses their count; when they are cleared it falls back to
    // the count loaded from the manifest.
    it->parts = it->own ? it->own->size() : it->loadedParts;
    // Uses the node's current world matrix; the pose itself is not recomputed.
    const auto inverse = inverseTransform(nodes_[node].world);
    it->flat = !inverse;
    if (inverse) it->toLocal = *inverse;
  }
  // One rebuild covers the whole batch of changes.
  if (!changes.empty()) buildObjectTree();
}

// A linear search; the first node with a matching path wins.
std::optional<std::size_t> PickScene::nodeByPath(std::string_view path) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].path == path) return i;
  return std::nullopt;
}

// Counts every drawn entry, hidden and flat ones included.
std::size_t PickScene::triangleCount() const noexcept {
  std::size_t count = 0;
  for (const Drawn& d : drawn_)
    for (std::size_t p = 0; p < d.parts; ++p) count += partOf(d, p).triangleCount();
  return count;
}

// Only visible, non-flat entries count; the result is empty when there are none or none has
// triangles.
std::optional<std::pair<Vec3d, Vec3d>> PickScene::worldBounds() const {
  std::optional<std::pair<Vec3d, Vec3d>> out;
  for (const Drawn& d : drawn_) {
    if (!nodes_[d.node].visible || d.flat) continue;
    const Mat4d& world = nodes_[d.node].world;
    for (std::size_t p = 0; p < d.parts; ++p) {
      const auto box = partOf(d, p).bounds();
      if (!box) continue;
      for (int corner = 0; corner < 8; ++corner) {
        const Vec3d local{(corner & 1 ? box->second : box->first)[0], (corner & 2 ? box->second : box->first)[1],
                          (corner & 4 ? box->second : box->first)[2]};
        const Vec3d w = transformPoint(world, local);
        if (!out) out = std::pair<Vec3d, Vec3d>{w, w};
        for (int a = 0; a < 3; ++a) {
          out->first[a] = std::min(out->first[a], w[a]);
          out->second[a] = std::max(out->second[a], w[a]);
        }
      }
    }
  }
  return out;
}

template <class Nearest>
void PickScene::collect(const Ray& ray, Nearest&& nearest, bool onlyNearest, bool everyObject,
                        std::vector<PickHit>& out) const {
  // The nearest distance so far in nearest-only mode; it narrows both part limits and object box
  // culling.
  double bound = kInf;
  // Finds one object's nearest hit over all its parts.
  auto test = [&](const Drawn& d) {
    if (!nodes_[d.node].visible || d.flat) return;
    // In the mesh's own space the direction keeps its length's scale, so the
    // distance found there is the world distance along the unit ray.
    const Vec3d origin = transformPoint(d.toLocal, ray.origin);
    const Vec3d direction = transformDirection(d.toLocal, ray.direction);
    std::optional<PickHit> best;
    for (std::size_t p = 0; p < d.parts; ++p) {
      // Within an object each later part must beat the best part so far. In nearest-only mode the
      // first part must also beat every earlier object.
      const double limit = best ? best->distance : (onlyNearest ? bound : kInf);
      if (auto hit = nearest(partOf(d, p), origin, direction, limit))
        best = PickHit{d.node, p, hit->triangle, hit->distance, d.instance};
    }
    if (!best) return;
    if (onlyNearest) {
      bound = best->distance;
      // Replaces the previous hit; the limit guarantees this one is nearer.
      out.assign(1, *best);
    } else {
      out.push_back(*best);
    }
  };
  // Tests every drawn entry in order, with no object culling.
  if (everyObject) {
    for (const Drawn& d : drawn_) test(d);
  } else if (!objectTree_.empty()) {
    const Vec3d inverse{1.0 / ray.direction[0], 1.0 / ray.direction[1], 1.0 / ray.direction[2]};
    auto entry = [&](const ObjectNode& n) {
      double t0 = 0.0, t1 = bound;
      for (int a = 0; a < 3; ++a) {
        double lo = (n.lo[a] - ray.origin[a]) * inverse[a];
        double hi = (n.hi[a] - ray.origin[a]) * inverse[a];
        if (lo > hi) std::swap(lo, hi);
        t0 = lo > t0 ? lo : t0;
        t1 = hi < t1 ? hi : t1;
        // Boxes are widened a little: an object lying flat in a plane has a
        // box of no thickness, which rounding must not lose.
        if (t0 > t1 * (1 + 1e-9) + 1e-9) return kInf;
      }
      return t0;
    };
    std::vector<std::uint32_t> stack;
    if (entry(objectTree_[0]) != kInf) stack.push_back(0);
    while (!stack.empty()) {
      const ObjectNode& node = objectTree_[stack.back()];
      stack.pop_back();
      if (entry(node) == kInf) continue;  // the bound shrank since it was pushed
      if (node.count > 0) {
        // Leaves test their objects, and each hit may shrink the bound.
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) test(drawn_[objectOrder_[i]]);
        continue;
      }
      const std::uint32_t left = static_cast<std::uint32_t>(&node - objectTree_.data()) + 1, right = node.first;
      const double tl = entry(objectTree_[left]), tr = entry(objectTree_[right]);
      if (tl <= tr) {
        if (tr != kInf) stack.push_back(right);
        if (tl != kInf) stack.push_back(left);
      } else {
        if (tl != kInf) stack.push_back(left);
        if (tr != kInf) stack.push_back(right);
      }
    }
  }
  // Sorts by distance, with equal distances ordered by node. The sort is stable, so entries that
  // tie on both keep the order they were found in.
  std::stable_sort(out.begin(), out.end(), [](const PickHit& a, const PickHit& b) {
    return a.distance < b.distance || (a.distance == b.distance && a.node < b.node);
  });
}

// One hit per object crossed, each its nearest, ordered near to far.
std::vector<PickHit> PickScene::hitsAlong(const Ray& ray) const {
  std::vector<PickHit> out;
  collect(
      ray, [](const MeshBvh& m, const Vec3d& o, const Vec3d& d, double limit) { return m.nearest(o, d, limit); },
      false, false, out);
  return out;
}

// The single nearest hit, with both hierarchies culling.
std::optional<PickHit> PickScene::nearestAlong(const Ray& ray) const {
  std::vector<PickHit> out;
  collect(
      ray, [](const MeshBvh& m, const Vec3d& o, const Vec3d& d, double limit) { return m.nearest(o, d, limit); },
      true, false, out);
  if (out.empty()) return std::nullopt;
  return out.front();
}

// Same query shape as nearestAlong, but it bypasses the object tree and every mesh tree and tests
// each triangle.
std::optional<PickHit> PickScene::nearestByTestingAll(const Ray& ray) const {
  std::vector<PickHit> out;
  collect(
      ray,
      [](const MeshBvh& m, const Vec3d& o, const Vec3d& d, double limit) { return m.nearestByTestingAll(o, d, limit); },
      true, true, out);
  if (out.empty()) return std::nullopt;
  return out.front();
}

}  // namespace orbel::core
