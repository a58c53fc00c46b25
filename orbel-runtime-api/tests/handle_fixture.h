#pragma once

// Scene archives for runtime handle tests: a manifest plus a small glTF
// document and its buffer, written with the stored archive writer.

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orbel/runtime_api/handle.h"
#include "orbel/runtime_api/handle_error.h"
#include "orbel/schema/archive.h"

namespace orbel::runtime_api::testing {

using OJson = nlohmann::ordered_json;

inline OJson minimalManifest() {
  return OJson{{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", OJson::object()}};
}

// A lowercase version-4 UUID that differs with n.
inline std::string uuidFor(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d%04x", n & 0xffffu);
  return buf;
}

// One `bindings` record; `extra` is merged over the required fields.
inline OJson binding(const std::string& id, const std::string& kind, OJson defaultValue, OJson extra = OJson::object()) {
  static unsigned counter = 0;
  OJson def = OJson{{"kind", kind}};
  if (!defaultValue.is_null()) def["value"] = std::move(defaultValue);
  OJson b = OJson{{"id", id}, {"uuid", uuidFor(++counter)}, {"kind", kind}, {"default", def}};
  for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
  return b;
}

// A glTF document with one 12-byte buffer holding one VEC3 float accessor.
inline OJson minimalGltf() {
  return OJson{{"asset", {{"version", "2.0"}}},
               {"buffers", OJson::array({{{"uri", "scene.bin"}, {"byteLength", 12}}})},
               {"bufferViews", OJson::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 12}}})},
               {"accessors", OJson::array({{{"bufferView", 0}, {"componentType", 5126}, {"count", 1}, {"type", "VEC3"}}})}};
}

inline schema::Bytes archiveOf(const OJson& manifest, const OJson& gltf = minimalGltf(),
                               const std::string& bin = std::string(12, '\0')) {
  const std::string m = manifest.dump(), g = gltf.dump();
  std::vector<schema::StoredEntryView> entries = {
      {"manifest.json", schema::asBytes(m)}, {"scene.gltf", schema::asBytes(g)}, {"scene.bin", schema::asBytes(bin)}};
  return schema::writeStoredArchive(entries);
}

// Little-endian 32-bit floats from the base64 text meshes cross as.
inline std::vector<float> floatsFromBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    acc = (acc << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// The error a call raises; a failure when it raises none.
inline RuntimeError raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeError& e) {
    return e;
  }
  ADD_FAILURE() << "expected a RuntimeError";
  return RuntimeError("none", "none");
}

// Collects notices while alive; restores the default sink afterwards.
class NoticeCapture {
 public:
  NoticeCapture() {
    setNoticeSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~NoticeCapture() { setNoticeSink({}); }
  std::vector<std::string> lines;
};

}  // namespace orbel::runtime_api::testing
