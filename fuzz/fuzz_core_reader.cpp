// The scene archive reader on arbitrary bytes, with its default acceptor (the
// full manifest parse). Only ArchiveError may escape; anything else (a
// std::exception included) is a bug.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "orbel/schema/archive_reader.h"

using namespace orbel::schema;

namespace {

// The budget logic is the same at any size; a small one keeps each run
// inside the fuzzer's memory limit while still letting inputs reach it.
constexpr std::uint64_t kFuzzBudget = 32ULL * 1024 * 1024;

void checkScene(const SceneArchive& scene, std::uint64_t budget) {
  std::set<std::string> names;
  for (const auto& name : scene.entryNames) {
    ORBEL_FUZZ_CHECK(names.insert(name).second, "entry '%s' listed twice", name.c_str());
    ORBEL_FUZZ_CHECK(!isUnsafeEntryName(name), "unsafe name '%s' accepted", name.c_str());
  }
  ORBEL_FUZZ_CHECK(names.count("manifest.json") == 1, "no manifest.json among the entries");
  ORBEL_FUZZ_CHECK(!scene.assets.count("manifest.json"), "manifest.json left among the assets");
  // The assets are every entry but the manifest and the glTF document it names.
  std::string gltfName = "scene.gltf";
  if (const auto sc = scene.manifest.find("scene"); sc != scene.manifest.end() && sc->is_object())
    if (const auto p = sc->find("gltfPath"); p != sc->end() && p->is_string())
      gltfName = archiveEntryNameOf(p->get_ref<const std::string&>());
  std::set<std::string> expected = names;
  expected.erase("manifest.json");
  expected.erase(gltfName);
  ORBEL_FUZZ_CHECK(scene.assets.size() == expected.size(), "%zu assets for %zu entries besides the documents",
                   scene.assets.size(), expected.size());
  std::uint64_t unpacked = 0;
  for (const auto& [name, bytes] : scene.assets) {
    ORBEL_FUZZ_CHECK(expected.count(name) == 1, "asset '%s' is not an entry", name.c_str());
    unpacked += bytes.size();
  }
  ORBEL_FUZZ_CHECK(unpacked <= budget, "%llu bytes unpacked over a budget of %llu",
                   static_cast<unsigned long long>(unpacked), static_cast<unsigned long long>(budget));
  ORBEL_FUZZ_CHECK(scene.gltf.is_object() && scene.gltf.contains("asset"), "glTF without `asset` accepted");
}

void readOnce(ByteView input, const SceneArchiveOptions& options) {
  try {
    const SceneArchive scene = readSceneArchive(input, options);
    checkScene(scene, options.budget);
  } catch (const ArchiveError& e) {
    ORBEL_FUZZ_CHECK(!archiveErrorKindCode(e.kind()).empty() && archiveErrorKindCode(e.kind()) != "unknown",
                     "error of no known kind: %s", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SceneArchiveOptions options;
  options.budget = kFuzzBudget;
  readOnce(ByteView(data, size), options);
  return 0;
}
