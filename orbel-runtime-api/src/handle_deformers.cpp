// Deformers on the runtime handle: which nodes a Bend reaches, and the bent
// mesh of a node, recomputed only when a deformer's recipe, a placement or
// the mesh changed.

#include <algorithm>
#include <string>

#include "handle_pointer.h"
#include "handle_procedural.h"
#include "orbel/core/deformer.h"
#include "orbel/runtime_api/procedural_ops.h"

namespace orbel::runtime_api {

namespace {

template <class T>
std::string bytesOf(const std::vector<T>& values) {
  return base64Of(reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(T));
}

const OJson& listOf(const OJson& manifest, const char* key) {
  static const OJson empty = OJson::array();
  const auto it = manifest.find(key);
  return it != manifest.end() && it->is_array() ? *it : empty;
}

}  // namespace

// The deformers that bend node `i`: hosted by nodes whose parent is `i` or an
// ancestor of `i`, in node order.
std::vector<std::size_t> RuntimeHandle::deformersOf(std::size_t i) const {
  const auto& nodes = pointer_->scene.nodes();
  const OJson& list = listOf(manifest(), "nodes");
  std::vector<std::size_t> out;
  for (std::size_t j = 0; j < nodes.size() && j < list.size(); ++j) {
    if (!list[j].is_object() || !list[j].contains("deformer") || !list[j]["deformer"].is_string()) continue;
    const auto parent = nodes[j].parent;
    if (!parent) continue;  // a deformer under the root bends nothing
    for (std::optional<std::size_t> at = i; at; at = nodes[*at].parent)
      if (*at == *parent) {
        out.push_back(j);
        break;
      }
  }
  return out;
}

std::optional<OJson> RuntimeHandle::callDeformerOp(std::string_view op, const OJson& args) {
  if (op != "listDeformedNodes" && op != "deformedMesh") return std::nullopt;
  ensureLive();
  followScenePose();
  const auto& nodes = pointer_->scene.nodes();
  const OJson& list = listOf(manifest(), "nodes");
  auto deformerRecord = [&](std::size_t j) -> const OJson* {
    const std::string id = list[j]["deformer"].get<std::string>();
    for (const OJson& d : listOf(manifest(), "deformers"))
      if (d.value("id", std::string()) == id) return &d;
    return nullptr;
  };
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
      if (datablock.empty()) continue;
      const auto deformers = deformersOf(i);
      if (deformers.empty()) continue;
      OJson ids = OJson::array();
      for (std::size_t j : deformers) ids.push_back(list[j]["deformer"]);
      OJson row = {{"node", nodes[i].uid}, {"deformers", std::move(ids)}};
      if (!procedural_->find(datablock)) row["straight"] = "its mesh is stored geometry, which this build does not bend yet";
      rows.push_back(std::move(row));
    }
    return rows;
  }
  if (args.size() != 1 || !args[0].is_string())
    throw RuntimeError("argument.invalid", "deformedMesh takes a node uid (a string)");
  const std::string uid = args[0].get<std::string>();
  const auto index = pointer_->scene.nodeByPath("/node/" + uid);
  if (!index) throw RuntimeError("deformer.failed", "deformedMesh: no node has the uid '" + uid + "'");
  const std::size_t i = *index;
  const auto* built = procedural_->find(datablockOf(i));
  if (!built)
    throw RuntimeError("deformer.failed", "deformedMesh: node '" + uid + "' draws no procedural solid");
  // What the bent mesh depends on: the mesh, each deformer's recipe and where
  // the node and the deformer stand.
  const auto deformers = deformersOf(i);
  std::string key = std::to_string(built->revision) + "|" + built->uid;
  auto worldText = [&](std::size_t n) {
    std::string t;
    for (double v : nodes[n].world) t += std::to_string(v) + ",";
    return t;
  };
  key += "|" + worldText(i);
  for (std::size_t j : deformers) {
    const OJson* record = deformerRecord(j);
    key += "|" + (record ? record->dump() : std::string("missing")) + "@" + worldText(j);
  }
  Procedural::Bent& bent = procedural_->bent[uid];
  if (bent.key != key) {
    bent.key = key;
    ++bent.revision;
    bent.mesh = built->mesh;
    bent.deformers = OJson::array();
    for (std::size_t j : deformers) {
      const OJson* record = deformerRecord(j);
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
  }
  return OJson{{"node", uid},
               {"datablock", built->uid},
               {"deformers", bent.deformers},
               {"revision", bent.revision},
               {"vertices", bent.mesh.vertexCount()},
               {"triangles", bent.mesh.triangleCount()},
               {"positions", bytesOf(bent.mesh.positions)},
               {"normals", bytesOf(bent.mesh.normals)},
               {"uvs", bytesOf(bent.mesh.uvs)},
               {"indices", bytesOf(bent.mesh.indices)}};
}

}  // namespace orbel::runtime_api
