// Typed property values: the JSON they stand for, what counts as equal, the
// blend, and pointer ids.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "orbel/core/pose.h"

using namespace orbel::core;

namespace {

using Json = PoseJson;

TEST(PoseValue, StandsForItsJsonValue) {
  struct Case {
    const char* json;
    PoseValue::Kind kind;
    const char* back;  // the JSON it gives again
  };
  const std::vector<Case> cases = {
      {"2.5", PoseValue::Kind::Number, "2.5"},
      {"3", PoseValue::Kind::Number, "3.0"},  // every number is a double on the wire
      {"[1,2,3]", PoseValue::Kind::Numbers, "[1.0,2.0,3.0]"},
      {"[0,0,0,1]", PoseValue::Kind::Numbers, "[0.0,0.0,0.0,1.0]"},
      {"[]", PoseValue::Kind::Numbers, "[]"},
      {"true", PoseValue::Kind::Bool, "true"},
      {"\"storm\"", PoseValue::Kind::Text, "\"storm\""},
      {"null", PoseValue::Kind::Null, "null"},
      // Anything else travels as it is.
      {"[1,2,3,4,5]", PoseValue::Kind::Json, "[1,2,3,4,5]"},
      {"[1,\"a\"]", PoseValue::Kind::Json, "[1,\"a\"]"},
      {"{\"r\":1}", PoseValue::Kind::Json, "{\"r\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const PoseValue v = PoseValue::fromJson(Json::parse(c.json));
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.toJson().dump(), c.back);
    EXPECT_EQ(PoseValue::fromJson(v.toJson()), v);
  }
}

TEST(PoseValue, EqualityIsTheJsonValuesEquality) {
  const double one[1] = {1};
  const double xyz[3] = {1, 2, 3}, xyw[3] = {1, 2, 4};
  EXPECT_EQ(PoseValue::number(1), PoseValue::fromJson(Json(1)));
  EXPECT_NE(PoseValue::number(1), PoseValue::numbers(one, 1));  // 1 is not [1]
  EXPECT_NE(PoseValue::number(1), PoseValue::boolean(true));
  EXPECT_NE(PoseValue::numbers(xyz, 3), PoseValue::numbers(xyw, 3));
  EXPECT_NE(PoseValue::numbers(xyz, 3), PoseValue::numbers(xyz, 2));
  EXPECT_EQ(PoseValue::ofText("a"), PoseValue::ofText("a"));
  EXPECT_NE(PoseValue::ofText("a"), PoseValue::ofText("b"));
  EXPECT_NE(PoseValue::number(NAN), PoseValue::number(NAN));  // as JSON compares NaN
}

TEST(PoseValue, BlendsNumbersVectorsAndQuaternionsAndSwitchesTheRest) {
  auto blend = [](const char* a, const char* b, double w, bool q = false) {
    return blendPose(PoseValue::fromJson(Json::parse(a)), PoseValue::fromJson(Json::parse(b)), w, q).toJson();
  };
  EXPECT_EQ(blend("2", "4", 0.25), Json(2.5));
  EXPECT_EQ(blend("[0,0,0]", "[2,4,8]", 0.5), Json::parse("[1,2,4]"));
  EXPECT_EQ(blend("[0,0,0]", "[1,1,1,0]", 0.5), Json::parse("[0.5,0.5,0.5,0.5]"));  // missing alpha reads 1
  EXPECT_EQ(blend("[0,0]", "[1,1,1,1]", 0.4), Json::parse("[0,0]"));  // shapes that do not pair switch at 0.5
  EXPECT_EQ(blend("[0,0]", "[1,1,1,1]", 0.5), Json::parse("[1,1,1,1]"));
  EXPECT_EQ(blend("1", "[2]", 0.7), Json::parse("[2]"));
  EXPECT_EQ(blend("true", "false", 0.49), Json(true));
  EXPECT_EQ(blend("\"a\"", "\"b\"", 0.5), Json("b"));
  const Json q = blend("[0,0,0,1]", "[0,-0.7071067811865476,0,-0.7071067811865476]", 0.5, true);
  // The shorter arc: the second quaternion is the same turn negated.
  EXPECT_NEAR(q[1].get<double>(), std::sin(M_PI / 8), 1e-6);
  EXPECT_NEAR(q[3].get<double>(), std::cos(M_PI / 8), 1e-6);
  // Quarter turn about Y, half way: an eighth turn.
  const Json eighth = blend("[0,0,0,1]", "[0,0.7071067811865476,0,0.7071067811865476]", 0.5, true);
  EXPECT_NEAR(eighth[1].get<double>(), std::sin(M_PI / 8), 1e-6);
  // Without the rotation flag four numbers blend per component.
  EXPECT_EQ(blend("[0,0,0,1]", "[0,1,0,0]", 0.5), Json::parse("[0,0.5,0,0.5]"));
}

TEST(PointerTable, RotationPointersByTheirLastStep) {
  EXPECT_TRUE(isRotationPointer("/node/u1/rotation"));
  EXPECT_TRUE(isRotationPointer("/cameras/main/rotation"));
  EXPECT_FALSE(isRotationPointer("/node/u1/rotation/0"));
  EXPECT_FALSE(isRotationPointer("rotation"));
}

TEST(PointerTable, GivesEachTextOneIdThatStays) {
  PointerTable t;
  const PointerId a = t.intern("/node/u/rotation");
  const PointerId b = t.intern("/node/u/translation");
  EXPECT_NE(a, b);
  EXPECT_EQ(t.intern("/node/u/rotation"), a);
  EXPECT_EQ(t.text(b), "/node/u/translation");
  for (int i = 0; i < 1000; ++i) t.intern("/lights/l" + std::to_string(i) + "/intensity");
  EXPECT_EQ(t.text(a), "/node/u/rotation");  // growing moves no id
  EXPECT_EQ(t.size(), 1002u);
}

}  // namespace
