// A bindings graph from untrusted JSON inside a scene that has inputs of
// every kind, lights, a camera and a sound probe: compile (or the load's
// refusal), both phases through a few ticks with changing inputs and fed
// sound, the graph at rest, and the same graph handed back as a live edit.
// The input is the `bindingsGraph` value, or an object with `dataBindings`
// and `computed` to take the migration road. Only RuntimeError may escape,
// and a refused call must leave the handle usable.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "fuzz_scene.h"
#include "orbel/runtime_api/handle.h"
#include "orbel/runtime_api/handle_error.h"
#include "orbel/schema/archive.h"

namespace {

using orbel::runtime_api::OJson;
using orbel::runtime_api::RuntimeError;
using orbel::runtime_api::RuntimeHandle;

using orbel::fuzz::input;
using orbel::fuzz::uuid;

OJson baseManifest() {
  OJson m = {{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", OJson::object()}};
  m["bindings"] = OJson::array(
      {input("level", "number", 0.5, 1, {{"min", 0}, {"max", 1}}), input("lit", "bool", false, 2),
       input("spot", "vec3", OJson::array({0, 0, 0}), 3), input("tint", "color", {{"r", 1}, {"g", 1}, {"b", 1}}, 4),
       input("turn", "quat", OJson::array({0, 0, 0, 1}), 5),
       input("mode", "enum", "idle", 6, {{"options", {"idle", "busy"}}}), input("go", "trigger", nullptr, 7),
       input("title", "string", "hi", 8, {{"maxLength", 16}}), input("out", "number", 0, 9)});
  m["lights"] = OJson::array({{{"id", "key"}, {"lightType", "point"}, {"intensity", 5.0}},
                              {{"id", "spot"}, {"lightType", "spot"}, {"intensity", 1.0}}});
  m["nodes"] = OJson::array({{{"uid", uuid(100)}, {"kind", "empty"}, {"name", "pivot"}}});
  m["effectors"] = OJson::array(
      {{{"id", "beat"},
        {"uuid", uuid(200)},
        {"params",
         {{"type", "sound"},
          {"sound", {{"probes", OJson::array({{{"id", "kick"}, {"lowHz", 20}, {"highHz", 200}, {"decay", 0.3}},
                                               {{"id", "tone"}, {"lowHz", 500}, {"highHz", 2000}}})}}}}}}});
  return m;
}

std::vector<std::uint8_t> archiveOf(const OJson& manifest) {
  const OJson gltf = {{"asset", {{"version", "2.0"}}},
                      {"buffers", OJson::array({{{"uri", "scene.bin"}, {"byteLength", 12}}})},
                      {"bufferViews", OJson::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 12}}})},
                      {"accessors", OJson::array({{{"bufferView", 0}, {"componentType", 5126}, {"count", 1}, {"type", "VEC3"}}})}};
  const std::string m = manifest.dump(), g = gltf.dump(), bin(12, '\0');
  const std::vector<orbel::schema::StoredEntryView> entries = {{"manifest.json", orbel::schema::asBytes(m)},
                                                               {"scene.gltf", orbel::schema::asBytes(g)},
                                                               {"scene.bin", orbel::schema::asBytes(bin)}};
  return orbel::schema::writeStoredArchive(entries);
}

template <class F>
void refusable(F&& call) {
  try {
    call();
  } catch (const RuntimeError&) {
  }
}

void checkFrame(const OJson& frame) { ORBEL_FUZZ_CHECK(frame.is_array(), "a tick answered %s", frame.dump().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OJson given;
  try {
    given = OJson::parse(data, data + size);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  OJson manifest = baseManifest();
  const bool older = given.is_object() && (given.contains("dataBindings") || given.contains("computed"));
  if (older) {
    for (const char* k : {"dataBindings", "computed"})
      if (given.contains(k)) manifest[k] = given[k];
  } else {
    manifest["bindingsGraph"] = given;
  }

  std::unique_ptr<RuntimeHandle> handle;
  try {
    handle = std::make_unique<RuntimeHandle>(archiveOf(manifest));
  } catch (const RuntimeError&) {
    return 0;  // a refused load: the graph's problems said why
  }
  RuntimeHandle& h = *handle;
  refusable([&] { checkFrame(h.tick(0)); });

  // Sound for the probes: a short 100 Hz hum.
  std::vector<float> hum(4800);
  for (std::size_t i = 0; i < hum.size(); ++i) hum[i] = static_cast<float>(std::sin(2 * 3.14159265358979 * 100 * i / 48000.0));
  refusable([&] { h.call("beginAudio", OJson::array({"music", 48000, 1, "track"})); });
  refusable([&] { h.call("appendAudio", OJson::array({"music", 0, hum})); });
  refusable([&] { h.call("setAudioTime", OJson::array({"music", 0.05, 1})); });

  const OJson writes[] = {OJson::array({"level", 0.9}), OJson::array({"lit", true}), OJson::array({"mode", "busy"}),
                          OJson::array({"title", "a longer title"}), OJson::array({"spot", OJson::array({1, -2, 3})})};
  std::uint64_t ns = 0;
  for (const OJson& w : writes) {
    refusable([&] { h.setBinding(w[0].get<std::string>(), w[1]); });
    refusable([&] { h.trigger("go"); });
    ns += 16'666'667;
    refusable([&] { checkFrame(h.tick(ns)); });
  }
  refusable([&] { h.call("graphValues", OJson::array()); });
  refusable([&] { h.call("evaluateGraph", OJson::array({OJson::array({OJson::array({"/lights/key/intensity", 3})})})); });
  refusable([&] { h.call("graphProblems", OJson::array()); });
  if (!older) {
    // The same graph again is no structural change; it must be taken or refused cleanly.
    refusable([&] { h.applyValueEdit(OJson{{"bindingsGraph", given}}.dump()); });
    refusable([&] { checkFrame(h.tick(ns + 16'666'667)); });
  }
  return 0;
}
