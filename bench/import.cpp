// Import and bake of real models. The peer baseline of an import (glTF-Transform
// reading and writing the same bytes in Node) and the WebAssembly figures are
// measured by bench/import_peer.mjs, which reads this program's JSON output;
// here the bake of the imported many-cubes archive is set beside its import.

#include <malloc.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "orbel/exporter/bake.h"
#include "orbel/importer/import.h"
#include "orbel/schema/archive_reader.h"
#include "models.h"
#include "ratio_report.h"

namespace {

using namespace orbel;

using bench::modelBytes;

void importModel(benchmark::State& state, const std::string& name) {
  const std::string& bytes = modelBytes(name);
  importer::ImportOptions options;
  options.seed = 1;
  const importer::ImportHandle handle;
  for (auto _ : state) {
    importer::ImportResult result = handle.import(schema::asBytes(bytes), options);
    benchmark::DoNotOptimize(result.orbBytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ImportHelmet(benchmark::State& state) { importModel(state, "DamagedHelmet.glb"); }
void BM_ImportManyCubes(benchmark::State& state) { importModel(state, "many-cubes.gltf"); }

void BM_BakeManyCubes(benchmark::State& state) {
  importer::ImportOptions options;
  options.seed = 1;
  const importer::ImportResult imported =
      importer::ImportHandle{}.import(schema::asBytes(modelBytes("many-cubes.gltf")), options);
  const schema::SceneArchive scene = schema::readSceneArchive(imported.orbBytes);
  exporter::AssetViews assets;
  for (const auto& [name, data] : scene.assets) assets.emplace(name, schema::ByteView(data));
  for (auto _ : state) {
    exporter::BakeOutput out = exporter::bake(scene.manifest, assets);
    benchmark::DoNotOptimize(out.bin.data());
  }
}

BENCHMARK(BM_ImportHelmet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportManyCubes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BakeManyCubes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Like a long-running editor, the heap keeps large blocks between imports;
  // --cold_heap gives every large buffer fresh pages (glibc's default).
  bool coldHeap = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--cold_heap") {
      coldHeap = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  if (!coldHeap) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
  }
  std::printf("heap: %s\n", coldHeap ? "cold (fresh pages for every large buffer)" : "warm (large buffers reused)");
  return orbel::bench::runWithRatios(
      argc, argv, {{"bake of the imported many-cubes archive", "BM_BakeManyCubes", "BM_ImportManyCubes", "its import"}});
}
