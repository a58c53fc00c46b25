// Deformers on the runtime handle: which nodes a Bend reaches, and the bent
// mesh of a node, recomputed only when a deformer's recipe, a placement or
// the mesh changed.

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>

#include "handle_pointer.h"
#include "handle_procedural.h"
#include "orbel/core/deformer.h"
#include "orbel/runtime_api/procedural_ops.h"
#include "orbel/schema/geometry.h"

namespace orbel::runtime_api {

namespace {

using core::fieldOf;
using core::listOf;
using core::textOf;

}  // namespace

const core::ProceduralMesh& RuntimeHandle::Procedural::storedMesh(const OJson& datablock) {
  const std::string uid = datablock.value("uid", std::string());
  if (auto it = stored.find(uid); it != stored.end()) return it->second;
  auto bytesOf = [&](const OJson& record) -> const std::vector<std::uint8_t>& {
    const std::string uri = fieldOf(fieldOf(record, "data"), "uri").is_string()
                                ? fieldOf(fieldOf(record, "data"), "uri").get<std::string>()
                                : std::string();
    const std::vector<std::uint8_t>* bytes = blob ? blob(uri) : nullptr;
    if (!bytes) throw schema::GeometryError("blob `" + uri + "` is not in the archive");
    return *bytes;
  };
  core::ProceduralMesh mesh;
  const OJson& prims = fieldOf(datablock, "primitives");
  for (std::size_t k = 0; prims.is_array() && k < prims.size(); ++k) {
    const OJson& prim = prims[k];
    // Points and lines have no surface to bend; strips and fans are rare
    // enough in stored geometry to draw straight.
    if (fieldOf(prim, "topology").is_string() && fieldOf(prim, "topology") != "triangles") continue;
    std::vector<float> positions, normals, uvs;
    const OJson& attributes = fieldOf(prim, "attributes");
    for (std::size_t a = 0; attributes.is_array() && a < attributes.size(); ++a) {
      const OJson& semantic = fieldOf(attributes[a], "semantic");
      const std::string kind = fieldOf(semantic, "kind").is_string() ? fieldOf(semantic, "kind").get<std::string>() : "";
      const bool firstSet = !fieldOf(semantic, "set").is_number() || fieldOf(semantic, "set") == 0;
      const std::string type = attributes[a].value("elementType", std::string());
      if (kind == "position" && type == "vec3") positions = schema::readAttribute(bytesOf(attributes[a]), attributes[a]);
      if (kind == "normal" && type == "vec3") normals = schema::readAttribute(bytesOf(attributes[a]), attributes[a]);
      if (kind == "texCoord" && firstSet && type == "vec2") uvs = schema::readAttribute(bytesOf(attributes[a]), attributes[a]);
    }
    const std::size_t count = positions.size() / 3;
    if (count == 0) continue;
    // Absent normals and texture coordinates read as zeros: the bend turns
    // what is there and keeps the arrays the same length.
    if (normals.size() != count * 3) normals.assign(count * 3, 0.0f);
    if (uvs.size() != count * 2) uvs.assign(count * 2, 0.0f);
    std::vector<std::uint32_t> indices;
    if (const OJson& ib = fieldOf(prim, "indices"); ib.is_object()) {
      indices = schema::readIndices(bytesOf(ib), ib);
    } else {
      indices.resize(count);
      std::iota(indices.begin(), indices.end(), 0u);
    }
    indices.resize(indices.size() / 3 * 3);
    for (std::uint32_t i : indices)
      if (i >= count) throw schema::GeometryError("an index names a vertex the mesh does not have");
    const auto base = static_cast<std::uint32_t>(mesh.vertexCount());
    mesh.positions.insert(mesh.positions.end(), positions.begin(), positions.end());
    mesh.normals.insert(mesh.normals.end(), normals.begin(), normals.end());
    mesh.uvs.insert(mesh.uvs.end(), uvs.begin(), uvs.end());
    for (std::uint32_t i : indices) mesh.indices.push_back(base + i);
  }
  return stored.emplace(uid, std::move(mesh)).first->second;
}

// The deformers that bend node `i`: hosted by nodes whose parent is `i` or an
// ancestor of `i`, in node order.
std::vector<std::size_t> RuntimeHandle::deformersOf(std::size_t i) const {
  const auto& nodes = pointer_->scene.nodes();
  const OJson& list = listOf(manifest(), "nodes");
  std::vector<std::size_t> out;
  // Morph targets, skins, cloners and L-systems stay straight (noticed at load).
  if (!core::unbentReasonOf(manifest(), i).empty()) return out;
  for (std::size_t j = 0; j < nodes.size() && j < list.size(); ++j) {
    if (!list[j].is_object() || !list[j].contains("deformer") || !list[j]["deformer"].is_string()) continue;
    const auto parent = nodes[j].parent;
    if (!parent) continue;  // a deformer under the root bends nothing
    // A damaged file's loop of parents ends after as many steps as nodes.
    std::size_t steps = 0;
    for (std::optional<std::size_t> at = i; at && steps++ <= nodes.size(); at = nodes[*at].parent)
      if (*at == *parent) {
        out.push_back(j);
        break;
      }
  }
  return out;
}

const RuntimeHandle::BentMesh* RuntimeHandle::bentMeshOf(std::size_t i) {
  const auto& nodes = pointer_->scene.nodes();
  const OJson& list = listOf(manifest(), "nodes");
  // A deformer's recipe as it stands this tick: the manifest's, with the
  // values a timeline or the graph keys laid over it (animated bends bend
  // live). A key lands on a leaf of its own kind only.
  auto deformerRecord = [&](std::size_t j) -> std::optional<OJson> {
    const std::string id = list[j]["deformer"].get<std::string>();
    for (const OJson& d : listOf(manifest(), "deformers")) {
      if (d.value("id", std::string()) != id) continue;
      OJson live = d;
      const std::string root = "/deformers/" + id;
      for (const auto& [pointer, value] : output_.drivenUnder(root + "/")) {
        OJson::json_pointer at;
        try {
          at = OJson::json_pointer(pointer.substr(root.size()));
        } catch (const nlohmann::json::exception&) {
          continue;
        }
        if (!live.contains(at)) continue;
        OJson& leaf = live.at(at);
        if ((leaf.is_number() && value.is_number()) || (leaf.is_boolean() && value.is_boolean())) leaf = value;
      }
      return live;
    }
    return std::nullopt;
  };
  const std::string uid = i < nodes.size() ? nodes[i].uid : std::string();
  const std::string datablock = i < list.size() && list[i].is_object() && list[i].contains("datablock") &&
                                        list[i]["datablock"].is_string()
                                    ? list[i]["datablock"].get<std::string>()
                                    : std::string();
  const std::string generator = i < list.size() && list[i].is_object() && list[i].contains("generator") &&
                                        list[i]["generator"].is_string()
                                    ? list[i]["generator"].get<std::string>()
                                    : std::string();
  // The mesh to bend: an extrusion's parts as one, a procedural mesh as
  // built, or stored geometry as the archive holds it (it never changes in a
  // playing scene).
  const core::ProceduralMesh* source = nullptr;
  std::uint64_t sourceRevision = 1;
  OJson parts;
  auto* extrusion = generator.empty() ? nullptr : procedural_->extrusionOf(generator);
  if (extrusion) {
    source = &extrusion->joinedMesh();
    sourceRevision = extrusion->revision;
    parts = extrusion->joinedParts;
  } else if (!generator.empty()) {
    return nullptr;  // cloners and L-systems stay straight
  } else if (const auto* built = procedural_->find(datablock)) {
    source = &built->mesh;
    sourceRevision = built->revision;
  } else {
    for (const OJson& block : listOf(manifest(), "datablocks"))
      if (block.is_object() && block.value("uid", std::string()) == datablock && fieldOf(block, "procedural").is_null()) {
        try {
          source = &procedural_->storedMesh(block);
        } catch (const schema::GeometryError& e) {
          throw RuntimeError("deformer.failed", "deformedMesh: datablock '" + datablock + "' does not read: " + e.what());
        }
        break;
      }
  }
  if (!source) return nullptr;
  // What the bent mesh depends on: the mesh, each deformer's recipe and where
  // the node and the deformer stand.
  const auto deformers = deformersOf(i);
  std::string key = std::to_string(sourceRevision) + "|" + datablock + "|" + generator;
  auto worldText = [&](std::size_t n) {
    std::string t;
    for (double v : nodes[n].world) t += std::to_string(v) + ",";
    return t;
  };
  key += "|" + worldText(i);
  for (std::size_t j : deformers) {
    const auto record = deformerRecord(j);
    key += "|" + (record ? record->dump() : std::string("missing")) + "@" + worldText(j);
  }
  Procedural::Bent& bent = procedural_->bent[uid];
  if (bent.key != key) {
    // The key is taken once the bend is done, so a deformer that does not
    // parse fails again on the next call instead of leaving half a bend.
    bent.key.clear();
    bent.datablock = datablock;
    bent.parts = parts;
    ++bent.revision;
    bent.mesh = *source;
    bent.deformers = OJson::array();
    for (std::size_t j : deformers) {
      const auto record = deformerRecord(j);
      if (!record) continue;
      core::Bend bend = [&] {
        try {
          return core::Bend::fromRecipe(*record);
        } catch (const core::ProceduralError& e) {
          throw RuntimeError("deformer.failed", e.what());
        }
      }();
      bent.deformers.push_back(list[j]["deformer"]);
      if (!bend.active()) continue;
      // Into the deformer's space, bent, and back into the node's own.
      const auto toDeformer = core::inverseTransform(nodes[j].world);
      const auto fromDeformer = core::inverseTransform(nodes[i].world);
      if (!toDeformer || !fromDeformer) continue;  // a box scaled flat bends nothing
      const core::Mat4d in = core::multiply(*toDeformer, nodes[i].world);
      const core::Mat4d out = core::multiply(*fromDeformer, nodes[j].world);
      auto& m = bent.mesh;
      for (std::size_t v = 0; v < m.vertexCount(); ++v) {
        const core::Vec3d p = core::transformPoint(in, {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]});
        core::Vec3d nrm = core::transformDirection(in, {m.normals[3 * v], m.normals[3 * v + 1], m.normals[3 * v + 2]});
        std::array<double, 3> n{nrm[0], nrm[1], nrm[2]};
        const auto q = bend.point({p[0], p[1], p[2]}, &n);
        const core::Vec3d back = core::transformPoint(out, {q[0], q[1], q[2]});
        nrm = core::transformDirection(out, {n[0], n[1], n[2]});
        const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
        for (int k = 0; k < 3; ++k) {
          m.positions[3 * v + k] = static_cast<float>(back[k]);
          m.normals[3 * v + k] = static_cast<float>(len > 0 ? nrm[k] / len : nrm[k]);
        }
      }
    }
    bent.key = std::move(key);
  }
  return &bent;
}

std::optional<OJson> RuntimeHandle::callDeformerOp(std::string_view op, const OJson& args) {
  if (op == "deformerFit") return deformerFit(args);
  if (op != "listDeformedNodes" && op != "deformedMesh") return std::nullopt;
  ensureLive();
  followScenePose();
  const auto& nodes = pointer_->scene.nodes();
  const OJson& list = listOf(manifest(), "nodes");
  auto datablockOf = [&](std::size_t i) {
    return i < list.size() && list[i].is_object() && list[i].contains("datablock") && list[i]["datablock"].is_string()
               ? list[i]["datablock"].get<std::string>()
               : std::string();
  };
  if (op == "listDeformedNodes") {
    if (!args.empty())
      throw RuntimeError("argument.invalid", "listDeformedNodes takes no arguments, got " + std::to_string(args.size()));
    OJson rows = OJson::array();
    for (std::size_t i = 0; i < nodes.size() && i < list.size(); ++i) {
      const std::string datablock = datablockOf(i);
      const bool extrusion = list[i].is_object() && list[i].contains("generator") && list[i]["generator"].is_string() &&
                             procedural_->extrusionOf(list[i]["generator"].get<std::string>());
      if (datablock.empty() && !extrusion) continue;
      // A spline draws nothing of its own to bend.
      if (!extrusion && !procedural_->find(datablock) && procedural_->contourSource(datablock)) continue;
      const auto deformers = deformersOf(i);
      if (deformers.empty()) continue;
      OJson ids = OJson::array();
      for (std::size_t j : deformers) ids.push_back(list[j]["deformer"]);
      rows.push_back(OJson{{"node", nodes[i].uid}, {"deformers", std::move(ids)}});
    }
    return rows;
  }
  if (args.size() != 1 || !args[0].is_string())
    throw RuntimeError("argument.invalid", "deformedMesh takes a node uid (a string)");
  const std::string uid = args[0].get<std::string>();
  const auto index = pointer_->scene.nodeByPath("/node/" + uid);
  if (!index) throw RuntimeError("deformer.failed", "deformedMesh: no node has the uid '" + uid + "'");
  const BentMesh* found = bentMeshOf(*index);
  if (!found) throw RuntimeError("deformer.failed", "deformedMesh: node '" + uid + "' draws no mesh");
  const BentMesh& bent = *found;
  OJson out{{"node", uid},
            {"datablock", bent.datablock.empty() ? OJson(nullptr) : OJson(bent.datablock)},
               {"deformers", bent.deformers},
            {"revision", bent.revision},
            {"vertices", bent.mesh.vertexCount()},
            {"triangles", bent.mesh.triangleCount()},
            {"positions", bytesOf(bent.mesh.positions)},
            {"normals", bytesOf(bent.mesh.normals)},
            {"uvs", bytesOf(bent.mesh.uvs)},
            {"indices", bytesOf(bent.mesh.indices)}};
  if (!bent.parts.is_null()) out["parts"] = bent.parts;
  return out;
}

}  // namespace orbel::runtime_api
