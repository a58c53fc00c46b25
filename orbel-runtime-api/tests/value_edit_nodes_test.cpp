// Live edits of nodes: transforms and other values change in place while the
// scene plays, picking follows them, and any change of the scene's structure
// is refused with the node slice and leaves the handle as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "pointer_scene.h"

namespace orbel::runtime_api::testing {
namespace {

const std::string kStructural = "a node was added, removed, re-parented, re-linked, shown / hidden or re-tagged";

OJson editNodes(const OJson& nodes) { return OJson{{"nodes", nodes}}; }

OJson pickedNode(RuntimeHandle& h, double x, double y) {
  const OJson hit = h.pick(x, y);
  return hit.is_null() ? OJson() : hit["node"];
}

TEST(ValueEditNodes, TransformsChangeInPlaceAndPickingFollowsThem) {
  PointerScene scene;
  auto h = scene.open();
  h->tick(OJson(0));
  // x = 90 sees only the front box; x = 170 nothing.
  ASSERT_EQ(pickedNode(*h, 90, 100), kFront);
  ASSERT_TRUE(pickedNode(*h, 170, 100).is_null());

  // The front box moves 2 m to the left: its face at z = 2 spans x −3..−1,
  // 3 m from the camera, so x = −2 lies at 100 − 2 / 3 × 100 points.
  OJson nodes = scene.manifest["nodes"];
  nodes[1]["translation"] = {-2, 0, 1};
  const OJson r = h->applyValueEdit(editNodes(nodes).dump());
  EXPECT_EQ(r, (OJson{{"ok", true}, {"applied", {"nodes"}}, {"refusal", nullptr}, {"slice", nullptr},
                      {"message", nullptr}}));
  EXPECT_TRUE(pickedNode(*h, 90, 100).is_null());
  const OJson moved = h->pick(100 - 200.0 / 3, 100);
  ASSERT_TRUE(moved.is_object());
  EXPECT_EQ(moved["node"], kFront);
  EXPECT_NEAR(moved["distance"].get<double>(), 3 * std::sqrt(1 + 4.0 / 9), 1e-9);

  // Scaled to 0.25 × 1 × 0.5 and turned a quarter about Z: 2 m wide and
  // 0.5 m tall now, its face at z = 1.5, 3.5 m away.
  nodes[1]["scale"] = {0.25, 1, 0.5};
  nodes[1]["rotation"] = {0, 0, 0.7071067811865476, 0.7071067811865476};
  nodes[1]["name"] = "Front, renamed";
  ASSERT_EQ(h->applyValueEdit(editNodes(nodes).dump())["ok"], true);
  auto px = [](double x) { return 100 + x / 3.5 * 100; };
  auto py = [](double y) { return 100 - y / 3.5 * 100; };
  const OJson turned = h->pick(px(-2), py(0));
  ASSERT_TRUE(turned.is_object());
  EXPECT_NEAR(turned["distance"].get<double>(), 3.5 * std::sqrt(1 + 4 / 12.25), 1e-9);
  EXPECT_EQ(pickedNode(*h, px(-2.8), py(0)), kFront);   // wide now
  EXPECT_TRUE(pickedNode(*h, px(-2), py(0.5)).is_null());  // and flat

  // A parent's move carries its children, and the scene keeps playing.
  nodes = scene.manifest["nodes"];
  nodes[0]["translation"] = {0, 1.5, 0};
  ASSERT_EQ(h->applyValueEdit(editNodes(nodes).dump())["ok"], true);
  h->tick(OJson(16'666'667));
  EXPECT_TRUE(pickedNode(*h, 90, 100).is_null());
  EXPECT_EQ(pickedNode(*h, 90, 100 - 1.5 / 3 * 100), kFront);
}

TEST(ValueEditNodes, StructureChangesAreRefusedWithTheNodeSlice) {
  PointerScene scene;
  const OJson loaded = scene.manifest["nodes"];
  struct Case {
    const char* what;
    std::function<void(OJson&)> change;
    const char* refusal;
    std::string message;
  };
  const std::string kNoQuaternion = "the pose is no quaternion";
  const std::vector<Case> cases = {
      {"a node added", [](OJson& n) { n.push_back({{"uid", uuidFor(0x104)}, {"kind", "group"}}); }, "structural",
       kStructural},
      {"a node removed", [](OJson& n) { n.erase(3); }, "structural", kStructural},
      {"two nodes swapped", [](OJson& n) { std::swap(n[1], n[2]); }, "structural", kStructural},
      {"re-parented", [](OJson& n) { n[0]["children"] = {1}; }, "structural", kStructural},
      {"re-linked", [](OJson& n) { n[3]["datablock"] = kBox; }, "structural", kStructural},
      {"another kind", [](OJson& n) { n[3]["kind"] = "mesh"; }, "structural", kStructural},
      {"hosts a field", [](OJson& n) { n[3]["field"] = "zone"; }, "structural", kStructural},
      {"hidden", [](OJson& n) { n[1]["visible"] = false; }, "structural", kStructural},
      {"re-tagged",
       [](OJson& n) {
         n[1]["tags"] = {{{"id", "face"}, {"uuid", uuidFor(0x400)}, {"enabled", true}, {"params", {{"type", "lookAtCamera"}}}}};
       },
       "structural", kStructural},
      {"a zero rotation", [](OJson& n) { n[1]["rotation"] = {0, 0, 0, 0}; }, "structural", kNoQuaternion},
      {"not a list", [](OJson& n) { n = OJson::object(); }, "invalid", "nodes: expected an array, got object"},
      {"a field nodes lack", [](OJson& n) { n[1]["colour"] = "red"; }, "invalid", ""},
      {"a rotation of three numbers", [](OJson& n) { n[1]["rotation"] = {0, 0, 0}; }, "invalid", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = scene.open();
    h->tick(OJson(0));
    OJson nodes = loaded;
    nodes[1]["translation"] = {4, 0, 1};  // rides along: refused with the rest
    c.change(nodes);
    const OJson r = h->applyValueEdit(editNodes(nodes).dump());
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["refusal"], c.refusal);
    EXPECT_EQ(r["applied"], OJson::array());
    if (std::string(c.refusal) == "structural") {
      EXPECT_EQ(r["slice"], "nodes");
      EXPECT_EQ(r["message"], c.message);
    } else if (!c.message.empty()) {
      EXPECT_EQ(r["message"], c.message);
    } else {
      EXPECT_EQ(r["message"].get<std::string>().rfind("nodes: ", 0), 0u) << r["message"];
    }
    // Unchanged: the front box is still where it loaded.
    EXPECT_EQ(pickedNode(*h, 90, 100), kFront);
  }
}

TEST(ValueEditNodes, ARefusedSectionKeepsTheNodesOfTheSameEdit) {
  PointerScene scene;
  scene.input(binding("level", "number", 0));
  auto h = scene.open();
  OJson nodes = scene.manifest["nodes"];
  nodes[1]["translation"] = {4, 0, 1};
  // An input that came in the same edit is structure: nothing is taken over.
  OJson bindings = scene.manifest["bindings"];
  bindings.push_back(binding("extra", "number", 0));
  const OJson r = h->applyValueEdit(OJson{{"nodes", nodes}, {"bindings", bindings}}.dump());
  EXPECT_EQ(r["refusal"], "structural");
  EXPECT_EQ(r["slice"], "bindings");
  EXPECT_EQ(pickedNode(*h, 90, 100), kFront);

  // A default and a transform together are both taken over.
  bindings = scene.manifest["bindings"];
  bindings[0]["default"] = {{"kind", "number"}, {"value", 2}};
  const OJson ok = h->applyValueEdit(OJson{{"nodes", nodes}, {"bindings", bindings}}.dump());
  EXPECT_EQ(ok["ok"], true) << ok.dump();
  EXPECT_EQ(ok["applied"], OJson::array({"bindings", "nodes"}));
  EXPECT_TRUE(pickedNode(*h, 90, 100).is_null());
}

TEST(ValueEditNodes, AClipKeyingOneAngleHoldsTheEditedAngleOnTheOthers) {
  PointerScene scene;
  // "spin" keys only the front box's rotation about Y; X and Z hold the node's own angles.
  const OJson key0 = {{"time", 0}, {"value", {{"kind", "number"}, {"value", 0.5}}}};
  scene.manifest["timelines"] = OJson::array(
      {{{"id", "spin"},
        {"uuid", uuidFor(0x500)},
        {"duration", 1},
        {"keyedObjects",
         {{{"target", nodePath(kFront)},
           {"channels", {{{"property", "rotation.y"}, {"valueKind", "number"}, {"keyframes", {key0}}}}}}}}}});
  auto sample = [](RuntimeHandle& h) -> OJson {
    for (const auto& m : h.evaluateTimelineAt("spin", 0.5))
      if (m["pointer"].get<std::string>().find("/rotation") != std::string::npos) return m["value"];
    return OJson();
  };
  auto h = std::make_unique<RuntimeHandle>(scene.archive());
  const OJson before = sample(*h);
  ASSERT_FALSE(before.is_null());

  OJson nodes = scene.manifest["nodes"];
  nodes[1]["rotation"] = {0.7071067811865476, 0, 0, 0.7071067811865476};  // a quarter turn about X
  ASSERT_EQ(h->applyValueEdit(editNodes(nodes).dump())["ok"], true);
  const OJson after = sample(*h);
  EXPECT_NE(before, after) << "the clip still holds the loaded angle about X: " << after.dump();

  // The same clip from a fresh load of the edited scene gives the same pose.
  scene.manifest["nodes"] = nodes;
  RuntimeHandle fresh(scene.archive());
  EXPECT_EQ(sample(fresh), after);
}

}  // namespace
}  // namespace orbel::runtime_api::testing
