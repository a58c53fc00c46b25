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
      {{{"/node/a/visible", true}, {"/lights/sun/intensity", 2.0}}, false, {"/node/a/visible", "/lights/sun/intensity"}},
      {{{"/node/a/visible", true}, {"/lights/sun/intensity", 2.0}}, false, {}},  // at rest
      {{{"/lights/sun/intensity", 3.0}}, false, {"/lights/sun/intensity"}},
      {{{"/lights/sun/intensity", 4.0}, {"/lights/sun/intensity", 3.0}}, false, {}},  // last write wins
      {{}, true, {"/node/a/visible", "/lights/sun/intensity"}},
      {{}, false, {}},
      {{{"/node/b/translation", Json::array({1, 2, 3})}}, false, {"/node/b/translation"}},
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
  out.write("/node/a/scale", Json::array({1, 1, 1}));
  out.write("/node/a/visible", false);
  const Json first = out.take();
  EXPECT_EQ(first, Json::parse(R"([{"pointer":"/node/a/scale","value":[1,1,1]},{"pointer":"/node/a/visible","value":false}])"));
  EXPECT_EQ(out.take(), first);
  out.setChangedOnly(true);
  EXPECT_EQ(out.take(), Json::array());  // already reported with these values
  out.clear();
  EXPECT_EQ(out.take(), Json::array());
  out.write("/node/a/visible", false);
  EXPECT_EQ(pointersOf(out.take()), std::vector<std::string>{"/node/a/visible"});  // forgotten, so new again
}

}  // namespace
