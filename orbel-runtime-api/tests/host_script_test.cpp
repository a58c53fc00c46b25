// Host scripts through RuntimeHandle::advance: how steps are read and refused,
// where a script stops and why, the clock arithmetic of tick and wait steps,
// and scripts written to hang or exhaust the handle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "handle_fixture.h"
#include "orbel/runtime_api/handle.h"

namespace {

using namespace orbel::runtime_api;
using namespace orbel::runtime_api::testing;

// The largest clock reading. A start at this value, or deltas that would pass it, are expected to
// leave endNs exactly here rather than wrap.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// A scene with one input of each kind a script writes, and one declared event.
OJson scriptScene() {
  // Tests rely on these defaults. speed starts at 0.5 within 0 to 1, so a value still at 0.5 after
  // a script shows that no write landed. pos is the number input that host sources bind, photo
  // takes pictures, and title is a string, so binding a source to it is refused.
  OJson m = minimalManifest();
  m["bindings"] = OJson::array({binding("speed", "number", 0.5, {{"min", 0}, {"max", 1}}),
                                binding("tap", "trigger", nullptr),
                                binding("title", "string", "hi"),
                                binding("photo", "image", nullptr),
                                binding("pos", "number", 0)});
  // `done` is the only event id a wait can name here, and the tests expect every wait on it to run
  // out its maxMs. An id not declared, such as `never`, stops the script as an unknown event.
  m["events"] = OJson::array({OJson{{"id", "done"}, {"uuid", uuidFor(900)}, {"name", "done"}}});
  return m;
}

// Members are built in declaration order, so the capture exists before the handle loads the
// archive and catches its notices.
struct Loaded {
  NoticeCapture notices;  // keeps load notices off the test output
  RuntimeHandle handle{archiveOf(scriptScene())};
};

// Hands the script over as text, with the start reading in nanoseconds, and returns the handle's
// result record.
OJson run(RuntimeHandle& h, std::uint64_t start, const std::string& script) {
  return h.advance(OJson(start), std::string_view(script));
}

TEST(HostScript, ParseRefusalsNameTheStepAndChangeNothing) {
  // Every script but the first two starts with a valid step that would write
  // `speed` and run a tick: a refused script runs none of it.
  const std::string first = R"([{"deltaMs": 16, "inputs": {"bindings": {"speed": 1}}}, )";
  // Step numbers in the expected messages count from 0, so with `first` in front the step under
  // test is step 1.
  struct Case {
    std::string script;
    std::string message;  // a prefix when it ends in ": "
  };
  const std::vector<Case> cases = {
      {R"({"deltaMs": 16})", "a host script is a JSON array of steps, got {\"deltaMs\":16}"},
      {R"([{"deltaMs": 16},)", "the host script is not JSON: "},
      {R"([{"deltaMs": 1e999}])", "the host script is not JSON: "},  // out of range for a float
      {first + R"({"deltaMs": 16}, 5])",
       "step 2 is 5, not a step: a tick step is {\"deltaMs\": …, \"inputs\": {…}} and a wait step {\"until\": …, "
       "\"maxMs\": …}"},
      {first + R"({"deltaMs": 1, "until": "done", "maxMs": 5}])",
       "step 1 has both `deltaMs` (a tick step) and `until` (a wait step)"},
      {first + R"({"maxMs": 5}])", "step 1 has neither `deltaMs` (a tick step) nor `until` (a wait step)"},
      {first + R"({"deltaMs": 16, "input": {}}])",
       "step 1: unknown field `input`, expected one of `deltaMs`, `inputs`"},
      {first + R"({"deltaMs": "16"}])", "step 1: `deltaMs` must be a number of milliseconds, got \"16\""},
      {first + R"({"deltaMs": -1}])",
       "step 1: `deltaMs` must be a finite number of milliseconds, 0 or more (got -1)"},
      {first + R"({"until": "done"}])", "step 1 waits without `maxMs` (the most milliseconds to wait)"},
      {first + R"({"until": 3, "maxMs": 5}])", "step 1: `until` must be an event id, got 3"},
      {first + R"({"until": "done", "maxMs": -0.5}])",
       "step 1: `maxMs` must be a finite number of milliseconds, 0 or more (got -0.5)"},
      {first + R"({"deltaMs": 0, "inputs": []}])", "step 1: `inputs` must be an object, got []"},
      {first + R"({"deltaMs": 0, "inputs": {"bindigns": {}}}])",
       "step 1: unknown field `inputs.bindigns`, expected one of `bindings`, `triggers`, `images`, `bindInput`, "
       "`unbindInput`, `viewport`, `pointer`, `resume`, `scroll`"},
      {first + R"({"deltaMs": 0, "inputs": {"bindings": [1]}}])",
       "step 1: `inputs.bindings` must be an object of input names to values, got [1]"},
      {first + R"({"deltaMs": 0, "inputs": {"triggers": ["tap", 2]}}])",
       "step 1: `inputs.triggers[1]` must be a trigger name (a string), got 2"},
      {first + R"({"deltaMs": 0, "inputs": {"unbindInput": "pos"}}])",
       "step 1: `inputs.unbindInput` must be an array of input names, got \"pos\""},
      {first + R"({"deltaMs": 0, "inputs": {"images": [{"kind": "shown", "input": "photo"}]}}])",
       "step 1: `inputs.images[0]`: `kind` must be `empty`, `loading`, `failed` or `loaded`, got \"shown\""},
      {first + R"({"deltaMs": 0, "inputs": {"images": [{"kind": "failed", "input": "photo"}]}}])",
       "step 1: `inputs.images[0]` needs `reason` (why loading failed)"},
      {first + R"({"deltaMs": 0, "inputs": {"images": [{"kind": "loaded", "input": "photo", "width": 4}]}}])",
       "step 1: `inputs.images[0]` needs `height` (the picture's size in pixels)"},
      {first + R"({"deltaMs": 0, "inputs": {"bindInput": {"pos": 3}}}])",
       "step 1: `inputs.bindInput.pos` must be a source name or a record with `source`, `from` and `to`, got 3"},
      {first + R"({"deltaMs": 0, "inputs": {"pointer": {"phase": "hover", "x": 1, "y": 2}}}])",
       "step 1: `inputs.pointer`: `phase` must be `down`, `move`, `up` or `cancel`, got \"hover\""},
      {first + R"({"deltaMs": 0, "inputs": {"viewport": {"width": 320}}}])",
       "step 1: `inputs.viewport` needs `height` (a number)"},
      {first + R"({"deltaMs": 0, "inputs": {"resume": 1}}])", "step 1: `inputs.resume` must be a boolean, got 1"},
      {first + R"({"deltaMs": 0, "inputs": {"scroll": {"offset": 0, "extent": 1, "sceneTop": 0}}}])",
       "step 1: `inputs.scroll` needs `sceneHeight`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case gets a fresh handle, so an earlier case cannot leave state behind; raised runs the
    // call and returns the RuntimeError it threw.
    Loaded s;
    const RuntimeError e = raised([&] { run(s.handle, 0, c.script); });
    EXPECT_EQ(e.kind(), "hostScript.parse");
    // A message ending in ": " is followed by the reader's own detail, so only its start is
    // compared. rfind at position 0 returns 0 only when the message begins with the expected text.
    if (c.message.size() >= 2 && c.message.compare(c.message.size() - 2, 2, ": ") == 0)
      EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << e.message();
    else
      EXPECT_EQ(e.message(), c.message);
    // The valid first step would have set speed to 1 and run tick 0. Speed still at 0.5 and scene
    // time still 0 show that the whole script is read and checked before any step runs.
    EXPECT_EQ(s.handle.getInputs()["speed"], 0.5);
    EXPECT_EQ(s.handle.sceneTime(), 0.0);
  }
}

// Unlike parse refusals, these stops happen while running. Earlier steps keep their effects, and
// the result record reports the step and reason instead of throwing.
TEST(HostScript, StopsNameTheStepAndTheReasonAfterRunningWhatCameBefore) {
  struct Case {
    const char* stopping;  // the step after one plain tick step
    std::string reason;
    std::uint64_t ticks;  // ticks run in all, the first step's included
  };
  const std::vector<Case> cases = {
      {R"({"until": "never", "maxMs": 100})", "unknown event: \"never\"", 1},
      {R"({"until": "done", "maxMs": 50})", "the scene did not report 'done' within 50 ms", 4},
      {R"({"until": "done", "maxMs": 2.5})", "the scene did not report 'done' within 2.5 ms", 1},
      {R"({"deltaMs": 16, "inputs": {"triggers": ["speed"]}})", "\"speed\" is not a trigger (kind: number)", 1},
      {R"({"deltaMs": 16, "inputs": {"triggers": ["nope"]}})", "unknown event: \"nope\"", 1},
      {R"({"deltaMs": 16, "inputs": {"bindings": {"speed": {"v": 1}}}})",
       "binding 'speed': {\"v\":1} is not a value — a number, bool, string or array of numbers", 1},
      {R"({"deltaMs": 16, "inputs": {"bindings": {"speed": [1, "a"]}}})",
       "binding 'speed': [1,\"a\"] is not a value — a number, bool, string or array of numbers", 1},
      {R"({"deltaMs": 16, "inputs": {"bindings": {"speed": 2}}})",
       "2 is outside the range of binding \"speed\" (0 to 1)", 1},
      {R"({"deltaMs": 16, "inputs": {"bindings": {"ghost": 2}}})", "unknown binding: \"ghost\"", 1},
      {R"({"deltaMs": 16, "inputs": {"scroll": {"offset": "0", "extent": 1, "sceneTop": 0, "sceneHeight": 1}}})",
       "scroll: every value must be a finite number (got offset \"0\")", 1},
      {R"({"deltaMs": 16, "inputs": {"scroll": {"offset": 0, "extent": 0, "sceneTop": 0, "sceneHeight": 1}}})",
       "scroll: the window's height must be above 0 and the scene's height 0 or more (got extent 0, sceneHeight 1)",
       1},
      {R"({"deltaMs": 16, "inputs": {"images": [{"kind": "loaded", "input": "photo", "width": 4096, "height": 1}]}})",
       "image input 'photo': 4096 × 1 px — a picture is 1…2048 px a side, downscale it first", 1},
      {R"({"deltaMs": 16, "inputs": {"bindInput": {"title": "scroll-speed"}}})",
       "bind input: \"title\" is a string input — a source writes a number", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopping);
    Loaded s;
    // Step 0 runs tick 0 without moving the clock, step 1 is the case under test, and step 2 would
    // add a full second, so its absence shows in endNs.
    const std::string script =
        std::string(R"([{"deltaMs": 0}, )") + c.stopping + R"(, {"deltaMs": 1000}])";
    // The start of 5,000 ns keeps endNs well under 1 s unless step 2 runs; the 50 ms wait ends at
    // 50,005,000 ns.
    const OJson r = run(s.handle, 5'000, script);
    ASSERT_TRUE(r["stopped"].is_object()) << r.dump();
    EXPECT_EQ(r["stopped"]["step"], 1);
    EXPECT_EQ(r["stopped"]["reason"], c.reason);
    // The 50 ms wait runs ticks 1 to 3 at 16.67, 33.33 and 50 ms, tick 3 falling on the limit, for
    // 4 with tick 0. A 2.5 ms wait fits no tick, and a refused tick step runs none, so those
    // counts stay at 1.
    EXPECT_EQ(r["ticks"], c.ticks);
    // The step after the stop never ran.
    EXPECT_LT(r["endNs"].get<std::uint64_t>(), 1'000'000'000u);
    // A refused write leaves the input as it was.
    EXPECT_EQ(s.handle.getInputs()["speed"], 0.5);
  }
}

// The expected key list fixes the order in which the record yields its fields, with stopped last
// and null when every step ran.
TEST(HostScript, ResultRecordKeepsItsFieldOrderAndRunsToTheEnd) {
  Loaded s;
  const OJson r = run(s.handle, 0, R"([{"deltaMs": 0, "inputs": {"bindings": {"speed": 1, "title": "yo"}}},
                                      {"deltaMs": 16.7}])");
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"endNs", "ticks", "mutations", "diagnostics", "events", "stateChanges",
                                            "stopped"}));
  EXPECT_TRUE(r["stopped"].is_null());
  EXPECT_EQ(r["ticks"], 2);
  // endNs is the start plus both deltas, 0 + 0 + 16.7 ms = 16,700,000 ns. Tick 1 is due at about
  // 16.67 ms, inside the second step, so two ticks ran.
  EXPECT_EQ(r["endNs"], 16'700'000u);
  EXPECT_EQ(s.handle.getInputs()["speed"], 1);
  EXPECT_EQ(s.handle.getInputs()["title"], "yo");
}

TEST(HostScript, TickStepsMoveTheClockByTheirDeltaAndRunTheDueTicks) {
  struct Case {
    const char* what;
    std::uint64_t start;
    const char* script;
    std::uint64_t endNs;
    std::uint64_t ticks;
  };
  // 0.0000004 ms is 0.4 ns and 0.0000006 ms is 0.6 ns, and the end reading is 1 ns. The
  // five-second step runs tick 0 plus 60, not 300. In the saturating case the second 1e300 step,
  // on a clock already at kU64Max, adds no tick, so the count stays 61.
  const std::vector<Case> cases = {
      {"the first step runs tick 0 at its reading", 1'000, R"([{"deltaMs": 0}])", 1'000, 1},
      {"three frames of a 60 Hz display", 0, R"([{"deltaMs": 16}, {"deltaMs": 16.7}, {"deltaMs": 16.6}])",
       49'300'000, 3},
      // Ticks 0, 1, none, 2, 3, 4, none, 5: the quarter-tick lead, never faster than 60 a second.
      {"frames every 12.5 ms", 0,
       R"([{"deltaMs": 0}, {"deltaMs": 12.5}, {"deltaMs": 12.5}, {"deltaMs": 12.5}, {"deltaMs": 12.5},
           {"deltaMs": 12.5}, {"deltaMs": 12.5}, {"deltaMs": 12.5}])",
       87'500'000, 6},
      {"a step five seconds long runs 60 ticks", 0, R"([{"deltaMs": 0}, {"deltaMs": 5000}])", 5'000'000'000, 61},
      {"fractions of a nanosecond round to the nearest", 0, R"([{"deltaMs": 0.0000004}, {"deltaMs": 0.0000006}])", 1,
       1},
      {"an empty script runs nothing", 7, "[]", 7, 0},
      {"a huge delta saturates the clock", 0, R"([{"deltaMs": 0}, {"deltaMs": 1e300}, {"deltaMs": 1e300}])", kU64Max,
       61},
  };
  // Every case here runs to the end: stopped is null, and endNs is the start plus the deltas,
  // saturated at kU64Max.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded s;
    const OJson r = run(s.handle, c.start, c.script);
    EXPECT_TRUE(r["stopped"].is_null()) << r.dump();
    EXPECT_EQ(r["endNs"].get<std::uint64_t>(), c.endNs);
    EXPECT_EQ(r["ticks"].get<std::uint64_t>(), c.ticks);
  }
}

TEST(HostScript, AWaitRunsOneTickAtATimeForTheTicksWithinMaxMs) {
  struct Case {
    const char* what;
    const char* script;
    std::uint64_t endNs;  // after a start at 1 s
    std::uint64_t ticks;
  };
  // Ticks fall at the start plus n sixtieths of a second. A wait ends at the time of the last tick
  // it ran, not at start plus maxMs. With maxMs 10 after the 10 ms step, tick 1 runs at 16,666,667
  // ns (16,666,666.67 rounded) and endNs stops there. When no tick fits, endNs stays at the 10 ms
  // reading.
  const std::vector<Case> cases = {
      // Tick 0 at the start, then ticks 1..6 at their nominal times; tick 6 falls on 100 ms exactly.
      {"a fresh handle", R"([{"until": "done", "maxMs": 100}])", 1'100'000'000, 7},
      {"from a tick boundary", R"([{"deltaMs": 0}, {"until": "done", "maxMs": 50}])", 1'050'000'000, 4},
      // After a step that ended 10 ms into tick 0, tick 1 is due 6.67 ms later.
      {"from inside a tick period", R"([{"deltaMs": 0}, {"deltaMs": 10}, {"until": "done", "maxMs": 10}])",
       1'016'666'667, 2},
      {"no tick fits", R"([{"deltaMs": 0}, {"deltaMs": 10}, {"until": "done", "maxMs": 5}])", 1'010'000'000, 1},
      {"maxMs 0 runs no tick", R"([{"deltaMs": 0}, {"until": "done", "maxMs": 0}])", 1'000'000'000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded s;
    const OJson r = run(s.handle, 1'000'000'000, c.script);
    // Nothing reports done, so each wait stops with the timeout reason. Only the prefix is checked
    // because the limit shown differs per case.
    ASSERT_TRUE(r["stopped"].is_object());
    EXPECT_EQ(r["stopped"]["reason"].get<std::string>().rfind("the scene did not report 'done' within", 0), 0u);
    EXPECT_EQ(r["endNs"].get<std::uint64_t>(), c.endNs);
    EXPECT_EQ(r["ticks"].get<std::uint64_t>(), c.ticks);
    // The handle's own clock agrees: the ticks run are the ticks of the scene.
    EXPECT_DOUBLE_EQ(s.handle.sceneTime(), static_cast<double>(c.ticks) / 60.0);
  }
}

TEST(HostScript, AHostContinuesItsClockFromEndNs) {
  Loaded s;
  const OJson first = run(s.handle, 0, R"([{"deltaMs": 0}, {"deltaMs": 16.7}])");
  const std::uint64_t end = first["endNs"].get<std::uint64_t>();
  // endNs is the reading after the last step, and 16.7 ms already covers tick 1 at 16.67 ms. A
  // tick at that same reading therefore finds nothing due and returns an empty list.
  EXPECT_EQ(s.handle.tick(OJson(end)), OJson::array());  // no tick is due at the same reading
  EXPECT_DOUBLE_EQ(s.handle.sceneTime(), 2.0 / 60.0);
  // Continuing from endNs with 16.7 ms reaches 33.4 ms, just past tick 2 at 33.33 ms, so exactly
  // one tick runs.
  const OJson second = run(s.handle, end, R"([{"deltaMs": 16.7}])");
  EXPECT_EQ(second["ticks"], 1);
  EXPECT_EQ(second["endNs"], end + 16'700'000u);
}

TEST(HostScript, HostSourcesPicturesAndResumeReachTheHandle) {
  Loaded s;
  // bindInput is applied before scroll, so the frame in the same step already feeds pos. The
  // picture goes to loading and then to loaded within one step.
  const OJson r = run(s.handle, 0, R"([
      {"deltaMs": 0, "inputs": {"bindInput": {"pos": "scroll-position"},
                                "scroll": {"offset": 0, "extent": 100, "sceneTop": 50, "sceneHeight": 100},
                                "images": [{"kind": "loading", "input": "photo"},
                                           {"kind": "loaded", "input": "photo", "width": 64, "height": 32}]}},
      {"deltaMs": 16.7, "inputs": {"viewport": {"width": 320, "height": 240, "camera": null},
                                   "pointer": {"phase": "down", "x": 10, "y": 20}, "resume": true}}])");
  ASSERT_TRUE(r["stopped"].is_null()) << r.dump();
  // scroll-position is (offset - (sceneTop - extent)) / (extent + sceneHeight) = (0 - (50 - 100))
  // / (100 + 100) = 0.25, and with no mapping given it lands on pos unchanged.
  EXPECT_DOUBLE_EQ(s.handle.getInputs()["pos"].get<double>(), 0.25);
  const OJson image = s.handle.imageInput("photo");
  EXPECT_EQ(image["status"], "loaded");
  // Only the loaded picture counts a revision; the loading state before it leaves the count at 1.
  EXPECT_EQ(image["revision"], 1);
  EXPECT_EQ(image["width"], 64);

  // A bound input refuses host writes until a script step unbinds it.
  const OJson refused = run(s.handle, 100'000'000, R"([{"deltaMs": 16, "inputs": {"bindings": {"pos": 0.5}}}])");
  ASSERT_TRUE(refused["stopped"].is_object());
  EXPECT_EQ(refused["stopped"]["reason"].get<std::string>().rfind("binding \"pos\" is bound to the host source", 0),
            0u);
  // The unbind has its own step because, within a step, bindings are applied before unbindInput.
  const OJson freed = run(s.handle, 100'000'000, R"([{"deltaMs": 0, "inputs": {"unbindInput": ["pos"]}},
                                                     {"deltaMs": 17, "inputs": {"bindings": {"pos": 0.5}}}])");
  ASSERT_TRUE(freed["stopped"].is_null()) << freed.dump();
  EXPECT_EQ(s.handle.getInputs()["pos"], 0.5);
  EXPECT_TRUE(s.handle.boundInputs().empty());
}

TEST(HostScript, AStepAppliesItsInputsInTheirFixedOrderWhateverTheKeyOrder) {
  // Written last-first: bindings still go before bindInput, bindInput before
  // unbindInput, so the write is accepted and the input ends unbound.
  Loaded s;
  // In the fixed order, the write of 0.75 lands while pos is still free, then the bind ties pos to
  // scroll-speed and the unbind frees it again. Had bindInput gone first, the write would have
  // been refused as bound.
  const OJson r = run(s.handle, 0, R"([{"deltaMs": 0, "inputs": {"unbindInput": ["pos"],
                                                                "bindInput": {"pos": "scroll-speed"},
                                                                "bindings": {"pos": 0.75}}}])");
  ASSERT_TRUE(r["stopped"].is_null()) << r.dump();
  EXPECT_EQ(s.handle.getInputs()["pos"], 0.75);
  EXPECT_TRUE(s.handle.boundInputs().empty());

  // Scroll comes after bindInput, so the first page frame already feeds it.
  Loaded t;
  // Offset 100, extent 100, sceneTop 0 and sceneHeight 100 give (100 - (0 - 100)) / (100 + 100) =
  // 1. The `to` range [0, 0.5] maps that to 0.5; no `from` is given, so the default range applies.
  const OJson bound = run(t.handle, 0, R"([{"deltaMs": 0, "inputs": {
      "scroll": {"offset": 100, "extent": 100, "sceneTop": 0, "sceneHeight": 100},
      "bindInput": {"pos": {"source": "scroll-position", "to": [0, 0.5]}}}}])");
  ASSERT_TRUE(bound["stopped"].is_null()) << bound.dump();
  EXPECT_DOUBLE_EQ(t.handle.getInputs()["pos"].get<double>(), 0.5);
}

TEST(HostScript, CallTakesTheScriptAsTextOrAsAnArray) {
  const char* text = R"([{"deltaMs": 0}, {"deltaMs": 16.7}, {"until": "done", "maxMs": 20}])";
  Loaded a, b;
  // Both forms give the same record with 3 ticks: tick 0, tick 1 at 16.67 ms within the 16.7 ms
  // step, and tick 2 at 33.33 ms within the 20 ms wait that runs to 36.7 ms.
  const OJson fromText = a.handle.call("advance", OJson::array({0, text}));
  const OJson fromArray = b.handle.call("advance", OJson::array({0, OJson::parse(text)}));
  EXPECT_EQ(fromText, fromArray);
  EXPECT_EQ(fromText["ticks"], 3);

  Loaded c;
  // The argument list must hold both the reading and the script. A reading that is not a number is
  // refused, naming the type it got.
  EXPECT_EQ(raised([&] { c.handle.call("advance", OJson::array({0})); }).kind(), "argument.invalid");
  EXPECT_EQ(raised([&] { c.handle.call("advance", OJson::array({"soon", "[]"})); }).message(),
            "advance takes a host clock reading in nanoseconds (a number), got string");
  // A script argument that is neither text nor an array is refused with the same message as a
  // non-array script.
  EXPECT_EQ(raised([&] { c.handle.call("advance", OJson::array({0, 5})); }).message(),
            "a host script is a JSON array of steps, got 5");
  // After dispose the handle refuses advance with its own kind, whatever the arguments.
  c.handle.dispose();
  EXPECT_EQ(raised([&] { c.handle.call("advance", OJson::array({0, "[]"})); }).kind(), "handle.disposed");
}

TEST(HostScript, HostileScriptsNeitherHangNorCrash) {
  {  // Non-finite delays can only arrive as values, never as JSON text.
    Loaded s;
    // NaN can arrive because advanceSteps takes steps as values. The message shows it as null and,
    // with only one step, names step 0.
    OJson script = OJson::array({OJson{{"deltaMs", std::nan("")}}});
    EXPECT_EQ(raised([&] { s.handle.advanceSteps(OJson(0), script); }).message(),
              "step 0: `deltaMs` must be a finite number of milliseconds, 0 or more (got null)");
    // An infinite maxMs is refused the same way, before any wait could run.
    script = OJson::array({OJson{{"until", "done"}, {"maxMs", std::numeric_limits<double>::infinity()}}});
    EXPECT_EQ(raised([&] { s.handle.advanceSteps(OJson(0), script); }).kind(), "hostScript.parse");
  }
  {  // Too many steps are refused before any runs.
    Loaded s;
    OJson script = OJson::array();
    // `<=` builds one step more than kMaxScriptSteps. The message gives the limit as 100000, and
    // scene time still at 0 shows the count is checked before the first step.
    for (std::size_t i = 0; i <= RuntimeHandle::kMaxScriptSteps; ++i) script.push_back(OJson{{"deltaMs", 0}});
    EXPECT_EQ(raised([&] { s.handle.advanceSteps(OJson(0), script); }).message(),
              "a host script holds at most 100000 steps, got 100001 — split it over several advance calls");
    EXPECT_EQ(s.handle.sceneTime(), 0.0);
  }
  {  // Nesting deep enough to exhaust a recursive reader.
    Loaded s;
    // 100,000 opening brackets sit inside a binding value. The text reader refuses at its depth
    // limit of 64 instead of recursing that deep.
    const std::string deep = "[{\"deltaMs\": 0, \"inputs\": {\"bindings\": {\"speed\": " + std::string(100'000, '[') +
                             std::string(100'000, ']') + "}}}]";
    EXPECT_EQ(raised([&] { run(s.handle, 0, deep); }).message(), "the host script nests deeper than 64 levels");
    // Built as a value, 40 levels of arrays bypass the text reader's depth check and reach the
    // binding write, which stops the script without printing the array.
    OJson nested = OJson::array();
    for (int i = 0; i < 40; ++i) nested = OJson::array({std::move(nested)});
    const OJson r = s.handle.advanceSteps(
        OJson(0), OJson::array({OJson{{"deltaMs", 0}, {"inputs", {{"bindings", {{"speed", nested}}}}}}}));
    EXPECT_EQ(r["stopped"]["reason"],
              "binding 'speed': an array nested too deep to show is not a value — a number, bool, string or array of "
              "numbers");
  }
  {  // A wait that would outlast the tick budget stops at the budget.
    Loaded s;
    // 36,000 ticks at 60 a second are 600 s, far less than the 1e300 ms asked. The count includes
    // step 0's tick 0, and step 2 never runs.
    const OJson r = run(s.handle, 0, R"([{"deltaMs": 0}, {"until": "done", "maxMs": 1e300}, {"deltaMs": 5}])");
    ASSERT_TRUE(r["stopped"].is_object());
    EXPECT_EQ(r["stopped"]["step"], 1);
    EXPECT_EQ(r["stopped"]["reason"],
              "the script reached 36000 ticks (10 minutes of scene time), the most one advance call runs — "
              "continue from endNs with the rest");
    EXPECT_EQ(r["ticks"], RuntimeHandle::kMaxScriptTicks);
  }
  {  // A wait on a saturated clock has no tick left to run and ends.
    Loaded s;
    // From kU64Max the clock cannot move on, so the wait runs no tick and ends with the timeout
    // reason instead of looping, and endNs stays at the maximum.
    const OJson r = run(s.handle, kU64Max, R"([{"deltaMs": 0}, {"until": "done", "maxMs": 1e9}])");
    EXPECT_EQ(r["stopped"]["reason"], "the scene did not report 'done' within 1000000000 ms");
    EXPECT_EQ(r["endNs"].get<std::uint64_t>(), kU64Max);
  }
}

}  // namespace
