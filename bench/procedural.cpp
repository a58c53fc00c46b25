// Procedural geometry natively: the three workloads bench/procedural_three.mjs
// sets beside three.js in Node (a 64 × 32 sphere, an extruded bevelled shape
// with a hole, 200 characters of extruded text) and the same work in the
// WebAssembly module.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orbel/core/procedural.h"
#include "orbel/runtime_api/procedural_typed.h"

namespace {

using Json = orbel::core::ProceduralJson;

const std::vector<std::uint8_t>& font() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// The extruded shape: a rounded 2 × 2 square with a round hole.
orbel::core::Outline holedShape() {
  orbel::core::Outline o;
  for (const Json& r : {Json{{"type", "spline"}, {"shape", {{"type", "rectangle"}, {"width", 2}, {"height", 2}, {"rounding", 0.3}}}},
                        Json{{"type", "spline"}, {"shape", {{"type", "ellipse"}, {"radius", 0.6}}}}}) {
    const auto loop = orbel::core::splineOutline(orbel::core::normalizeRecipe(r));
    o.loops.insert(o.loops.end(), loop.loops.begin(), loop.loops.end());
  }
  return o;
}

std::string text200() {
  std::string t;
  while (t.size() < 200) t += "Sphinx of black quartz, judge my vow. ";
  t.resize(200);
  return t;
}

void BM_ProceduralSphere64x32(benchmark::State& state) {
  const Json recipe = {{"type", "sphere"}, {"radius", 0.5}, {"segments", 64}};
  for (auto _ : state) {
    auto built = orbel::core::buildProceduralDatablock(recipe, "0190a6c2-7d4e-7a1b-9c3d-5e6f7a8b9c0d", "Ball");
    benchmark::DoNotOptimize(built.blob.data());
  }
}
BENCHMARK(BM_ProceduralSphere64x32);

// The typed road's native twin: the recipe's JSON text normalised and built
// into arrays kept from one call to the next, no blob.
void BM_ProceduralSphere64x32Typed(benchmark::State& state) {
  const std::string recipe = R"({"type":"sphere","radius":0.5,"segments":64})";
  orbel::runtime_api::TypedProceduralMesh mesh;
  for (auto _ : state) {
    mesh.buildText(recipe);
    benchmark::DoNotOptimize(mesh.mesh().positions.data());
  }
}
BENCHMARK(BM_ProceduralSphere64x32Typed);

void BM_ProceduralExtrudeHoledBevelled(benchmark::State& state) {
  const Json spec = orbel::core::extrudeNormalize(
      {{"depth", 0.2}, {"fillet", {{"enabled", true}, {"radius", 0.05}, {"segments", 3}}}});
  for (auto _ : state) {
    auto m = orbel::core::extrudeOutlines(holedShape(), spec);
    benchmark::DoNotOptimize(m.face.positions.data());
  }
}
BENCHMARK(BM_ProceduralExtrudeHoledBevelled);

void BM_ProceduralText200Extruded(benchmark::State& state) {
  const Json recipe = orbel::core::normalizeRecipe(
      {{"type", "text"}, {"text", text200()}, {"font", "01HZX3K9Q7M2N4P6R8S0T1V3W5"}, {"maxWidth", 4.0}});
  const Json spec = orbel::core::extrudeNormalize(Json::object());
  for (auto _ : state) {
    const auto layout = orbel::core::layoutText(recipe, font(), "text");
    auto m = orbel::core::extrudeOutlines(layout.outline, spec);
    benchmark::DoNotOptimize(m.face.positions.data());
  }
}
BENCHMARK(BM_ProceduralText200Extruded);

}  // namespace

BENCHMARK_MAIN();
