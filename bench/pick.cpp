// Picking: the nearest hit through each mesh's bounding-volume hierarchy,
// set beside testing every triangle of the same meshes along the same rays,
// on a generated 100,000-triangle mesh and on the imported helmet and
// many-cubes scenes. A tick with 100 listeners and a pointer move is set
// beside a tick at rest of the same scene.

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/core/picking.h"
#include "orbel/importer/import.h"
#include "orbel/runtime_api/handle.h"
#include "orbel/schema/archive.h"
#include "orbel/schema/archive_reader.h"
#include "models.h"
#include "ratio_report.h"

namespace {

using namespace orbel;
using core::PickScene;
using core::Ray;
using core::Vec3d;

// Sets the angles of the generated sphere's rings and segments.
constexpr double kPi = 3.14159265358979323846;

using bench::modelBytes;

// A scene as the runtime loads it: the imported archive's manifest and blobs.
struct LoadedScene {
  // The manifest and asset blobs stay in the same cached object as the scene that is built from
  // them.
  schema::SceneArchive archive;
  PickScene scene;
};

// cache[model] inserts an empty slot on first use, so each model is imported once. If the import
// throws, the slot stays empty and the next call tries again.
const LoadedScene& importedScene(const std::string& model) {
  static std::map<std::string, std::unique_ptr<LoadedScene>> cache;
  auto& slot = cache[model];
  if (slot) return *slot;
  importer::ImportOptions options;
  options.seed = 1;
  const auto imported = importer::ImportHandle{}.import(schema::asBytes(modelBytes(model)), options);
  slot = std::make_unique<LoadedScene>();
  slot->archive = schema::readSceneArchive(imported.orbBytes);
  std::vector<std::string> notices;
  const auto& assets = slot->archive.assets;
  // The resolver maps each uri to its archive entry name and gives nullptr when no such entry
  // exists. Build notices are gathered here and then ignored.
  slot->scene = PickScene::build(
      slot->archive.manifest,
      [&assets](std::string_view uri) -> const std::vector<std::uint8_t>* {
        auto it = assets.find(schema::archiveEntryNameOf(uri));
        return it == assets.end() ? nullptr : &it->second;
      },
      notices);
  return *slot;
}

// A unit sphere of about `triangles` triangles, one datablock on one node.
const LoadedScene& generatedScene() {
  static std::unique_ptr<LoadedScene> slot;
  if (slot) return *slot;
  // 225 × 225 = 50,625 vertices. The pole rows each drop one triangle per segment, so 2 × 224 ×
  // 224 − 448 = 99,904 triangles.
  const int rings = 224, segments = 224;  // 2 × 224 × 223 ≈ 100,000 triangles
  std::vector<float> positions;
  std::vector<std::uint32_t> indices;
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s <= segments; ++s) {
      // theta runs from 0 at the top pole to π. The s = segments column repeats phi = 2π, so the
      // seam has its own vertices.
      const double theta = kPi * r / rings, phi = 2 * kPi * s / segments;
      positions.insert(positions.end(), {float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                                         float(std::sin(theta) * std::sin(phi))});
    }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      // a is vertex (r, s) and b is the vertex below it in ring r + 1. The stride is segments + 1
      // because of the repeated seam column.
      const std::uint32_t a = r * (segments + 1) + s, b = a + segments + 1;
      // Every vertex of ring 0 sits on the pole, so a and a + 1 coincide there. That triangle is
      // skipped on the first ring, and the matching b, b + 1 triangle is skipped on the last ring.
      if (r != 0) indices.insert(indices.end(), {a, b, a + 1});
      if (r != rings - 1) indices.insert(indices.end(), {a + 1, b, b + 1});
    }
  // Positions come first and indices follow at byte offset positions.size() × 4. Here that is
  // 151,875 floats, or 607,500 bytes, then 299,712 indices, or 1,198,848 bytes.
  std::vector<std::uint8_t> blob(positions.size() * 4 + indices.size() * 4);
  std::memcpy(blob.data(), positions.data(), positions.size() * 4);
  std::memcpy(blob.data() + positions.size() * 4, indices.data(), indices.size() * 4);
  const std::string uri = "assets/datablocks/sphere.bin";
  nlohmann::ordered_json manifest = {
      {"datablocks",
       {{{"uid", "sphere"},
         {"primitives",
          {{{"attributes",
             {{{"semantic", {{"kind", "position"}}},
               {"componentType", "f32"},
               {"elementType", "vec3"},
               {"count", positions.size() / 3},
               {"data", {{"uri", uri}, {"byteOffset", 0}, {"byteLength", positions.size() * 4}}}}}},
            {"indices",
             {{"componentType", "u32"},
              {"count", indices.size()},
              {"data", {{"uri", uri}, {"byteOffset", positions.size() * 4}, {"byteLength", indices.size() * 4}}}}}}}}}}},
      {"nodes", {{{"uid", "ball"}, {"datablock", "sphere"}}}}};
  slot = std::make_unique<LoadedScene>();
  slot->archive.manifest = manifest;
  // The asset is keyed by the uri itself, so the resolver below looks it up directly instead of
  // through archiveEntryNameOf as the imported scenes do.
  slot->archive.assets.emplace(uri, std::move(blob));
  std::vector<std::string> notices;
  const auto& assets = slot->archive.assets;
  slot->scene = PickScene::build(
      slot->archive.manifest,
      [&assets](std::string_view u) -> const std::vector<std::uint8_t>* {
        auto it = assets.find(std::string(u));
        return it == assets.end() ? nullptr : &it->second;
      },
      notices);
  return *slot;
}

// Rays from a sphere of cameras around the scene's box, each aimed at a point
// inside the box: most hit, some miss, as pointers do.
std::vector<Ray> raysAt(const PickScene& scene, std::size_t count) {
  const auto box = scene.worldBounds();
  // worldBounds gives nothing when no geometry can be picked, and the rays would then have no box
  // to aim at.
  if (!box) throw std::runtime_error("the scene has nothing to pick");
  Vec3d centre, half;
  for (int a = 0; a < 3; ++a) {
    centre[a] = (box->first[a] + box->second[a]) / 2;
    half[a] = (box->second[a] - box->first[a]) / 2;
  }
  // Three times the half diagonal places every origin well outside the box. A target inside it
  // lies at least 2.2 half diagonals away.
  const double radius = 3 * std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
  // The fixed seed gives the same rays on every run, so the BVH and brute-force variants trace
  // identical rays.
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<Ray> rays;
  while (rays.size() < count) {
    Vec3d from{unit(rng), unit(rng), unit(rng)};
    const double n = std::sqrt(from[0] * from[0] + from[1] * from[1] + from[2] * from[2]);
    // Keeping only points with 0.1 ≤ n ≤ 1 inside the cube makes the directions uniform over the
    // sphere. It also avoids dividing by a near-zero length.
    if (n < 0.1 || n > 1) continue;
    Ray ray;
    Vec3d to;
    for (int a = 0; a < 3; ++a) {
      ray.origin[a] = centre[a] + from[a] / n * radius;
      // Targets lie within 80% of the half extents around the centre. A ray can still miss where
      // the box is not filled.
      to[a] = centre[a] + unit(rng) * half[a] * 0.8;
    }
    Vec3d d{to[0] - ray.origin[0], to[1] - ray.origin[1], to[2] - ray.origin[2]};
    const double m = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a) ray.direction[a] = d[a] / m;
    rays.push_back(ray);
  }
  return rays;
}

template <bool kBruteForce>
void pickAlong(benchmark::State& state, const LoadedScene& loaded) {
  // The 256 rays are made outside the timed loop and reused in turn through i modulo their count.
  const std::vector<Ray> rays = raysAt(loaded.scene, 256);
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    const Ray& ray = rays[i++ % rays.size()];
    // kBruteForce is fixed at compile time, so each instantiation calls only one of the two search
    // methods.
    const auto hit = kBruteForce ? loaded.scene.nearestByTestingAll(ray) : loaded.scene.nearestAlong(ray);
    hits += hit ? 1 : 0;
    benchmark::DoNotOptimize(hit);
  }
  state.counters["triangles"] = static_cast<double>(loaded.scene.triangleCount());
  // hitShare is the fraction of iterations whose ray found a hit, and it is shown beside the
  // scene's triangle count.
  state.counters["hitShare"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_PickGenerated(benchmark::State& s) { pickAlong<false>(s, generatedScene()); }
void BM_PickGeneratedBruteForce(benchmark::State& s) { pickAlong<true>(s, generatedScene()); }
void BM_PickHelmet(benchmark::State& s) { pickAlong<false>(s, importedScene("DamagedHelmet.glb")); }
void BM_PickHelmetBruteForce(benchmark::State& s) { pickAlong<true>(s, importedScene("DamagedHelmet.glb")); }
void BM_PickManyCubes(benchmark::State& s) { pickAlong<false>(s, importedScene("many-cubes.gltf")); }
void BM_PickManyCubesBruteForce(benchmark::State& s) { pickAlong<true>(s, importedScene("many-cubes.gltf")); }

BENCHMARK(BM_PickGenerated);
BENCHMARK(BM_PickGeneratedBruteForce);
BENCHMARK(BM_PickHelmet);
BENCHMARK(BM_PickHelmetBruteForce);
BENCHMARK(BM_PickManyCubes);
BENCHMARK(BM_PickManyCubesBruteForce);

// --- a tick with listeners ----------------------------------------------------------------

// The helmet with 100 listeners on the whole view, half reporting pointer
// moves and half setting an input from the pointer.
schema::Bytes listenerArchive() {
  importer::ImportOptions options;
  options.seed = 1;
  const auto imported = importer::ImportHandle{}.import(schema::asBytes(modelBytes("DamagedHelmet.glb")), options);
  schema::SceneArchive archive = schema::readSceneArchive(imported.orbBytes);
  auto& m = archive.manifest;
  // Any events, listeners or bindings from the import are replaced by the ones added below.
  m["events"] = nlohmann::ordered_json::array();
  m["listeners"] = nlohmann::ordered_json::array();
  m["bindings"] = nlohmann::ordered_json::array();
  // Unlike the uuid in graph.cpp, n is not masked here. The ids used are 1, 100–149, 200–249 and
  // 300–349, so none repeat.
  auto uuid = [](int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d%04x", n);
    return std::string(buf);
  };
  m["events"].push_back({{"id", "moved"}, {"uuid", uuid(1)}, {"name", "moved"}});
  // Each pass adds two listeners, so 50 passes give 100. Every "slide" listener maps pointer x
  // onto its own input from 0 to 1, and every "report" listener reports the one "moved" event.
  for (int i = 0; i < 50; ++i) {
    const std::string id = "level" + std::to_string(i);
    m["bindings"].push_back({{"id", id}, {"uuid", uuid(100 + i)}, {"kind", "number"}, {"default", {{"kind", "number"}, {"value", 0}}}});
    m["listeners"].push_back({{"id", "slide" + std::to_string(i)},
                              {"uuid", uuid(200 + i)},
                              {"targetNodePath", ""},
                              {"userAction", {{"kind", "pointerMove"}}},
                              {"action", {{"kind", "pointerValue"}, {"binding_id", id}, {"axis", "x"}, {"from", 0}, {"to", 1}}}});
    m["listeners"].push_back({{"id", "report" + std::to_string(i)},
                              {"uuid", uuid(300 + i)},
                              {"targetNodePath", ""},
                              {"userAction", {{"kind", "pointerMove"}}},
                              {"action", {{"kind", "reportEvent"}, {"event_id", "moved"}}}});
  }
  // The archive is written again with the edited manifest, the imported glTF and every imported
  // asset.
  const std::string manifestText = m.dump(), gltfText = archive.gltf.dump();
  std::vector<schema::StoredEntryView> entries = {{"manifest.json", schema::asBytes(manifestText)},
                                                  {"scene.gltf", schema::asBytes(gltfText)}};
  for (const auto& [name, bytes] : archive.assets) entries.push_back({name, bytes});
  return schema::writeStoredArchive(entries);
}

template <bool kMoving>
void tickWithListeners(benchmark::State& state) {
  // Each instantiation of the template has its own static, so the archive is built once for the
  // moving variant and once for the resting one.
  static const schema::Bytes archive = listenerArchive();
  runtime_api::RuntimeHandle handle(archive);
  handle.setViewport(800, 600,
                     nlohmann::ordered_json{{"position", {0, 0, 4}}, {"rotation", {0, 0, 0, 1}}, {"yfov", 0.8}});
  // Both variants set the same options, so the pointer move is their only difference.
  handle.setChangedOnly(true);
  std::uint64_t ns = 0;
  double x = 0;
  for (auto _ : state) {
    if (kMoving) {
      // x climbs 7 px per tick from 0 and drops back to 20 after passing 780. At 777 it steps to
      // 784, so it stays inside the 800-pixel width. y stays at 300, the middle of the 600-pixel
      // height.
      x = x >= 780 ? 20 : x + 7;
      handle.pointer("move", x, 300);
    }
    ns += 16'666'667;
    benchmark::DoNotOptimize(handle.tickWithDiagnostics(nlohmann::ordered_json(ns)));
  }
}

void BM_TickPointerMove100Listeners(benchmark::State& s) { tickWithListeners<true>(s); }
void BM_TickAtRest100Listeners(benchmark::State& s) { tickWithListeners<false>(s); }

BENCHMARK(BM_TickPointerMove100Listeners);
BENCHMARK(BM_TickAtRest100Listeners);

}  // namespace

int main(int argc, char** argv) {
  // Each entry sets a benchmark beside its baseline. The picks are compared against testing every
  // triangle, and the moving tick against the tick at rest.
  return orbel::bench::runWithRatios(
      argc, argv,
      {{"pick on a 100,000-triangle sphere", "BM_PickGenerated", "BM_PickGeneratedBruteForce", "every triangle"},
       {"pick on the imported helmet", "BM_PickHelmet", "BM_PickHelmetBruteForce", "every triangle"},
       {"pick on the imported many-cubes", "BM_PickManyCubes", "BM_PickManyCubesBruteForce", "every triangle"},
       {"tick with 100 listeners and a pointer move", "BM_TickPointerMove100Listeners", "BM_TickAtRest100Listeners",
        "a tick at rest"}});
}
