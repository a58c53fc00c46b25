#pragma once

// The handle's procedural meshes: every datablock whose recipe is a solid or
// a text is built once at load (texts in the scene's own fonts) and again when
// a value edit or a keyed value changes its recipe; hosts read the built mesh
// by datablock uid and see a new revision when it changed.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/core/json_fields.h"
#include "orbel/core/picking.h"
#include "orbel/core/procedural.h"
#include "orbel/runtime_api/handle.h"
#include "orbel/runtime_api/procedural_ops.h"

namespace orbel::runtime_api {

// A mesh array as the base64 of its little-endian bytes, as hosts read them.
template <class T>
std::string bytesOf(const std::vector<T>& values) {
  return base64Of(reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(T));
}

struct RuntimeHandle::BentMesh {
  std::string key;
  std::string datablock;  // empty for an extrusion
  std::uint64_t revision = 0;
  OJson deformers;
  core::ProceduralMesh mesh;
  // An extrusion's parts as runs of `mesh`'s triangles ({part, material,
  // firstTriangle, triangles}); null for a datablock's mesh.
  OJson parts;
};

struct RuntimeHandle::Procedural {
  struct Built {
    std::string uid;
    std::string type;
    OJson recipe;  // as the manifest holds it
    OJson base;    // the recipe with its defaults and clamps; null when it does not parse
    OJson live;    // what the mesh was built from: `base` under its keyed values
    bool atBase = true;  // `live` is `base`: no keyed value is over it
    OJson material;
    core::ProceduralMesh mesh;
    core::Outline outline;             // a spline's or a text's, for extrusions
    std::vector<std::string> missing;  // characters a text's font lacks
    std::uint64_t revision = 1;
    // The tick of the last animated rebuild; a mesh over the live budget
    // waits 15 ticks after it before the next.
    std::optional<std::uint64_t> rebuiltAtTick;
    bool overBudgetNoticed = false;
    // What picking hits of this mesh, made again when the revision moves.
    core::PickScene::Parts pickParts;
    std::uint64_t pickRevision = 0;
    // Splines give outlines only: hosts draw them as lines, not as meshes.
    bool drawn() const noexcept { return type != "spline"; }
  };
  std::vector<Built> meshes;  // in datablock order, splines included
  // Bent meshes by node uid, with what they were bent from.
  using Bent = BentMesh;
  std::map<std::string, Bent, std::less<>> bent;

  // A drawn mesh (a solid or a text) by datablock uid.
  const Built* find(std::string_view uid) const {
    for (const auto& b : meshes)
      if (b.uid == uid && b.drawn()) return &b;
    return nullptr;
  }
  // A spline or a text by datablock uid: what an extrusion reads outlines from.
  const Built* contourSource(std::string_view uid) const {
    for (const auto& b : meshes)
      if (b.uid == uid && (b.type == "spline" || b.type == "text")) return &b;
    return nullptr;
  }

  // A generator of kind "extrude": the outlines of its node's children, given
  // depth. Built again when its block, a child's outline or a child's
  // placement changed.
  struct Extrusion {
    std::string id;
    std::optional<std::size_t> node;  // the node hosting it
    OJson spec;                       // the normalised block; null: it has none
    OJson materials;                  // per part, after the fallbacks
    core::ExtrudedMesh mesh;
    std::string key;                  // what `mesh` was built from
    std::uint64_t revision = 0;
    std::vector<std::string> noticed;  // notices already written, each once
    core::PickScene::Parts pickParts;
    std::uint64_t pickRevision = 0;
    // The four parts as one mesh, for a deformer to bend.
    core::ProceduralMesh joined;
    OJson joinedParts;
    std::uint64_t joinedRevision = 0;
    const core::ProceduralMesh& joinedMesh();
  };
  std::vector<Extrusion> extrusions;  // in generator order
  Extrusion* extrusionOf(std::string_view id) {
    for (auto& e : extrusions)
      if (e.id == id && !e.spec.is_null()) return &e;
    return nullptr;
  }
  // Every generator's id and kind, in order (only extrusions are built).
  std::vector<std::pair<std::string, std::string>> generators;
  // Reads the generators of the manifest; notices for an extrusion without
  // its block. Builds nothing: extrusions follow the scene's placements.
  void loadGenerators(const OJson& manifest, std::vector<std::string>& notices);
  // After a value edit of the generators: each extrusion takes its block
  // again (the next look at it builds what changed).
  void refreshGenerators(const OJson& manifest, std::vector<std::string>& notices);
  // What picking last got for each node it hits by a runtime-built mesh:
  // a stamp of the mesh and its revision.
  std::map<std::size_t, std::string> pickStamps;
  // The bytes of each font a text names, by font uid; empty for a font
  // whose file is missing or no font (its texts stay empty).
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> fonts;

  using Blob = std::function<const std::vector<std::uint8_t>*(std::string_view)>;
  // The archive's entries by the name a record gives (kept from load).
  Blob blob;
  // Stored geometry a deformer bends, read from the archive the first time:
  // every triangle-list primitive of a datablock as one mesh. Throws
  // schema::GeometryError for geometry that does not read.
  std::map<std::string, core::ProceduralMesh, std::less<>> stored;
  const core::ProceduralMesh& storedMesh(const OJson& datablock);
  // Builds every solid and text recipe of the manifest, texts in the fonts
  // `blob` reads from the archive; recipes that do not build draw nothing,
  // each with a notice. Throws `load.font` for a text whose font the
  // manifest does not list.
  void load(const OJson& manifest, const Blob& blob, std::vector<std::string>& notices);
  // After the manifest's datablocks changed: rebuilds the meshes whose
  // recipe changed and raises their revision.
  void refresh(const OJson& manifest, std::vector<std::string>& notices);
  // One tick's keyed recipe values ({datablock pointer, value}, as the
  // frame output holds them): rebuilds the meshes whose values changed,
  // those over the live budget at most every 15 ticks.
  void follow(const std::vector<std::pair<std::string, OJson>>& keyed, std::uint64_t tick,
              std::vector<std::string>& notices);
  void build(Built& b, std::vector<std::string>& notices) const;
};

// A "datablocks" section of a value edit: only recipe values of the
// procedural datablocks may change. Returns the refusal message, or empty
// when the section may be taken over.
std::string parametricEditProblem(const OJson& current, const OJson& proposed);

}  // namespace orbel::runtime_api
