// orbel catalogue: the keyable properties of a scene as JSON, and the error
// record of an archive that does not load.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "cli_test_support.h"

namespace {

using namespace orbel::cli::testing;
using Json = nlohmann::ordered_json;

// One point light with intensity 40 should give 13 catalogue rows. The row whose only pointer is
// /lights/key/intensity carries base 40 and unit "cd".
TEST(CatalogueCli, PrintsEveryPropertyOfTheScene) {
  Json m{{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", Json::object()}};
  m["lights"] = Json::array({{{"id", "key"}, {"lightType", "point"}, {"intensity", 40.0}}});
  ScratchDir dir;
  const Outcome r = runCli({"catalogue", dir.write("s.orb", sceneArchiveOf(m))});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  const Json rows = Json::parse(r.out);
  ASSERT_TRUE(rows.is_array());
  EXPECT_EQ(rows.size(), 13u);  // the light's rows
  bool found = false;
  for (const Json& row : rows)
    if (row["pointers"] == Json::array({"/lights/key/intensity"})) {
      found = true;
      EXPECT_EQ(row["base"], 40.0);
      EXPECT_EQ(row["unit"], "cd");
    }
  EXPECT_TRUE(found);
  // The pretty-printed output still ends with a newline.
  EXPECT_EQ(r.out.back(), '\n');
}

// Bytes that are not a zip fail to load with kind "load.archive" and exit 1. Giving no archive at
// all is a usage error, which exits 2.
TEST(CatalogueCli, AnArchiveThatDoesNotLoadPrintsItsErrorRecordAndExitsOne) {
  ScratchDir dir;
  const Outcome r = runCli({"catalogue", dir.write("bad.orb", "not a zip")});
  EXPECT_EQ(r.code, 1);
  const Json out = Json::parse(r.out);
  EXPECT_EQ(out["error"]["kind"], "load.archive");
  EXPECT_EQ(runCli({"catalogue"}).code, 2);
}

}  // namespace
