#pragma once

// A small scene builder for the bake tests: a manifest plus the datablock and
// clip blobs it names, and readers for what the bake wrote.

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orbel/exporter/bake.h"

namespace orbel::exporter::testing {

using Bytes = schema::Bytes;

template <typename T>
Bytes bytesOf(const std::vector<T>& values) {
  Bytes out(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}
inline Bytes f32(std::vector<float> v) { return bytesOf(v); }
inline Bytes u16(std::vector<std::uint16_t> v) { return bytesOf(v); }

// Node uids in the minted form ("00000000-0000-4000-8000-00000000000N").
inline std::string uid(int n) {
  std::string digits = std::to_string(n);
  return "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

// The triangle every mesh test draws.
inline const std::vector<float> kPositions = {0, 0, 0, 1, 0, 0, 0, 2, -1};
inline const std::vector<float> kNormals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
inline const std::vector<float> kUvs = {0, 0, 1, 0, 0, 1};
inline const std::vector<std::uint16_t> kIndices = {0, 1, 2};
inline const std::vector<float> kMorphDelta = {0, 0, 0, 0, 1, 0, 0, 0, 0.5f};

struct SceneFixture {
  Json manifest = Json{{"manifestVersion", 7},
                       {"orbelRuntimeVersion", "0.72.0"},
                       {"scene", Json::object()},
                       {"materialOverrides", Json::array()},
                       {"datablocks", Json::array()},
                       {"nodes", Json::array()}};
  std::map<std::string, Bytes, std::less<>> blobs;

  AssetViews assets() const {
    AssetViews views;
    for (const auto& [name, bytes] : blobs) views.emplace(name, schema::ByteView(bytes));
    return views;
  }

  // Appends bytes to a blob (4-byte aligned) and returns their BufferRef.
  Json append(const std::string& uri, const Bytes& bytes, std::size_t padBefore = 0) {
    Bytes& blob = blobs[uri];
    while (blob.size() % 4 != 0) blob.push_back(0xEE);
    blob.insert(blob.end(), padBefore, 0xEE);
    const std::size_t offset = blob.size();
    blob.insert(blob.end(), bytes.begin(), bytes.end());
    return Json{{"uri", uri}, {"byteOffset", offset}, {"byteLength", bytes.size()}};
  }

  static Json attribute(Json semantic, const char* componentType, const char* elementType, std::size_t count,
                        Json data, bool normalized = false, Json stride = nullptr) {
    return Json{{"semantic", std::move(semantic)}, {"componentType", componentType}, {"elementType", elementType},
                {"count", count},                  {"normalized", normalized},       {"byteStride", std::move(stride)},
                {"data", std::move(data)}};
  }

  // A stored datablock of one triangle: positions, normals, uvs, u16
  // indices, one morph target moving two corners; default weight 0.25.
  Json& addTriangle(const std::string& id, Json material = nullptr, const std::string& name = "Triangle") {
    const std::string uri = "assets/datablocks/" + id + ".bin";
    Json primitive = {
        {"topology", "triangles"},
        {"attributes", Json::array({attribute({{"kind", "position"}}, "f32", "vec3", 3, append(uri, f32(kPositions))),
                                    attribute({{"kind", "normal"}}, "f32", "vec3", 3, append(uri, f32(kNormals))),
                                    attribute({{"kind", "texCoord"}, {"set", 0}}, "f32", "vec2", 3,
                                              append(uri, f32(kUvs)))})},
        {"indices", {{"componentType", "u16"}, {"count", 3}, {"data", append(uri, u16(kIndices))}}},
        {"morphTargets",
         Json::array({Json::array({attribute({{"kind", "position"}}, "f32", "vec3", 3, append(uri, f32(kMorphDelta)))})})},
        {"material", std::move(material)}};
    manifest["datablocks"].push_back(
        Json{{"uid", id}, {"name", name}, {"primitives", Json::array({primitive})}, {"weights", {0.25}}});
    return manifest["datablocks"].back();
  }

  Json& addProcedural(const std::string& id, Json recipe) {
    manifest["datablocks"].push_back(Json{{"uid", id},
                                          {"name", "Procedural"},
                                          {"primitives", Json::array({Json{{"attributes", Json::array()}}})},
                                          {"procedural", std::move(recipe)}});
    return manifest["datablocks"].back();
  }

  Json& addNode(const std::string& id, const std::string& name, Json datablock = nullptr) {
    manifest["nodes"].push_back(Json{{"uid", id}, {"name", name}, {"kind", datablock.is_null() ? "group" : "mesh"},
                                     {"translation", {0, 0, 0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}},
                                     {"datablock", std::move(datablock)}, {"visible", true}});
    return manifest["nodes"].back();
  }

  // A baked-clip channel whose times and values live in assets/clips/<clip>.bin.
  Json clipChannel(const std::string& clip, const std::string& target, const char* path, const char* interpolation,
                   std::size_t count, const std::vector<float>& times, const std::vector<float>& values) {
    const std::string uri = "assets/clips/" + clip + ".bin";
    return Json{{"target", target},
                {"path", path},
                {"interpolation", interpolation},
                {"input", append(uri, f32(times))},
                {"output", append(uri, f32(values))},
                {"count", count}};
  }

  BakeOutput bake() const { return exporter::bake(manifest, assets()); }
};

// The parsed glTF of a bake.
inline Json gltfOf(const BakeOutput& out) {
  return Json::parse(std::string(out.gltfBytes.begin(), out.gltfBytes.end()));
}

// The floats an accessor holds (tightly packed float views only, or the stride given).
inline std::vector<float> accessorFloats(const Json& gltf, const Bytes& bin, std::size_t accessor) {
  const Json& a = gltf["accessors"][accessor];
  const Json& view = gltf["bufferViews"][a["bufferView"].get<std::size_t>()];
  const std::size_t components = a["type"] == "SCALAR" ? 1 : a["type"] == "VEC2" ? 2 : a["type"] == "VEC3" ? 3 : 4;
  const std::size_t stride = view.value("byteStride", components * 4);
  const std::size_t base = view["byteOffset"].get<std::size_t>() + a.value("byteOffset", std::size_t{0});
  std::vector<float> out;
  for (std::size_t e = 0; e < a["count"].get<std::size_t>(); ++e)
    for (std::size_t c = 0; c < components; ++c) {
      float f = 0;
      std::memcpy(&f, bin.data() + base + e * stride + c * 4, 4);
      out.push_back(f);
    }
  return out;
}

// The raw bytes of a buffer view.
inline Bytes viewBytes(const Json& gltf, const Bytes& bin, std::size_t view) {
  const Json& v = gltf["bufferViews"][view];
  const auto offset = v["byteOffset"].get<std::size_t>();
  return Bytes(bin.begin() + static_cast<std::ptrdiff_t>(offset),
               bin.begin() + static_cast<std::ptrdiff_t>(offset + v["byteLength"].get<std::size_t>()));
}

// The checks of glTF 2.0 a bake must never break (what the Khronos validator
// would report as errors for these documents): references in range, views
// aligned and inside the buffer, accessors inside their views, POSITION
// bounds, no empty top-level lists.
void expectStructurallyValid(const Json& gltf, const Bytes& bin);

// Refusal helper: runs f, expects a BakeError of that kind and message.
template <typename F>
void expectBakeError(F&& f, const std::string& kind, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no error; expected " << kind << ": " << message;
  } catch (const BakeError& e) {
    EXPECT_EQ(e.kind(), kind);
    EXPECT_EQ(std::string(e.what()), message);
  }
}

}  // namespace orbel::exporter::testing
