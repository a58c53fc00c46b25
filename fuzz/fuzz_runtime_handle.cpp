// A runtime handle driven by arbitrary host input: the bytes are either a list
// of operations by name with their arguments ([[op, args], ...]) or a host
// script for `advance`. Only RuntimeError may escape an operation, a refused
// call must leave the handle usable, and every frame must keep its record
// shape.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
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

// Builds one keyframe for a number channel, always with spline interpolation; the timelines below
// are made only from these.
OJson key(double time, double value) {
  return {{"time", time}, {"value", {{"kind", "number"}, {"value", value}}}, {"interpolation", "spline"}};
}

// The ±1 cube: 8 corners (f32 x, y, z), then 12 triangles (u16 indices).
std::string cubeBlob() {
  // The eight corners take 8 × 3 × 4 = 96 bytes, which is why the position attribute reads bytes 0
  // to 96 and the indices start at byteOffset 96.
  const float corners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  // The 36 u16 indices take 36 × 2 = 72 bytes, the indices' byteLength; every value is below 8, so
  // each index stays within the corner count.
  const std::uint16_t faces[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                   3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
  // The bytes are copied in the machine's own order, positions first and then indices; swapping
  // the two appends would break both byteOffsets in the datablock.
  std::string blob(reinterpret_cast<const char*>(corners), sizeof corners);
  blob.append(reinterpret_cast<const char*>(faces), sizeof faces);
  return blob;
}

// Shapes one listener record; opaqueTarget is written only when true, so most listeners carry no
// such key at all.
OJson listener(const char* id, unsigned n, const std::string& target, const char* userAction, OJson action,
               bool opaque = false) {
  OJson l = {{"id", id},
             {"uuid", uuid(n)},
             {"targetNodePath", target},
             {"userAction", {{"kind", userAction}}},
             {"action", std::move(action)}};
  if (opaque) l["opaqueTarget"] = true;
  return l;
}

// Inputs of every kind a host writes, an event, a clip and a two-state machine
// that moves on a trigger and back on a formula; two boxes (one linked
// duplicate), an extruded star and a Bend under a group that the clip moves,
// seen through a scene camera hanging under that group, with listeners of
// every user action and drive.
std::vector<std::uint8_t> sceneArchive() {
  // Path of the group node uuid(100); it is the clip target, the press listener's target and the
  // pointerWorld space.
  const std::string node = "/node/" + uuid(100);
  const std::string box = uuid(110);
  OJson m = {{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}};
  m["bindings"] = OJson::array(
      {input("speed", "number", 0.5, 1, {{"min", 0}, {"max", 2}}), input("lit", "bool", false, 2),
       input("spot", "vec3", OJson::array({0, 0, 0}), 3), input("tint", "color", {{"r", 1}, {"g", 1}, {"b", 1}}, 4),
       input("turn", "quat", OJson::array({0, 0, 0, 1}), 5),
       input("mode", "enum", "idle", 6, {{"options", {"idle", "busy"}}}), input("go", "trigger", nullptr, 7),
       input("photo", "image", nullptr, 8), input("title", "string", "hi", 9, {{"maxLength", 16}}),
       input("boost", "number", 0, 10, {{"min", 0}, {"max", 1}})});
  // Inputs only the pointer drives write (a host source cannot be bound to them).
  for (const char* axis : {"wx", "wy"}) m["bindings"].push_back(input(axis, "number", 0, axis[1] == 'x' ? 11 : 12));
  // After this push the bindings hold 10 + 2 + 1 = 13 inputs, the count the call loop checks after
  // every operation; pull's 0..1 range matches the slide drag's min and max.
  m["bindings"].push_back(input("pull", "number", 0, 13, {{"min", 0}, {"max", 1}}));
  m["events"] = OJson::array({{{"id", "done"}, {"uuid", uuid(20)}}, {{"id", "tapped"}, {"uuid", uuid(21)}}});
  // One archive entry name is shared by the position attribute and the indices, which differ only
  // in byteOffset and byteLength.
  const std::string uri = "assets/datablocks/" + box + ".bin";
  m["datablocks"] = OJson::array({{{"uid", box},
                                   {"name", "Box"},
                                   {"primitives",
                                    {{{"attributes",
                                       {{{"semantic", {{"kind", "position"}}},
                                         {"componentType", "f32"},
                                         {"elementType", "vec3"},
                                         {"count", 8},
                                         {"data", {{"uri", uri}, {"byteOffset", 0}, {"byteLength", 96}}}}}},
                                      {"indices",
                                       {{"componentType", "u16"},
                                        {"count", 36},
                                        {"data", {{"uri", uri}, {"byteOffset", 96}, {"byteLength", 72}}}}}}}}}});
  // Both box nodes made here reference the same datablock uid, which is what makes the second a
  // linked duplicate of the first.
  auto mesh = [&](unsigned n, OJson translation) {
    return OJson{{"uid", uuid(n)}, {"kind", "mesh"}, {"translation", std::move(translation)}, {"datablock", box}};
  };
  // An extruded spline and a Bend under the group: what the runtime builds
  // while playing (an extrusion, bent meshes) follows the clip that moves it.
  const OJson star = {{"type", "star"}, {"inner", 0.3}, {"outer", 0.8}, {"points", 5}};
  // The spline datablock is not drawn directly; node 104 uses it under the extrude generator node.
  m["datablocks"].push_back(OJson{{"uid", uuid(111)}, {"procedural", {{"type", "spline"}, {"shape", star}}}});
  // Children are indices into this array: {1, 2, 3, 5} picks uuid(101), uuid(102), uuid(103) and
  // uuid(105), and {4} under the generator picks uuid(104), so reordering the entries rewires the
  // tree.
  m["nodes"] = OJson::array({{{"uid", uuid(100)}, {"kind", "empty"}, {"children", {1, 2, 3, 5}}},
                             mesh(101, {0, 0, 1}), mesh(102, {1, 0, 0}),
                             {{"uid", uuid(103)}, {"kind", "generator"}, {"generator", "sign"}, {"translation", {0, -1, 0}},
                              {"children", {4}}},
                             {{"uid", uuid(104)}, {"kind", "mesh"}, {"datablock", uuid(111)}},
                             {{"uid", uuid(105)}, {"kind", "deformer"}, {"deformer", "bend"}}});
  // Node 103 names this generator by its id "sign", and the deformer below is found the same way
  // through "bend" on node 105.
  m["generators"] = OJson::array(
      {{{"id", "sign"}, {"uuid", uuid(32)}, {"kind", "extrude"}, {"extrude", {{"depth", 0.2}}}}});
  m["deformers"] =
      OJson::array({{{"id", "bend"}, {"uuid", uuid(33)}, {"params", {{"type", "bend"}, {"strength", 45}}}}});
  // The camera's parent is the group, so the bob clip moves the view as well; the scene selects it
  // as activeCamera by its id.
  m["cameras"] = OJson::array({{{"id", "cam"}, {"kind", "perspective"}, {"yfov", 1.2}, {"position", {0, 0, 6}},
                                {"rotation", {0, 0, 0}}, {"parent", uuid(100)}}});
  // Path of the first box; the tap, enter and leave listeners target it and the pointerWorld plane
  // passes through it.
  const std::string front = "/node/" + uuid(101);
  const OJson report = {{"kind", "reportEvent"}, {"event_id", "tapped"}};
  // One listener per user action, with uuids 60 to 68; each drive writes an input declared above
  // (go, lit, pull, speed, wx, wy).
  m["listeners"] = OJson::array(
      {listener("tap", 60, front, "click", report, true), listener("view_tap", 61, "", "click", report),
       listener("press", 62, node, "pointerDown", {{"kind", "fireTrigger"}, {"binding_id", "go"}}),
       listener("lift", 63, "", "pointerUp", {{"kind", "viewModelChange"}, {"binding_id", "lit"}, {"value", {{"kind", "bool"}, {"value", true}}}}),
       listener("enter", 64, front, "pointerEnter", report), listener("leave", 65, front, "pointerExit", report),
       listener("slide", 66, "", "drag",
                {{"kind", "dragValue"}, {"binding_id", "pull"}, {"axis", "x"}, {"per_view", 1}, {"throw", 0.25}, {"min", 0}, {"max", 1}}),
       listener("aim", 67, "", "pointerMove", {{"kind", "pointerValue"}, {"binding_id", "speed"}, {"axis", "y"}, {"from", 0}, {"to", 2}}),
       listener("place", 68, "", "pointerMove",
                {{"kind", "pointerWorld"}, {"bindings", {{"x", "wx"}, {"y", "wy"}}}, {"plane", {{"facing", "z"}, {"through", front}}},
                 {"surface", true}, {"space", node}})});
  // bob lasts 1 with translation.y going 0, 2, 0 at times 0, 0.5 and 1, so it ends where it
  // started; wave sets translation.y too, from the second layer.
  m["timelines"] = OJson::array(
      {{{"id", "bob"},
        {"uuid", uuid(30)},
        {"duration", 1},
        {"keyedObjects",
         {{{"target", node},
           {"channels",
            {{{"property", "translation.y"}, {"valueKind", "number"}, {"keyframes", {key(0, 0), key(0.5, 2), key(1, 0)}}},
             {{"property", "rotation.y"}, {"valueKind", "number"}, {"keyframes", {key(0, 0), key(1, 6.283)}}}}}}}}},
       // A second layer's clip: it overrides the first on a shared property
       // and drives a morph weight that rests again when it stops.
       {{"id", "wave"},
        {"uuid", uuid(31)},
        {"duration", 0.5},
        {"keyedObjects",
         {{{"target", node},
           {"channels",
            {{{"property", "translation.y"}, {"valueKind", "number"}, {"keyframes", {key(0, 5), key(0.5, 6)}}},
             {{"property", "weights/0"}, {"valueKind", "number"}, {"keyframes", {key(0, 0), key(0.5, 1)}}}}}}}}}});
  // clipRef is added only for a non-null clip, so moving and still are states without a clip.
  auto state = [](const char* id, unsigned n, const char* clip) {
    OJson s = {{"id", id}, {"uuid", uuid(n)}, {"captureMeta", OJson::object()}};
    if (clip) s["clipRef"] = clip;
    return s;
  };
  // start moves idle to moving when go fires and reports done; back tests speed / (boost - 0.5) >
  // 1, which at the defaults is 0.5 / -0.5 = -1 and stays false, while boost 0.5, inside its
  // range, makes the divisor zero.
  OJson layer = {{"id", "base"},
                 {"states", {state("idle", 40, "bob"), state("moving", 41, nullptr)}},
                 {"transitions",
                  {{{"id", "start"}, {"uuid", uuid(50)}, {"from", "idle"}, {"to", "moving"}, {"durationMs", 200},
                    {"when", {{{"kind", "fired"}, {"bindingId", "go"}}}},
                    {"actions", {{{"kind", "reportEvent"}, {"event_id", "done"}}}}},
                   {{"id", "back"}, {"uuid", uuid(51)}, {"from", "moving"}, {"to", "idle"},
                    {"when", {{{"kind", "expression"}, {"ast", "bindings.speed / (bindings.boost - 0.5) > 1"}}}}}}},
                 {"initialStateId", "idle"}};
  // notLit is a copy with only the op flipped, so wave_on and wave_off test opposite conditions on
  // lit and the top layer follows lit both ways.
  const OJson litIs = {{"kind", "comparison"}, {"bindingId", "lit"}, {"op", "eq"}, {"value", {{"kind", "bool"}, {"value", true}}}};
  OJson notLit = litIs;
  notLit["op"] = "ne";
  const OJson top = {{"id", "top"},
                     {"states", {state("still", 42, nullptr), state("waving", 43, "wave")}},
                     {"transitions",
                      {{{"id", "wave_on"}, {"uuid", uuid(52)}, {"from", "still"}, {"to", "waving"}, {"durationMs", 100},
                        {"when", {litIs}}},
                       {{"id", "wave_off"}, {"uuid", uuid(53)}, {"from", "waving"}, {"to", "still"}, {"durationMs", 100},
                        {"pauseWhenExiting", true}, {"when", {notLit}}}}},
                     {"initialStateId", "still"}};
  // Both layers sit in the one machine main, base first and top second.
  m["scene"] = {{"stateMachines", {{{"id", "main"}, {"layers", {layer, top}}}}}, {"activeCamera", "cam"}};
  // The glTF document holds only its asset; all geometry comes from the manifest's datablock and
  // the blob entry.
  const std::string manifest = m.dump();
  const std::string gltf = R"({"asset":{"version":"2.0"}})";
  const std::string blob = cubeBlob();
  // Three entries: the manifest, the glTF and the cube blob stored under the same uri the
  // datablock names.
  const std::vector<orbel::schema::StoredEntryView> entries = {{"manifest.json", orbel::schema::asBytes(manifest)},
                                                               {"scene.gltf", orbel::schema::asBytes(gltf)},
                                                               {uri, orbel::schema::asBytes(blob)}};
  return orbel::schema::writeStoredArchive(entries);
}

// A frame must carry these five lists and a numeric clipProgress; both input paths check the final
// tick with it.
void checkFrame(const OJson& frame) {
  for (const char* k : {"mutations", "diagnostics", "layerClipProgress", "events", "stateChanges"})
    ORBEL_FUZZ_CHECK(frame.contains(k) && frame[k].is_array(), "frame without list %s: %s", k, frame.dump().c_str());
  ORBEL_FUZZ_CHECK(frame["clipProgress"].is_number(), "clipProgress is not a number");
}

}  // namespace

// Runs once before any input; with notices routed to a sink that drops them, they produce no
// output during fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orbel::runtime_api::setNoticeSink([](std::string_view) {});  // notices are no finding
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The archive is built on the first input and reused afterwards, while each input gets a new
  // handle, so no state carries from one input to the next.
  static const std::vector<std::uint8_t> archive = sceneArchive();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RuntimeHandle h(archive);

  // With exceptions turned off, text that is not JSON yields a discarded value, which is not an
  // array and so goes down the script path.
  const OJson calls = OJson::parse(text, nullptr, false);
  // Only a non-empty array whose first element is itself an array counts as calls; "[]" or "[1]"
  // is handed to advance as script text.
  const bool asCalls = calls.is_array() && !calls.empty() && calls[0].is_array();
  if (!asCalls) {
    try {
      // The whole input is the script, run from time 0; a refusal of any kind but hostScript.parse
      // is a finding.
      const OJson result = h.advance(OJson(0), text);
      for (const char* k : {"mutations", "diagnostics", "events", "stateChanges"})
        ORBEL_FUZZ_CHECK(result[k].is_array(), "advance result without list %s", k);
      ORBEL_FUZZ_CHECK(result["endNs"].is_number_unsigned(), "endNs is %s", result["endNs"].dump().c_str());
    } catch (const RuntimeError& e) {
      ORBEL_FUZZ_CHECK(e.kind() == "hostScript.parse", "advance refused with %s", e.kind().c_str());
    }
    // One more tick, at a large time, must still give a well-formed frame after the script,
    // whether it ran or was refused.
    checkFrame(h.tickWithDiagnostics(OJson(1e12)));
    return 0;
  }

  for (const OJson& c : calls) {
    // Malformed entries are skipped rather than refused, and an entry without arguments gets an
    // empty array.
    if (!c.is_array() || c.empty() || !c[0].is_string()) continue;
    const std::string op = c[0].get<std::string>();
    const OJson args = c.size() > 1 ? c[1] : OJson::array();
    if (op == "dispose") continue;  // the after-dispose refusals have their own tests
    try {
      // Operations are dispatched by name, so fuzz input may name ones that do not exist; those
      // must come back as a RuntimeError.
      const OJson result = h.call(op, args);
      if (op == "tickWithDiagnostics") checkFrame(result);
    } catch (const RuntimeError& e) {
      ORBEL_FUZZ_CHECK(!e.kind().empty() && !e.message().empty(), "a refusal without kind or message");
    }
    // Whatever was refused, the handle still answers.
    ORBEL_FUZZ_CHECK(h.getInputs().size() == 13, "inputs lost after %s", op.c_str());
  }
  // The closing tick checks that the frame shape survives the whole sequence of calls, refused
  // ones included.
  checkFrame(h.tickWithDiagnostics(OJson(1e12)));
  return 0;
}
