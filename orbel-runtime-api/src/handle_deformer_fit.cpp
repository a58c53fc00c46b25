// Fitting a deformer's box to what it bends, and the load notices for the
// objects under a deformer that stay straight.

#include <algorithm>
#include <limits>
#include <string>

#include "handle_pointer.h"
#include "handle_procedural.h"
#include "orbel/core/deformer.h"
#include "orbel/schema/geometry.h"

namespace orbel::runtime_api {

namespace {

using core::fieldOf;
using core::listOf;
using core::textOf;

[[noreturn]] void failed(const std::string& message) { throw RuntimeError("deformer.failed", message); }

}  // namespace

// Adds a notice for each node that a deformer reaches but leaves straight. The list may already
// hold other load notices, and a text that is already present is not added again.
void RuntimeHandle::noticeUnbentNodes(std::vector<std::string>& notices) const {
  for (const OJson& deformer : listOf(manifest(), "deformers")) {
    const std::string id = textOf(deformer, "id");
    OJson reach;
    // A deformer whose reach throws ProceduralError adds no notices and does not stop the loop.
    try {
      reach = core::deformDisplayReach(manifest(), id);
    } catch (const core::ProceduralError&) {
      continue;
    }
    // Only the node's own reasons: a disabled deformer may be switched on.
    for (const OJson& row : reach["unbent"]) {
      const std::string reason = row["reason"].get<std::string>();
      if (reason == "disabled") continue;
      std::string name = row["name"].get<std::string>();
      // A node with an empty name is reported by its node field instead.
      if (name.empty()) name = row["node"].get<std::string>();
      const std::string text = "node '" + name + "' is not bent by its deformer: " + reason;
      // Once per node, however many deformers reach it.
      if (std::find(notices.begin(), notices.end(), text) == notices.end()) notices.push_back(text);
    }
  }
}

// Fits the deformer's box to the meshes under its host's parent. The bounds are taken in the
// parent's space, and fitDeformerBox turns them, the alignment and the host's rotation into an
// axis, a size, a translation and a rotation. The reply always reports the scale as one.
OJson RuntimeHandle::deformerFit(const OJson& args) {
  ensureLive();
  if (args.empty() || args.size() > 2 || !args[0].is_string() || (args.size() == 2 && !args[1].is_string()))
    throw RuntimeError("argument.invalid", "deformerFit takes a deformer id and, optionally, an alignment (strings)");
  followScenePose();
  const std::string id = args[0].get<std::string>();
  const OJson* record = nullptr;
  // If several deformers share the id, the first one in manifest order is used.
  for (const OJson& d : listOf(manifest(), "deformers"))
    if (!record && textOf(d, "id") == id) record = &d;
  if (!record) failed("deformerFit: no deformer has the id '" + id + "'");
  std::string alignment;
  try {
    // The recipe is parsed even when a second argument replaces its alignment, so a malformed
    // deformer fails in either case.
    alignment = core::Bend::fromRecipe(*record).params().alignment;
  } catch (const core::ProceduralError& e) {
    failed(e.what());
  }
  // A second argument fits for an alignment the deformer does not hold yet
  // (the editor previewing a choice).
  if (args.size() == 2) alignment = args[1].get<std::string>();

  const auto& nodes = pointer_->scene.nodes();
  const OJson& list = listOf(manifest(), "nodes");
  std::optional<std::size_t> host;
  // The host is the first node in manifest order that names this deformer. The search stops at
  // whichever is shorter, the manifest's node list or the scene's nodes.
  for (std::size_t j = 0; j < list.size() && j < nodes.size() && !host; ++j)
    if (textOf(list[j], "deformer") == id) host = j;
  if (!host) failed("deformerFit: no node hosts deformer '" + id + "'");
  const auto parent = nodes[*host].parent;
  if (!parent) failed("deformerFit: deformer '" + id + "' sits under the scene root — it has no parent to fit");
  // Maps world space into the parent's space. Without an inverse, no bounds can be measured there.
  const auto toParent = core::inverseTransform(nodes[*parent].world);
  if (!toParent) failed("deformerFit: the parent of deformer '" + id + "' is scaled flat");

  // The bounds of every mesh under the parent (the parent's own included)
  // in the parent's space, as the meshes stand unbent.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::array<double, 3> lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  for (std::size_t i : core::deformerSubtree(manifest(), *host)) {
    if (i >= nodes.size()) continue;
    const std::string datablock = textOf(list[i], "datablock");
    // An extrusion generator takes precedence over a datablock. A node with neither draws nothing
    // and is skipped.
    auto* extrusion = procedural_->extrusionOf(textOf(list[i], "generator"));
    if (datablock.empty() && !extrusion) continue;
    const core::ProceduralMesh* mesh = nullptr;
    if (extrusion) {
      mesh = &extrusion->joinedMesh();
    } else if (const auto* built = procedural_->find(datablock)) {
      mesh = &built->mesh;
    } else {
      // Stored geometry is read only for a datablock with no procedural recipe. A procedural
      // datablock that was never built adds nothing to the bounds.
      for (const OJson& block : listOf(manifest(), "datablocks"))
        if (textOf(block, "uid") == datablock && (!block.contains("procedural") || block["procedural"].is_null())) {
          try {
            mesh = &procedural_->storedMesh(block);
          } catch (const schema::GeometryError& e) {
            failed("deformerFit: datablock '" + datablock + "' does not read: " + e.what());
          }
          break;
        }
    }
    if (!mesh) continue;
    // Each vertex goes through the node's world matrix and then the inverse of the parent's.
    const core::Mat4d m = core::multiply(*toParent, nodes[i].world);
    for (std::size_t v = 0; v < mesh->vertexCount(); ++v) {
      const core::Vec3d p =
          core::transformPoint(m, {mesh->positions[3 * v], mesh->positions[3 * v + 1], mesh->positions[3 * v + 2]});
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
      }
    }
  }
  // If lo still holds +infinity, then no vertex was seen in the whole subtree.
  if (!(lo[0] <= hi[0]))
    failed("deformerFit: deformer '" + id + "' has nothing to fit — its parent draws no mesh and holds none");

  // The host's rotation relative to the parent is passed to the fit along with the bounds.
  const auto rotation = core::rotationOfTransform(core::multiply(*toParent, nodes[*host].world));
  core::DeformerFit fit;
  try {
    fit = core::fitDeformerBox(lo, hi, alignment, rotation);
  } catch (const core::ProceduralError& e) {
    failed(e.what());
  }
  // The bounds are returned as measured, in the parent's space, next to the fitted box.
  return OJson{{"deformer", id},
               {"node", nodes[*host].uid},
               {"parent", nodes[*parent].uid},
               {"alignment", alignment},
               {"axis", fit.axis},
               {"size", fit.size},
               {"translation", fit.translation},
               {"rotation", fit.rotation},
               {"scale", {1.0, 1.0, 1.0}},
               {"bounds", {{"min", lo}, {"max", hi}}}};
}

}  // namespace orbel::runtime_api
