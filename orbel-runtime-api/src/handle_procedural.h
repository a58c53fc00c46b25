#pragma once

// The handle's procedural meshes: every datablock whose recipe is a solid is
// built once at load and again when a value edit changes its recipe; hosts
// read the built mesh by datablock uid and see a new revision when it changed.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/core/procedural.h"
#include "orbel/runtime_api/handle.h"

namespace orbel::runtime_api {

struct RuntimeHandle::Procedural {
  struct Built {
    std::string uid;
    std::string type;
    OJson recipe;  // as the manifest holds it
    OJson material;
    core::ProceduralMesh mesh;
    std::uint64_t revision = 1;
  };
  std::vector<Built> meshes;  // in datablock order
  // Bent meshes by node uid, with what they were bent from.
  struct Bent {
    std::string key;
    std::uint64_t revision = 0;
    OJson deformers;
    core::ProceduralMesh mesh;
  };
  std::map<std::string, Bent, std::less<>> bent;

  const Built* find(std::string_view uid) const {
    for (const auto& b : meshes)
      if (b.uid == uid) return &b;
    return nullptr;
  }
  // Builds every solid recipe of the manifest; recipes that do not build
  // draw nothing, each with a notice.
  void load(const OJson& manifest, std::vector<std::string>& notices);
  // After the manifest's datablocks changed: rebuilds the meshes whose
  // recipe changed and raises their revision.
  void refresh(const OJson& manifest, std::vector<std::string>& notices);
  static void build(Built& b, std::vector<std::string>& notices);
};

// A "datablocks" section of a value edit: only recipe values of the
// procedural datablocks may change. Returns the refusal message, or empty
// when the section may be taken over.
std::string parametricEditProblem(const OJson& current, const OJson& proposed);

}  // namespace orbel::runtime_api
