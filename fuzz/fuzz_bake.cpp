// The baker on an arbitrary manifest and blobs. The input is split at the
// first NUL byte: before it the manifest text, after it one blob stored under
// every `uri` the manifest names (datablock attributes, clip channels, images). Only BakeError may escape, and a bake that
// succeeds must write glTF JSON whose one buffer is exactly `bin` (none when
// `bin` is empty).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "orbel/exporter/bake.h"

using namespace orbel;

namespace {

void addBlobNames(const nlohmann::ordered_json& value, exporter::AssetViews& assets, schema::ByteView blob) {
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      if (key == "uri" && child.is_string()) assets.insert_or_assign(child.get<std::string>(), blob);
      addBlobNames(child, assets, blob);
    }
  } else if (value.is_array()) {
    for (const auto& child : value) addBlobNames(child, assets, blob);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t textSize = nul ? static_cast<std::size_t>(nul - data) : size;
  const schema::ByteView blob = nul ? schema::ByteView(nul + 1, size - textSize - 1) : schema::ByteView();
  nlohmann::ordered_json manifest;
  try {
    manifest = nlohmann::ordered_json::parse(data, data + textSize);
  } catch (const std::exception&) {
    return 0;  // the bake takes parsed JSON; text that is not JSON never reaches it
  }
  exporter::AssetViews assets;
  addBlobNames(manifest, assets, blob);
  try {
    const exporter::BakeOutput out = exporter::bake(manifest, assets);
    const auto gltf = nlohmann::json::parse(out.gltfBytes.begin(), out.gltfBytes.end());
    // glTF forbids an empty buffer, so a scene with nothing to store has none.
    const auto buffers = gltf.find("buffers");
    if (out.bin.empty()) {
      ORBEL_FUZZ_CHECK(buffers == gltf.end(), "an empty scene.bin is listed as a buffer");
    } else {
      ORBEL_FUZZ_CHECK(buffers != gltf.end() && buffers->size() == 1, "scene.bin is not the one buffer");
      ORBEL_FUZZ_CHECK((*buffers)[0].at("byteLength").get<std::size_t>() == out.bin.size(),
                       "buffer length does not match scene.bin");
    }
    (void)exporter::bakeOutputRecord(out);
  } catch (const exporter::BakeError& e) {
    ORBEL_FUZZ_CHECK(e.kind().rfind("bake.", 0) == 0, "error kind '%s' is not a bake code", e.kind().c_str());
  }
  return 0;
}
