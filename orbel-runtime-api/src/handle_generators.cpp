// Generators on the runtime handle. Extrusions are built here: the outlines
// of a generator node's spline and text children, each where the child
// stands, given depth, caps, sides and fillets. L-systems and cloners are
// listed but not evaluated by this runtime.

#include <algorithm>
#include <string>

#include "handle_pointer.h"
#include "handle_procedural.h"
#include "orbel/runtime_api/procedural_ops.h"

namespace orbel::runtime_api {

namespace {

using core::fieldOf;
using core::listOf;
using core::textOf;

// Writes every matrix value with std::to_string and a trailing comma, so the text becomes part of
// an extrusion's rebuild key; std::to_string keeps six decimals, so a placement change smaller
// than that leaves the key, and the mesh, as they were.
std::string matrixText(const core::Mat4d& m) {
  std::string t;
  for (double v : m) t += std::to_string(v) + ",";
  return t;
}

// Wording for the refusal in generatedGeometry: "lsystem" and "cloner" get their own phrase, and
// any other kind reads "a generator".
const char* kindWord(const std::string& kind) {
  return kind == "lsystem" ? "an L-system" : kind == "cloner" ? "a cloner" : "a generator";
}

}  // namespace

// Rebuilds both lists from the manifest on each call, dropping earlier meshes and keys. Every
// generator entry is listed with its kind, but only those of kind "extrude" also get an Extrusion.
// That Extrusion is kept even when its block is missing or refused, so listGenerators and
// generatedGeometry still find it and report a null spec.
void RuntimeHandle::Procedural::loadGenerators(const OJson& manifest, std::vector<std::string>& notices) {
  extrusions.clear();
  generators.clear();
  const OJson& nodes = listOf(manifest, "nodes");
  for (const OJson& g : listOf(manifest, "generators")) {
    const std::string id = textOf(g, "id");
    // An object without "kind" counts as "lsystem"; an entry that is not an object gets an empty
    // kind and so never becomes an extrusion.
    const std::string kind = g.is_object() ? g.value("kind", std::string("lsystem")) : std::string();
    generators.emplace_back(id, kind);
    if (kind != "extrude") continue;
    Extrusion e;
    e.id = id;
    // The first node whose "generator" field names this id carries the extrusion, and later nodes
    // naming it are not linked. With no such node, e.node is not set here, and followExtrusions
    // skips the extrusion.
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (textOf(nodes[i], "generator") == id) {
        e.node = i;
        break;
      }
    const auto block = g.find("extrude");
    if (block == g.end() || block->is_null()) {
      notices.push_back("generator '" + id + "' has no `extrude` block");
    } else {
      // A ProceduralError from either step becomes a notice; if normalising fails, the spec is not
      // set here.
      try {
        e.spec = core::extrudeNormalize(*block);
        e.materials = core::extrudeMaterials(e.spec);
      } catch (const core::ProceduralError& err) {
        notices.push_back("generator '" + id + "' draws nothing: " + err.what());
      }
    }
    extrusions.push_back(std::move(e));
  }
}

// Updates only extrusions already loaded, matched by id. Generators added to the manifest since
// loadGenerators, or whose kind changed, are not picked up here. Each block is normalised afresh,
// and a missing or refused block yields a null spec.
void RuntimeHandle::Procedural::refreshGenerators(const OJson& manifest, std::vector<std::string>& notices) {
  const OJson& list = listOf(manifest, "generators");
  for (auto& e : extrusions)
    for (const OJson& g : list) {
      if (textOf(g, "id") != e.id) continue;
      const auto block = g.find("extrude");
      OJson spec;
      if (block == g.end() || block->is_null()) {
        // Reported only when a block that had a spec goes away, not on every refresh while it
        // stays missing.
        if (!e.spec.is_null()) notices.push_back("generator '" + e.id + "' has no `extrude` block");
      } else {
        try {
          spec = core::extrudeNormalize(*block);
        } catch (const core::ProceduralError& err) {
          notices.push_back("generator '" + e.id + "' draws nothing: " + err.what());
        }
      }
      // Compared as JSON, so a block that normalises to the same spec keeps its mesh, key and
      // revision. Clearing the key forces followExtrusions to rebuild, since any key it builds
      // starts with the spec's dump and so is never empty.
      if (spec != e.spec) {
        e.spec = std::move(spec);
        e.materials = e.spec.is_null() ? OJson() : core::extrudeMaterials(e.spec);
        e.mesh = {};
        e.key.clear();
        // A block that came or changed builds, and counts, at the next look.
        if (e.spec.is_null()) ++e.revision;
      }
      // Only the first manifest entry with this id counts.
      break;
    }
}

// Rebuilds each extrusion whose inputs changed since its last build and collects its notices into
// the caller's list. The rebuild key is the spec's JSON dump followed by one
// "|uid#revision@matrix" term per contributing child, in node order. A key equal to the stored one
// means nothing moved, reshaped or was added, and the mesh stands.
void RuntimeHandle::followExtrusions(std::vector<std::string>& notices) {
  Procedural& pr = *procedural_;
  if (pr.extrusions.empty()) return;
  const auto& nodes = pointer_->scene.nodes();
  const OJson& list = listOf(manifest(), "nodes");
  for (auto& e : pr.extrusions) {
    // Skips extrusions with no spec, no node, or a node index past the picking scene's nodes.
    if (e.spec.is_null() || !e.node || *e.node >= nodes.size()) continue;
    // Each text is reported once per extrusion for as long as the extrusion lives. noticed is
    // cleared neither here nor in refreshGenerators, so a child that stays unusable does not
    // repeat its notice each tick.
    auto notice = [&](std::string text) {
      if (std::find(e.noticed.begin(), e.noticed.end(), text) != e.noticed.end()) return;
      e.noticed.push_back(text);
      notices.push_back(std::move(text));
    };
    // The children's outlines in the generator node's space; a generator
    // scaled flat has no space to hold them.
    const auto toGenerator = core::inverseTransform(nodes[*e.node].world);
    std::string key = e.spec.dump();
    struct Source {
      const Procedural::Built* built;
      core::Mat4d place;
    };
    std::vector<Source> sources;
    // Only direct, visible children of the generator node contribute. With no inverse the loop
    // gathers nothing, so the key is the spec alone and the outline built below is empty.
    for (std::size_t c = 0; c < nodes.size() && toGenerator; ++c) {
      if (nodes[c].parent != e.node || !nodes[c].visible) continue;
      // A deformer, effector or field placed under the extrusion works on it
      // and is no shape of its own.
      if (c < list.size() && (!textOf(list[c], "deformer").empty() || !textOf(list[c], "effector").empty() ||
                              !textOf(list[c], "field").empty()))
        continue;
      // Nodes past the end of the manifest's node list are looked up with an empty datablock name.
      const std::string datablock = c < list.size() ? textOf(list[c], "datablock") : std::string();
      const Procedural::Built* built = pr.contourSource(datablock);
      if (!built) {
        const std::string name = c < list.size() ? textOf(list[c], "name") : std::string();
        // Falls back to the node's uid when the manifest gives no name.
        notice("extrude '" + e.id + "': child '" + (name.empty() ? nodes[c].uid : name) +
               "' gives no contours (not a spline or text) — skipped");
        continue;
      }
      // Maps the child's space into the generator's: the generator's inverse world times the
      // child's world.
      const core::Mat4d place = core::multiply(*toGenerator, nodes[c].world);
      key += "|" + built->uid + "#" + std::to_string(built->revision) + "@" + matrixText(place);
      sources.push_back({built, place});
    }
    // Nothing changed since the last build, so the mesh, key and revision stay.
    if (key == e.key) continue;
    core::Outline outline;
    // Loops are flat x, y pairs. Each point is lifted to z = 0, placed in the generator's space,
    // and its z is dropped, so a child tilted out of the generator's plane is flattened onto it. A
    // trailing odd value is ignored: [1, 2, 3] gives one point.
    for (const Source& s : sources)
      for (const auto& loop : s.built->outline.loops) {
        std::vector<double> placed;
        placed.reserve(loop.size());
        for (std::size_t k = 0; k + 1 < loop.size(); k += 2) {
          const core::Vec3d p = core::transformPoint(s.place, {loop[k], loop[k + 1], 0.0});
          placed.push_back(p[0]);
          placed.push_back(p[1]);
        }
        outline.loops.push_back(std::move(placed));
      }
    // The fillet profile is sampled here only to learn whether sampleProfile had to reshape it,
    // and the samples are discarded; extrudeOutlines receives the spec itself. Without "profile" a
    // null JSON is passed, and the segment count defaults to 3.
    const OJson& fillet = e.spec["fillet"];
    if (fillet.value("enabled", false)) {
      bool reshaped = false;
      core::sampleProfile(fillet.contains("profile") ? fillet["profile"] : OJson(), fillet.value("segments", 3),
                          &reshaped);
      if (reshaped)
        notice("extrude '" + e.id +
               "': the fillet profile rises or leaves the unit square — built as the nearest buildable shape");
    }
    // Rebuilds the whole mesh from the gathered outline, replacing every part.
    e.mesh = core::extrudeOutlines(outline, e.spec);
    if (e.mesh.capsMissing) notice(core::capsMissingNotice(e.id));
    // The key is stored only after a build that returned, so if extrudeOutlines throws, the old
    // key stays and the next call tries again.
    e.key = std::move(key);
    // Each rebuild raises the revision, which listGenerators, joinedMesh and picking compare
    // against.
    ++e.revision;
  }
}

// Concatenates the four parts into one mesh and caches it until the revision moves. The array
// check makes the first call build even if joinedRevision happens to equal revision at the start.
const core::ProceduralMesh& RuntimeHandle::Procedural::Extrusion::joinedMesh() {
  if (joinedRevision == revision && joinedParts.is_array()) return joined;
  joined = {};
  joinedParts = OJson::array();
  // Fixed order: face, back, side, fillet. joinedParts records each part's first triangle and
  // triangle count, so a host can draw each range with its own material.
  const std::pair<const char*, const core::ProceduralMesh*> named[] = {
      {"face", &mesh.face}, {"back", &mesh.back}, {"side", &mesh.side}, {"fillet", &mesh.fillet}};
  for (const auto& [name, part] : named) {
    // Each part's indices are offset by the vertices already joined: if face has 4 vertices,
    // back's index 0 becomes 4.
    const auto base = static_cast<std::uint32_t>(joined.vertexCount());
    // The material is null for every part when materials is not an object.
    joinedParts.push_back(OJson{{"part", name},
                                {"material", materials.is_object() ? materials[name] : OJson()},
                                {"firstTriangle", joined.triangleCount()},
                                {"triangles", part->triangleCount()}});
    joined.positions.insert(joined.positions.end(), part->positions.begin(), part->positions.end());
    joined.normals.insert(joined.normals.end(), part->normals.begin(), part->normals.end());
    joined.uvs.insert(joined.uvs.end(), part->uvs.begin(), part->uvs.end());
    for (std::uint32_t i : part->indices) joined.indices.push_back(base + i);
  }
  joinedRevision = revision;
  return joined;
}

// Answers only listGenerators and generatedGeometry; nullopt for any other name lets the caller
// try its other tables. Before answering, it brings the scene pose and the extrusions up to date
// and passes their notices to writeNotice, which writes each distinct text once.
std::optional<OJson> RuntimeHandle::callGeneratorOp(std::string_view op, const OJson& args) {
  if (op != "listGenerators" && op != "generatedGeometry") return std::nullopt;
  ensureLive();
  followScenePose();
  std::vector<std::string> notices;
  // If followScenePose has just rebuilt the extrusions, this pass finds their keys unchanged and
  // rebuilds nothing.
  followExtrusions(notices);
  for (const std::string& text : notices) writeNotice(text);
  const Procedural& pr = *procedural_;
  const auto& nodes = pointer_->scene.nodes();
  auto extrusionOf = [&](const std::string& id) -> const Procedural::Extrusion* {
    for (const auto& e : pr.extrusions)
      if (e.id == id) return &e;
    return nullptr;
  };
  auto nodeOf = [&](const Procedural::Extrusion& e) {
    // Null when the extrusion has no node or its index is past the scene's nodes.
    return e.node && *e.node < nodes.size() ? OJson(nodes[*e.node].uid) : OJson(nullptr);
  };
  if (op == "listGenerators") {
    // args is the host's argument array, and any argument at all is refused.
    if (!args.empty())
      throw RuntimeError("argument.invalid", "listGenerators takes no arguments, got " + std::to_string(args.size()));
    OJson rows = OJson::array();
    // Lists every generator in manifest order, extrusions and the kinds this runtime does not
    // evaluate alike; only extrusions carry node, revision and counts.
    for (const auto& [id, kind] : pr.generators) {
      OJson row{{"id", id}, {"kind", kind}};
      const auto* e = extrusionOf(id);
      row["evaluated"] = e && !e->spec.is_null();
      if (e) {
        row["node"] = nodeOf(*e);
        row["revision"] = e->revision;
        row["vertices"] = e->mesh.vertexCount();
        row["triangles"] = e->mesh.triangleCount();
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
  // Refusals come in this order: a bad argument, an unknown id, a kind other than extrude, then an
  // extrusion with no usable block.
  if (args.size() != 1 || !args[0].is_string())
    throw RuntimeError("argument.invalid", "generatedGeometry takes a generator id (a string)");
  const std::string id = args[0].get<std::string>();
  const auto known = std::find_if(pr.generators.begin(), pr.generators.end(),
                                  [&](const auto& g) { return g.first == id; });
  if (known == pr.generators.end())
    throw RuntimeError("procedural.failed", "generatedGeometry: no generator has the id '" + id + "'");
  const auto* e = extrusionOf(id);
  if (!e)
    throw RuntimeError("procedural.failed", "generatedGeometry: generator '" + id + "' is " + kindWord(known->second) +
                                                ", which this runtime does not evaluate");
  if (e->spec.is_null()) throw RuntimeError("procedural.failed", "generator '" + id + "' has no `extrude` block");
  OJson parts = OJson::array();
  // Each part is sent whole, with its buffers passed through bytesOf, in the same order joinedMesh
  // uses.
  const std::pair<const char*, const core::ProceduralMesh*> named[] = {
      {"face", &e->mesh.face}, {"back", &e->mesh.back}, {"side", &e->mesh.side}, {"fillet", &e->mesh.fillet}};
  for (const auto& [name, mesh] : named)
    parts.push_back(OJson{{"part", name},
                          {"material", e->materials[name]},
                          {"vertices", mesh->vertexCount()},
                          {"triangles", mesh->triangleCount()},
                          {"positions", bytesOf(mesh->positions)},
                          {"normals", bytesOf(mesh->normals)},
                          {"uvs", bytesOf(mesh->uvs)},
                          {"indices", bytesOf(mesh->indices)}});
  return OJson{{"id", id},
               {"kind", "extrude"},
               {"node", nodeOf(*e)},
               {"revision", e->revision},
               {"vertices", e->mesh.vertexCount()},
               {"triangles", e->mesh.triangleCount()},
               {"capsMissing", e->mesh.capsMissing},
               {"parts", std::move(parts)}};
}

// --- picking ---------------------------------------------------------------------

namespace {

// Builds one MeshBvh per mesh, in the given order, behind a shared pointer, so a cached set can be
// handed to the scene again without rebuilding.
core::PickScene::Parts pickPartsOf(std::initializer_list<const core::ProceduralMesh*> meshes) {
  auto parts = std::make_shared<std::vector<core::MeshBvh>>();
  for (const auto* m : meshes) parts->emplace_back(m->positions, m->indices);
  return parts;
}

}  // namespace

// Hands the picking scene the meshes the runtime built or bent, node by node, sending only nodes
// whose stamp changed since the last call. A stamp names the source and its revision, such as
// "extrude:g1#4"; an empty stamp sends null parts for that node.
void RuntimeHandle::followBuiltMeshes() {
  if (!procedural_) return;  // still loading
  Procedural& pr = *procedural_;
  const auto& nodes = pointer_->scene.nodes();
  const OJson& list = listOf(manifest(), "nodes");
  std::vector<std::string> notices;
  followExtrusions(notices);
  for (const std::string& text : notices) writeNotice(text);
  // The nodes whose subtrees a deformer bends, so that a scene of many
  // nodes asks only those it reaches for a bent mesh.
  std::vector<char> bendsUnder(nodes.size(), 0);
  bool anyBend = false;
  // A deformer node marks its parent, because what it bends is its parent's subtree.
  for (std::size_t j = 0; j < nodes.size() && j < list.size(); ++j)
    if (!textOf(list[j], "deformer").empty() && nodes[j].parent) {
      bendsUnder[*nodes[j].parent] = 1;
      anyBend = true;
    }
  // A scene of stored meshes only, the common case, has nothing to hand over:
  // picking loaded it, and the tick's poses need no walk over its nodes here.
  if (!anyBend && pr.extrusions.empty() && pr.pickStamps.empty() &&
      std::none_of(pr.meshes.begin(), pr.meshes.end(),
                   [](const Procedural::Built& b) { return b.drawn() && (b.revision > 1 || b.type == "text"); }))
    return;
  // Walks from node i up through its parents and is true when any of them is marked in bendsUnder.
  auto reachedByDeformer = [&](std::size_t i) {
    // A damaged file's loop of parents ends after as many steps as nodes.
    std::size_t steps = 0;
    // steps++ <= nodes.size() allows at most nodes.size() + 1 visits.
    for (std::optional<std::size_t> at = i; at && steps++ <= nodes.size(); at = nodes[*at].parent)
      if (bendsUnder[*at]) return true;
    return false;
  };
  std::vector<std::pair<std::size_t, core::PickScene::Parts>> changes;
  for (std::size_t i = 0; i < nodes.size() && i < list.size(); ++i) {
    std::string stamp;
    core::PickScene::Parts parts;
    const std::string generator = textOf(list[i], "generator");
    const std::string datablock = textOf(list[i], "datablock");
    const BentMesh* bent = nullptr;
    // Only nodes that carry a generator or a datablock are asked for a bent mesh.
    if ((!generator.empty() || !datablock.empty()) && reachedByDeformer(i)) {
      try {
        bent = bentMeshOf(i);
      } catch (const RuntimeError&) {
        bent = nullptr;  // drawn unbent; the deformer's own calls say why
      }
    }
    // Priority order: a bent mesh, then the extrusion named by the node's generator, then a built
    // datablock mesh.
    if (bent) {
      stamp = "bent#" + std::to_string(bent->revision);
      parts = pickPartsOf({&bent->mesh});
    } else if (!generator.empty()) {
      for (auto& e : pr.extrusions) {
        if (e.id != generator || e.spec.is_null()) continue;
        // The BVHs are rebuilt only when the extrusion's revision moved since they were made.
        if (e.pickRevision != e.revision || !e.pickParts) {
          e.pickParts = pickPartsOf({&e.mesh.face, &e.mesh.back, &e.mesh.side, &e.mesh.fillet});
          e.pickRevision = e.revision;
        }
        stamp = "extrude:" + e.id + "#" + std::to_string(e.revision);
        parts = e.pickParts;
      }
    } else if (!datablock.empty()) {
      for (auto& built : pr.meshes) {
        // Solids at their first build are what picking loaded; texts and
        // rebuilt solids are the runtime's own.
        if (built.uid != datablock || !built.drawn() || (built.revision == 1 && built.type != "text")) continue;
        if (built.pickRevision != built.revision || !built.pickParts) {
          built.pickParts = pickPartsOf({&built.mesh});
          built.pickRevision = built.revision;
        }
        stamp = "built:" + built.uid + "#" + std::to_string(built.revision);
        parts = built.pickParts;
        break;
      }
    }
    // pickStamps is keyed by node index and keeps the last stamp sent for each node.
    auto& seen = pr.pickStamps[i];
    if (seen == stamp) continue;
    seen = stamp;
    // A node whose stamp went from something to empty gets null parts.
    changes.emplace_back(i, stamp.empty() ? nullptr : parts);
  }
  // Called even when no node changed.
  pointer_->scene.setNodeParts(changes);
}

}  // namespace orbel::runtime_api
