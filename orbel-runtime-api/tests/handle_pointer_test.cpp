// The handle's pointer: picking, user actions at the hits, gestures, the
// pointer drives and the refusals, on two overlapping boxes.

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pointer_scene.h"

namespace orbel::runtime_api::testing {
namespace {

// Used only for fields of view and Euler turns: π/2 gives a 90° vertical view, where a point 100
// points from the centre of a 200-point view lies one metre off axis per metre of depth.
constexpr double kPi = 3.14159265358979323846;

// A handle and a host clock that moves one display frame per call.
struct Play {
  // Owned here; every helper below drives this one handle, so pointer state such as a held press
  // carries from call to call.
  std::unique_ptr<RuntimeHandle> h;
  // Nanoseconds handed to the next tick; the first frame() ticks at 0, and a test that resets the
  // handle must set this back to 0 itself.
  std::uint64_t ns = 0;

  explicit Play(const PointerScene& scene) : h(scene.open()) {}
  // Ticks at the current time and only afterwards moves the clock on, so the returned diagnostics
  // belong to the time just passed in.
  OJson frame() {
    OJson r = h->tickWithDiagnostics(OJson(ns));
    // 16,666,667 ns is one sixtieth of a second, rounded up, so 60 calls cover one second of host
    // time.
    ns += 16'666'667;
    return r;
  }
  // One pointer event and the frame that delivers it.
  OJson at(const char* phase, double x, double y) {
    // The event is only queued; nothing it triggers shows until the frame below runs.
    h->pointer(phase, x, y);
    return frame();
  }
  // Events reported over a run of pointer events, one frame each.
  std::vector<std::string> events(const std::vector<std::tuple<const char*, double, double>>& steps) {
    // Names are gathered in step order, then in each frame's own order, so tests can compare whole
    // sequences across several frames.
    std::vector<std::string> names;
    for (const auto& [phase, x, y] : steps)
      for (const auto& n : eventNames(at(phase, x, y))) names.push_back(n);
    // An empty vector means no step reported anything.
    return names;
  }
  // An input's value as the next tick reads it (drive writes land a tick later).
  double value(const std::string& name) {
    // Costs one frame and moves the clock, so a test reading a value several times also advances
    // any drive or throw in between.
    frame();
    // Throws through the JSON library if the input is missing or not a number, which fails the
    // test loudly rather than reading a default.
    return h->getInputs()[name].get<double>();
  }
};

// --- picking ----------------------------------------------------------------------

TEST(Picking, TheNearestBoxWinsWhereTheyOverlap) {
  // The figures below follow a camera at z = 5 with a 90° view over 200 points: the front box's
  // face at z = 2 is 3 m away and the back box's at z = 1 is 4 m away.
  auto h = PointerScene().open();
  struct Case {
    // In points, origin at the view's top left, y growing downward.
    double x, y;
    // Null means the ray should hit nothing at all.
    const std::string* node;
    // The slant length along the ray: for x = 90 the ray leaves 10 points (0.1 of a half-width)
    // left of centre, so reaching a face 3 m deep runs 3·√(1 + 0.1²) = 3·√1.01 m. At x = 140 it is
    // 0.4 off and 4 m deep, so 4·√1.16.
    double distance;
  };
  const Case cases[] = {
      {90, 100, &kFront, 3 * std::sqrt(1.01)},   // only the front box
      {110, 100, &kFront, 3 * std::sqrt(1.01)},  // both; front is nearer
      {140, 100, &kBack, 4 * std::sqrt(1.16)},   // only the back box
      {100, 100, &kFront, 3.0},                  // the centre, straight ahead
      {170, 100, nullptr, 0},                    // empty space
      {100, 10, nullptr, 0},
  };
  for (const Case& c : cases) {
    // Tags every failure with the point picked, so a bad row can be told apart in the output.
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    const OJson hit = h->pick(c.x, c.y);
    if (!c.node) {
      // The hit is dumped so an unexpected object shows which node it named.
      EXPECT_TRUE(hit.is_null()) << hit.dump();
      continue;
    }
    // Stops this row here, since the lookups below mean nothing on a non-object.
    ASSERT_TRUE(hit.is_object());
    EXPECT_EQ(hit["node"], *c.node);
    // The hit carries both the bare node id and its path, the same path the listeners use as a
    // target.
    EXPECT_EQ(hit["key"], nodePath(*c.node));
    EXPECT_TRUE(hit["index"].is_number_unsigned());
    // These boxes are plain nodes, not instanced, so instance stays null.
    EXPECT_TRUE(hit["instance"].is_null());
    EXPECT_NEAR(hit["distance"].get<double>(), c.distance, 1e-9);
  }
}

TEST(Picking, HiddenNodesAndNodesInHiddenGroupsAreNotHit) {
  // Each open() reads the manifest as it stands, so flipping visibility between opens gives two
  // independent scenes.
  PointerScene scene;
  scene.manifest["nodes"][2]["visible"] = false;  // back
  EXPECT_TRUE(scene.open()->pick(140, 100).is_null());
  scene.manifest["nodes"][2]["visible"] = true;
  // Node 0 is the parent of both boxes; hiding it hides them even though their own visible flags
  // stay true.
  scene.manifest["nodes"][0]["visible"] = false;  // the group holding both
  EXPECT_TRUE(scene.open()->pick(100, 100).is_null());
}

// The scene's camera "cam" stands where the host's does in the other tests.
PointerScene withSceneCamera() {
  PointerScene scene;
  // A perspective camera at (0, 0, 5), unturned and looking down −Z with a 90° vertical view,
  // matching the host camera the other tests use.
  scene.manifest["cameras"] = OJson::array(
      {OJson{{"id", "cam"}, {"kind", "perspective"}, {"yfov", kPi / 2}, {"position", {0, 0, 5}}, {"rotation", {0, 0, 0}}}});
  // Without this the camera would be listed but not used, and picks would need a host camera.
  scene.manifest["scene"]["activeCamera"] = "cam";
  return scene;
}

TEST(Picking, RaysStartFromTheCameraTheHostDrawsWith) {
  // Without a host camera the host shows the scene through its own camera.
  RuntimeHandle h(withSceneCamera().archive());
  // An empty camera object means the host has none of its own, so the scene's active camera is
  // used.
  h.setViewport(200, 200, OJson());
  // x = 140 lies beyond the front box but inside the back one, as in the picking table above.
  EXPECT_EQ(h.pick(140, 100)["node"], kBack);
  // An editor looking through its orbit camera gives it: here it looks away
  // from the boxes, so nothing is under the point it sees.
  h.setViewport(200, 200, OJson{{"position", {0, 0, 5}}, {"rotation", {0, kPi, 0}}, {"yfov", 1.0}});
  EXPECT_TRUE(h.pick(140, 100).is_null());
  // From the side, 5 m along +X looking down −X: the back box is nearer.
  h.setViewport(200, 200, OJson{{"position", {5, 0, 0}}, {"rotation", {0, kPi / 2, 0}}, {"yfov", kPi / 2}});
  // The back box reaches further along +X than the front one, so from the side its face is the
  // nearer one.
  EXPECT_EQ(h.pick(100, 100)["node"], kBack);
  // Straight ahead from x = 5 the back box's face lies 3 m away, at x = 2.
  EXPECT_NEAR(h.pick(100, 100)["distance"].get<double>(), 3.0, 1e-9);
  // Without an active camera the host's (turned round by Euler angles) is used.
  RuntimeHandle own(PointerScene().archive());
  // A camera behind the boxes at z = −5, turned to face +Z, sees the back box first.
  own.setViewport(200, 200, OJson{{"position", {0, 0, -5}}, {"rotation", {0, kPi, 0}}, {"yfov", kPi / 2}});
  // Turned round, the view's right is world −X: 87.5 points looks at x = 0.5 at z = −1.
  const OJson hit = own.pick(87.5, 100);
  EXPECT_EQ(hit["node"], kBack);  // seen from behind, the back box is nearer
  // 87.5 is 12.5 points left of centre, 0.125 of a half-width; the back face at z = −1 is 4 m
  // deep, so the ray runs 4·√(1 + 0.125²) = 4·√1.015625 m.
  EXPECT_NEAR(hit["distance"].get<double>(), 4 * std::sqrt(1.015625), 1e-9);
}

TEST(Picking, HitsFollowTheNodesWhereTheSceneMovedThem) {
  // A state playing a timeline that slides the front box 3 m left and hides the back one.
  PointerScene scene;
  // Builds one keyframe, tagging its value kind from the JSON type; keys at t = 0 and t = 1 with
  // equal values hold the channel constant for the whole clip.
  const auto key = [](double t, OJson v) { return OJson{{"time", t}, {"value", {{"kind", v.is_boolean() ? "bool" : "number"}, {"value", v}}}}; };
  scene.manifest["timelines"] = OJson::array({{{"id", "slide"},
                                               {"uuid", uuidFor(0x600)},
                                               {"duration", 1},
                                               {"keyedObjects",
                                                {{{"target", nodePath(kFront)},
                                                  {"channels", {{{"property", "translation.x"}, {"valueKind", "number"}, {"keyframes", {key(0, -3), key(1, -3)}}}}}},
                                                 {{"target", nodePath(kBack)},
                                                  {"channels", {{{"property", "visible"}, {"valueKind", "bool"}, {"keyframes", {key(0, false), key(1, false)}}}}}}}}}});
  // One layer whose initial state plays the clip, so the slide and the hiding apply from the first
  // tick without any input.
  scene.manifest["scene"]["stateMachines"] = OJson::array(
      {{{"id", "main"},
        {"layers", OJson::array({{{"id", "base"},
                                  {"states", {{{"id", "away"}, {"uuid", uuidFor(0x601)}, {"clipRef", "slide"}, {"captureMeta", OJson::object()}}}},
                                  {"initialStateId", "away"}}})}}});
  // A click on the front box reports "front"; the last line checks the listener follows the box to
  // where it now stands.
  scene.reports("front", nodePath(kFront), "click");
  Play play(scene);
  // Picking before any tick still sees the layout written in the manifest.
  EXPECT_EQ(play.h->pick(90, 100)["node"], kFront);  // before the first tick: where the manifest puts it
  play.frame();
  // After one tick the front box has moved 3 m left, so the ray at x = 90 now misses it.
  EXPECT_TRUE(play.h->pick(90, 100).is_null());
  EXPECT_TRUE(play.h->pick(140, 100).is_null());     // the back box is hidden now
  // 70 points left of centre is 0.7 of a half-width; at the face 3 m away that is x = −2.1.
  EXPECT_EQ(play.h->pick(30, 100)["node"], kFront);  // x = −2.1 at the front face
  // A tap at the moved box still reaches its listener, so taps and picks use the same animated
  // layout.
  EXPECT_EQ(play.events({{"down", 30, 100}, {"up", 30, 100}}), (std::vector<std::string>{"front"}));
}

TEST(Picking, RaysFollowAnAnimatedSceneCameraAndItsMovingParent) {
  // A state slides the scene camera 3 m left; its view then centres on x = −3.
  PointerScene scene = withSceneCamera();
  // Keyframes differ from the lambda above: only numbers are keyed here, so the kind is always
  // "number".
  const auto key = [](double t, double v) { return OJson{{"time", t}, {"value", {{"kind", "number"}, {"value", v}}}}; };
  scene.manifest["timelines"] = OJson::array(
      {{{"id", "pan"},
        {"uuid", uuidFor(0x610)},
        {"duration", 1},
        {"keyedObjects",
         {{{"target", "/cameras/cam"},
           {"channels", {{{"property", "position.x"}, {"valueKind", "number"}, {"keyframes", {key(0, -3), key(1, -3)}}}}}}}}}});
  scene.manifest["scene"]["stateMachines"] = OJson::array(
      {{{"id", "main"},
        {"layers", OJson::array({{{"id", "base"},
                                  {"states", {{{"id", "panned"}, {"uuid", uuidFor(0x611)}, {"clipRef", "pan"}, {"captureMeta", OJson::object()}}}},
                                  {"initialStateId", "panned"}}})}}});
  {
    RuntimeHandle h(scene.archive());
    h.setViewport(200, 200, OJson());
    EXPECT_EQ(h.pick(110, 100)["node"], kFront);  // before the first tick: where the file puts it
    h.tick(OJson(0));
    // With the camera at x = −3 the centre ray through 110 runs at x ≈ −2.7, left of the front
    // box.
    EXPECT_TRUE(h.pick(110, 100).is_null());
    // x = 0 at the front face (3 m away) lies 100 points right of the centre.
    EXPECT_EQ(h.pick(195, 100)["node"], kFront);
  }

  // The camera hangs under the floor node: moving the floor 2 m up by a live
  // edit carries the camera, and picks follow.
  scene = withSceneCamera();
  // Parenting the camera to the floor makes its world position the floor's transform applied to
  // its own (0, 0, 5).
  scene.manifest["cameras"][0]["parent"] = kFloor;
  // Moving the floor to the origin first keeps the camera at (0, 0, 5) in world space, so the
  // first pick matches the other tests.
  scene.manifest["nodes"][3]["translation"] = {0, 0, 0};
  RuntimeHandle h(scene.archive());
  h.setViewport(200, 200, OJson());
  EXPECT_EQ(h.pick(100, 100)["node"], kFront);
  OJson nodes = scene.manifest["nodes"];
  nodes[3]["translation"] = {0, 2, 0};
  // The edit passes the whole nodes array with only the floor's translation changed; "ok" true
  // means it was applied without a reload.
  ASSERT_EQ(h.applyValueEdit(OJson{{"nodes", nodes}}.dump())["ok"], true);
  EXPECT_TRUE(h.pick(100, 100).is_null());
  // With the camera now 2 m higher, hitting y = 0 at 3 m depth needs 2/3 of a half-width downward:
  // about 66.7 points below centre.
  EXPECT_EQ(h.pick(100, 100 + 2.0 / 3 * 100)["node"], kFront);
}

TEST(Picking, WithoutAnyCameraNothingIsHit) {
  RuntimeHandle h(PointerScene().archive());
  // The view has a size but there is neither a host nor a scene camera, so no ray can be made;
  // pick returns null rather than refusing.
  h.setViewport(200, 200, OJson());
  EXPECT_TRUE(h.pick(100, 100).is_null());
}

// --- user actions at the hits ----------------------------------------------------------

TEST(UserActions, AnOpaqueBoxStopsTheTapForWhatLiesBehindAndTheViewButNotItsGroup) {
  PointerScene scene;
  // The fourth argument marks the front box opaque; the others let taps pass on.
  scene.reports("front", nodePath(kFront), "click", true)
      .reports("group", nodePath(kGroup), "click")
      .reports("back", nodePath(kBack), "click")
      .reports("view", "", "click");
  Play play(scene);
  // At x = 110 both boxes are hit, but the opaque front box stops the back box and the view; the
  // group still hears because it is the front box's parent.
  EXPECT_EQ(play.events({{"down", 110, 100}, {"up", 110, 100}}), (std::vector<std::string>{"front", "group"}));
  // At x = 140 only the back box is hit, so the front box's opacity plays no part and the view
  // hears too.
  EXPECT_EQ(play.events({{"down", 140, 100}, {"up", 140, 100}}), (std::vector<std::string>{"back", "group", "view"}));
  // In empty space no node is hit; only the whole-view listener runs.
  EXPECT_EQ(play.events({{"down", 170, 100}, {"up", 170, 100}}), (std::vector<std::string>{"view"}));
}

TEST(UserActions, WithoutOpaqueTargetsATapReachesEveryHitNearestFirstThenTheView) {
  PointerScene scene;
  // Listeners are registered back first to show that report order follows hit distance, not
  // registration order.
  scene.reports("back", nodePath(kBack), "click")
      .reports("front", nodePath(kFront), "click")
      .reports("group", nodePath(kGroup), "click")
      .reports("view", "", "click");
  Play play(scene);
  // The group hears once, after the front box that reached it first.
  EXPECT_EQ(play.events({{"down", 110, 100}, {"up", 110, 100}}),
            (std::vector<std::string>{"front", "group", "back", "view"}));
}

TEST(UserActions, AHiddenNodesListenerNeverRuns) {
  PointerScene scene;
  scene.reports("back", nodePath(kBack), "click").reports("view", "", "click");
  // Hiding the back box both stops picks on it and silences its listeners.
  scene.manifest["nodes"][2]["visible"] = false;
  Play play(scene);
  EXPECT_EQ(play.events({{"down", 140, 100}, {"up", 140, 100}}), (std::vector<std::string>{"view"}));
  // Even a direct dispatch at the hidden node reports nothing in the next frame.
  play.h->dispatchUserAction("click", nodePath(kBack));
  EXPECT_EQ(eventNames(play.frame()), (std::vector<std::string>{}));
}

TEST(UserActions, PressAndReleaseSixPointsApartClickTwelveApartDrag) {
  PointerScene scene;
  // Every listener on one box plus a view-wide pointerUp, so a single sequence shows how press,
  // drag, release and click are told apart.
  scene.reports("tap", nodePath(kFront), "click")
      .reports("pull", nodePath(kFront), "drag")
      .reports("press", nodePath(kFront), "pointerDown")
      .reports("release", "", "pointerUp");
  Play play(scene);
  // The pointer moves 6 points between press and release, close enough to count as a tap.
  EXPECT_EQ(play.events({{"down", 90, 100}, {"move", 96, 100}, {"up", 96, 100}}),
            (std::vector<std::string>{"press", "release", "tap"}));
  // The pointer travels 20 points in all and passes 12 points from the press at x = 102; "pull"
  // appears once and no tap follows the release.
  EXPECT_EQ(play.events({{"down", 90, 100}, {"move", 96, 100}, {"move", 102, 100}, {"move", 110, 100}, {"up", 110, 100}}),
            (std::vector<std::string>{"press", "pull", "release"}));
  // A cancelled press neither releases nor clicks.
  EXPECT_EQ(play.events({{"down", 90, 100}, {"cancel", 90, 100}, {"up", 90, 100}}),
            (std::vector<std::string>{"press", "release"}));
}

TEST(UserActions, SlidingFromOneBoxToTheOtherEntersAndLeaves) {
  PointerScene scene;
  // The back box has no exit listener and the view an enter and an exit, so each frame's names
  // show only the transitions that happened.
  scene.reports("front_in", nodePath(kFront), "pointerEnter")
      .reports("front_out", nodePath(kFront), "pointerExit")
      .reports("back_in", nodePath(kBack), "pointerEnter")
      .reports("view_in", "", "pointerEnter")
      .reports("view_out", "", "pointerExit");
  Play play(scene);
  // A first move over the front box enters it and the view in the same frame.
  EXPECT_EQ(play.events({{"move", 90, 100}}), (std::vector<std::string>{"front_in", "view_in"}));
  // Staying on the same box produces no repeated enter.
  EXPECT_EQ(play.events({{"move", 92, 100}}), (std::vector<std::string>{}));
  // The front box is left and the back box entered; the pointer is still in the view, so nothing
  // is reported for it.
  EXPECT_EQ(play.events({{"move", 140, 100}}), (std::vector<std::string>{"front_out", "back_in"}));
  // 250 lies outside the 200-point view, so the view is left too; no exit is heard for the back
  // box because none is registered.
  EXPECT_EQ(play.events({{"move", 250, 100}}), (std::vector<std::string>{"view_out"}));
}

TEST(UserActions, LiftingAFingerLeavesTheViewWhereAMouseStays) {
  PointerScene scene;
  scene.reports("front_in", nodePath(kFront), "pointerEnter")
      .reports("front_out", nodePath(kFront), "pointerExit")
      .reports("view_in", "", "pointerEnter")
      .reports("view_out", "", "pointerExit")
      .reports("tap", nodePath(kFront), "click");
  Play play(scene);
  auto finger = [&](const char* phase, double x, double y) {
    // The fourth argument names the pointer kind; the other tests leave it out and so get the
    // mouse behaviour shown below.
    play.h->pointer(phase, x, y, "touch");
    return eventNames(play.frame());
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(finger("down", 90, 100), (Names{"front_in", "view_in"}));
  // Lifting a finger taps and then leaves both the box and the view in one frame, since a touch
  // has no hover.
  EXPECT_EQ(finger("up", 90, 100), (Names{"tap", "front_out", "view_out"}));
  // The next touch comes into the view again; a cancelled one leaves it too.
  EXPECT_EQ(finger("down", 90, 100), (Names{"front_in", "view_in"}));
  // Cancelling a touch leaves the box and the view just as lifting does, but with no tap.
  EXPECT_EQ(finger("cancel", 90, 100), (Names{"front_out", "view_out"}));
  // A mouse released over the box is still over it.
  EXPECT_EQ(play.events({{"down", 90, 100}, {"up", 90, 100}, {"move", 91, 100}}), (Names{"front_in", "view_in", "tap"}));
  // Through a host script, the step's `kind` says the same.
  const OJson script = OJson::array(
      {{{"deltaMs", 17}, {"inputs", {{"pointer", {{"phase", "down"}, {"x", 90}, {"y", 100}, {"kind", "touch"}}}}}},
       {{"deltaMs", 17}, {"inputs", {{"pointer", {{"phase", "up"}, {"x", 90}, {"y", 100}, {"kind", "touch"}}}}}}});
  Play scripted(scene);
  // One advance call runs both script steps, and its result carries the names from both, in step
  // order.
  EXPECT_EQ(eventNames(scripted.h->advance(OJson(0), script.dump())),
            (Names{"front_in", "view_in", "tap", "front_out", "view_out"}));
}

TEST(UserActions, DispatchRunsAListenerAsIfTheActionHadHappened) {
  PointerScene scene;
  // As in the opaque test, the front box stops the view for taps, so "view" below comes from the
  // second, view-wide dispatch.
  scene.reports("front", nodePath(kFront), "click", true).reports("group", nodePath(kGroup), "click").reports("view", "", "click");
  // A bool input starts false and a view-wide pointerDown listener sets it true through
  // viewModelChange.
  scene.input(binding("lit", "bool", false))
      .listen("light", "", "pointerDown", {{"kind", "viewModelChange"}, {"binding_id", "lit"}, {"value", {{"kind", "bool"}, {"value", true}}}});
  Play play(scene);
  // Three dispatches are queued; none runs until the next frame.
  play.h->dispatchUserAction("click", nodePath(kFront));
  play.h->dispatchUserAction("click", "");
  play.h->dispatchUserAction("pointerDown", "");
  // The click at the front box reports itself and its group; the view-wide click reports "view";
  // pointerDown has no report listener.
  EXPECT_EQ(eventNames(play.frame()), (std::vector<std::string>{"front", "group", "view"}));
  // The viewModelChange write lands a tick after it runs, so one more frame is needed before the
  // input reads true.
  play.frame();
  EXPECT_EQ(play.h->getInputs()["lit"], true);
}

// --- drives ------------------------------------------------------------------------------

PointerScene dragScene(OJson max) {
  // Every drag listener built here writes "spin": per_view 1 adds 1 per full view width dragged
  // along x, throw 0.25 carries on for 0.25 s after release, and max caps the value unless it is
  // null.
  PointerScene scene;
  scene.input(binding("spin", "number", 0));
  scene.listen("spinner", "", "drag",
               {{"kind", "dragValue"}, {"binding_id", "spin"}, {"axis", "x"}, {"per_view", 1}, {"throw", 0.25}, {"max", max}});
  return scene;
}

TEST(Drives, ADragAcrossHalfTheViewAddsHalfPerView) {
  PointerScene scene = dragScene(nullptr);
  // Turning off the throw means the release adds nothing, so the value after up equals the value
  // during the drag.
  scene.manifest["listeners"][0]["action"]["throw"] = 0;
  Play play(scene);
  play.at("down", 50, 100);
  // Ten moves take the pointer from 50 to 150: 100 points, half the 200-point view, adding 0.5.
  for (double x = 60; x <= 150; x += 10) play.at("move", x, 100);
  EXPECT_NEAR(play.value("spin"), 0.5, 1e-12);
  play.at("up", 150, 100);
  EXPECT_NEAR(play.value("spin"), 0.5, 1e-12);  // no throw
  // A second drag moves on from where the input is.
  play.at("down", 150, 100);
  // Dragging back 50 points subtracts a quarter view, leaving 0.5 − 0.25 = 0.25.
  play.at("move", 100, 100);
  play.at("up", 100, 100);
  EXPECT_NEAR(play.value("spin"), 0.25, 1e-12);
}

TEST(Drives, AFlickAtTwoViewWidthsASecondThrowsOncePerThrowThenMaxClamps) {
  // Two view widths a second is 400 points over 60 ticks, about 6.67 points per tick.
  const double step = 400.0 / 60.0;  // points per tick at two view widths a second
  // Each run builds a fresh scene and handle, once uncapped and once capped at 0.8.
  for (const OJson& max : {OJson(nullptr), OJson(0.8)}) {
    Play play(dragScene(max));
    play.at("down", 20, 100);
    // Twelve moves at an even pace, one per frame, give the drive a steady speed to throw with.
    for (int i = 1; i <= 12; ++i) play.at("move", 20 + i * step, 100);
    play.at("up", 20 + 13 * step, 100);
    // 13 steps of travel, then 2 widths/s × 0.25 s.
    const double expected = 13 * step / 200 + 0.5;
    EXPECT_NEAR(play.value("spin"), max.is_null() ? expected : 0.8, 1e-6);
  }
}

TEST(Drives, PointerValueFollowsThePointerAcrossTheView) {
  PointerScene scene;
  // Starts at 5 so that any write is visible; from −1 and to 1 map the view's left and right
  // edges.
  scene.input(binding("level", "number", 5))
      .listen("slider", "", "pointerMove",
              {{"kind", "pointerValue"}, {"binding_id", "level"}, {"axis", "x"}, {"from", -1}, {"to", 1}});
  Play play(scene);
  play.at("move", 0, 100);
  // x = 0 is the left edge, the "from" end.
  EXPECT_DOUBLE_EQ(play.value("level"), -1);
  play.at("move", 100, 50);
  // x = 100 is the centre, halfway from −1 to 1; y plays no part with axis x.
  EXPECT_DOUBLE_EQ(play.value("level"), 0);
  // A pressed pointer beyond the edge holds the edge; a free one there reaches nothing.
  play.at("down", 120, 100);
  play.at("move", 260, 100);
  // Held while pressed, the pointer beyond the right edge clamps to the "to" end instead of going
  // past 1.
  EXPECT_DOUBLE_EQ(play.value("level"), 1);
  play.at("up", 260, 100);
  play.at("move", 100, 100);
  play.at("move", -40, 100);
  // The unpressed move at −40 is outside the view and reaches no pointerMove listener, so the
  // value from x = 100 stays.
  EXPECT_DOUBLE_EQ(play.value("level"), 0);
  // A pointer at rest sets nothing.
  play.h->setBinding("level", 0.25);
  play.frame();
  EXPECT_DOUBLE_EQ(play.value("level"), 0.25);
}

PointerScene worldScene(OJson action, const std::string& target = "") {
  PointerScene scene;
  // Every axis starts at 9, so an axis the drive never wrote would show up as 9 rather than 0.
  for (const char* axis : {"px", "py", "pz"}) scene.input(binding(axis, "number", 9));
  // The caller's options are kept and only the kind and the three axis bindings are set on top.
  action["kind"] = "pointerWorld";
  action["bindings"] = {{"x", "px"}, {"y", "py"}, {"z", "pz"}};
  // An empty target makes the listener view-wide; a node path limits it to moves over that node.
  scene.listen("place", target, "pointerMove", std::move(action));
  return scene;
}

std::vector<double> point(Play& play) {
  // One frame so the drive's write from the previous tick can be read.
  play.frame();
  const OJson inputs = play.h->getInputs();
  return {inputs["px"].get<double>(), inputs["py"].get<double>(), inputs["pz"].get<double>()};
}

void expectPoint(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  // Each axis is checked on its own, tagged by index, so all wrong axes show at once.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "axis " << i;
}

TEST(Drives, PointerWorldOnAFloorAndAlongTheHorizon) {
  Play play(worldScene({{"plane", {{"facing", "y"}, {"through", nodePath(kFloor)}}}}));
  play.at("move", 100, 150);
  // 50 points below centre is a slope of 0.5; from y = 0 the ray drops to the floor at y = −1
  // after 2 m of depth, at z = 5 − 2 = 3.
  expectPoint(point(play), {0, -1, 3});
  // Looking along the horizon the ray never meets the floor: nothing is written.
  play.at("move", 100, 100);
  // The centre ray is parallel to the floor plane and never meets it; the inputs keep the last
  // point.
  expectPoint(point(play), {0, -1, 3});
  // Expressed in the floor's own space.
  Play local(worldScene({{"plane", {{"facing", "y"}, {"through", nodePath(kFloor)}}}, {"space", nodePath(kFloor)}}));
  local.at("move", 100, 150);
  // Measured from the floor node, 1 m below the world origin, the same point has y = 0.
  expectPoint(point(local), {0, 0, 3});
}

TEST(Drives, PointerWorldFacingTheCameraKeepsTheDepthOfItsNode) {
  Play play(worldScene({{"plane", {{"facing", "camera"}, {"through", nodePath(kBack)}}}}));
  // 40 points right and 40 up is 0.4 of a half-width each way; at z = 0, 5 m from the camera, that
  // is 2 m.
  play.at("move", 140, 60);  // two metres right and up at the depth of z = 0
  expectPoint(point(play), {2, 2, 0});
}

TEST(Drives, PointerWorldOnTheSurfaceOfItsTargetOrHeldOffIt) {
  Play play(worldScene({{"surface", true}, {"off_surface", "hold"}}, nodePath(kFront)));
  play.at("move", 90, 100);
  // At x = 90 the ray meets the front face at z = 2 after 3 m of depth, so x = −0.1 × 3 = −0.3.
  expectPoint(point(play), {-0.3, 0, 2});
  // Off its target the pointer does not reach the listener at all.
  play.at("move", 140, 100);
  // At 140 the pointer is off the front box, so its listener sees no move and the last point is
  // held.
  expectPoint(point(play), {-0.3, 0, 2});
  // On the whole view, off every model, `plane` falls back to the plane
  // facing the camera through the scene origin.
  Play view(worldScene({{"surface", true}}));
  view.at("move", 170, 100);
  // 70 points right is 0.7 of a half-width; on the plane z = 0, 5 m away, that is x = 3.5.
  expectPoint(point(view), {3.5, 0, 0});
  view.at("move", 110, 100);
  // Over the front box the surface wins over the fallback plane: 0.1 × 3 = 0.3 at z = 2.
  expectPoint(point(view), {0.3, 0, 2});
}

TEST(Drives, DragAxesSayWhichAxesADragReads) {
  // A scene with no drag listener reads neither axis; the drag scene's dragValue reads only x.
  EXPECT_EQ(PointerScene().open()->dragAxes(), (OJson{{"x", false}, {"y", false}}));
  EXPECT_EQ(dragScene(nullptr).open()->dragAxes(), (OJson{{"x", true}, {"y", false}}));
}

// --- refusals -------------------------------------------------------------------------

TEST(PointerRefusals, EachBadCallIsRefusedWithItsKindAndChangesNothing) {
  PointerScene scene;
  scene.reports("tap", "", "click");
  // Opened through the scene, so pick works on it, which the last checks depend on.
  const auto h = scene.open();
  // Built straight from the archive with no setViewport, so it stands for calls made before any
  // view exists.
  RuntimeHandle fresh(scene.archive());
  struct Case {
    // Only used as the trace label for the case.
    const char* what;
    std::function<void()> call;
    const char* kind;
    // Null means only the kind is checked for that case.
    const char* message;
  };
  const Case cases[] = {
      {"a bad phase", [&] { h->pointer("press", 1, 1); }, "pointer.phase",
       "pointer: the phase must be down, move, up or cancel, got \"press\""},
      {"an unknown kind of pointer", [&] { h->pointer("down", 1, 1, "stylus"); }, "pointer.kind",
       "pointer: the pointer is a mouse, pen or touch, got \"stylus\""},
      {"a non-finite x", [&] { h->pointer("down", NAN, 1); }, "pointer.position",
       "pointer: x and y must be finite numbers of points (got NaN, 1)"},
      {"a pick at infinity", [&] { h->pick(1, INFINITY); }, "pointer.position",
       "pick: x and y must be finite numbers of points (got 1, Infinity)"},
      {"a zero width", [&] { h->setViewport(0, 100, OJson()); }, "pointer.viewport",
       "setViewport: the view's width and height must be finite numbers above 0 (got 0 × 100)"},
      {"a negative height", [&] { h->setViewport(100, -2.5, OJson()); }, "pointer.viewport",
       "setViewport: the view's width and height must be finite numbers above 0 (got 100 × -2.5)"},
      {"a camera without yfov", [&] { h->setViewport(100, 100, OJson{{"position", {0, 0, 0}}, {"rotation", {0, 0, 0, 1}}}); },
       "pointer.viewport", nullptr},
      {"a pointer before any view", [&] { fresh.pointer("down", 1, 1); }, "pointer.viewport",
       "pointer: the view has no size yet — call setViewport first"},
      {"a pick before any view", [&] { fresh.pick(1, 1); }, "pointer.viewport",
       "pick: the view has no size yet — call setViewport first"},
      {"an unknown user action", [&] { h->dispatchUserAction("tap", ""); }, "pointer.action", "invalid action: tap"},
      {"a path that names nothing", [&] { h->dispatchUserAction("click", "/node/nobody"); }, "pointer.target",
       "dispatchUserAction: '/node/nobody' is neither the whole view ('') nor a node of the scene"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs the call and returns the RuntimeError it raised.
    const RuntimeError e = raised(c.call);
    EXPECT_EQ(e.kind(), c.kind);
    if (c.message) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // Nothing was queued: the view and camera still stand and no tap runs.
  EXPECT_EQ(h->pick(100, 100)["node"], kFront);
  // The refused pointer events queued nothing: the first tick reports no tap.
  EXPECT_TRUE(h->tickWithDiagnostics(OJson(0))["events"].empty());
}

TEST(PointerRefusals, ListenersThatCannotRunStopTheLoad) {
  // Builds a valid dragValue action on "n", then lets each case overwrite or add fields.
  const auto drag = [](OJson extra) {
    OJson a = {{"kind", "dragValue"}, {"binding_id", "n"}, {"axis", "x"}, {"per_view", 1}};
    // Assignment by key replaces any field of the same name, so a case can swap binding_id.
    for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
    return a;
  };
  struct Case {
    const char* userAction;
    OJson action;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"click", drag({}),
       "bindings.n is driven by dragValue in listener 'l' — only a listener with userAction drag can drive a binding"},
      {"drag", {{"kind", "pointerValue"}, {"binding_id", "n"}, {"axis", "x"}, {"from", 0}, {"to", 1}},
       "bindings.n is set by pointerValue in listener 'l' — only a listener with userAction pointerMove can set a "
       "binding from the pointer position"},
      {"drag", drag({{"binding_id", "c"}}), "bindings.c is computed — dragValue in listener 'l' cannot write it"},
      {"drag", drag({{"binding_id", "b"}}), "bindings.b is a bool binding — dragValue in listener 'l' needs a number"},
      {"drag", drag({{"binding_id", "gone"}}), "bindings.gone is not in the scene — dragValue in listener 'l' writes it"},
      {"drag", drag({{"min", 2}, {"max", 1}}), "bindings.n is dragged by listener 'l' with min 2 above max 1"},
      {"pointerMove",
       {{"kind", "pointerWorld"}, {"bindings", {{"x", "n"}}}, {"plane", {{"facing", "y"}, {"through", "/node/nobody"}}}},
       "listener 'l': pointerWorld's through '/node/nobody' is neither the scene ('') nor a node of the scene"},
      {"pointerMove", {{"kind", "pointerWorld"}, {"bindings", {{"x", "n"}}}, {"space", "/cameras/x"}},
       "listener 'l': pointerWorld's space '/cameras/x' is neither the scene ('') nor a node of the scene"},
      {"pointerMove", {{"kind", "pointerWorld"}, {"bindings", {{"x", "n"}, {"z", "n"}}}},
       "bindings.n is written on two axes by pointerWorld in listener 'l' — give each axis its own input"},
      {"pointerMove", {{"kind", "pointerWorld"}, {"bindings", OJson::object()}},
       "listener 'l': pointerWorld binds no input — set at least one of x, y and z"},
      {"click", {{"kind", "pointerWorld"}, {"bindings", {{"x", "n"}}}},
       "listener 'l': pointerWorld runs only under a pointerMove or drag listener, not click"},
      {"click", {{"kind", "viewModelChange"}, {"binding_id", "c"}, {"value", {{"kind", "number"}, {"value", 1}}}},
       "bindings.c is computed — listener 'l' cannot write it with viewModelChange"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    PointerScene scene;
    // Each case gets the same inputs: a writable number, a bool and, below, a computed number.
    scene.input(binding("n", "number", 0)).input(binding("b", "bool", false));
    // "c" is derived from n, so any listener that writes it is refused.
    scene.input(binding("c", "number", 0, {{"computed", "n * 2"}}));
    scene.listen("l", "", c.userAction, c.action);
    // The load happens in the handle's constructor; the handle never escapes the lambda.
    const RuntimeError e = raised([&] { RuntimeHandle h(scene.archive()); });
    EXPECT_EQ(e.kind(), "load.action");
    EXPECT_EQ(e.message(), c.message);
  }
}

TEST(PointerRefusals, AStateOrTransitionThatWritesAComputedInputStopsTheLoad) {
  const OJson write = OJson::array({{{"kind", "viewModelChange"}, {"binding_id", "c"}, {"value", {{"kind", "number"}, {"value", 1}}}}});
  struct Case {
    const char* where;
    std::string message;
  };
  for (const Case& c : {Case{"onExit", "bindings.c is computed — state 'idle' of layer 'base' cannot write it with viewModelChange"},
                        Case{"actions", "bindings.c is computed — transition 'go' of layer 'base' cannot write it with viewModelChange"}}) {
    PointerScene scene;
    scene.input(binding("n", "number", 0)).input(binding("c", "number", 0, {{"computed", "n * 2"}}));
    // States and the transition get fixed uuids so each built scene is the same apart from where
    // the write sits.
    OJson idle = {{"id", "idle"}, {"uuid", uuidFor(0x500)}, {"captureMeta", OJson::object()}};
    OJson busy = {{"id", "busy"}, {"uuid", uuidFor(0x501)}, {"captureMeta", OJson::object()}};
    OJson go = {{"id", "go"}, {"uuid", uuidFor(0x502)}, {"from", "idle"}, {"to", "busy"}};
    (std::string(c.where) == "actions" ? go : idle)[c.where] = write;
    scene.manifest["scene"]["stateMachines"] = OJson::array(
        {{{"id", "main"},
          {"layers", OJson::array({{{"id", "base"}, {"states", {idle, busy}}, {"transitions", {go}}, {"initialStateId", "idle"}}})}}});
    // Load fails even though the transition never fires and idle is never left: the check is made
    // on the manifest.
    const RuntimeError e = raised([&] { RuntimeHandle h(scene.archive()); });
    EXPECT_EQ(e.kind(), "load.action");
    EXPECT_EQ(e.message(), c.message);
  }
}

TEST(PointerRefusals, AListenForEventListenerLoadsWithANoticeAndNeverFires) {
  // Captures notices sent while it lives, so it is created before the handle loads.
  NoticeCapture notices;
  PointerScene scene;
  scene.event("done").listen("waits", "", "listenForEvent", {{"kind", "reportEvent"}, {"event_id", "done"}});
  // The userAction names the event it waits for; the listener still loads.
  scene.manifest["listeners"][0]["userAction"]["event_id"] = "done";
  Play play(scene);
  // Even a direct dispatch reports nothing from this listener.
  play.h->dispatchUserAction("listenForEvent", "");
  EXPECT_TRUE(play.frame()["events"].empty());
  // The notice is looked up among all captured lines, not at a fixed position.
  EXPECT_NE(std::find(notices.lines.begin(), notices.lines.end(),
                      "listener 'waits': listenForEvent input is not executed yet — the listener never fires"),
            notices.lines.end());
}

TEST(PointerRefusals, AHostSourceCannotBindAnInputADriveWrites) {
  const auto h = dragScene(nullptr).open();
  // "spin" is written by the dragValue drive, so a host source for it is refused with one writer
  // per input.
  const RuntimeError e = raised([&] { h->bindInput("spin", OJson("scroll-speed"), OJson()); });
  EXPECT_EQ(e.kind(), "input.bind");
  EXPECT_EQ(e.message(), "bind input: \"spin\" is written by the scene's dragValue in listener 'spinner' — one writer per input");
  // The refused bind leaves nothing bound.
  EXPECT_TRUE(h->boundInputs().empty());
}

// --- hosts --------------------------------------------------------------------------------

TEST(PointerHosts, TheOperationsAnswerByNameAndRefuseWrongArguments) {
  PointerScene scene;
  scene.reports("tap", nodePath(kFront), "click");
  RuntimeHandle h(scene.archive());
  // Each pointer operation must be among the names the handle lists for hosts.
  for (const char* op : {"setViewport", "pointer", "pick", "dispatchUserAction", "dragAxes"})
    EXPECT_NE(std::find(RuntimeHandle::operationNames().begin(), RuntimeHandle::operationNames().end(), op),
              RuntimeHandle::operationNames().end())
        << op;
  // call takes its arguments as one JSON array, in the order of the typed method; setViewport
  // returns null on success.
  EXPECT_TRUE(h.call("setViewport", OJson::array({200, 200, PointerScene::hostCamera()})).is_null());
  EXPECT_EQ(h.call("pick", OJson::array({90, 100}))["node"], kFront);
  h.call("pointer", OJson::array({"down", 90, 100}));
  h.call("pointer", OJson::array({"up", 90, 100}));
  EXPECT_EQ(eventNames(h.call("tickWithDiagnostics", OJson::array({0}))), (std::vector<std::string>{"tap"}));
  // A numeric argument passed as a string is refused by type, with kind argument.invalid.
  EXPECT_EQ(raised([&] { h.call("pick", OJson::array({"90", 100})); }).kind(), "argument.invalid");
  // Checks the arity message: pointer needs at least a phase, x and y.
  EXPECT_EQ(raised([&] { h.call("pointer", OJson::array({"down", 1})); }).message(),
            "pointer takes a phase, a point (x, y) and optionally the kind of pointer, got 2 arguments");
  // Once disposed, every call is refused as handle.disposed, including ones that worked before.
  h.dispose();
  EXPECT_EQ(raised([&] { h.call("pick", OJson::array({90, 100})); }).kind(), "handle.disposed");
}

TEST(PointerHosts, HostScriptViewportAndPointerStepsApply) {
  PointerScene scene;
  scene.reports("tap", nodePath(kFront), "click");
  RuntimeHandle h(scene.archive());
  const OJson script = OJson::array({
      {{"deltaMs", 0}, {"inputs", {{"viewport", {{"width", 200}, {"height", 200}, {"camera", PointerScene::hostCamera()}}}}}},
      {{"deltaMs", 16}, {"inputs", {{"pointer", {{"phase", "down"}, {"x", 90}, {"y", 100}}}}}},
      {{"deltaMs", 16}, {"inputs", {{"pointer", {{"phase", "up"}, {"x", 92}, {"y", 100}}}}}},
      {{"deltaMs", 16}, {"inputs", {{"viewport", {{"width", 0}, {"height", 200}}}}}},
  });
  // Steps run in order; the zero-width viewport at step 3, counted from 0, stops the script, but
  // events from earlier steps are still returned.
  const OJson result = h.advanceSteps(OJson(0), script);
  EXPECT_EQ(eventNames(result), (std::vector<std::string>{"tap"}));
  // Step 3 is the fourth entry, the refused viewport.
  EXPECT_EQ(result["stopped"]["step"], 3);
  EXPECT_EQ(result["stopped"]["reason"],
            "setViewport: the view's width and height must be finite numbers above 0 (got 0 × 200)");
}

TEST(PointerHosts, ResetEndsAPressButKeepsTheView) {
  PointerScene scene;
  scene.reports("tap", nodePath(kFront), "click");
  Play play(scene);
  play.at("down", 90, 100);
  // The reset drops the held press; the handle keeps its viewport, so no new setViewport is
  // needed.
  play.h->reset(OJson(0));
  // The handle's clock starts again at 0, so the helper's clock is set back to match.
  play.ns = 0;
  // With the press gone, releasing over the box clicks nothing.
  EXPECT_TRUE(play.at("up", 90, 100)["events"].empty());
  // A whole new press and release taps as usual, showing the view still stands.
  EXPECT_EQ(play.events({{"down", 90, 100}, {"up", 90, 100}}), (std::vector<std::string>{"tap"}));
}

}  // namespace
}  // namespace orbel::runtime_api::testing
