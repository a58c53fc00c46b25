/*
 * Checks that the core-info JSON has exactly three keys: the format version string, the structural
 * version number and the version string of the linked zlib library.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "orbel/runtime_api/core_info.h"

TEST(CoreInfo, ReportsFormatStampsAndZlib) {
  auto j = nlohmann::json::parse(orbel::runtime_api::coreInfoJson());
  EXPECT_EQ(j.at("formatVersion"), "0.72.0");
  EXPECT_EQ(j.at("structuralVersion"), 7);
  EXPECT_EQ(j.at("zlibVersion"), std::string(zlibVersion()));
  EXPECT_EQ(j.size(), 3u);
}
