// Frame output: every driven pointer, or only what changed, with full-frame
// requests in between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/runtime_api/handle_output.h"

namespace {

using orbel::runtime_api::FrameOutput;
using Json = nlohmann::ordered_json;

std::vector<std::string> pointersOf(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["pointer"].get<std::string>());
  return out;
}

TEST(FrameOutput, ChangedOnlyReportsOnlyValuesThatDifferFromTheLastReported) {
  // Each step: writes made by the ticks of one call, then whether a full frame
  // was requested before the call, then the pointers the call reports.
  struct Step {
    std::vector<std::pair<std::string, Json>> writes;
    bool fullFrame;
    std::vector<std::string> reported;
  };
  const std::vector<Step> steps = {
      {{{"/nodes/0/visible", true}, {"/lights/sun/intensity", 2.0}}, false, {"/nodes/0/visible", "/lights/sun/intensity"}},
      {{{"/nodes/0/visible", true}, {"/lights/sun/intensity", 2.0}}, false, {}},  // at rest
      {{{"/lights/sun/intensity", 3.0}}, false, {"/lights/sun/intensity"}},
      {{{"/lights/sun/intensity", 4.0}, {"/lights/sun/intensity", 3.0}}, false, {}},  // last write wins
      {{}, true, {"/nodes/0/visible", "/lights/sun/intensity"}},
      {{}, false, {}},
      {{{"/nodes/1/translation", Json::array({1, 2, 3})}}, false, {"/nodes/1/translation"}},
  };
  FrameOutput out;
  out.setChangedOnly(true);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    for (const auto& [p, v] : steps[i].writes) out.write(p, v);
    if (steps[i].fullFrame) out.requestFullFrame();
    EXPECT_EQ(pointersOf(out.take()), steps[i].reported);
    EXPECT_TRUE(out.changedOnly());  // a full frame leaves the flag as it was
  }
}

TEST(FrameOutput, WithChangedOnlyOffEveryCallReportsEveryDrivenPointer) {
  FrameOutput out;
  out.write("/nodes/0/scale", Json::array({1, 1, 1}));
  out.write("/nodes/0/visible", false);
  const Json first = out.take();
  EXPECT_EQ(first, Json::parse(R"([{"pointer":"/nodes/0/scale","value":[1,1,1]},{"pointer":"/nodes/0/visible","value":false}])"));
  EXPECT_EQ(out.take(), first);
  out.setChangedOnly(true);
  EXPECT_EQ(out.take(), Json::array());  // already reported with these values
  out.clear();
  EXPECT_EQ(out.take(), Json::array());
  out.write("/nodes/0/visible", false);
  EXPECT_EQ(pointersOf(out.take()), std::vector<std::string>{"/nodes/0/visible"});  // forgotten, so new again
}

TEST(FrameOutput, SpellingsOfOnePropertyShareOneRowInTheNormalForm) {
  const std::string node = "/node/0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42";
  FrameOutput out;
  out.setChangedOnly(true);
  EXPECT_TRUE(out.write(node + "/translation.y", 1.0));
  EXPECT_TRUE(out.write(node + "/translation/1", 2.0));  // the same property: the later write wins
  EXPECT_TRUE(out.write("/lights/key/color/g", 0.5));
  EXPECT_EQ(out.take(), Json::parse(R"([{"pointer":")" + node + R"(/translation/1","value":2.0},)" +
                                    R"({"pointer":"/lights/key/color/1","value":0.5}])"));
  EXPECT_TRUE(out.write(node + "/translation/y", 2.0));
  EXPECT_EQ(out.take(), Json::array());  // the value last reported for that property

  // A text that is no property pointer lands nowhere.
  for (const char* bad : {"/node/not-a-uid/translation", "/meshes/0/weights/0", "nodes/0/visible", ""})
    EXPECT_FALSE(out.write(bad, 1.0)) << bad;
  out.requestFullFrame();
  EXPECT_EQ(pointersOf(out.take()), (std::vector<std::string>{node + "/translation/1", "/lights/key/color/1"}));
}

TEST(FrameOutput, WritesUnderPointerIdsShareRowsWithTheirTexts) {
  using orbel::core::PoseValue;
  FrameOutput out;
  out.setChangedOnly(true);
  // Ids 0 and 1 are two spellings of one property; id 2 is no pointer.
  EXPECT_TRUE(out.write(0, "/lights/key/color/g", PoseValue::number(0.25)));
  EXPECT_TRUE(out.write(1, "/lights/key/color.g", PoseValue::number(0.5)));
  EXPECT_FALSE(out.write(2, "lights/key", PoseValue::number(1)));
  EXPECT_FALSE(out.write(2, "lights/key", PoseValue::number(1)));  // still nowhere, from memory
  const double rgb[3] = {1, 2, 3};
  EXPECT_TRUE(out.write(3, "/nodes/0/translation", PoseValue::numbers(rgb, 3)));
  EXPECT_EQ(out.take(), Json::parse(R"([{"pointer":"/lights/key/color/1","value":0.5},)"
                                    R"({"pointer":"/nodes/0/translation","value":[1.0,2.0,3.0]}])"));
  // A text write of the same property lands in the same row.
  out.write("/lights/key/color/1", 0.5);
  out.write(3, "/nodes/0/translation", PoseValue::numbers(rgb, 3));
  EXPECT_EQ(out.take(), Json::array());
  // Cleared: the ids are forgotten with the rows, so an id may name another text.
  out.clear();
  EXPECT_TRUE(out.write(2, "/nodes/1/visible", PoseValue::boolean(true)));
  EXPECT_EQ(out.take(), Json::parse(R"([{"pointer":"/nodes/1/visible","value":true}])"));
}

}  // namespace
