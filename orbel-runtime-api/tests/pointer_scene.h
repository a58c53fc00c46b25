#pragma once

// The scene the pointer tests play: two overlapping boxes under a group and a
// floor node, seen by a host camera at (0, 0, 5) looking down −Z with a 90°
// field of view over a 200 × 200 point view, so that at z = 0 twenty points
// are one metre and the view's centre (100, 100) looks at the origin.
//
//   front: the box ±1 moved to (0, 0, 1): its face at z = 2 is 3 m away
//   back:  the same box moved to (1, 0, 0): its face at z = 1 is 4 m away
//   x = 90 sees only front, x = 110 both (front first), x = 140 only back,
//   x = 170 nothing.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "handle_fixture.h"
#include "orbel/schema/archive.h"

namespace orbel::runtime_api::testing {

inline const std::string kGroup = uuidFor(0x100), kFront = uuidFor(0x101), kBack = uuidFor(0x102),
                         kFloor = uuidFor(0x103), kBox = uuidFor(0x1b0);

inline std::string nodePath(const std::string& uid) { return "/node/" + uid; }

struct PointerScene {
  OJson manifest = minimalManifest();
  std::string blob;

  PointerScene() {
    // The ±1 cube: 8 corners, 12 triangles.
    const float corners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    const std::uint16_t faces[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                     3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    blob.assign(reinterpret_cast<const char*>(corners), sizeof corners);
    blob.append(reinterpret_cast<const char*>(faces), sizeof faces);
    const std::string uri = "assets/datablocks/" + kBox + ".bin";
    manifest["datablocks"] = OJson::array({OJson{
        {"uid", kBox},
        {"name", "Box"},
        {"primitives",
         OJson::array({OJson{
             {"topology", "triangles"},
             {"attributes", OJson::array({OJson{{"semantic", {{"kind", "position"}}},
                                                {"componentType", "f32"},
                                                {"elementType", "vec3"},
                                                {"count", 8},
                                                {"data", {{"uri", uri}, {"byteOffset", 0}, {"byteLength", 96}}}}})},
             {"indices",
              {{"componentType", "u16"}, {"count", 36}, {"data", {{"uri", uri}, {"byteOffset", 96}, {"byteLength", 72}}}}}}})}}});
    auto node = [](const std::string& uid, const std::string& name, OJson translation, OJson datablock) {
      return OJson{{"uid", uid},           {"name", name},         {"kind", datablock.is_null() ? "group" : "mesh"},
                   {"translation", translation}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}},
                   {"datablock", datablock},     {"visible", true}};
    };
    OJson group = node(kGroup, "Group", {0, 0, 0}, nullptr);
    group["children"] = {1, 2};
    manifest["nodes"] = OJson::array({group, node(kFront, "Front", {0, 0, 1}, kBox),
                                      node(kBack, "Back", {1, 0, 0}, kBox), node(kFloor, "Floor", {0, -1, 0}, nullptr)});
    manifest["bindings"] = OJson::array();
    manifest["events"] = OJson::array();
    manifest["listeners"] = OJson::array();
  }

  PointerScene& event(const std::string& id) {
    manifest["events"].push_back(OJson{{"id", id}, {"uuid", uuidFor(0x200 + manifest["events"].size())}, {"name", id}});
    return *this;
  }
  PointerScene& input(OJson binding) {
    manifest["bindings"].push_back(std::move(binding));
    return *this;
  }
  PointerScene& listen(const std::string& id, const std::string& target, const std::string& userAction, OJson action,
                       bool opaque = false) {
    OJson l = {{"id", id},
               {"uuid", uuidFor(0x300 + manifest["listeners"].size())},
               {"targetNodePath", target},
               {"userAction", {{"kind", userAction}}},
               {"action", std::move(action)}};
    if (opaque) l["opaqueTarget"] = true;
    manifest["listeners"].push_back(std::move(l));
    return *this;
  }
  // A listener that reports an event of its own name.
  PointerScene& reports(const std::string& id, const std::string& target, const std::string& userAction,
                        bool opaque = false) {
    event(id);
    return listen(id, target, userAction, {{"kind", "reportEvent"}, {"event_id", id}}, opaque);
  }

  schema::Bytes archive() const {
    const std::string m = manifest.dump(), g = minimalGltf().dump(), bin(12, '\0');
    const std::string entry = "assets/datablocks/" + kBox + ".bin";
    std::vector<schema::StoredEntryView> entries = {{"manifest.json", schema::asBytes(m)},
                                                    {"scene.gltf", schema::asBytes(g)},
                                                    {"scene.bin", schema::asBytes(bin)},
                                                    {entry, schema::asBytes(blob)}};
    return schema::writeStoredArchive(entries);
  }

  // A handle on the scene with the 200-point view and the host camera set.
  std::unique_ptr<RuntimeHandle> open() const {
    auto handle = std::make_unique<RuntimeHandle>(archive());
    handle->setViewport(200, 200, hostCamera());
    return handle;
  }

  static OJson hostCamera() { return {{"position", {0, 0, 5}}, {"rotation", {0, 0, 0, 1}}, {"yfov", 1.5707963267948966}}; }
};

// The names of the events a result reports, in order.
inline std::vector<std::string> eventNames(const OJson& result) {
  std::vector<std::string> names;
  for (const auto& e : result["events"]) names.push_back(e["name"].get<std::string>());
  return names;
}

}  // namespace orbel::runtime_api::testing
