// What the editor shows of a deformer: its box bent as the mesh is, which
// objects it reaches and why some stay straight, and the box fitted to what
// it bends.

#include <algorithm>
#include <cmath>
#include <optional>

#include "orbel/core/deformer.h"
#include "orbel/core/json_fields.h"
#include "orbel/core/procedural.h"

namespace orbel::core {

namespace {

using OJson = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& message) { throw ProceduralError(ProceduralErrorKind::Failed, message); }

const OJson* byKey(const OJson& list, const char* key, const std::string& value) {
  if (value.empty()) return nullptr;
  for (const OJson& r : list)
    if (textOf(r, key) == value) return &r;
  return nullptr;
}

// Each node's parent, from the `children` lists (a forest).
std::vector<std::optional<std::size_t>> parentsOf(const OJson& nodes) {
  std::vector<std::optional<std::size_t>> parent(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].is_object() || !nodes[i].contains("children") || !nodes[i]["children"].is_array()) continue;
    for (const OJson& c : nodes[i]["children"]) {
      if (!c.is_number_integer() || c.get<std::int64_t>() < 0) continue;
      const auto child = static_cast<std::size_t>(c.get<std::int64_t>());
      if (child < nodes.size() && !parent[child]) parent[child] = i;
    }
  }
  return parent;
}

std::string nodeName(const OJson& node) { return textOf(node, "name"); }

// The recipes a player builds into a mesh (a spline only gives outlines).
bool builtRecipe(const OJson& recipe) {
  const std::string type = textOf(recipe, "type");
  return type == "sphere" || type == "cube" || type == "plane" || type == "text";
}

using Quat = std::array<double, 4>;
using Vec = std::array<double, 3>;

Quat multiplyQuat(const Quat& a, const Quat& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

Quat normalizedQuat(const Quat& q) {
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(len > 0) || !std::isfinite(len)) return {0, 0, 0, 1};
  return {q[0] / len, q[1] / len, q[2] / len, q[3] / len};
}

// The rotation's columns: where it sends +X, +Y and +Z.
std::array<Vec, 3> axesOf(const Quat& q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  return {Vec{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
          Vec{2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
          Vec{2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
}

const char* const kAxes[] = {"posX", "negX", "posY", "negY", "posZ", "negZ"};

// A rotation that lays +Y along each parent axis and keeps +X where it can
// (every axis but ±X keeps the bend's default direction).
Quat layingOf(int axis) {
  const double s = std::sqrt(0.5);
  switch (axis) {
    case 0: return {0, 0, -s, s};  // −90° about Z
    case 1: return {0, 0, s, s};   // +90° about Z
    case 2: return {0, 0, 0, 1};
    case 3: return {1, 0, 0, 0};   // 180° about X
    case 4: return {s, 0, 0, s};   // +90° about X
    default: return {-s, 0, 0, s}; // −90° about X
  }
}

}  // namespace

BoxOutline bendBoxOutline(const Bend& bend, int pieces) {
  pieces = std::max(1, pieces);
  const auto& size = bend.params().size;
  const double hx = size[0] / 2, hy = size[1] / 2, hz = size[2] / 2;
  BoxOutline out;
  const double corners[4][2] = {{-hx, -hz}, {hx, -hz}, {hx, hz}, {-hx, hz}};
  const auto per = static_cast<std::uint32_t>(pieces + 1);
  // The four edges along the axis, bottom to top.
  for (const auto& c : corners)
    for (int k = 0; k <= pieces; ++k) {
      const double y = -hy + size[1] * k / pieces;
      const auto p = bend.point({c[0], k == pieces ? hy : y, c[1]});
      out.positions.insert(out.positions.end(), p.begin(), p.end());
    }
  for (std::uint32_t e = 0; e < 4; ++e)
    for (std::uint32_t k = 0; k + 1 < per; ++k) out.indices.insert(out.indices.end(), {e * per + k, e * per + k + 1});
  // The bottom and top rings join the vertical edges' ends.
  for (std::uint32_t end : {0u, per - 1})
    for (std::uint32_t e = 0; e < 4; ++e) out.indices.insert(out.indices.end(), {e * per + end, ((e + 1) % 4) * per + end});
  return out;
}

nlohmann::ordered_json deformerBoxOutline(const nlohmann::ordered_json& deformer) {
  const Bend bend = Bend::fromRecipe(deformer);
  const BoxOutline box = bendBoxOutline(bend);
  return OJson{{"positions", box.positions}, {"indices", box.indices}, {"bent", bend.active()}};
}

bool drawsBendable(const nlohmann::ordered_json& scene, std::size_t node) {
  const OJson& nodes = listOf(scene, "nodes");
  if (node >= nodes.size()) return false;
  if (!textOf(nodes[node], "generator").empty()) return true;
  const OJson* block = byKey(listOf(scene, "datablocks"), "uid", textOf(nodes[node], "datablock"));
  if (!block) return false;
  const auto recipe = block->find("procedural");
  return recipe == block->end() || recipe->is_null() || builtRecipe(*recipe);
}

std::string unbentReasonOf(const nlohmann::ordered_json& scene, std::size_t node) {
  const OJson& nodes = listOf(scene, "nodes");
  if (node >= nodes.size()) return {};
  if (const std::string generator = textOf(nodes[node], "generator"); !generator.empty()) {
    const OJson* g = byKey(listOf(scene, "generators"), "id", generator);
    // A generator record without a kind is an L-system (its default kind).
    const std::string kind = g ? (g->contains("kind") ? textOf(*g, "kind") : "lsystem") : std::string();
    if (kind == "cloner") return "cloner";
    if (kind == "lsystem") return "L-system";
    return {};
  }
  const OJson* block = byKey(listOf(scene, "datablocks"), "uid", textOf(nodes[node], "datablock"));
  if (!block || !block->contains("primitives") || !(*block)["primitives"].is_array()) return {};
  bool morph = false, skin = false;
  for (const OJson& prim : (*block)["primitives"]) {
    if (!prim.is_object()) continue;
    if (prim.contains("morphTargets") && prim["morphTargets"].is_array() && !prim["morphTargets"].empty()) morph = true;
    for (const OJson& a : listOf(prim, "attributes")) {
      const std::string kind = a.is_object() ? textOf(a.value("semantic", OJson::object()), "kind") : std::string();
      if (kind == "joints" || kind == "weights") skin = true;
    }
  }
  return morph ? "morph targets" : skin ? "skin" : std::string();
}

std::vector<std::size_t> deformerSubtree(const nlohmann::ordered_json& scene, std::size_t host) {
  const OJson& nodes = listOf(scene, "nodes");
  const auto parent = parentsOf(nodes);
  std::vector<std::size_t> out;
  if (host >= nodes.size() || !parent[host]) return out;
  const std::size_t top = *parent[host];
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Bounded by the node count, so a (refused) cycle cannot hang the walk.
    std::optional<std::size_t> at = i;
    for (std::size_t steps = 0; at && steps <= nodes.size(); ++steps, at = parent[*at])
      if (*at == top) {
        out.push_back(i);
        break;
      }
  }
  return out;
}

nlohmann::ordered_json deformDisplayReach(const nlohmann::ordered_json& scene, std::string_view deformerId) {
  if (!scene.is_object()) fail("deformDisplayReach: the scene must be a manifest or an object of its node lists");
  const OJson* deformer = byKey(listOf(scene, "deformers"), "id", std::string(deformerId));
  if (!deformer) fail("deformDisplayReach: no deformer has the id '" + std::string(deformerId) + "'");
  const bool enabled = !deformer->contains("enabled") || (*deformer)["enabled"] != false;
  const OJson& nodes = listOf(scene, "nodes");
  const auto parents = parentsOf(nodes);
  std::optional<std::size_t> host;
  for (std::size_t i = 0; i < nodes.size() && !host; ++i)
    if (textOf(nodes[i], "deformer") == deformerId) host = i;
  OJson out{{"deformer", std::string(deformerId)},
            {"node", host ? OJson(textOf(nodes[*host], "uid")) : OJson(nullptr)},
            {"parent", host && parents[*host] ? OJson(textOf(nodes[*parents[*host]], "uid")) : OJson(nullptr)},
            {"enabled", enabled},
            {"reason", nullptr},
            {"reached", OJson::array()},
            {"unbent", OJson::array()}};
  if (!host || !parents[*host]) {
    out["reason"] = "no parent";
    return out;
  }
  if (!enabled) out["reason"] = "disabled";
  for (std::size_t i : deformerSubtree(scene, *host)) {
    if (!drawsBendable(scene, i)) continue;
    std::string reason = unbentReasonOf(scene, i);
    if (reason.empty() && !enabled) reason = "disabled";
    OJson row{{"node", textOf(nodes[i], "uid")}, {"name", nodeName(nodes[i])}};
    if (reason.empty()) {
      out["reached"].push_back(std::move(row));
    } else {
      row["reason"] = reason;
      out["unbent"].push_back(std::move(row));
    }
  }
  return out;
}

std::array<double, 4> rotationOfTransform(const std::array<double, 16>& m) {
  // Columns without their scale (a mirrored transform keeps its mirror in
  // the scale, so the rotation stays proper).
  Vec c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = {m[4 * k], m[4 * k + 1], m[4 * k + 2]};
    const double len = std::sqrt(c[k][0] * c[k][0] + c[k][1] * c[k][1] + c[k][2] * c[k][2]);
    // A transform scaled flat along an axis has no turn to read.
    if (!(len > 0) || !std::isfinite(len)) return {0, 0, 0, 1};
    c[k] = {c[k][0] / len, c[k][1] / len, c[k][2] / len};
  }
  const double det = c[0][0] * (c[1][1] * c[2][2] - c[2][1] * c[1][2]) - c[1][0] * (c[0][1] * c[2][2] - c[2][1] * c[0][2]) +
                     c[2][0] * (c[0][1] * c[1][2] - c[1][1] * c[0][2]);
  if (det < 0) c[0] = {-c[0][0], -c[0][1], -c[0][2]};
  // r(row, col) = c[col][row]
  const double r00 = c[0][0], r11 = c[1][1], r22 = c[2][2];
  const double trace = r00 + r11 + r22;
  Quat q;
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2;
    q = {(c[1][2] - c[2][1]) / s, (c[2][0] - c[0][2]) / s, (c[0][1] - c[1][0]) / s, 0.25 * s};
  } else if (r00 > r11 && r00 > r22) {
    const double s = std::sqrt(1.0 + r00 - r11 - r22) * 2;
    q = {0.25 * s, (c[1][0] + c[0][1]) / s, (c[2][0] + c[0][2]) / s, (c[1][2] - c[2][1]) / s};
  } else if (r11 > r22) {
    const double s = std::sqrt(1.0 + r11 - r00 - r22) * 2;
    q = {(c[1][0] + c[0][1]) / s, 0.25 * s, (c[2][1] + c[1][2]) / s, (c[2][0] - c[0][2]) / s};
  } else {
    const double s = std::sqrt(1.0 + r22 - r00 - r11) * 2;
    q = {(c[2][0] + c[0][2]) / s, (c[2][1] + c[1][2]) / s, 0.25 * s, (c[0][1] - c[1][0]) / s};
  }
  return normalizedQuat(q);
}

DeformerFit fitDeformerBox(const std::array<double, 3>& boundsMin, const std::array<double, 3>& boundsMax,
                           std::string_view alignment, const std::array<double, 4>& rotation) {
  int axis = -1;
  for (int k = 0; k < 6; ++k)
    if (alignment == kAxes[k]) axis = k;
  DeformerFit fit;
  if (axis >= 0) {
    fit.rotation = layingOf(axis);
  } else if (alignment == "auto") {
    // The parent axis nearest the current +Y (+Y first on a tie), reached by
    // the shortest turn, so the deformer keeps its own turn about its axis.
    const Quat current = normalizedQuat(rotation);
    const Vec up = axesOf(current)[1];
    const int order[3] = {1, 0, 2};
    int best = 1;
    for (int k : order)
      if (std::abs(up[k]) > std::abs(up[best])) best = k;
    axis = 2 * best + (up[best] < 0 ? 1 : 0);
    Vec target{0, 0, 0};
    target[best] = up[best] < 0 ? -1.0 : 1.0;
    const Vec cross{up[1] * target[2] - up[2] * target[1], up[2] * target[0] - up[0] * target[2],
                    up[0] * target[1] - up[1] * target[0]};
    const double dot = up[0] * target[0] + up[1] * target[1] + up[2] * target[2];
    const Quat turn = normalizedQuat({cross[0], cross[1], cross[2], 1.0 + dot});
    fit.rotation = normalizedQuat(multiplyQuat(turn, current));
  } else {
    fail("unknown alignment '" + std::string(alignment) + "'");
  }
  fit.axis = kAxes[axis];
  // Each box side spans the bounds seen along its own axis; rounding noise
  // of the laid axes is taken out so an axis-aligned fit is exact.
  const auto axes = axesOf(fit.rotation);
  for (int k = 0; k < 3; ++k) {
    double extent = 0;
    for (int j = 0; j < 3; ++j) {
      double a = std::abs(axes[k][j]);
      if (a < 1e-12) a = 0;
      if (std::abs(a - 1) < 1e-12) a = 1;
      extent += a * (boundsMax[j] - boundsMin[j]);
    }
    fit.size[k] = extent;
    fit.translation[k] = (boundsMin[k] + boundsMax[k]) / 2;
  }
  return fit;
}

}  // namespace orbel::core
