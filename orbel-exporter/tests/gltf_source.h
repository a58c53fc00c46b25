#pragma once

// Real glTF models as bake input: a small GLB / embedded-glTF reader and a
// converter to a manifest whose datablocks point into the model's own buffer,
// the way an import stores them.

#include <string>

#include "bake_fixture.h"

namespace orbel::exporter::testing {

struct SourceModel {
  Json gltf;
  Bytes bin;  // buffer 0
};

// Reads a .glb or a .gltf whose buffer is a base64 data URI. Fails the test on anything else.
SourceModel readSourceModel(const std::string& path);

// The folder of the shared real models.
std::string modelsDir();

// The scene an import of the model would give: one datablock per mesh (its
// attributes read from "assets/datablocks/source.bin", the model's buffer),
// one node per node, materials, and the pictures as archive entries.
SceneFixture sceneFromModel(const SourceModel& model);

// The floats of a source accessor, read through its view's stride.
std::vector<float> sourceFloats(const SourceModel& model, std::size_t accessor);
// The values of a source index accessor.
std::vector<std::uint32_t> sourceIndices(const SourceModel& model, std::size_t accessor);

// A 1 × 1 PNG picture.
const Bytes& tinyPng();

}  // namespace orbel::exporter::testing
