/*
 * Loads real glTF models for tests and rebuilds each one as a SceneFixture laid out the way an
 * import stores it. readSourceModel splits a .glb into its JSON and BIN chunks, or decodes a
 * .gltf's base64 data URI, and returns a SourceModel. sceneFromModel stores that buffer once as
 * one blob and turns images, textures, samplers, materials, meshes and nodes into manifest
 * entries; rangeOf and attributeOf make attribute and index ranges point into that blob.
 * sourceFloats and sourceIndices read the same accessors straight from the source buffer to give
 * the values that baked output is checked against. The ids "material_<i>", uid(1000 + mesh) and
 * uid(node + 1) link the entries by source index.
 */
#include "gltf_source.h"

#include <fstream>
#include <iterator>

namespace orbel::exporter::testing {
namespace {

// Every range built by rangeOf names this single blob key, and sceneFromModel stores buffer 0
// under it.
const char* kSourceBlob = "assets/datablocks/source.bin";

// memcpy reads a possibly unaligned 32-bit value; the caller must ensure at + 4 <= b.size().
std::uint32_t readU32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Each alphabet character adds 6 bits, and a byte comes out whenever 8 or more bits are pending,
// so 4 characters give 3 bytes and 2 characters give 1. Characters outside the alphabet, '='
// padding and whitespace included, return -1 and are skipped.
Bytes base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    // Older bits shift off the top of the 32-bit accumulator, but the uint8 cast below keeps only
    // the byte just completed, so losing them does no harm.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

// Maps glTF componentType codes to manifest names; 5126 (float) and any code not listed fall
// through to "f32".
const char* componentName(int type) {
  switch (type) {
    case 5120: return "i8";
    case 5121: return "u8";
    case 5122: return "i16";
    case 5123: return "u16";
    case 5125: return "u32";
    default: return "f32";
  }
}

// Gives 1 byte for the 8-bit types, 2 for the 16-bit types and 4 for everything else, which covers
// u32 and f32.
std::size_t componentBytes(int type) { return type == 5120 || type == 5121 ? 1 : type == 5122 || type == 5123 ? 2 : 4; }

// Any type other than SCALAR, VEC2 or VEC3 counts as 4 components.
std::size_t componentsOf(const std::string& type) {
  return type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4;
}

// For "TEXCOORD_1" the base is "TEXCOORD" and the set is 1, giving {kind: texCoord, set: 1}.
// "POSITION" has no '_', so its set is 0 and the early return drops the set. Any base other than
// TEXCOORD, COLOR or JOINTS becomes "weights".
Json semanticOf(const std::string& name) {
  const auto underscore = name.rfind('_');
  const std::string base = underscore == std::string::npos ? name : name.substr(0, underscore);
  const int set = underscore == std::string::npos ? 0 : std::stoi(name.substr(underscore + 1));
  if (name == "POSITION") return {{"kind", "position"}};
  if (name == "NORMAL") return {{"kind", "normal"}};
  if (name == "TANGENT") return {{"kind", "tangent"}};
  const char* kind = base == "TEXCOORD" ? "texCoord" : base == "COLOR" ? "color" : base == "JOINTS" ? "joints" : "weights";
  return {{"kind", kind}, {"set", set}};
}

// A BufferRef into the source blob covering the accessor's elements.
Json rangeOf(const SourceModel& model, const Json& accessor) {
  const Json& view = model.gltf["bufferViews"][accessor["bufferView"].get<std::size_t>()];
  // For a view byteOffset of 100, an accessor byteOffset of 12 and a view byteLength of 48, the
  // range is offset 112 and length 36. It runs from the accessor's start to the end of its view.
  const std::size_t offset = view.value("byteOffset", std::size_t{0}) + accessor.value("byteOffset", std::size_t{0});
  const std::size_t length = view["byteLength"].get<std::size_t>() - accessor.value("byteOffset", std::size_t{0});
  return {{"uri", kSourceBlob}, {"byteOffset", offset}, {"byteLength", length}};
}

Json attributeOf(const SourceModel& model, const std::string& name, std::size_t index) {
  const Json& a = model.gltf["accessors"][index];
  const Json& view = model.gltf["bufferViews"][a["bufferView"].get<std::size_t>()];
  // byteStride is passed only when the view declares one; otherwise a null Json goes in its place.
  return SceneFixture::attribute(semanticOf(name), componentName(a["componentType"].get<int>()),
                                 a["type"] == "SCALAR" ? "scalar"
                                 : a["type"] == "VEC2" ? "vec2"
                                 : a["type"] == "VEC3" ? "vec3"
                                                       : "vec4",
                                 a["count"].get<std::size_t>(), rangeOf(model, a), a.value("normalized", false),
                                 view.contains("byteStride") ? view["byteStride"] : Json());
}

const char* topologyOf(int mode) {
  static const char* names[] = {"points", "lines", "lineLoop", "lineStrip", "triangles", "triangleStrip", "triangleFan"};
  // Valid glTF modes 0–6 index the table, and anything else yields "triangles". The caller's
  // default mode of 4 also lands on "triangles".
  return mode >= 0 && mode <= 6 ? names[mode] : "triangles";
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// ORBEL_SOURCE_DIR must be defined at build time; the models live in shared/models, a sibling
// folder of that directory.
std::string modelsDir() { return std::string(ORBEL_SOURCE_DIR) + "/../shared/models"; }

const Bytes& tinyPng() {
  // This is a function-local static, built on the first call, so every call returns a reference to
  // the same bytes.
  static const Bytes png = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                            0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                            0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                            0x9c, 0x63, 0xf8, 0xdf, 0xe0, 0xf0, 0x1f, 0x00, 0x07, 0x00, 0x02, 0xbf, 0x2b, 0xd7,
                            0xc7, 0xe2, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return png;
}

SourceModel readSourceModel(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT, so a missing file records a failure naming the path and the
  // function goes on.
  EXPECT_TRUE(in.good()) << path;
  const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  SourceModel model;
  // GLB layout: a 12-byte header, then the first chunk's length at byte 12 and its type at byte
  // 16, with the JSON text starting at byte 20.
  if (file.size() >= 20 && std::memcmp(file.data(), "glTF", 4) == 0) {
    const std::uint32_t jsonLength = readU32(file, 12);
    model.gltf = Json::parse(file.begin() + 20, file.begin() + 20 + jsonLength);
    // The second chunk (BIN) has an 8-byte header of length then type. It is read only if that
    // header fits; otherwise bin stays empty.
    const std::size_t binAt = 20 + jsonLength;
    if (binAt + 8 <= file.size()) {
      const std::uint32_t binLength = readU32(file, binAt);
      model.bin.assign(file.begin() + static_cast<std::ptrdiff_t>(binAt + 8),
                       file.begin() + static_cast<std::ptrdiff_t>(binAt + 8 + binLength));
    }
  } else {
    // A text .gltf must keep buffer 0 as a data URI such as "data:…;base64,<payload>". Only the
    // text after the first comma is base64-decoded.
    model.gltf = Json::parse(file.begin(), file.end());
    const std::string uri = model.gltf["buffers"][0]["uri"].get<std::string>();
    const auto comma = uri.find(',');
    EXPECT_EQ(uri.rfind("data:", 0), 0u) << "only embedded buffers";
    model.bin = base64(uri.substr(comma + 1));
  }
  return model;
}

std::vector<float> sourceFloats(const SourceModel& model, std::size_t index) {
  const Json& a = model.gltf["accessors"][index];
  const Json range = rangeOf(model, a);
  const Json& view = model.gltf["bufferViews"][a["bufferView"].get<std::size_t>()];
  const std::size_t components = componentsOf(a["type"].get<std::string>());
  // The default stride assumes tightly packed f32: for VEC3 with no byteStride it is 12, so
  // element 2, component 1 is read at offset + 24 + 4.
  const std::size_t stride = view.value("byteStride", components * 4);
  std::vector<float> out;
  for (std::size_t e = 0; e < a["count"].get<std::size_t>(); ++e)
    for (std::size_t c = 0; c < components; ++c) {
      float f = 0;
      // Each component is read as a 4-byte float, so the result only means something for f32
      // accessors; real_models_test compares only those.
      std::memcpy(&f, model.bin.data() + range["byteOffset"].get<std::size_t>() + e * stride + c * 4, 4);
      out.push_back(f);
    }
  return out;
}

std::vector<std::uint32_t> sourceIndices(const SourceModel& model, std::size_t index) {
  const Json& a = model.gltf["accessors"][index];
  // Each index is copied into the low bytes of a zeroed u32, for example 2 bytes for u16. Indices
  // are read packed from the range start, with no stride.
  const std::size_t size = componentBytes(a["componentType"].get<int>());
  const std::size_t base = rangeOf(model, a)["byteOffset"].get<std::size_t>();
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < a["count"].get<std::size_t>(); ++i) {
    std::uint32_t v = 0;
    std::memcpy(&v, model.bin.data() + base + i * size, size);
    out.push_back(v);
  }
  return out;
}

SceneFixture sceneFromModel(const SourceModel& model) {
  SceneFixture s;
  const Json& g = model.gltf;
  // The whole source buffer is stored once, and every attribute and index range below points into
  // it.
  s.blobs[kSourceBlob] = model.bin;

  const Json images = g.value("images", Json::array());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string mime = images[i].value("mimeType", std::string("image/png"));
    // Images are named by position and mime type: image 2 with "image/jpeg" becomes
    // "assets/textures/image_2.jpg". A missing mimeType counts as PNG.
    const std::string uri = "assets/textures/image_" + std::to_string(i) + (mime == "image/jpeg" ? ".jpg" : ".png");
    // Only images embedded in a buffer view get their bytes copied out as a blob; other images get
    // only a manifest entry.
    if (images[i].contains("bufferView")) {
      const Json& view = g["bufferViews"][images[i]["bufferView"].get<std::size_t>()];
      const auto at = static_cast<std::ptrdiff_t>(view.value("byteOffset", std::size_t{0}));
      s.blobs[uri] = Bytes(model.bin.begin() + at, model.bin.begin() + at + view["byteLength"].get<std::ptrdiff_t>());
    }
    s.manifest["images"].push_back(Json{{"uri", uri}, {"mimeType", mime}});
  }
  for (const Json& t : g.value("textures", Json::array()))
    s.manifest["textures"].push_back(Json{{"source", t.value("source", Json())}, {"sampler", t.value("sampler", Json())}});
  for (const Json& sampler : g.value("samplers", Json::array())) s.manifest["samplers"].push_back(sampler);

  const Json materials = g.value("materials", Json::array());
  for (std::size_t i = 0; i < materials.size(); ++i) {
    const Json& m = materials[i];
    const Json pbr = m.value("pbrMetallicRoughness", Json::object());
    // Missing fields take glTF's default values, and alphaMode is lowercased, so "MASK" becomes
    // "mask". The id "material_<i>" is what primitives reference below.
    Json record = {{"id", "material_" + std::to_string(i)},
                   {"name", m.value("name", std::string())},
                   {"baseColor", pbr.value("baseColorFactor", Json::array({1, 1, 1, 1}))},
                   {"metallic", pbr.value("metallicFactor", 1.0)},
                   {"roughness", pbr.value("roughnessFactor", 1.0)},
                   {"emissive", m.value("emissiveFactor", Json::array({0, 0, 0}))},
                   {"alphaMode", lower(m.value("alphaMode", std::string("OPAQUE")))},
                   {"alphaCutoff", m.value("alphaCutoff", 0.5)},
                   {"doubleSided", m.value("doubleSided", false)}};
    // The texture reference keeps the source texture index, and texCoord defaults to set 0.
    if (pbr.contains("baseColorTexture"))
      record["baseColorTexture"] = {{"texture", pbr["baseColorTexture"]["index"]},
                                    {"texCoord", pbr["baseColorTexture"].value("texCoord", 0)}};
    if (m.contains("emissiveTexture"))
      record["emissiveTexture"] = {{"texture", m["emissiveTexture"]["index"]},
                                   {"texCoord", m["emissiveTexture"].value("texCoord", 0)}};
    s.manifest["materialOverrides"].push_back(std::move(record));
  }

  const Json meshes = g.value("meshes", Json::array());
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    Json primitives = Json::array();
    for (const Json& p : meshes[m]["primitives"]) {
      // A primitive with no mode gets the default 4, which is "triangles".
      Json prim = {{"topology", topologyOf(p.value("mode", 4))}, {"attributes", Json::array()}};
      for (auto it = p["attributes"].begin(); it != p["attributes"].end(); ++it)
        prim["attributes"].push_back(attributeOf(model, it.key(), it.value().get<std::size_t>()));
      if (p.contains("indices")) {
        const Json& a = g["accessors"][p["indices"].get<std::size_t>()];
        prim["indices"] = {{"componentType", componentName(a["componentType"].get<int>())},
                           {"count", a["count"]},
                           {"data", rangeOf(model, a)}};
      }
      // morphTargets is always present and stays an empty array when the primitive has no targets.
      prim["morphTargets"] = Json::array();
      for (const Json& t : p.value("targets", Json::array())) {
        Json target = Json::array();
        for (auto it = t.begin(); it != t.end(); ++it)
          target.push_back(attributeOf(model, it.key(), it.value().get<std::size_t>()));
        prim["morphTargets"].push_back(std::move(target));
      }
      // Source material index i becomes "material_i", matching the override ids above. A primitive
      // with no material gets null.
      prim["material"] = p.contains("material") ? Json("material_" + std::to_string(p["material"].get<int>())) : Json();
      primitives.push_back(std::move(prim));
    }
    // Mesh m becomes datablock uid(1000 + m), which is how node mesh references below find it;
    // weights default to an empty list.
    s.manifest["datablocks"].push_back(Json{{"uid", uid(1000 + static_cast<int>(m))},
                                            {"name", meshes[m].value("name", std::string())},
                                            {"primitives", std::move(primitives)},
                                            {"weights", meshes[m].value("weights", Json::array())}});
  }

  const Json nodes = g.value("nodes", Json::array());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Json& n = nodes[i];
    // Node i gets uid(i + 1), and its mesh reference reuses the datablock numbering uid(1000 +
    // mesh).
    Json& node = s.addNode(uid(static_cast<int>(i) + 1), n.value("name", std::string()),
                           n.contains("mesh") ? Json(uid(1000 + n["mesh"].get<int>())) : Json());
    // These fields are copied as they are, so children still hold source node indices.
    for (const char* key : {"translation", "rotation", "scale", "children", "weights"})
      if (n.contains(key)) node[key] = n[key];
  }
  return s;
}

}  // namespace orbel::exporter::testing
