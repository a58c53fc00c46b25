// Runtime handle frame costs: a tick of a scene at rest, a tick after a host
// rewrote ~50 inputs of mixed kinds, and the by-name JSON road a host that
// speaks JSON takes (the command line's session, the WebAssembly module): the
// arguments parsed from text, the call, the result written back as text.
//
// bench/wasm_boundary.mjs runs the JSON-road benchmark of this binary and sets
// the WebAssembly module's cost of the same call beside it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/runtime_api/handle.h"
#include "orbel/runtime_api/json_road.h"
#include "orbel/schema/archive.h"
#include "ratio_report.h"

namespace {

using OJson = nlohmann::ordered_json;
using orbel::runtime_api::RuntimeHandle;

constexpr std::uint64_t kFrameNs = 16'666'667;

std::string uuidFor(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d%04x", n & 0xffffu);
  return buf;
}

struct InputSpec {
  std::string kind;
  OJson defaultValue;  // null for kinds without a value
  OJson extra = OJson::object();
};

// ~50 inputs: numbers, switches, vectors, colours, enums and texts.
std::vector<InputSpec> mixedSpecs() {
  std::vector<InputSpec> specs;
  for (int i = 0; i < 15; ++i) specs.push_back({"number", 0.0, {{"min", -1000.0}, {"max", 1000.0}}});
  for (int i = 0; i < 10; ++i) specs.push_back({"bool", false});
  for (int i = 0; i < 8; ++i) specs.push_back({"vec3", OJson::array({0.0, 0.0, 0.0})});
  for (int i = 0; i < 7; ++i) specs.push_back({"color", OJson{{"r", 1.0}, {"g", 1.0}, {"b", 1.0}}});
  for (int i = 0; i < 5; ++i) specs.push_back({"enum", "calm", {{"options", OJson::array({"calm", "busy"})}}});
  for (int i = 0; i < 5; ++i) specs.push_back({"string", "", {{"maxLength", 64}}});
  return specs;
}

std::string inputName(std::size_t i) { return "in_" + std::to_string(i); }

orbel::schema::Bytes sceneArchive(const std::vector<InputSpec>& specs) {
  OJson bindings = OJson::array();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    OJson def = OJson{{"kind", specs[i].kind}};
    if (!specs[i].defaultValue.is_null()) def["value"] = specs[i].defaultValue;
    OJson b = OJson{{"id", inputName(i)}, {"uuid", uuidFor(static_cast<unsigned>(i + 1))}, {"kind", specs[i].kind},
                    {"default", def}};
    for (auto it = specs[i].extra.begin(); it != specs[i].extra.end(); ++it) b[it.key()] = it.value();
    bindings.push_back(std::move(b));
  }
  const OJson manifest = {
      {"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", OJson::object()}, {"bindings", bindings}};
  const OJson gltf = {{"asset", {{"version", "2.0"}}},
                      {"buffers", OJson::array({{{"uri", "scene.bin"}, {"byteLength", 12}}})},
                      {"bufferViews", OJson::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 12}}})},
                      {"accessors", OJson::array({{{"bufferView", 0},
                                                   {"componentType", 5126},
                                                   {"count", 1},
                                                   {"type", "VEC3"}}})}};
  const std::string m = manifest.dump(), g = gltf.dump(), bin(12, '\0');
  std::vector<orbel::schema::StoredEntryView> entries = {{"manifest.json", orbel::schema::asBytes(m)},
                                                         {"scene.gltf", orbel::schema::asBytes(g)},
                                                         {"scene.bin", orbel::schema::asBytes(bin)}};
  return orbel::schema::writeStoredArchive(entries);
}

// The value a host writes to input i on frame `frame`: it differs every frame.
OJson hostValue(const InputSpec& spec, std::uint64_t frame) {
  const double x = static_cast<double>(frame % 1000) * 0.5;
  if (spec.kind == "number") return x;
  if (spec.kind == "bool") return frame % 2 == 0;
  if (spec.kind == "vec3") return OJson::array({x, -x, x * 0.25});
  if (spec.kind == "color") return OJson::array({0.1, 0.2, static_cast<double>(frame % 100) / 100.0});
  if (spec.kind == "enum") return frame % 2 == 0 ? "busy" : "calm";
  return "frame " + std::to_string(frame % 1000);
}


// One fixed tick of a scene that nothing moves, through the handle's own method.
void BM_TickAtRest(benchmark::State& state) {
  const auto archive = sceneArchive(mixedSpecs());
  RuntimeHandle handle(archive);
  handle.setChangedOnly(true);
  std::uint64_t reading = 0;
  handle.tickWithDiagnostics(OJson(reading));
  for (auto _ : state) {
    reading += kFrameNs;
    OJson frame = handle.tickWithDiagnostics(OJson(reading));
    benchmark::DoNotOptimize(frame);
  }
  if (handle.sceneTime() <= 0) state.SkipWithError("no tick ran");
}

// Every input rewritten by the host, then one tick.
void BM_TickInputsChanging(benchmark::State& state) {
  const auto specs = mixedSpecs();
  const auto archive = sceneArchive(specs);
  RuntimeHandle handle(archive);
  handle.setChangedOnly(true);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < specs.size(); ++i) names.push_back(inputName(i));
  // Values prepared outside the loop: the figure is the handle's, not the value's construction.
  std::vector<std::vector<OJson>> values(2);
  for (std::uint64_t f = 0; f < 2; ++f)
    for (const auto& spec : specs) values[f].push_back(hostValue(spec, f + 1));
  std::uint64_t reading = 0;
  handle.tickWithDiagnostics(OJson(reading));
  std::uint64_t frame = 0;
  for (auto _ : state) {
    const auto& now = values[frame++ % 2];
    for (std::size_t i = 0; i < names.size(); ++i) handle.setBinding(names[i], now[i]);
    reading += kFrameNs;
    OJson result = handle.tickWithDiagnostics(OJson(reading));
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
  state.counters["inputs"] = static_cast<double>(names.size());
}

// A scene of mixed inputs at rest, ticked by name once a frame through
// `road` (the clock reading's argument text in, the answer text out).
template <class Road>
void tickByName(benchmark::State& state, Road road) {
  const auto archive = sceneArchive(mixedSpecs());
  RuntimeHandle handle(archive);
  handle.setChangedOnly(true);
  std::uint64_t reading = 0;
  handle.tickWithDiagnostics(OJson(reading));
  std::string args;
  std::size_t bytes = 0;
  for (auto _ : state) {
    reading += kFrameNs;
    args = "[" + std::to_string(reading) + "]";
    const std::string text = road(handle, args);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["answer_bytes"] = state.iterations() ? static_cast<double>(bytes / state.iterations()) : 0;
}

// The by-name road as JSON hosts take it: arguments parsed from their text,
// the call, the result written back as text.
void BM_CallTickWithDiagnosticsJson(benchmark::State& state) {
  tickByName(state, [](RuntimeHandle& handle, const std::string& args) {
    return handle.call("tickWithDiagnostics", OJson::parse(args)).dump(-1, ' ', false, OJson::error_handler_t::replace);
  });
}

// The same road through callJsonText, the code the WebAssembly module's
// callText and call run: the same answer bytes as the row above.
void BM_CallJsonText(benchmark::State& state) {
  tickByName(state, [](RuntimeHandle& handle, const std::string& args) {
    return orbel::runtime_api::callJsonText(handle, "tickWithDiagnostics", args);
  });
}

}  // namespace

BENCHMARK(BM_TickAtRest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickInputsChanging)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallTickWithDiagnosticsJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallJsonText)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return orbel::bench::runWithRatios(
      argc, argv,
      {
          {"tick with 50 input writes", "BM_TickInputsChanging", "BM_TickAtRest", "tick at rest"},
          {"tickWithDiagnostics by name with JSON text", "BM_CallTickWithDiagnosticsJson", "BM_TickAtRest",
           "tick at rest"},
          {"tickWithDiagnostics through callJsonText", "BM_CallJsonText", "BM_TickAtRest", "tick at rest"},
      });
}
