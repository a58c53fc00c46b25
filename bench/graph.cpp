// The bindings graph in the tick: one input carried through 1,000 Math nodes
// into 1,000 properties (100 lights × 10 rows), against a tick in which the
// host writes 1,000 inputs itself. Goal: at most 3× the direct writes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "orbel/runtime_api/handle.h"
#include "orbel/schema/archive.h"
#include "ratio_report.h"

namespace {

using OJson = nlohmann::ordered_json;
using orbel::runtime_api::RuntimeHandle;

// With ten rows per light, the 100 lights give the 1,000 math nodes, property links and direct
// inputs that both benchmarks report as items.
constexpr int kLights = 100;
const char* const kRows[] = {"intensity", "range", "color/0", "color/1", "color/2",
                             "translation/0", "translation/1", "translation/2", "innerConeAngle", "outerConeAngle"};

// Formats only the low 16 bits of n as four hex digits after a fixed prefix, so n = 1 ends in
// "0001" and n = 1001 ends in "03e9", while n = 65537 would repeat n = 1.
std::string uuid(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d%04x", n & 0xffffu);
  return buf;
}

// Both benchmarks start from this same scene of spot lights l0 to l99, so they differ only in
// their bindings and graph.
OJson baseManifest() {
  OJson m{{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", OJson::object()}};
  m["lights"] = OJson::array();
  for (int i = 0; i < kLights; ++i)
    m["lights"].push_back({{"id", "l" + std::to_string(i)}, {"lightType", "spot"}, {"intensity", 1.0}});
  return m;
}

OJson numberInput(const std::string& id, unsigned n) {
  return {{"id", id}, {"uuid", uuid(n)}, {"kind", "number"}, {"default", {{"kind", "number"}, {"value", 0}}}};
}

std::vector<std::uint8_t> archiveOf(const OJson& manifest) {
  const OJson gltf = {{"asset", {{"version", "2.0"}}}};
  const std::string m = manifest.dump(), g = gltf.dump();
  std::vector<orbel::schema::StoredEntryView> entries = {{"manifest.json", orbel::schema::asBytes(m)},
                                                         {"scene.gltf", orbel::schema::asBytes(g)}};
  return orbel::schema::writeStoredArchive(entries);
}

// Every math node multiplies the one input t by its own factor b, and each light's property node
// takes its ten rows from ten of these math nodes.
void BM_GraphDrives1000Properties(benchmark::State& state) {
  OJson m = baseManifest();
  m["bindings"] = OJson::array({numberInput("t", 1)});
  OJson nodes = OJson::object();
  nodes["t"] = {{"type", "input"}, {"input", "t"}};
  // k runs across all lights, so the names m0 to m999 never repeat. The factor is read after k++,
  // so m0 gets b = 0.001 and m999 gets b = 1.0.
  int k = 0;
  for (int i = 0; i < kLights; ++i) {
    OJson links = OJson::object();
    for (const char* row : kRows) {
      const std::string name = "m" + std::to_string(k++);
      nodes[name] = {{"type", "math"}, {"inputs", {{"op", "mul"}, {"b", 0.001 * k}}}, {"links", {{"a", {{"node", "t"}, {"port", "value"}}}}}};
      links[row] = {{"node", name}, {"port", "out"}};
    }
    // The links object maps each row name to a math node's "out" port, under a property node aimed
    // at that light's path.
    nodes["p" + std::to_string(i)] = {{"type", "property"}, {"target", "/lights/l" + std::to_string(i)}, {"links", links}};
  }
  m["bindingsGraph"] = {{"nodes", nodes}};
  // The handle is built before the timed loop, so each iteration measures only one input write and
  // one tick.
  RuntimeHandle h(archiveOf(m));
  std::uint64_t ns = 0;
  double t = 0;
  for (auto _ : state) {
    // t grows by 0.01 on every iteration, so each tick sees a new value. ns advances by 16,666,667
    // ns, about one frame at 60 Hz.
    h.setBinding("t", OJson(t += 0.01));
    benchmark::DoNotOptimize(h.tick(OJson(ns += 16'666'667)));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_HostWrites1000Inputs(benchmark::State& state) {
  OJson m = baseManifest();
  m["bindings"] = OJson::array();
  // Passing i + 2 gives the uuids suffixes 0002 to 03e9, so no two inputs share one.
  for (int i = 0; i < 1000; ++i) m["bindings"].push_back(numberInput("i" + std::to_string(i), static_cast<unsigned>(i + 2)));
  RuntimeHandle h(archiveOf(m));
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("i" + std::to_string(i));
  std::uint64_t ns = 0;
  double t = 0;
  for (auto _ : state) {
    t += 0.01;
    // Every one of the thousand inputs gets the same new value before the single tick.
    for (const std::string& n : names) h.setBinding(n, OJson(t));
    benchmark::DoNotOptimize(h.tick(OJson(ns += 16'666'667)));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

}  // namespace

BENCHMARK(BM_GraphDrives1000Properties)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostWrites1000Inputs)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // The entry names the graph benchmark and the direct-write benchmark it is set beside, with a
  // label for each.
  return orbel::bench::runWithRatios(
      argc, argv,
      {{"tick driving 1,000 properties through a 1,000-node graph", "BM_GraphDrives1000Properties",
        "BM_HostWrites1000Inputs", "1,000 direct input writes"}});
}
