/*
 * Builds glTF test inputs in memory and runs the importer on them. GltfBuilder appends records to
 * named arrays of one ordered JSON document and returns each record's index, which callers then
 * wire into later records. view, floats and indices append 4-byte-aligned data to the single bin
 * and describe it with views and accessors. finalDoc adds the one buffer entry only when bin holds
 * bytes, and both glb and gltfText start from it. The free helpers read shared model files, pick
 * warnings out of an ImportResult and run an import with a chosen seed.
 */
#pragma once

// A tiny glTF builder for tests: a JSON document and one binary buffer,
// written as a GLB or as a .gltf text with the buffer as a data: URI.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/importer/import.h"

namespace orbel::importer::testing {

using GJson = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Standard base64 with '=' padding: each 3 input bytes give 4 characters, and a short last group
// is zero-filled, so 4 bytes give 8 characters ending in "==" and 5 bytes end in a single "=".
// Empty input gives an empty string.
inline std::string base64(const Bytes& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t b0 = bytes[i];
    const std::uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[v & 63] : '=');
  }
  return out;
}

// A valid 1×1 PNG and the first bytes of a JPEG (the importer only sniffs).
inline Bytes pngBytes() {
  return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
          0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
          0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xFF, 0xFF, 0x3F, 0x00, 0x05, 0xFE, 0x02, 0xFE, 0xDC,
          0xCC, 0x59, 0xE7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
}

struct GltfBuilder {
  // Starts with the asset version, scene 0 as default and one scene whose root list node() fills;
  // there is no buffers entry until finalDoc adds one.
  GJson doc = GJson{{"asset", {{"version", "2.0"}}}, {"scene", 0}, {"scenes", GJson::array({GJson{{"nodes", GJson::array()}}})}};
  Bytes bin;

  // Creates the array on first use. Adding a root key to an ordered_json can move the document's
  // other members, so references into doc taken before this call may not survive it.
  GJson& list(const char* name) {
    if (!doc.contains(name)) doc[name] = GJson::array();
    return doc[name];
  }

  int push(const char* name, GJson record) {
    list(name).push_back(std::move(record));
    // The new record is last, so its index is size minus one; callers store that index in later
    // records.
    return static_cast<int>(doc[name].size() - 1);
  }

  // Pads bin to 4 bytes first, so a view added after 6 bytes starts at 8; every view lives in
  // buffer 0.
  int view(const void* data, std::size_t size) {
    while (bin.size() % 4) bin.push_back(0);
    const std::size_t offset = bin.size();
    const auto* p = static_cast<const std::uint8_t*>(data);
    bin.insert(bin.end(), p, p + size);
    return push("bufferViews", GJson{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}});
  }

  int floats(const std::vector<float>& values, const char* type, std::size_t components) {
    // Four bytes per float; count is values over components, so 9 floats as VEC3 give count 3. No
    // min or max is written here.
    const int v = view(values.data(), values.size() * 4);
    return push("accessors", GJson{{"bufferView", v},
                                   {"componentType", 5126},
                                   {"count", values.size() / components},
                                   {"type", type}});
  }

  int indices(const std::vector<std::uint16_t>& values) {
    // Two bytes per index; the next view is re-aligned by view's own padding.
    const int v = view(values.data(), values.size() * 2);
    return push("accessors", GJson{{"bufferView", v}, {"componentType", 5123}, {"count", values.size()}, {"type", "SCALAR"}});
  }

  // One triangle; `extra` attributes are merged into the primitive.
  int triangleMesh(const std::string& name = "Tri", GJson extraAttributes = GJson::object(), int material = -1) {
    // Three vertices at the origin and the unit x and y points, indexed 0, 1, 2; an extra
    // attribute named POSITION would replace this one.
    GJson attributes{{"POSITION", floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3)}};
    for (auto it = extraAttributes.begin(); it != extraAttributes.end(); ++it) attributes[it.key()] = it.value();
    GJson primitive{{"attributes", attributes}, {"indices", indices({0, 1, 2})}};
    // A negative material leaves the key out, so the default -1 means no material.
    if (material >= 0) primitive["material"] = material;
    return push("meshes", GJson{{"name", name}, {"primitives", GJson::array({primitive})}});
  }

  int node(GJson record, bool root = true) {
    // Non-root nodes stay out of scene 0, which is how a test builds a node that is not in the
    // scene.
    const int n = push("nodes", std::move(record));
    if (root) doc["scenes"][0]["nodes"].push_back(n);
    return n;
  }

  int image(const Bytes& bytes, const std::string& mime) {
    // The bytes go into bin through a view; mime is written as given and not checked against them.
    return push("images", GJson{{"bufferView", view(bytes.data(), bytes.size())}, {"mimeType", mime}});
  }

  void useExtension(const std::string& name, bool required = false) {
    auto& used = list("extensionsUsed");
    // extensionsUsed gets each name once, while extensionsRequired gets it again on every call
    // with required set.
    if (std::find(used.begin(), used.end(), name) == used.end()) used.push_back(name);
    if (required) list("extensionsRequired").push_back(name);
  }

  GJson finalDoc() const {
    // Works on a copy, so the builder can be written more than once; any buffers a test put in doc
    // give way to a single one of the unpadded bin size, or none when bin is empty.
    GJson d = doc;
    while (d.contains("buffers")) d.erase("buffers");
    if (!bin.empty()) d["buffers"] = GJson::array({GJson{{"byteLength", bin.size()}}});
    return d;
  }

  // Layout: 12-byte header, JSON chunk, then a BIN chunk only when bin holds bytes. JSON is padded
  // with spaces and bin with zeros to 4 bytes; 100 bytes of JSON and 36 of bin give total 12 + 8 +
  // 100 + 8 + 36 = 164.
  Bytes glb() const {
    std::string json = finalDoc().dump();
    while (json.size() % 4) json.push_back(' ');
    Bytes b = bin;
    while (b.size() % 4) b.push_back(0);
    Bytes out;
    auto u32 = [&](std::uint32_t v) {
      // Little-endian, low byte first.
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::uint32_t total = 12 + 8 + static_cast<std::uint32_t>(json.size()) + (b.empty() ? 0 : 8 + static_cast<std::uint32_t>(b.size()));
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    u32(total);
    // Each chunk header is its padded length followed by its type word.
    u32(static_cast<std::uint32_t>(json.size()));
    u32(0x4E4F534A);
    out.insert(out.end(), json.begin(), json.end());
    if (!b.empty()) {
      u32(static_cast<std::uint32_t>(b.size()));
      u32(0x004E4942);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }

  std::string gltfText() const {
    GJson d = finalDoc();
    // Nothing is padded here: the buffer carries bin as a data URI beside the byteLength finalDoc
    // wrote.
    if (!bin.empty()) d["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64(bin);
    return d.dump();
  }
};

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ORBEL_SOURCE_DIR must be defined wherever this header is compiled.
inline std::string modelPath(const std::string& name) { return std::string(ORBEL_SOURCE_DIR) + "/../shared/models/" + name; }

inline Bytes readModel(const std::string& name) {
  // A file that cannot be opened reads as empty bytes rather than failing.
  std::ifstream f(modelPath(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> codesOf(const ImportResult& r) {
  std::vector<std::string> out;
  // Codes come in warning order with duplicates kept, so tests can count repeats.
  for (const auto& w : r.warnings) out.push_back(w.code);
  return out;
}

inline std::vector<std::string> messagesWith(const ImportResult& r, const std::string& code) {
  std::vector<std::string> out;
  for (const auto& w : r.warnings)
    if (w.code == code) out.push_back(w.message);
  return out;
}

inline ImportResult importBytes(const Bytes& bytes, std::uint64_t seed = 1) {
  // Each call imports through a fresh ImportHandle; the seed is 1 unless a test passes another.
  ImportOptions options;
  options.seed = seed;
  return ImportHandle().import(bytes, options);
}

}  // namespace orbel::importer::testing
